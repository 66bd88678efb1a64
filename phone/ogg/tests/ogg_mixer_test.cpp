// The mixer engine on real files made by oggenc: the names and their rules,
// the check's messages in their order, the output format buttons, the
// refusals, copies and mixes checked with ogginfo, libvorbisfile and the
// tones found in the decoded output, a cancel part way, and every kind of
// bad input, none of which may leave an output that looks complete.
#include "phone/ogg/ogg_mixer.h"

#include "phone/ogg/tests/mixer_testing.h"
#include "phone/ogg/tests/ogg_files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace mc = phone::ogg::mixer_control;
using mixer_testing::RecordingView;
using mixer_testing::Samples;
using phone::ogg::JobOutcome;
using phone::ogg::JobResult;
using phone::ogg::MixMode;
using phone::ogg::OggMixer;

// The two texts differ in their full-width digit, which tells which input was turned down. They
// are compared whole, so a change of wording in the mixer has to be made here as well.
const std::string not_ogg1 = "入力１はＯＧＧファイルでは有りません";
const std::string not_ogg2 = "入力２はＯＧＧファイルでは有りません";

// Files in the output's folder that are not the output: temporaries left.
std::vector<std::string> leftovers(const ogg_files::Scratch& scratch,
                                   const std::vector<std::string>& known) {
    // Known names that are absent are not reported. The order of a directory listing is
    // unspecified, which does no harm because the tests expect an empty list.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(scratch.dir())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
    }
    return left;
}

// Gives each test its own scratch directory, recording view and mixer. The mixer's request to the
// tool thread is merely counted here; the job runs when the test calls run_job itself. That keeps
// most jobs on the test's own thread and lets a test look at the state between start and the job.
class Mixer : public ::testing::Test {
  protected:
    void SetUp() override {
        mixer.set_view(&view);
        mixer.set_request([this] { ++requests; });
    }
    std::string path(const std::string& name) const { return scratch.path(name); }

