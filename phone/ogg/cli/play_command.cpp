// zelko-ogg play: the player's job on a thread of its own, its dialog a view
// that prints the status lines and the stream information to standard
// error, with the progress bar on a terminal.
#include "phone/ogg/cli/progress_bar.h"
#include "phone/ogg/cli/subcommands.h"
#include "phone/ogg/ogg_player.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <getopt.h>
#include <mutex>
#include <string>
#include <thread>

namespace zelko_ogg {

namespace {

namespace pc = phone::ogg::player_control;
namespace pt = phone::ogg::player_text;

std::atomic<bool> g_interrupted{false};

extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Called from this thread and the job's: m_lock guards the bar and the
// record of the last status.
class TerminalView final : public phone::ogg::PlayerView {
  public:
    void set_text(int control, const std::string& text) override {
        std::lock_guard guard(m_lock);
        if (control == pc::status) {
            m_bar.finish();
            std::fprintf(stderr, "%s: %s\n", program, text.c_str());
            m_status = text;
            m_playing = text == pt::playing;
        } else if (control == pc::info && text != m_info) {
            // The check and the job both show it; once is enough here.
            std::fputs(text.c_str(), stderr);
            m_info = text;
        }
    }
    void set_enabled(int, bool) override {}
    void set_scroll(int, int) override {}
    void show_progress(int percent) override {
        std::lock_guard guard(m_lock);
        if (m_playing) m_bar.show(percent);
    }
    Audio_Canvas* envelope() override { return nullptr; }

    std::string status() {
        std::lock_guard guard(m_lock);
        return m_status;
    }

  private:
    std::mutex m_lock;
    ProgressBar m_bar;
    std::string m_status;
    std::string m_info;
    bool m_playing = false; // the bar shows between "playing" and the end
};

void print_play_usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s play FILE [--device SETTING]\n"
                 "Plays an Ogg Vorbis file on the sound output and draws its progress.\n\n"
                 "  -d, --device SETTING  the sound output, written as the phone's SOUNDDEV\n"
                 "                        setting: \"\" (the default) or \"portaudio\" for the\n"
                 "                        system's default output, \"portaudio:NAME\",\n"
                 "                        \"virtual:out=FILE.wav\" to play into a WAV file\n"
                 "  -h, --help            show this text\n\n"
                 "The player plays any channel count and rate the sound output accepts.\n"
                 "Exit status: 0 played, 1 the file or the output failed, 2 usage,\n"
                 "130 interrupted.\n",
                 program);
}

int failed(const std::string& what) {
    std::fprintf(stderr, "%s: play: %s\n", program, what.c_str());
    return exit_failed;
}

// The exit status for how the job ended, with a line that says why in
// words a script's reader knows.
int outcome(const std::string& status, const phone::ogg::OggPlayer& player,
            const std::string& file) {
    const phone::ogg::PlayOutcome played = player.last_outcome();
    if (status == pt::finished) {
        if (played.end == phone::ogg::OggVorbisReader::End::file_end)
            std::fprintf(stderr,
                         "%s: play: warning: '%s' ends before its stream does (cut short)\n",
                         program, file.c_str());
        if (played.holes > 0)
            std::fprintf(stderr, "%s: play: warning: damaged data in '%s' was skipped\n", program,
                         file.c_str());
        return exit_ok;
    }
    if (status == pt::stopped) {
        std::fprintf(stderr, "%s: play: interrupted\n", program);
        return exit_interrupted;
    }
    if (status == pt::no_file) return failed("'" + file + "' cannot be opened");
    if (status == pt::not_vorbis)
        return failed("'" + file + "' does not hold a complete Ogg Vorbis header");
    if (status == pt::no_device)
        return failed("the sound output does not open: " + player.device_error());
    return failed("the sound output could not be prepared");
}

} // namespace

int run_play(int argc, char** argv) {
    static const option options[] = {
        {"device", required_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    std::string device;
    int c = 0;
    while ((c = getopt_long(argc, argv, "d:h", options, nullptr)) != -1) {
        switch (c) {
        case 'd':
            device = optarg;
            break;
        case 'h':
            print_play_usage(stdout);
            return exit_ok;
        default:
            print_play_usage(stderr);
            return exit_usage;
        }
    }
    if (argc - optind != 1) {
        std::fprintf(stderr, "%s: play: %s\n", program,
                     argc - optind < 1 ? "no file given" : "one file at a time");
        print_play_usage(stderr);
        return exit_usage;
    }
    const std::string file = argv[optind];
    if (file.empty()) return failed("the file name is empty");

    // A name on the command line is where the shell is, not in the
    // temporary directory as a bare name from the phone would be.
    std::error_code error;
    const std::string path = std::filesystem::absolute(file, error).string();
    phone::ogg::OggPlayer player;
    player.set_file(error ? file : path);
    player.set_device(device);
    std::thread job;
    player.set_job_request([&] { job = std::thread([&] { player.play_job(); }); });

    TerminalView view;
    player.open_dialog(&view);
    if (!player.check()) {
        player.close_dialog();
        return outcome(view.status(), player, file);
    }
    catch_interrupts();
    player.press_start();
    while (player.job_running()) {
        // The program's end during playback is the dialog's close: the job
        // stops after its page and the device gives its buffers back.
        if (g_interrupted.load() && player.dialog_open()) player.close_dialog();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (job.joinable()) job.join();
    const std::string status = g_interrupted.load() ? std::string(pt::stopped) : view.status();
    player.close_dialog();
    return outcome(status, player, file);
}

} // namespace zelko_ogg
