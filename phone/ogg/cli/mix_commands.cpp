#include "phone/ogg/cli/mix_commands.h"

#include "phone/ogg/ogg_mixer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace phone::ogg {

namespace {

// The progress as a bar redrawn in place on standard error.
class BarView final : public MixerView {
  public:
    void set_text(int, const std::string&) override {}
    void set_checked(int, bool) override {}
    void set_enabled(int, bool) override {}
    void set_progress(int percent) override {
        // The job clears the bar at its end; the last drawn state stays.
        if (percent == 0 && m_drawn) return;
        constexpr int width = 40;
        char bar[width + 1];
        const int filled = percent * width / 100;
        for (int i = 0; i < width; ++i)
            bar[i] = i < filled ? '#' : '.';
        bar[width] = '\0';
        std::fprintf(stderr, "\r[%s] %3d %%", bar, percent);
        std::fflush(stderr);
        m_drawn = true;
    }
    void end_line() {
        if (m_drawn) std::fputc('\n', stderr);
        m_drawn = false;
    }

  private:
    bool m_drawn = false;
};

struct Arguments {
    std::vector<std::string> files;
    std::optional<int> channels;
    std::optional<long> rate;
    bool help = false;
};

bool parse_number(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

// False (with the message printed) for a usage error.
bool parse(const char* command, int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            args.help = true;
            continue;
        }
        std::string value;
        const bool channels = arg.rfind("--channels", 0) == 0;
        const bool rate = arg.rfind("--rate", 0) == 0;
        if (channels || rate) {
            const std::size_t name_length = channels ? 10 : 6;
            if (arg.size() > name_length && arg[name_length] == '=') {
                value = arg.substr(name_length + 1);
            } else if (arg.size() == name_length && i + 1 < argc) {
                value = argv[++i];
            } else {
                std::fprintf(stderr, "zelko-ogg %s: %s needs a value\n", command, arg.c_str());
                return false;
            }
            long number = 0;
            if (!parse_number(value, number) ||
                (channels ? !supported_channels(static_cast<int>(number))
                          : !supported_rate(number))) {
                std::fprintf(stderr, "zelko-ogg %s: %s %s: %s\n", command,
                             channels ? "--channels" : "--rate", value.c_str(),
                             channels ? "1 or 2 channels are supported"
                                      : "11025, 22050 or 44100 Hz are supported");
                return false;
            }
            if (channels)
                args.channels = static_cast<int>(number);
            else
                args.rate = number;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zelko-ogg %s: unknown option %s\n", command, arg.c_str());
            return false;
        }
        args.files.push_back(arg);
    }
    return true;
}

void usage(const char* command, std::FILE* to) {
    if (std::strcmp(command, "copy") == 0)
        std::fprintf(to, "usage: zelko-ogg copy IN OUT [--channels 1|2] "
                         "[--rate 11025|22050|44100]\n"
                         "Re-encodes IN into OUT in another channel count or rate.\n");
    else
        std::fprintf(to, "usage: zelko-ogg mix IN1 IN2 OUT [--channels 1|2] "
                         "[--rate 11025|22050|44100]\n"
                         "Averages IN1 and IN2 into OUT, as long as IN1.\n");
}

// A name as given on a command line means the current directory, not the
// mixer's temporary directory.
std::string absolute(const std::string& name) {
    std::error_code ec;
    const auto path = std::filesystem::absolute(name, ec);
    return ec ? name : path.string();
}

int run_command(const char* command, MixMode mode, int argc, char** argv) {
    Arguments args;
    if (!parse(command, argc, argv, args)) {
        usage(command, stderr);
        return 2;
    }
    if (args.help) {
        usage(command, stdout);
        return 0;
    }
    const std::size_t wanted = mode == MixMode::copy ? 2 : 3;
    if (args.files.size() != wanted) {
        std::fprintf(stderr, "zelko-ogg %s: expected %zu file names, got %zu\n", command, wanted,
                     args.files.size());
        usage(command, stderr);
        return 2;
    }
    for (const std::string& file : args.files) {
        if (file.empty()) {
            std::fprintf(stderr, "zelko-ogg %s: an empty file name\n", command);
            return 2;
        }
    }

    OggMixer mixer;
    BarView view;
    mixer.set_view(&view);
    const std::string& output = args.files.back();
    mixer.set_job(absolute(args.files[0]), mode == MixMode::mix ? absolute(args.files[1]) : "",
                  absolute(output), mode);
    if (!mixer.check()) {
        std::fprintf(stderr, "zelko-ogg %s: %s\n", command, mixer.problem().c_str());
        return 1;
    }
    if (args.channels) mixer.choose_channels(*args.channels);
    if (args.rate) mixer.choose_rate(*args.rate);
    if (!mixer.start()) {
        std::fprintf(stderr, "zelko-ogg %s: %s\n", command, mixer.problem().c_str());
        return 1;
    }
    const JobResult result = mixer.run_job();
    view.end_line();
    mixer.set_view(nullptr);
    if (result.outcome != JobOutcome::finished) {
        std::fprintf(stderr, "zelko-ogg %s: %s\n", command, result.reason.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int copy_command(int argc, char** argv) {
    return run_command("copy", MixMode::copy, argc, argv);
}

int mix_command(int argc, char** argv) {
    return run_command("mix", MixMode::mix, argc, argv);
}

} // namespace phone::ogg