    // Names the files, opens, checks; true when it may start.
    bool prepare(const std::string& in1, const std::string& in2, const std::string& out,
                 MixMode mode) {
        // Empty names are passed on bare, because joining one to the scratch directory would name
        // the directory itself. In a mixer used before, an empty name keeps the earlier one, so a
        // test that calls prepare repeatedly does not clear an input this way.
        mixer.set_job(in1.empty() ? in1 : path(in1), in2.empty() ? in2 : path(in2),
                      out.empty() ? out : path(out), mode);
        mixer.open();
        return mixer.check();
    }
    // "開始" and the job on this thread, as the tool thread would run it.
    JobResult start_and_run() {
        // Taken anew on each call, since several tests run job after job on one mixer and requests
        // keeps growing.
        const int before = requests;
        // A refused start is reported like a failed job, with the reason in the result so that an
        // assertion can print it. The outcome alone does not tell the two apart, so tests that
        // expect a failure compare the shown texts as well.
        if (!mixer.start()) return {JobOutcome::failed, "refused: " + mixer.problem()};
        EXPECT_EQ(requests, before + 1) << "the tool thread is asked once";
        return mixer.run_job();
    }
    // The buttons as they must stand once a job is over, whether it finished, failed or was
    // cancelled. Since enabled gives -1 for a button never set, the mixer must have set all three.
    void expect_idle_buttons() {
        EXPECT_EQ(view.enabled(mc::start), 1);
        EXPECT_EQ(view.enabled(mc::close), 1);
        EXPECT_EQ(view.enabled(mc::cancel), 0);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // mixer goes before the view whose address it was given and before the directory that holds
    // its files.
    ogg_files::Scratch scratch;
    RecordingView view;
    OggMixer mixer;
    int requests = 0;
};

TEST(MixerPaths, BareNamesGoToTheTemporaryDirectoryAndEmptyKeepsTheLast) {
    const std::string temp = fs::temp_directory_path().string();
    OggMixer mixer;
    // Three kinds of name at once: a bare one is placed in the temporary directory, one with a
    // directory is kept, and an empty one with nothing before it stays empty.
    mixer.set_job("a.ogg", "/music/b.ogg", "", MixMode::mix);
    EXPECT_EQ(mixer.job().input1, (fs::temp_directory_path() / "a.ogg").string());
    EXPECT_EQ(mixer.job().input2, "/music/b.ogg");
    EXPECT_EQ(mixer.job().output, "");
    EXPECT_EQ(mixer.job().mode, MixMode::mix);
    // Empty inputs now keep the names from the first call, while the mode is replaced on each
    // call.
    mixer.set_job("", "", "rel/out.ogg", MixMode::copy);
    EXPECT_EQ(mixer.job().input1, (fs::temp_directory_path() / "a.ogg").string());
    EXPECT_EQ(mixer.job().input2, "/music/b.ogg");
    EXPECT_EQ(mixer.job().output, "rel/out.ogg") << "a name with a directory stays as given";
    EXPECT_EQ(mixer.job().mode, MixMode::copy);

    RecordingView view;
    mixer.set_view(&view);
    mixer.open();
    // Joining an empty name adds the closing separator, /tmp becoming /tmp/, because the view is
    // shown directories with their slash.
    EXPECT_EQ(view.text(mc::input1_directory), (fs::temp_directory_path() / "").string());
    EXPECT_EQ(view.text(mc::input1_name), "a.ogg");
    EXPECT_EQ(view.text(mc::input2_directory), "/music/");
    EXPECT_EQ(view.text(mc::input2_name), "b.ogg");
    EXPECT_EQ(view.text(mc::output_directory), "rel/");
    EXPECT_EQ(view.text(mc::output_name), "out.ogg");
    EXPECT_EQ(view.enabled(mc::cancel), 0);
    // The names are all set by now; it is the check that is missing, and start must refuse without
    // it.
    EXPECT_FALSE(mixer.start()) << "not checked yet";
}

TEST_F(Mixer, CheckNamesTheFirstProblemInItsOrder) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("good.ogg"), 1, 22050, 0.5, 440));
    ASSERT_TRUE(ogg_files::write_file(path("text.ogg"), {'h', 'e', 'l', 'l', 'o', '\n'}));
    // One row is a set of names, with "" for a field left blank, and the one text the check must
    // show for it.
    struct Case {
        const char* in1;
        const char* in2;
        const char* out;
        MixMode mode;
        std::string status;
    };
    // Blank fields are reported before any file is read. Both inputs blank in a mix have a text of
    // their own, and after that a blank output comes before a single blank input: with input 1 and
    // the output both blank but input 2 given, the output is named. Then input 1 is read before
    // input 2, so two bad files name the first. A copy ignores input 2, which is why text.ogg
    // there still gives the ready text.
    const Case cases[] = {
        {"", "", "", MixMode::copy, "入力が未入力です"},
        {"", "", "", MixMode::mix, "入力，合成が未入力です"},
        {"", "", "out.ogg", MixMode::mix, "入力，合成が未入力です"},
        {"good.ogg", "", "", MixMode::copy, "出力先が未入力です"},
        {"", "good.ogg", "", MixMode::mix, "出力先が未入力です"},
        {"", "good.ogg", "out.ogg", MixMode::copy, "入力が未入力です"},
        {"", "good.ogg", "out.ogg", MixMode::mix, "入力が未入力です"},
        {"good.ogg", "", "out.ogg", MixMode::mix, "合成が未入力です"},
        {"text.ogg", "", "out.ogg", MixMode::copy, not_ogg1},
        {"missing.ogg", "good.ogg", "out.ogg", MixMode::mix, not_ogg1},
        {"text.ogg", "text.ogg", "out.ogg", MixMode::mix, not_ogg1},
        {"good.ogg", "text.ogg", "out.ogg", MixMode::mix, not_ogg2},
        {"good.ogg", "missing.ogg", "out.ogg", MixMode::mix, not_ogg2},
        {"good.ogg", "", "out.ogg", MixMode::copy, "入力コピー準備完了"},
        {"good.ogg", "text.ogg", "out.ogg", MixMode::copy, "入力コピー準備完了"},
        {"good.ogg", "good.ogg", "out.ogg", MixMode::mix, "入力、合成準備完了"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in1) + " | " + c.in2 + " | " + c.out);
        // A new mixer per row, because an empty name would otherwise keep the one from the row
        // before.
        OggMixer fresh;
        RecordingView shown;
        fresh.set_view(&shown);
        fresh.set_job(*c.in1 ? path(c.in1) : "", *c.in2 ? path(c.in2) : "",
                      *c.out ? path(c.out) : "", c.mode);
        fresh.open();
        const bool ready = fresh.check();
        // The whole list is compared, so a second message after the first problem would fail the
        // row too.
        EXPECT_EQ(shown.statuses(), std::vector<std::string>{c.status});
        // The two ready texts mark the good rows. The return value, the start button and problem()
        // must then all agree with the text.
        const bool good = c.status == "入力コピー準備完了" || c.status == "入力、合成準備完了";
        EXPECT_EQ(ready, good);
        EXPECT_EQ(shown.enabled(mc::start), good ? 1 : 0);
        EXPECT_EQ(fresh.problem().empty(), good) << fresh.problem();
    }
}

