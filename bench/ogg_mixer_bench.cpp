// zelko-ogg copy and mix beside sox doing the same work: CPU time of the
// whole process (all its threads), the median of several runs, and the
// ratio ours / sox. Inputs are made at start with sox and oggenc: 60 s of
// 22050 Hz mono (a sweep over pink noise). Not a pass/fail test: it prints
// figures.
//
//   ogg_mixer_bench [--runs N]
//
// Our output is Vorbis quality 0.5 (q 5); sox encodes at its default, q 3,
// unless told -C 5, so both sox settings are timed.
#include "bench/measure.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

double median_cpu(const std::vector<std::string>& args, int runs) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double t = bench::run_tool(args);
        if (t < 0) return -1;
        ms.push_back(t);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

struct Row {
    const char* name;
    std::vector<std::string> ours;
    std::vector<std::string> sox_default;
    std::vector<std::string> sox_q5;
};

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));

    const fs::path dir =
        fs::temp_directory_path() / ("zelko-ogg-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string a = (dir / "a.ogg").string(), b = (dir / "b.ogg").string();
    const std::string out = (dir / "out.ogg").string();
    const std::string wav = (dir / "in.wav").string();
    if (!shell("sox -q -n -r 22050 -c 1 -b 16 '" + wav +
               "' synth 60 sine 200-4000 synth pinknoise mix vol 0.4 && oggenc -Q -q 3 -o '" + a +
               "' '" + wav + "'") ||
        !shell("sox -q -n -r 22050 -c 1 -b 16 '" + wav +
               "' synth 60 sine 660 synth brownnoise mix vol 0.4 && oggenc -Q -q 3 -o '" + b +
               "' '" + wav + "'")) {
        std::fprintf(stderr, "ogg_mixer_bench: cannot make the inputs (sox, oggenc)\n");
        fs::remove_all(dir);
        return 1;
    }
    const std::string zelko_ogg = ZELKO_OGG_PROGRAM;
    const Row rows[] = {
        {"copy 22050 mono -> 44100 stereo",
         {zelko_ogg, "copy", a, out, "--channels", "2", "--rate", "44100"},
         {"sox", a, "-r", "44100", "-c", "2", out},
         {"sox", a, "-r", "44100", "-c", "2", "-C", "5", out}},
        {"copy 22050 mono -> 11025 mono",
         {zelko_ogg, "copy", a, out, "--rate", "11025"},
         {"sox", a, "-r", "11025", out},
         {"sox", a, "-r", "11025", "-C", "5", out}},
        {"mix two 22050 mono -> 44100 stereo",
         {zelko_ogg, "mix", a, b, out, "--channels", "2", "--rate", "44100"},
         {"sox", "-m", a, b, "-r", "44100", "-c", "2", out},
         {"sox", "-m", a, b, "-r", "44100", "-c", "2", "-C", "5", out}},
    };
    std::printf("60 s inputs, CPU ms per run (median of %d)\n", runs);
    std::printf("%-36s %10s %10s %10s %9s %9s\n", "case", "zelko-ogg", "sox", "sox -C 5",
                "ours/sox", "ours/q5");
    for (const Row& row : rows) {
        const double ours = median_cpu(row.ours, runs);
        const double sox = median_cpu(row.sox_default, runs);
        const double sox5 = median_cpu(row.sox_q5, runs);
        if (ours < 0 || sox < 0 || sox5 < 0) {
            std::printf("%-36s (a run failed)\n", row.name);
            continue;
        }
        std::printf("%-36s %10.1f %10.1f %10.1f %9.2f %9.2f\n", row.name, ours, sox, sox5,
                    ours / sox, ours / sox5);
    }
    fs::remove_all(dir);
    return 0;
}
