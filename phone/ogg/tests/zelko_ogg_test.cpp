// zelko-ogg play run as a program, and the progress bar its subcommands
// share.
#include "phone/ogg/cli/progress_bar.h"
#include "phone/ogg/tests/ogg_files.h"
#include "platform/wave_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Runs the command-line player as a child process and judges it from outside, by its exit status,
// its captured output and the WAV file that the virtual device records. The fixture makes tone
// files in a scratch directory, run_zelko_ogg starts the program and waits for it, and the test
// then inspects the returned ProgramRun and the recording. Runs in one directory reuse the same
// output names, so a recording has to be read before the next run. The progress bar tests at the
// end call the bar directly and start no process.
struct ProgramRun {
    int status = -1; // the exit status; 128 + n for signal n
    std::string out, err;
};

// Runs zelko-ogg with `args`, its output in files of the scratch directory;
// SIGINT after `interrupt_after` when given.
ProgramRun run_zelko_ogg(const ogg_files::Scratch& scratch, const std::vector<std::string>& args,
                         std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt) {
    const std::string out = scratch.path("stdout.txt"), err = scratch.path("stderr.txt");
    std::vector<std::string> words{ZELKO_OGG_PROGRAM};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into the strings of words, which must not be changed or moved from here
    // until the program has been started. The list ends with a null pointer, as execv requires.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // The child sends its standard output and error into the files and becomes the program. execv
    // returns only when it fails; _exit then gives status 127 without flushing the test's own
    // buffered output a second time.
    if (child == 0) {
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramRun run;
    // Without a child the status stays -1, which no test expects.
    if (child < 0) return run;
    if (interrupt_after) {
        // The child has not been waited for yet, so its process number is still its own even if it
        // ended during the sleep.
        std::this_thread::sleep_for(*interrupt_after);
        ::kill(child, SIGINT);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by SIGINT (2) reads as 130, the same as a program that itself exits with 130; a test
    // that must tell them apart has to look at the output too.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after the child has ended, so both files are complete.
    const ogg_files::Bytes o = ogg_files::read_file(out), e = ogg_files::read_file(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    return run;
}

bool holds(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ZelkoOggPlay : public ::testing::Test {
  protected:
    // Uses EXPECT because ASSERT can't be used in a function that returns a value; after a failure
    // the path is still returned and the test goes on.
    std::string tone(const std::string& name, int channels, long rate, double seconds) {
        const std::string path = scratch.path(name);
        EXPECT_TRUE(ogg_files::make_tone_file(path, channels, rate, seconds));
        return path;
    }
    std::string device() const { return "virtual:out=" + played(); }
    std::string played() const { return scratch.path("played.wav"); }
    // GoogleTest builds a new fixture object for each test, so no files are carried over from one
    // test to another.
    ogg_files::Scratch scratch;
};

TEST_F(ZelkoOggPlay, PlaysTheFileAsOggdecDecodesIt) {
    struct Case {
        int channels;
        long rate;
    };
    // 96000 is not a rate that the mixer's conversion supports, yet playing accepts it and the
    // recording must keep the file's own rate.
    for (const Case c : {Case{2, 44100}, Case{1, 96000}}) {
        SCOPED_TRACE(c.rate);
        const std::string file = tone("t.ogg", c.channels, c.rate, 0.6);
        const ProgramRun run = run_zelko_ogg(scratch, {"play", file, "--device", device()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(holds(run.err, "ＯＧＧファイル再生中です")) << run.err;
        EXPECT_TRUE(holds(run.err, "ＯＧＧファイル再生終了")) << run.err;
        EXPECT_TRUE(holds(run.err, "samplingRate  " + std::to_string(c.rate) + "\n")) << run.err;
        // Standard error is a file here: no bar is drawn into it.
        EXPECT_FALSE(holds(run.err, "\r"));
        std::string error;
        const auto sound = platform::read_wav_file(played(), &error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(sound->format.samples_per_second, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(sound->format.channels, c.channels);
        const auto reference = ogg_files::samples_of(ogg_files::decode_with_oggdec(file));
        const auto ours = ogg_files::samples_of(sound->samples);
        // The lengths must match before the two decodings can be compared sample by sample.
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_EQ(ogg_files::compare_with_reference(ours, reference).beyond, 0u);
    }
}

// Each bad input: the status line the dialog would show, a line in English
// that says what is wrong, and a non-zero exit status.
TEST_F(ZelkoOggPlay, BadInputsFailWithAClearMessage) {
    const std::string good = tone("good.ogg", 1, 11025, 0.5);
    const ogg_files::Bytes whole = ogg_files::read_file(good);
    const std::string empty = scratch.path("empty.ogg");
    const std::string text = scratch.path("text.ogg");
    const std::string cut = scratch.path("cut.ogg");
    ASSERT_TRUE(ogg_files::write_file(empty, {}));
    ASSERT_TRUE(ogg_files::write_file(text, ogg_files::Bytes(2000, 'z')));
    // Cuts the file 20 bytes into its second page. The first page, with the identification header,
    // survives whole, but the headers after it do not.
    ASSERT_TRUE(ogg_files::write_file(
        cut,
        ogg_files::Bytes(whole.begin(), whole.begin() + ogg_files::page_offsets(whole)[1] + 20)));
    // A proper Vorbis file that fails later than the others: its headers are read, and the output
    // then refuses six channels.
    const std::string six = tone("six.ogg", 6, 44100, 0.3);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // 1 when the file or the device fails, 2 when the command line itself is wrong; the second
        // kind has no dialog text to expect.
        int status;
        const char* japanese; // nullptr: none expected
        const char* english;
    };
    const Case cases[] = {
        {"missing",
         {"play", scratch.path("none.ogg"), "-d", device()},
         1,
         "OGG ファイルが有りません",
         "cannot be opened"},
        {"empty",
         {"play", empty, "-d", device()},
         1,
         "OGG ファイルでは有りません",
         "does not hold a complete Ogg Vorbis header"},
        {"text",
         {"play", text, "-d", device()},
         1,
         "OGG ファイルでは有りません",
         "does not hold a complete Ogg Vorbis header"},
        {"headers cut short",
         {"play", cut, "-d", device()},
         1,
         "OGG ファイルでは有りません",
         "does not hold a complete Ogg Vorbis header"},
        {"six channels",
         {"play", six, "-d", device()},
         1,
         "デバイスをオープンできない",
         "the sound output does not open: more than two channels"},
        {"bad device setting",
         {"play", good, "--device", "nonsense"},
         1,
         "デバイスをオープンできない",
         "is not understood"},
        {"no file", {"play"}, 2, nullptr, "no file given"},
        {"two files", {"play", good, good}, 2, nullptr, "one file at a time"},
        {"unknown option", {"play", good, "--loud"}, 2, nullptr, "Usage: zelko-ogg play"},
        {"unknown command", {"record", good}, 2, nullptr, "'record' is not a command"},
        {"no command", {}, 2, nullptr, "no command given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = run_zelko_ogg(scratch, c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.japanese) {
            EXPECT_TRUE(holds(run.err, c.japanese)) << run.err;
        }
        EXPECT_TRUE(holds(run.err, c.english)) << run.err;
    }
}

TEST_F(ZelkoOggPlay, DamagedStreamsPlayWhatTheyHoldWithAWarning) {
    const std::string good = tone("long.ogg", 2, 22050, 2.0);
    const ogg_files::Bytes whole = ogg_files::read_file(good);
    const std::vector<std::size_t> pages = ogg_files::page_offsets(whole);
    // With six pages or more the middle one has index 3 at least, which puts the damage among the
    // sound and leaves the headers ahead of it intact.
    ASSERT_GE(pages.size(), 6u);
    const std::size_t middle = pages[pages.size() / 2];
    ogg_files::Bytes corrupt = whole;
    // XOR with a non-zero value changes each of the 40 bytes whatever it held, so the page no
    // longer fits its checksum.
    for (std::size_t i = middle + 40; i < middle + 80; ++i)
        corrupt[i] ^= 0xA5;
    struct Case {
        const char* name;
        ogg_files::Bytes bytes;
        const char* warning;
    };
    // The truncated copy ends 100 bytes into the middle page, so its last page is incomplete and
    // the end-of-stream mark is gone.
    const Case cases[] = {
        {"truncated", ogg_files::Bytes(whole.begin(), whole.begin() + middle + 100), "cut short"},
        {"corrupt page", corrupt, "damaged data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch.path("damaged.ogg");
        ASSERT_TRUE(ogg_files::write_file(file, c.bytes));
        const ProgramRun run = run_zelko_ogg(scratch, {"play", file, "-d", device()});
        // Damage within the sound is a warning and not a failure: playing reaches its normal end
        // and the status stays 0.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(holds(run.err, "ＯＧＧファイル再生終了")) << run.err;
        EXPECT_TRUE(holds(run.err, c.warning)) << run.err;
    }
}

// SIGINT while playing ends the job the way the dialog's closing does.
TEST_F(ZelkoOggPlay, InterruptEndsPlaying) {
    const std::string file = tone("long.ogg", 2, 44100, 8.0);
    const auto begin = std::chrono::steady_clock::now();
    const ProgramRun run = run_zelko_ogg(scratch, {"play", file, "-d", device()}, 700ms);
    // The tone lasts 8 s and the signal comes after 0.7 s, so 5 s leaves room for a slow machine
    // but not for playing to the end.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(run.status, 130) << run.err;
    // Shows that the program handled the signal itself; a program killed by SIGINT would also be
    // reported as 130 but would print nothing.
    EXPECT_TRUE(holds(run.err, "interrupted")) << run.err;
    std::string error;
    const auto sound = platform::read_wav_file(played(), &error);
    ASSERT_TRUE(sound) << error;
    // 44100 frames of 4 bytes for 4 seconds, half of the tone. That the file reads at all shows
    // the recording was closed properly after the interrupt.
    EXPECT_LT(sound->samples.size(), 44100u * 4 * 4);
}

TEST(ZelkoOgg, HelpAndVersion) {
    ogg_files::Scratch scratch;
    const ProgramRun help = run_zelko_ogg(scratch, {"--help"});
    EXPECT_EQ(help.status, 0);
    // Help that was asked for goes to standard output with status 0, while usage errors go to
    // standard error with status 2.
    EXPECT_TRUE(holds(help.out, "zelko-ogg play FILE [--device SETTING]")) << help.out;
    const ProgramRun play_help = run_zelko_ogg(scratch, {"play", "--help"});
    EXPECT_EQ(play_help.status, 0);
    EXPECT_TRUE(holds(play_help.out, "--device SETTING")) << play_help.out;
    const ProgramRun version = run_zelko_ogg(scratch, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(holds(version.out, "zelko-ogg ")) << version.out;
}

TEST(ProgressBar, TextHasTenCellsAndThePercentage) {
    struct Case {
        int percent;
        const char* text;
    };
    // A cell fills for each full ten percent, so 9 fills none and 99 fills nine. Values outside 0
    // to 100 are held to the nearest end, in the cells and in the number.
    const Case cases[] = {{0, "[          ]   0%"},   {9, "[          ]   9%"},
                          {50, "[#####     ]  50%"},  {99, "[######### ]  99%"},
                          {100, "[##########] 100%"}, {-5, "[          ]   0%"},
                          {150, "[##########] 100%"}};
    for (const Case& c : cases)
        EXPECT_EQ(zelko_ogg::progress_bar_text(c.percent), c.text) << c.percent;
}

std::string contents_of(std::FILE* file) {
    // C streams need a flush or a repositioning between writing and reading, and the rewind makes
    // the reading begin at the first byte.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    // An int, so that EOF stays distinct from every byte value.
    int ch = 0;
    while ((ch = std::fgetc(file)) != EOF)
        text.push_back(static_cast<char>(ch));
    return text;
}

TEST(ProgressBar, RedrawsOnlyWhenThePercentageChanges) {
    std::FILE* always = std::tmpfile();
    ASSERT_NE(always, nullptr);
    {
        // A temporary file is no terminal, so drawing has to be forced. The inner scope destroys
        // the bar before the file is read and closed, so anything its destructor wrote would be in
        // the text compared.
        zelko_ogg::ProgressBar bar(always, zelko_ogg::ProgressBar::Redraw::always);
        // Five calls but three different values, so three drawings are expected, each starting
        // with a carriage return to overwrite the one before.
        for (int p : {0, 0, 50, 50, 100})
            bar.show(p);
        bar.finish();
        bar.finish(); // ends the line once
    }
    EXPECT_EQ(contents_of(always), "\r[          ]   0%\r[#####     ]  50%\r[##########] 100%\n");
    std::fclose(always);

    // A file is no terminal: nothing is drawn unless asked.
    std::FILE* quiet = std::tmpfile();
    ASSERT_NE(quiet, nullptr);
    {
        zelko_ogg::ProgressBar bar(quiet);
        EXPECT_FALSE(bar.drawing());
        // Neither this call nor the bar's destruction, without a finish, may leave a byte in the
        // file.
        bar.show(40);
    }
    EXPECT_EQ(contents_of(quiet), "");
    std::fclose(quiet);
}

} // namespace
