// zelko-ogg's copy and mix as a script calls them: what they make, and for
// each bad input, bad output or bad option the exit status and a message on
// standard error that names the problem.
#include "phone/ogg/cli/subcommands.h"

#include "phone/ogg/tests/mixer_testing.h"
#include "phone/ogg/tests/ogg_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <getopt.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Differs from the 0, 1 and 2 that the cases expect, so an outcome never filled in cannot pass
    // for a real one.
    int status = -1;
    std::string err;
};

// Runs a command with its standard error caught in a file.
Outcome run_command(int (*command)(int, char**), std::vector<std::string> args,
                    const std::string& err_path) {
    // The pointers lead into args, this function's own copy, which must stay alive and unresized
    // until the command returns. The strings are writable because the command takes char**, as
    // main does.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Text buffered earlier must leave before descriptor 2 is switched, or it would land in the
    // caught output.
    std::fflush(stderr);
    const int saved = ::dup(2);
    // O_TRUNC empties the file at each run, so that err holds the messages of this run alone even
    // though the fixture reuses one name.
    const int file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(file, 2);
    ::close(file);
    Outcome r;
    optind = 0; // as the program does before a subcommand parses its options
    r.status = command(static_cast<int>(args.size()), argv.data());
    // Flushed while descriptor 2 still leads to the file; after the switch back the text would go
    // to the real standard error and be missing from err.
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    const ogg_files::Bytes bytes = ogg_files::read_file(err_path);
    r.err.assign(bytes.begin(), bytes.end());
    return r;
}

class MixCommands : public ::testing::Test {
  protected:
    // The two inputs differ in channels, rate and length (mono 11025 Hz for 2 s, stereo 22050 Hz
    // for 1 s), so mixing them needs both conversions and leaves a second half where only input 1
    // sounds.
    void SetUp() override {
        ASSERT_TRUE(mixer_testing::make_sine_file(path("a440.ogg"), 1, 11025, 2.0, 440));
        ASSERT_TRUE(mixer_testing::make_sine_file(path("b660.ogg"), 2, 22050, 1.0, 660, 660));
    }
    std::string path(const std::string& name) const { return scratch.path(name); }
    Outcome copy(std::vector<std::string> args) {
        // Option parsing takes the first argument as the command's own name and starts after it,
        // so the subcommand name has to fill that place.
        args.insert(args.begin(), "copy");
        return run_command(zelko_ogg::run_copy, args, path("stderr.txt"));
    }
    Outcome mix(std::vector<std::string> args) {
        args.insert(args.begin(), "mix");
        return run_command(zelko_ogg::run_mix, args, path("stderr.txt"));
    }
    ogg_files::Scratch scratch;
};