TEST_F(Mixer, CheckShowsTheFormatsAndTheOutputStartsAsInputOnes) {
    // The two inputs differ in both channels and rate, so a label filled from the wrong input
    // shows up.
    ASSERT_TRUE(mixer_testing::make_sine_file(path("one.ogg"), 1, 11025, 0.5, 440));
    ASSERT_TRUE(mixer_testing::make_sine_file(path("two.ogg"), 2, 44100, 0.5, 440, 660));
    ASSERT_TRUE(prepare("one.ogg", "two.ogg", "out.ogg", MixMode::mix));
    EXPECT_EQ(view.text(mc::input1_channels), "mono");
    EXPECT_EQ(view.text(mc::input1_bits), "16 Bit");
    EXPECT_EQ(view.text(mc::input1_rate), "11025 Hz");
    EXPECT_EQ(view.text(mc::input2_channels), "streo");
    EXPECT_EQ(view.text(mc::input2_bits), "16 Bit");
    EXPECT_EQ(view.text(mc::input2_rate), "44100 Hz");
    EXPECT_EQ(mixer.output_format(), (phone::ogg::PcmFormat{1, 11025}));
    // This order gives the vectors below their meaning: two channel buttons, then three rates. {1,
    // 0, 1, 0, 0} is mono at 11025 Hz. A button never set would read -1, so the mixer has to
    // switch the others off explicitly.
    const int radios[] = {mc::mono, mc::stereo, mc::rate_11025, mc::rate_22050, mc::rate_44100};
    auto checked = [&] {
        std::vector<int> on;
        for (int id : radios)
            on.push_back(view.checked(id));
        return on;
    };
    EXPECT_EQ(checked(), (std::vector<int>{1, 0, 1, 0, 0}));
    // Choosing the channels must leave the rate buttons as they were, and the other way round.
    mixer.choose_channels(2);
    EXPECT_EQ(checked(), (std::vector<int>{0, 1, 1, 0, 0}));
    mixer.choose_rate(22050);
    EXPECT_EQ(checked(), (std::vector<int>{0, 1, 0, 1, 0}));
    mixer.choose_rate(44100);
    mixer.choose_channels(1);
    EXPECT_EQ(checked(), (std::vector<int>{1, 0, 0, 0, 1}));
    EXPECT_EQ(mixer.output_format(), (phone::ogg::PcmFormat{1, 44100}));

    // Copy mode shows input 1 only.
    RecordingView copy_view;
    // A second mixer with its own view, since the first view already holds texts for input 2 and
    // would hide whether a copy writes them.
    OggMixer copy;
    copy.set_view(&copy_view);
    copy.set_job(path("two.ogg"), path("one.ogg"), path("out.ogg"), MixMode::copy);
    copy.open();
    ASSERT_TRUE(copy.check());
    EXPECT_EQ(copy_view.text(mc::input1_channels), "streo");
    EXPECT_EQ(copy_view.text(mc::input1_rate), "44100 Hz");
    // The view gives an empty text for a label that was never shown.
    EXPECT_EQ(copy_view.text(mc::input2_channels), "");
}

TEST_F(Mixer, AFormatOutsideTheThreeRatesAndTwoChannelsShowsErrorAndCannotStart) {
    struct Case {
        const char* name;
        int channels;
        long rate;
        bool as_input2;
        int label;
    };
    // Each row breaks either the rate or the channel count, and label is the field that must then
    // read "error". The rows for input 2 put a good file first, so the refusal has to come from
    // the second one.
    const Case cases[] = {
        {"48k.ogg", 1, 48000, false, mc::input1_rate},
        {"96k.ogg", 2, 96000, false, mc::input1_rate},
        {"six.ogg", 6, 44100, false, mc::input1_channels},
        {"48k2.ogg", 2, 48000, true, mc::input2_rate},
        {"six2.ogg", 6, 22050, true, mc::input2_channels},
    };
    ASSERT_TRUE(mixer_testing::make_sine_file(path("good.ogg"), 1, 22050, 0.3, 440));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ogg_files::encode_with_oggenc(
            mixer_testing::sine_pcm(c.channels, c.rate, 0.3, 440, 440), c.channels, c.rate,
            path(c.name)));
        OggMixer fresh;
        RecordingView shown;
        fresh.set_view(&shown);
        // The tool thread must not be asked at all; a request fails the test at once.
        fresh.set_request([] { ADD_FAILURE() << "started"; });
        if (c.as_input2)
            fresh.set_job(path("good.ogg"), path(c.name), path("out.ogg"), MixMode::mix);
        else
            fresh.set_job(path(c.name), "", path("out.ogg"), MixMode::copy);
        fresh.open();
        EXPECT_FALSE(fresh.check());
        EXPECT_EQ(shown.text(c.label), "error");
        EXPECT_EQ(shown.enabled(mc::start), 0);
        EXPECT_NE(fresh.problem(), "");
        // A choice made after the failed check must not make the start possible. The other channel
        // count is taken so that the refusal cannot come from the rule against a copy into the
        // same format.
        fresh.choose_channels(c.channels == 1 ? 2 : 1);
        EXPECT_FALSE(fresh.start());
        // The job itself refuses the input too.
        EXPECT_EQ(fresh.run_job().outcome, JobOutcome::failed);
        EXPECT_FALSE(fs::exists(path("out.ogg")));
    }
}

