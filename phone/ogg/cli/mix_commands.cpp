// zelko-ogg copy and mix: the mixer's job on a thread of its own, its dialog
// a view that prints the status lines to standard error, with the progress
// bar on a terminal. N (1 or 2) and R (11025, 22050 or 44100) default to
// the first input's. SIGINT or SIGTERM cancels the job: the output keeps
// what was written, as a cancel in the dialog leaves it.
#include "phone/ogg/cli/progress_bar.h"
#include "phone/ogg/cli/subcommands.h"
#include "phone/ogg/ogg_mixer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelko_ogg {

namespace {

namespace mc = phone::ogg::mixer_control;
using phone::ogg::MixMode;

// The only state shared with the signal handler. run_mixer polls it, because a handler may not
// safely take locks, print or call the mixer.
std::atomic<bool> g_interrupted{false};

extern "C" void on_mix_interrupt(int) {
    g_interrupted.store(true);
}

// Replaces the default action, which would end the process at once. run_mixer calls it only after
// the inputs pass their check, so an earlier Ctrl-C still ends the program directly.
void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_mix_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Called from this thread and the job's: m_lock guards the bar.
class TerminalView final : public phone::ogg::MixerView {
  public:
    // Only the status control has a place on a terminal; text for the others is dropped. The bar
    // is finished first so that the message starts on a line of its own instead of running on
    // after the percentage.
    void set_text(int control, const std::string& text) override {
        if (control != mc::status) return;
        std::lock_guard guard(m_lock);
        m_bar.finish();
        std::fprintf(stderr, "%s: %s\n", program, text.c_str());
    }
    void set_checked(int, bool) override {}
    void set_enabled(int, bool) override {}
    void set_progress(int percent) override {
        std::lock_guard guard(m_lock);
        // The job clears the bar as it ends; its status line ends the bar.
        if (percent > 0) m_bar.show(percent);
    }