TEST_F(MixCommands, CopyAndMixMakeTheirOutputsWithAProgressBar) {
    Outcome r = copy({path("a440.ogg"), path("copy.ogg"), "--channels", "2", "--rate=44100"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The start line and the finish line must follow each other directly, with nothing between
    // them.
    EXPECT_NE(r.err.find("zelko-ogg: 入力コピー開始\nzelko-ogg: 終了しました\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no bar drawn into a file";
    auto facts = mixer_testing::ogg_facts(path("copy.ogg"));
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.rate, 44100);
    // Going from 11025 to 44100 Hz writes each frame four times, and the encoded file must keep
    // exactly that count.
    EXPECT_EQ(facts.frames, 4 * mixer_testing::ogg_facts(path("a440.ogg")).frames);

    // The output format defaults to input 1's.
    r = mix({path("a440.ogg"), path("b660.ogg"), path("mix.ogg")});
    EXPECT_EQ(r.status, 0) << r.err;
    facts = mixer_testing::ogg_facts(path("mix.ogg"));
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.rate, 11025);
    const mixer_testing::Samples pcm = mixer_testing::decoded(path("mix.ogg"));
    // Samples 1000 to 8999 lie within the first second (11025 samples), where both inputs sound.
    // Averaging halves each tone from about 0.5 to 0.25.
    EXPECT_NEAR(mixer_testing::tone_amplitude(pcm, 1, 0, 11025, 660, 1000, 8000), 0.25, 0.04);
    EXPECT_NEAR(mixer_testing::tone_amplitude(pcm, 1, 0, 11025, 440, 1000, 8000), 0.25, 0.04);
    // Samples 13000 to 20999 lie after input 2 has ended: input 1 is then copied without halving,
    // so its tone is back at 0.5 and the 660 Hz tone is gone.
    EXPECT_NEAR(mixer_testing::tone_amplitude(pcm, 1, 0, 11025, 440, 13000, 8000), 0.5, 0.05);
    EXPECT_LT(mixer_testing::tone_amplitude(pcm, 1, 0, 11025, 660, 13000, 8000), 0.02);

    // A relative name is the current directory's, not the temporary one's.
    const fs::path here = fs::current_path();
    fs::current_path(scratch.dir());
    r = copy({"a440.ogg", "relative.ogg", "--rate", "22050"});
    // The current directory belongs to the whole process, so it is put back before anything else
    // runs.
    fs::current_path(here);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(mixer_testing::ogg_facts(path("relative.ogg")).rate, 22050);

    // Help succeeds although no file names are given, where a copy with too few names ends with
    // status 2.
    r = copy({"--help"});
    EXPECT_EQ(r.status, 0);
}

TEST_F(MixCommands, EachBadInputOrOutputFailsWithItsReason) {
    const ogg_files::Bytes good = ogg_files::read_file(path("a440.ogg"));
    ASSERT_TRUE(ogg_files::make_tone_file(path("noisy.ogg"), 1, 22050, 5.0));
    const ogg_files::Bytes noisy = ogg_files::read_file(path("noisy.ogg"));
    const auto pages = ogg_files::page_offsets(noisy);
    // With six pages or more, the middle one has index 3 or higher, so the damage below falls past
    // the three header packets when each has a page of its own.
    ASSERT_GE(pages.size(), 6u);
    ogg_files::Bytes corrupt = noisy;
    // An Ogg page carries a checksum over its content, so one changed byte is enough to make the
    // page invalid while the rest of the file stays intact.
    corrupt[pages[pages.size() / 2] + 40] ^= 0x5A;
    ASSERT_TRUE(ogg_files::write_file(path("corrupt.ogg"), corrupt));
    // Half the bytes leave a good beginning but lose the last page, and with it the end-of-stream
    // mark.
    ASSERT_TRUE(ogg_files::write_file(
        path("truncated.ogg"),
        ogg_files::Bytes(noisy.begin(), noisy.begin() + static_cast<long>(noisy.size() / 2))));
    ASSERT_TRUE(ogg_files::write_file(path("empty.ogg"), {}));
    ASSERT_TRUE(ogg_files::write_file(path("text.ogg"), {'n', 'o', 't', '\n'}));
    // Six channels here and 96000 Hz below are valid Vorbis, so these files open properly and are
    // refused only for their format.
    ASSERT_TRUE(ogg_files::encode_with_oggenc(mixer_testing::sine_pcm(6, 44100, 0.2, 440, 440), 6,
                                              44100, path("six.ogg")));
    ASSERT_TRUE(ogg_files::encode_with_oggenc(mixer_testing::sine_pcm(2, 96000, 0.2, 440, 440), 2,
                                              96000, path("96k.ogg")));
    struct Case {
        bool mix;
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Status 1 stands for a job that could not be done with the files given, status 2 for a
    // command line that is wrong in itself. A copy without options counts among the first, because
    // the output format then equals that of the input.
    const Case cases[] = {
        {false, {"missing.ogg", "out.ogg", "--channels", "2"}, 1, "cannot be opened"},
        {false, {"text.ogg", "out.ogg", "--channels", "2"}, 1, "not an Ogg Vorbis file"},
        {false, {"empty.ogg", "out.ogg", "--channels", "2"}, 1, "not an Ogg Vorbis file"},
        {false, {"six.ogg", "out.ogg", "--channels", "2"}, 1, "6 channels"},
        {false, {"96k.ogg", "out.ogg", "--rate", "44100"}, 1, "96000 Hz"},
        {false, {"corrupt.ogg", "out.ogg", "--channels", "2"}, 1, "damaged page"},
        {false, {"truncated.ogg", "out.ogg", "--channels", "2"}, 1, "truncated"},
        {true, {"a440.ogg", "missing.ogg", "out.ogg"}, 1, "input 2"},
        {true, {"a440.ogg", "six.ogg", "out.ogg"}, 1, "input 2"},
        {true, {"a440.ogg", "corrupt.ogg", "out.ogg"}, 1, "input 2"},
        {false,
         {"a440.ogg", "no-such-dir/out.ogg", "--rate", "22050"},
         1,
         "cannot write the output"},
        {false, {"a440.ogg", ".", "--rate", "22050"}, 1, "cannot write the output"},
        {false, {"a440.ogg", "out.ogg"}, 1, "same"},
        {false, {"a440.ogg", "", "--rate", "22050"}, 2, "empty"},
        {false, {"a440.ogg", "out.ogg", "--rate", "48000"}, 2, "44100"},
        {false, {"a440.ogg", "out.ogg", "--channels", "6"}, 2, "1 or 2"},
        {false, {"a440.ogg", "out.ogg", "--channels"}, 2, "Usage: zelko-ogg copy"},
        {false, {"a440.ogg", "out.ogg", "--loud"}, 2, "Usage: zelko-ogg copy"},
        {false, {"a440.ogg"}, 2, "expected 2 file names"},
        {true, {"a440.ogg", "out.ogg"}, 2, "expected 3 file names"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        // Options stay as they are, and names with ".ogg" as well as "." move into the scratch
        // folder. The rest, such as "2" or the empty name, must also stay: a folder put before the
        // empty name would make it no longer empty.
        for (const std::string& a : c.args)
            args.push_back(a.size() > 1 && a[0] == '-'                       ? a
                           : a.find(".ogg") != std::string::npos || a == "." ? path(a)
                                                                             : a);
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const Outcome r = c.mix ? mix(args) : copy(args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Every case that names out.ogg uses this same path, so a leftover from one failure would
        // also show up in the cases after it.
        EXPECT_FALSE(fs::exists(path("out.ogg")));
    }
    // After all the failed runs, input 1 must still be the same byte for byte.
    EXPECT_EQ(ogg_files::read_file(path("a440.ogg")), good);
}

// The program itself on a terminal (script gives it one): the bar is drawn
// in place and the job's lines follow it.
TEST_F(MixCommands, TheProgramDrawsItsBarOnATerminal) {
    if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
    ASSERT_TRUE(mixer_testing::make_sine_file(path("long.ogg"), 2, 44100, 6.0, 440, 660));
    // With -e, script returns the program's own exit status, which the assertion below needs. Its
    // log goes to /dev/null, and what the terminal shows is caught from its standard output. The
    // single quotes around the paths sit inside the double-quoted command.
    const std::string command = std::string("script -qec \"") + ZELKO_OGG_PROGRAM + " copy '" +
                                path("long.ogg") + "' '" + path("out.ogg") +
                                "' --channels 1\" /dev/null > '" + path("tty.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const ogg_files::Bytes bytes = ogg_files::read_file(path("tty.txt"));
    const std::string shown(bytes.begin(), bytes.end());
    EXPECT_NE(shown.find("\r[##########] 100%"), std::string::npos) << shown;
    // The full bar begins with "\r[#" too, so if it were the only one drawn both searches would
    // find the same place. Different places mean a shorter bar came first.
    EXPECT_NE(shown.find("\r[#"), shown.find("\r[##########] 100%")) << "drawn more than once";
    EXPECT_NE(shown.find("終了しました"), std::string::npos) << shown;
    EXPECT_EQ(mixer_testing::ogg_facts(path("out.ogg")).channels, 1);
}

} // namespace