TEST_F(Mixer, ACopyIntoTheSameFormatIsRefused) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("in.ogg"), 1, 22050, 0.5, 440));
    // The output format begins as input 1's, so a copy with nothing chosen is one into the same
    // format. The check passes; it is start that refuses.
    ASSERT_TRUE(prepare("in.ogg", "", "out.ogg", MixMode::copy));
    EXPECT_FALSE(mixer.start());
    EXPECT_EQ(view.statuses().back(), "入力と出力が同じ形式のコピーは不可です");
    EXPECT_EQ(requests, 0);
    EXPECT_FALSE(mixer.running());
    // A mix in the same format is a mix, not a copy.
    ASSERT_TRUE(prepare("in.ogg", "in.ogg", "out.ogg", MixMode::mix));
    EXPECT_TRUE(mixer.start());
    EXPECT_EQ(view.statuses().back(), "入力合成開始");
    // start only asks for the job, so the buttons of a running job can be looked at here before
    // run_job is called on this same thread.
    EXPECT_EQ(view.enabled(mc::start), 0);
    EXPECT_EQ(view.enabled(mc::close), 0);
    EXPECT_EQ(view.enabled(mc::cancel), 1);
    EXPECT_EQ(mixer.run_job().outcome, JobOutcome::finished);
    expect_idle_buttons();
}

// One conversion and what should be heard after it. In amplitude the first index is the output
// channel and the second the tone. Rows left out are zero, and the test reads no more rows than
// there are output channels.
struct CopyCase {
    const char* name;
    int in_channels;
    long in_rate;
    int out_channels;
    long out_rate;
    double left_hz, right_hz;
    // Expected amplitude of each tone (left's, right's) in each output
    // channel.
    double amplitude[2][2];
};

TEST_F(Mixer, CopiesIntoAnotherChannelCountAndRate) {
    // Inputs are made at level 0.5. A channel carried over keeps its tone at 0.5; averaging left
    // and right leaves each tone at half of that, 0.25, in the single channel.
    const CopyCase cases[] = {
        // Each sample four times over, in both channels.
        {"11025 mono to 44100 stereo", 1, 11025, 2, 44100, 440, 0, {{0.5, 0}, {0.5, 0}}},
        // The pair averaged, then every second frame.
        {"22050 stereo to 11025 mono", 2, 22050, 1, 11025, 440, 660, {{0.25, 0.25}, {}}},
        {"44100 stereo to 22050 stereo", 2, 44100, 2, 22050, 440, 660, {{0.5, 0}, {0, 0.5}}},
    };
    std::vector<std::string> inputs;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The three input rates differ, so each case gets its own file and none overwrites an
        // earlier one.
        const std::string in = std::string("in-") + std::to_string(c.in_rate) + ".ogg";
        ASSERT_TRUE(mixer_testing::make_sine_file(path(in), c.in_channels, c.in_rate, 2.0,
                                                  c.left_hz, c.right_hz));
        ASSERT_TRUE(prepare(in, "", "out.ogg", MixMode::copy));
        mixer.choose_channels(c.out_channels);
        mixer.choose_rate(c.out_rate);
        const JobResult result = start_and_run();
        ASSERT_EQ(result.outcome, JobOutcome::finished) << result.reason;
        EXPECT_EQ(view.statuses().back(), "終了しました");
        // The text before the last one: nothing may be shown between the start and the end of a
        // job that goes well.
        EXPECT_EQ(view.statuses().end()[-2], "入力コピー開始");
        EXPECT_EQ(view.percentages().back(), "100 % 完了");
        EXPECT_EQ(view.progress().back(), 0) << "the bar is cleared at the end";
        expect_idle_buttons();

        const std::string out = path("out.ogg");
        std::string report;
        EXPECT_TRUE(mixer_testing::ogginfo_clean(out, &report)) << report;
        const auto in_facts = mixer_testing::ogg_facts(path(in));
        const auto facts = mixer_testing::ogg_facts(out);
        ASSERT_TRUE(facts.ok);
        EXPECT_EQ(facts.channels, c.out_channels);
        EXPECT_EQ(facts.rate, c.out_rate);
        EXPECT_EQ(facts.comments, std::vector<std::string>{"ENCODER=Vemo Encoder"});
        // Every frame is converted: the length is the input's at the new
        // rate, rounded up where frames are dropped.
        const long long in_frames = in_facts.frames;
        // Both ratios are whole numbers here. Going up from 11025 to 44100, 22050 frames become
        // 88200. Going down by 2, 44101 frames become (44101 + 2 - 1) / 2 = 22051, the odd frame
        // being kept.
        const long long want = c.out_rate >= c.in_rate ? in_frames * (c.out_rate / c.in_rate)
                                                       : (in_frames + c.in_rate / c.out_rate - 1) /
                                                             (c.in_rate / c.out_rate);
        // The tolerance is in output frames: converted_bytes answers in bytes, and a frame takes 2
        // bytes for each output channel.
        EXPECT_NEAR(static_cast<double>(facts.frames), static_cast<double>(want),
                    phone::ogg::converted_bytes(8192, {c.in_channels, c.in_rate},
                                                {c.out_channels, c.out_rate}) /
                        (2.0 * c.out_channels));

        const Samples pcm = mixer_testing::decoded(out);
        const std::size_t second = static_cast<std::size_t>(c.out_rate);
        for (int ch = 0; ch < c.out_channels; ++ch) {
            const double tones[] = {c.left_hz, c.right_hz};
            for (int t = 0; t < 2; ++t) {
                if (tones[t] == 0) continue;
                // The window starts a quarter of a second in and lasts one second. All tones have
                // whole numbers of cycles in a second, so one does not leak into the measurement
                // of another. It ends at 1.25 s, well within the 2 s made.
                EXPECT_NEAR(mixer_testing::tone_amplitude(pcm, c.out_channels, ch, c.out_rate,
                                                          tones[t], second / 4, second),
                            c.amplitude[ch][t], 0.05)
                    << tones[t] << " Hz in channel " << ch;
            }
            // 1000 Hz was put into no input. Without this a measurement that found strength
            // everywhere would pass as well.
            EXPECT_LT(mixer_testing::tone_amplitude(pcm, c.out_channels, ch, c.out_rate, 1000,
                                                    second / 4, second),
                      0.03)
                << "no tone where none was";
        }
        // Files from earlier cases are still in the directory, so the list of known names grows
        // with the loop.
        inputs.push_back(in);
        std::vector<std::string> known = inputs;
        known.push_back("out.ogg");
        EXPECT_EQ(leftovers(scratch, known), std::vector<std::string>{});
    }
}

