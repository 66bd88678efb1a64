// zelko-ogg: the phone's Ogg tools from a terminal, running the same player
// and mixer engines as the window's dialogs.
#include "phone/ogg/cli/subcommands.h"

#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

// The usage text holds the words after the program name. The pointed-to function returns the exit
// status, which main passes on unchanged.
struct Subcommand {
    const char* name;
    const char* usage; // after "zelko-ogg "
    const char* summary;
    int (*run)(int argc, char** argv);
};

// Both the help listing and the dispatch in main walk this table, so an entry added here is listed
// and can be run without further changes.
constexpr Subcommand subcommands[] = {
    {"play", "play FILE [--device SETTING]", "play an Ogg Vorbis file on the sound output",
     zelko_ogg::run_play},
    {"copy", "copy IN OUT [--channels N] [--rate R]",
     "re-encode an Ogg Vorbis file into another channel count or rate", zelko_ogg::run_copy},
    {"mix", "mix IN1 IN2 OUT [--channels N] [--rate R]",
     "average two Ogg Vorbis files into one as long as IN1", zelko_ogg::run_mix},
};

void print_usage(std::FILE* out) {
    std::fprintf(out, "Usage: %s [--help] [--version] COMMAND [ARGUMENTS]\n\nCommands:\n",
                 zelko_ogg::program);
    for (const Subcommand& s : subcommands)
        std::fprintf(out, "  %s %s\n      %s\n", zelko_ogg::program, s.usage, s.summary);
    std::fprintf(out, "\n'%s COMMAND --help' tells more about a command.\n", zelko_ogg::program);
}

} // namespace

int main(int argc, char** argv) {
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    // "+": the program's own options end at the command's name.
    int c = 0;
    // Only options before the command's name are consumed. For "zelko-ogg copy a b" the loop ends
    // at once with optind at 1.
    while ((c = getopt_long(argc, argv, "+hV", options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            print_usage(stdout);
            return zelko_ogg::exit_ok;
        case 'V':
            std::printf("%s %s\n", zelko_ogg::program, ZELKO_VERSION);
            return zelko_ogg::exit_ok;
        // getopt_long has already printed what was wrong with the option, so only the usage
        // follows.
        default:
            print_usage(stderr);
            return zelko_ogg::exit_usage;
        }
    }
    if (optind >= argc) {
        std::fprintf(stderr, "%s: no command given\n", zelko_ogg::program);
        print_usage(stderr);
        return zelko_ogg::exit_usage;
    }
    for (const Subcommand& s : subcommands) {
        if (std::strcmp(argv[optind], s.name) != 0) continue;
        // The tail of argv starts at the command's name: "zelko-ogg copy a b" gives words[0] =
        // "copy" and a count of 3. Both values come from optind and must be taken before it is
        // reset.
        char** words = argv + optind;
        const int count = argc - optind;
        // Zero rather than 1 makes glibc's getopt start over completely; otherwise the "+"
        // ordering of the scan above would carry over into the command's.
        optind = 0; // the command parses its own options afresh
        return s.run(count, words);
    }
    std::fprintf(stderr, "%s: '%s' is not a command\n", zelko_ogg::program, argv[optind]);
    print_usage(stderr);
    return zelko_ogg::exit_usage;
}