  private:
    std::mutex m_lock;
    ProgressBar m_bar;
};

void print_usage(MixMode mode, std::FILE* out) {
    if (mode == MixMode::copy)
        std::fprintf(out,
                     "Usage: %s copy IN OUT [--channels N] [--rate R]\n"
                     "Re-encodes the Ogg Vorbis file IN into OUT with N channels at R Hz.\n\n",
                     program);
    else
        std::fprintf(out,
                     "Usage: %s mix IN1 IN2 OUT [--channels N] [--rate R]\n"
                     "Averages the Ogg Vorbis files IN1 and IN2 into OUT, with N channels at R "
                     "Hz;\nOUT is as long as IN1.\n\n",
                     program);
    std::fprintf(out,
                 "  -c, --channels N  1 or 2 (default: those of the first input)\n"
                 "  -r, --rate R      11025, 22050 or 44100 (default: the first input's)\n"
                 "  -h, --help        show this text\n\n"
                 "Inputs must be Ogg Vorbis with 1 or 2 channels at 11025, 22050 or 44100 Hz.\n"
                 "OUT is written under a temporary name beside it and renamed when complete.\n"
                 "Exit status: 0 written, 1 an input or the output failed, 2 usage,\n"
                 "130 interrupted.\n");
}

int usage_error(MixMode mode, const char* command, const std::string& what) {
    std::fprintf(stderr, "%s: %s: %s\n", program, command, what.c_str());
    print_usage(mode, stderr);
    return exit_usage;
}

// Accepts a decimal number only when it fills the whole word: "22050" passes, while "22050Hz"
// stops at the H and "" has no digits, so both give nullopt. Range is left to the caller.
std::optional<long> number(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0') return std::nullopt;
    return value;
}

// A name on the command line is where the shell is, not in the temporary
// directory as a bare name from the phone would be.
std::string absolute(const std::string& name) {
    std::error_code error;
    const std::string path = std::filesystem::absolute(name, error).string();
    // If the current directory cannot be determined, the name is used as given.
    return error ? name : path;
}

// Runs either command from its words to its exit status. Options and file names are settled first,
// so a usage error returns before a mixer exists. Then the mixer is checked and started, its job
// runs on a second thread, and this thread waits, watching for signals, until it can join the job
// and turn the result into a status.
int run_mixer(MixMode mode, int argc, char** argv) {
    const char* command = mode == MixMode::copy ? "copy" : "mix";
    static const option options[] = {
        {"channels", required_argument, nullptr, 'c'},
        {"rate", required_argument, nullptr, 'r'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // Empty means the option was not given; the matching choose call is then skipped and the first
    // input's value stands.
    std::optional<long> channels, rate;
    int c = 0;
    // Without a leading "+", glibc moves file names behind the options, so options may come last.
    // "copy a b -r 22050" is reordered to "copy -r 22050 a b", leaving optind at 3 and two names.
    while ((c = getopt_long(argc, argv, "c:r:h", options, nullptr)) != -1) {
        switch (c) {
        case 'c':
            channels = number(optarg);
            if (!channels || !phone::ogg::supported_channels(static_cast<int>(*channels)))
                return usage_error(mode, command,
                                   std::string("--channels ") + optarg + ": 1 or 2 are supported");
            break;
        case 'r':
            rate = number(optarg);
            if (!rate || !phone::ogg::supported_rate(*rate))
                return usage_error(mode, command,
                                   std::string("--rate ") + optarg +
                                       ": 11025, 22050 or 44100 are supported");
            break;
        case 'h':
            print_usage(mode, stdout);
            return exit_ok;
        default:
            print_usage(mode, stderr);
            return exit_usage;
        }
    }
    const int wanted = mode == MixMode::copy ? 2 : 3;
    if (argc - optind != wanted)
        return usage_error(mode, command,
                           "expected " + std::to_string(wanted) + " file names, got " +
                               std::to_string(argc - optind));
    // The output is the last name in both modes, which is why files.back() serves for it below;
    // files[1] is a second input only when mixing.
    std::vector<std::string> files(argv + optind, argv + argc);
    for (const std::string& f : files)
        if (f.empty()) return usage_error(mode, command, "a file name is empty");

    phone::ogg::OggMixer mixer;
    TerminalView view;
    mixer.set_view(&view);
    std::thread job;
    phone::ogg::JobResult result;
    // The request only launches the thread and returns. The job's result is written on that
    // thread, so it must not be read here before the join.
    mixer.set_request([&] { job = std::thread([&] { result = mixer.run_job(); }); });
    mixer.set_job(absolute(files[0]), mode == MixMode::mix ? absolute(files[1]) : std::string(),
                  absolute(files.back()), mode);
    mixer.open();
    auto failed = [&](const std::string& what) {
        std::fprintf(stderr, "%s: %s: %s\n", program, command, what.c_str());
        return exit_failed;
    };
    // A refused input ends the command here, before the signal handlers are installed or a thread
    // is launched.
    if (!mixer.check()) return failed(mixer.problem());
    if (channels) mixer.choose_channels(static_cast<int>(*channels));
    if (rate) mixer.choose_rate(*rate);
    // Cleared before the handlers go in; the other order could wipe out a signal that had just
    // arrived.
    g_interrupted = false;
    catch_interrupts();
    if (!mixer.start()) return failed(mixer.problem());
    // The interrupt flag stays set once raised, so this keeps cancel() from being called again on
    // each later pass.
    bool cancelled = false;
    // Polling lets this thread act on the flag on behalf of the handler. A signal is noticed after
    // roughly 20 ms at most. Cancelling does not leave the loop: it goes on until the mixer
    // reports that it is no longer running.
    while (mixer.running()) {
        if (g_interrupted.load() && !cancelled) {
            mixer.cancel();
            cancelled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The join makes the job's write to result visible here, and a std::thread destroyed while
    // still joinable would terminate the program.
    if (job.joinable()) job.join();
    // The view is declared after the mixer and so is destroyed before it; the mixer must not keep
    // its pointer.
    mixer.set_view(nullptr);
    // The status follows what the job reports, not the interrupt flag: a signal that comes too
    // late to stop the job still ends in exit_ok.
    if (result.outcome == phone::ogg::JobOutcome::cancelled) {
        std::fprintf(stderr, "%s: %s: interrupted; '%s' holds what was written\n", program, command,
                     files.back().c_str());
        return exit_interrupted;
    }
    if (result.outcome != phone::ogg::JobOutcome::finished) return failed(result.reason);
    return exit_ok;
}

} // namespace

int run_copy(int argc, char** argv) {
    return run_mixer(MixMode::copy, argc, argv);
}

int run_mix(int argc, char** argv) {
    return run_mixer(MixMode::mix, argc, argv);
}

} // namespace zelko_ogg