TEST_F(Mixer, MixesTwoInputsOfDifferentFormatsIntoTheOutputFormat) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("a440.ogg"), 1, 22050, 2.0, 440));
    ASSERT_TRUE(mixer_testing::make_sine_file(path("b660.ogg"), 2, 44100, 2.5, 660, 660));
    ASSERT_TRUE(prepare("a440.ogg", "b660.ogg", "mix.ogg", MixMode::mix));
    // The output starts as input 1's mono at 22050 Hz; two channels make it differ from both
    // inputs, so each of them has to be converted.
    mixer.choose_channels(2);
    const JobResult result = start_and_run();
    ASSERT_EQ(result.outcome, JobOutcome::finished) << result.reason;
    // Comparing the full list also proves that no error text came up during the job.
    EXPECT_EQ(view.statuses(),
              (std::vector<std::string>{"入力、合成準備完了", "入力合成開始", "終了しました"}));

    const std::string out = path("mix.ogg");
    std::string report;
    EXPECT_TRUE(mixer_testing::ogginfo_clean(out, &report)) << report;
    const auto facts = mixer_testing::ogg_facts(out);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.rate, 22050);
    // Input 2 is half a second longer, so this shows that input 1 alone sets the length.
    EXPECT_EQ(facts.frames, mixer_testing::ogg_facts(path("a440.ogg")).frames)
        << "input 1's length";
    const Samples pcm = mixer_testing::decoded(out);
    for (int ch = 0; ch < 2; ++ch) {
        // Each tone was made at 0.5 and counts for half in the mix, hence 0.25. The mono tone must
        // reach both channels. The window of 22050 frames is one second, so 440 and 660 Hz do not
        // disturb each other, and 550 Hz between them must be nearly silent.
        for (double hz : {440.0, 660.0})
            EXPECT_NEAR(mixer_testing::tone_amplitude(pcm, 2, ch, 22050, hz, 5000, 22050), 0.25,
                        0.04)
                << hz << " Hz in channel " << ch;
        EXPECT_LT(mixer_testing::tone_amplitude(pcm, 2, ch, 22050, 550, 5000, 22050), 0.02);
    }
}

TEST_F(Mixer, ALongerInputOneEndsAloneAndAShorterOneCutsInputTwo) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("long.ogg"), 1, 11025, 10.0, 440));
    ASSERT_TRUE(mixer_testing::make_sine_file(path("short.ogg"), 1, 22050, 3.0, 660));
    struct Case {
        const char* in1;
        const char* in2;
        double seconds;
        double mixed_until; // both tones up to here, input 1 alone after
        double input1_hz;
    };
    // The same two files in both orders. With the long one first the mix runs on past 3 s; with
    // the short one first it stops there, though input 2 has 7 s left.
    const Case cases[] = {
        {"long.ogg", "short.ogg", 10.0, 3.0, 440},
        {"short.ogg", "long.ogg", 3.0, 3.0, 660},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in1);
        ASSERT_TRUE(prepare(c.in1, c.in2, "mix.ogg", MixMode::mix));
        // Gives both cases the same output rate, which the frame counts below take for granted.
        // Without it the first would come out at input 1's 11025 Hz.
        mixer.choose_rate(22050);
        const JobResult result = start_and_run();
        ASSERT_EQ(result.outcome, JobOutcome::finished) << result.reason;
        const auto facts = mixer_testing::ogg_facts(path("mix.ogg"));
        EXPECT_NEAR(static_cast<double>(facts.frames) / 22050.0, c.seconds, 0.01);
        const Samples pcm = mixer_testing::decoded(path("mix.ogg"));
        const double other_hz = c.input1_hz == 440 ? 660 : 440;
        // Turns a span in seconds into frames of the mono output: 0.5 to 2.5 becomes 44100 frames
        // from frame 11025.
        auto at = [&](double hz, double from, double to) {
            return mixer_testing::tone_amplitude(pcm, 1, 0, 22050, hz,
                                                 static_cast<std::size_t>(from * 22050),
                                                 static_cast<std::size_t>((to - from) * 22050));
        };
        EXPECT_NEAR(at(c.input1_hz, 0.5, 2.5), 0.25, 0.04);
        EXPECT_NEAR(at(other_hz, 0.5, 2.5), 0.25, 0.04);
        // Just the first case has a tail to measure: 10 > 3 + 1, and the span is 3.5 to 9.5 s. The
        // half seconds left out at both ends keep the change-over and the end of the file out of
        // the result.
        if (c.seconds > c.mixed_until + 1) {
            // Once input 2 has ended, input 1 is back at its full 0.5 rather than staying halved.
            EXPECT_NEAR(at(c.input1_hz, c.mixed_until + 0.5, c.seconds - 0.5), 0.5, 0.05);
            EXPECT_LT(at(other_hz, c.mixed_until + 0.5, c.seconds - 0.5), 0.02);
        }
    }
}

TEST_F(Mixer, ACancelPartWayLeavesWhatWasWrittenAndSaysSo) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("long.ogg"), 2, 44100, 20.0, 440, 660));
    for (MixMode mode : {MixMode::copy, MixMode::mix}) {
        SCOPED_TRACE(mode == MixMode::copy ? "copy" : "mix");
        ASSERT_TRUE(prepare("long.ogg", "long.ogg", "cut.ogg", mode));
        // The input is stereo, so one channel makes the formats differ; a copy would be refused
        // otherwise.
        mixer.choose_channels(1);
        // The job waits at a fifth of the way until the cancel is in.
        std::mutex lock;
        std::condition_variable changed;
        // Both flags are guarded by lock. The job sets the first and waits for the second; the
        // test does the reverse, which puts the cancel at a known point of the job.
        bool at_progress = false, cancelled = false;
        view.on_text = [&](int control, const std::string& text) {
            // stoi reads the number that the percentage text begins with and ignores the rest.
            if (control != mc::percentage || std::stoi(text) < 20) return;
            std::unique_lock guard(lock);
            at_progress = true;
            changed.notify_all();
            // The wait lasts 10 s at most, so a lost cancel ends in a failed test instead of a
            // hang. Once cancelled is set, later percentages pass straight through. The view calls
            // this outside its own lock, so the test can still read the view meanwhile.
            changed.wait_for(guard, std::chrono::seconds(10), [&] { return cancelled; });
        };
        ASSERT_TRUE(mixer.start());
        JobResult result;
        std::thread tool([&] { result = mixer.run_job(); });
        {
            std::unique_lock guard(lock);
            ASSERT_TRUE(
                changed.wait_for(guard, std::chrono::seconds(10), [&] { return at_progress; }));
        }
        EXPECT_TRUE(mixer.running());
        // The job's thread is held in the callback at this moment, so cancel has to return, and
        // the button go off, without the job moving on.
        mixer.cancel();
        EXPECT_EQ(view.enabled(mc::cancel), 0);
        {
            // Set under the lock so that the waiting thread cannot test the flag, miss the
            // notification and then go to sleep.
            std::lock_guard guard(lock);
            cancelled = true;
        }
        changed.notify_all();
        tool.join();
        // The callback refers to variables of this pass of the loop. It is taken away before they
        // end, and after the join, when no other thread can be calling it.
        view.on_text = nullptr;
        EXPECT_EQ(result.outcome, JobOutcome::cancelled);
        EXPECT_EQ(view.statuses().back(), "中止しました");
        expect_idle_buttons();
        EXPECT_FALSE(mixer.running());

        // The output keeps its headers and what was encoded, without an end
        // of stream; far shorter than the input.
        const ogg_files::Bytes bytes = ogg_files::read_file(path("cut.ogg"));
        const auto pages = ogg_files::page_offsets(bytes);
        // In Ogg Vorbis the first header has a page to itself and sound begins on a new page, so
        // fewer than three pages could not hold headers and sound.
        ASSERT_GE(pages.size(), 3u);
        // Byte 5 of a page header holds its flags, and 0x04 there marks the last page of a stream.
        for (std::size_t offset : pages)
            EXPECT_EQ(bytes[offset + 5] & 0x04, 0) << "no end-of-stream mark";
        // The job stopped about a fifth of the way in and wrote one channel instead of two, so a
        // quarter of the input's size is a generous limit.
        EXPECT_LT(bytes.size(), ogg_files::read_file(path("long.ogg")).size() / 4);
        EXPECT_EQ(leftovers(scratch, {"long.ogg", "cut.ogg"}), std::vector<std::string>{});
        // The next mode must write its own file; one left here could pass for its output.
        fs::remove(path("cut.ogg"));
    }
    // A later job runs to its end.
    ASSERT_TRUE(prepare("long.ogg", "", "whole.ogg", MixMode::copy));
    mixer.choose_rate(11025);
    EXPECT_EQ(start_and_run().outcome, JobOutcome::finished);
    EXPECT_TRUE(mixer_testing::ogginfo_clean(path("whole.ogg")));
}

TEST_F(Mixer, ACancelBeforeTheJobBeginsLeavesTheOutputAlone) {
    // The tool thread may still run another tool's job when "中止" comes.
    ASSERT_TRUE(mixer_testing::make_sine_file(path("in.ogg"), 1, 22050, 1.0, 440));
    // The old content shows whether the job touched the output: opening it for writing would
    // already have emptied it.
    ASSERT_TRUE(ogg_files::write_file(path("out.ogg"), {'o', 'l', 'd'}));
    ASSERT_TRUE(prepare("in.ogg", "", "out.ogg", MixMode::copy));
    mixer.choose_channels(2);
    ASSERT_TRUE(mixer.start());
    // Comes between start and run_job, so the job has to notice the cancel before it opens
    // anything, and still report it and free the buttons.
    mixer.cancel();
    EXPECT_EQ(mixer.run_job().outcome, JobOutcome::cancelled);
    EXPECT_EQ(view.statuses().back(), "中止しました");
    expect_idle_buttons();
    EXPECT_EQ(ogg_files::read_file(path("out.ogg")), (ogg_files::Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(leftovers(scratch, {"in.ogg", "out.ogg"}), std::vector<std::string>{});
    // The next start clears the cancel.
    ASSERT_TRUE(mixer.start());
    EXPECT_EQ(mixer.run_job().outcome, JobOutcome::finished);
    EXPECT_EQ(mixer_testing::ogg_facts(path("out.ogg")).channels, 2);
}

// Damaged copies of a good file: each passes or fails the check as its
// headers allow, and a job on it fails without touching an older output.
TEST_F(Mixer, BadInputsAndOutputsLeaveNoOutputThatLooksComplete) {
    // Noise under the tone: many pages.
    ASSERT_TRUE(ogg_files::make_tone_file(path("good.ogg"), 1, 22050, 5.0));
    const ogg_files::Bytes good = ogg_files::read_file(path("good.ogg"));
    const auto pages = ogg_files::page_offsets(good);
    ASSERT_GE(pages.size(), 6u);
    ogg_files::Bytes corrupt = good;
    // A page from the middle is damaged, which leaves the headers at the front whole, so the check
    // passes and the job meets the fault. An exclusive or with a value other than 0 is certain to
    // change the byte.
    corrupt[pages[pages.size() / 2] + 40] ^= 0x5A; // its checksum no longer holds
    // Three fifths of the file keep the headers but lose the end of the stream.
    ogg_files::Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() * 3 / 5));
    ASSERT_TRUE(ogg_files::write_file(path("corrupt.ogg"), corrupt));
    ASSERT_TRUE(ogg_files::write_file(path("truncated.ogg"), truncated));
    ASSERT_TRUE(ogg_files::write_file(path("empty.ogg"), {}));
    ASSERT_TRUE(ogg_files::write_file(path("text.ogg"), {'O', 'g', 'g', '?'}));
    // A directory under the output's name cannot be opened as a file for writing, whatever rights
    // the test runs with.
    fs::create_directory(path("folder.ogg"));
    const ogg_files::Bytes older = {'o', 'l', 'd'};

    struct Case {
        const char* in1;
        const char* in2;
        const char* out;
        MixMode mode;
        // Whether the headers alone are enough for the check. Rows with false never reach the job,
        // so their list of texts is empty.
        bool passes_check;
        std::vector<std::string> job_statuses; // after the start text
    };
    const Case cases[] = {
        {"empty.ogg", "", "out.ogg", MixMode::copy, false, {}},
        {"text.ogg", "", "out.ogg", MixMode::copy, false, {}},
        {"corrupt.ogg", "", "out.ogg", MixMode::copy, true, {"コピー異常終了"}},
        {"truncated.ogg", "", "out.ogg", MixMode::copy, true, {"コピー異常終了"}},
        {"good.ogg", "corrupt.ogg", "out.ogg", MixMode::mix, true, {"合成異常終了"}},
        {"good.ogg", "truncated.ogg", "out.ogg", MixMode::mix, true, {"合成異常終了"}},
        {"good.ogg",
         "",
         "no-such-dir/out.ogg",
         MixMode::copy,
         true,
         {"出力 FILE OPEN ERROR", "コピー異常終了"}},
        {"good.ogg",
         "good.ogg",
         "folder.ogg",
         MixMode::mix,
         true,
         {"出力 FILE OPEN ERROR", "合成異常終了"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.in1) + " | " + c.in2 + " -> " + c.out);
        const bool dir_output = fs::is_directory(path(c.out));
        // An older output is put down only where its folder exists. For no-such-dir/out.ogg the
        // part before the last slash is missing, so that row starts without one.
        if (!dir_output && fs::exists(path(c.out).substr(0, path(c.out).rfind('/')))) {
            ASSERT_TRUE(ogg_files::write_file(path(c.out), older));
        }
        const bool ready = prepare(c.in1, c.in2, c.out, c.mode);
        EXPECT_EQ(ready, c.passes_check) << mixer.problem();
        // The view is shared by all rows, hence the look at the last text alone. The rows that
        // stop here have their bad file as input 1.
        if (!ready) {
            EXPECT_EQ(view.statuses().back(), not_ogg1);
            continue;
        }
        // good.ogg is mono, so two channels keep the copies from being refused for having the same
        // format; the failure then has to come from the job.
        mixer.choose_channels(2);
        const std::size_t before = view.statuses().size();
        const JobResult result = start_and_run();
        EXPECT_EQ(result.outcome, JobOutcome::failed);
        EXPECT_NE(result.reason, "");
        const auto shown = view.statuses();
        // before counts the texts shown up to the check, and the one after them is the start text.
        // Skipping both leaves what the job itself said: with before at 1 the comparison begins at
        // index 2.
        EXPECT_EQ(
            std::vector<std::string>(shown.begin() + static_cast<long>(before) + 1, shown.end()),
            c.job_statuses);
        expect_idle_buttons();
        if (!dir_output && fs::exists(path(c.out))) {
            EXPECT_EQ(ogg_files::read_file(path(c.out)), older) << "the older output is kept";
        }
        // Besides temporaries this would find a no-such-dir made by the job, as that name is not
        // among the known ones.
        EXPECT_EQ(leftovers(scratch, {"good.ogg", "corrupt.ogg", "truncated.ogg", "empty.ogg",
                                      "text.ogg", "folder.ogg", "out.ogg"}),
                  std::vector<std::string>{});
    }
}

TEST_F(Mixer, AnInputThatGoesAwayAfterTheCheckGivesItsOpenError) {
    ASSERT_TRUE(mixer_testing::make_sine_file(path("a.ogg"), 1, 22050, 0.5, 440));
    ASSERT_TRUE(mixer_testing::make_sine_file(path("b.ogg"), 1, 22050, 0.5, 660));
    struct Case {
        MixMode mode;
        const char* removed;
        std::vector<std::string> statuses;
    };
    // Each input has an open error of its own, and a mix words the one for input 1 differently
    // from a copy. The spaces are part of the comparison.
    const Case cases[] = {
        {MixMode::copy, "a.ogg", {"入力FILE  OPEN ERROR", "コピー異常終了"}},
        {MixMode::mix, "a.ogg", {"入力  FILE  OPEN ERROR", "合成異常終了"}},
        {MixMode::mix, "b.ogg", {"合成 FILE  OPEN ERROR", "合成異常終了"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        ASSERT_TRUE(prepare("a.ogg", "b.ogg", "out.ogg", c.mode));
        // Differs from the inputs' 22050 Hz, so the copy is not refused before it tries to open
        // its input.
        mixer.choose_rate(44100);
        // The file vanishes between the check and the start. start goes by the check that passed,
        // so it is the job that finds the file missing.
        fs::rename(path(c.removed), path("away.ogg"));
        const std::size_t before = view.statuses().size();
        EXPECT_EQ(start_and_run().outcome, JobOutcome::failed);
        const auto shown = view.statuses();
        // As in the test above, the slice leaves out the texts up to the check and the start text.
        EXPECT_EQ(
            std::vector<std::string>(shown.begin() + static_cast<long>(before) + 1, shown.end()),
            c.statuses);
        // No row ever makes an output, so a file here would have been created by a job that could
        // not read its input.
        EXPECT_FALSE(fs::exists(path("out.ogg")));
        // Put back because the next row needs both inputs to pass its check.
        fs::rename(path("away.ogg"), path(c.removed));
    }
}

} // namespace
