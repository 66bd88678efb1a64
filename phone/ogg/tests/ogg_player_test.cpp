// The player engine on the virtual sound output, which writes what it plays
// into a WAV file at the pace of a real device.
#include "phone/ogg/envelope.h"
#include "phone/ogg/ogg_player.h"
#include "phone/ogg/tests/ogg_files.h"
#include "phone/ogg/tests/recording_player_view.h"
#include "platform/wave_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using phone::ogg::OggPlayer;
using phone::ogg::ScrollStep;
using player_test::RecordingPlayerView;
using player_test::wait_for;
namespace pc = phone::ogg::player_control;
namespace pt = phone::ogg::player_text;
using Clock = std::chrono::steady_clock;

// The output plays at the pace of a real device, so a wait must outlast the sound itself. The
// longest file played to its end here lasts 2 s, which leaves wide room before a wait counts as
// failed.
constexpr auto job_bound = 20s;

class PlayerTest : public ::testing::Test {
  protected:
    // A test that failed half-way must not leave a job waiting for ever.
    ~PlayerTest() override { player.close_dialog(); }

    // The name carries the length in tenths of a second, so files of one format but different
    // lengths keep apart: 2 channels, 22050 Hz and 2.0 s give tone_2_22050_20.ogg. Lengths that
    // agree down to the tenth share one path.
    std::string tone(int channels, long rate, double seconds) {
        const std::string path =
            scratch.path("tone_" + std::to_string(channels) + "_" + std::to_string(rate) + "_" +
                         std::to_string(int(seconds * 10)) + ".ogg");
        EXPECT_TRUE(ogg_files::make_tone_file(path, channels, rate, seconds));
        return path;
    }
    // Every playback of a test records into this one path, so a recording has to be read before
    // the next one is started.
    std::string played_path() const { return scratch.path("play.wav"); }
    // Opens the dialog on `file` with the virtual output and runs the check.
    bool open(const std::string& file) {
        player.set_file(file);
        player.set_device("virtual:out=" + played_path());
        // The && keeps check() from running when open_dialog() fails, so false can mean either a
        // dialog without a file name or a file that was refused.
        return player.open_dialog(&view) && player.check();
    }
    // On a timeout ASSERT_TRUE leaves only this helper: runner.join() is skipped, the failure is
    // recorded, and the calling test goes on to its own checks.
    void start_and_wait() {
        player.press_start();
        ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, job_bound));
        runner.join();
    }
    // A recording that can't be read is reported as a failure here and comes back as an empty
    // vector, so the caller's comparison of lengths fails too instead of reading through an empty
    // result.
    std::vector<std::int16_t> played() const {
        std::string error;
        const auto sound = platform::read_wav_file(played_path(), &error);
        EXPECT_TRUE(sound) << error;
        return sound ? ogg_files::samples_of(sound->samples) : std::vector<std::int16_t>{};
    }
    // Gives 0 while the file doesn't exist yet, which lets a test poll it from the moment it
    // presses start. The size includes the WAV header, hence the 44 that callers add to their
    // limits.
    std::size_t played_bytes() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(played_path(), error);
        return error ? 0 : static_cast<std::size_t>(size);
    }
    // What the dialog must return to however a job ended. The caption is checked as well because a
    // job aborted during a pause has to turn "resume" back into "pause".
    void expect_idle_buttons() {
        EXPECT_TRUE(view.enabled(pc::start));
        EXPECT_TRUE(view.enabled(pc::close));
        EXPECT_FALSE(view.enabled(pc::stop));
        EXPECT_EQ(view.text(pc::pause), pt::pause_caption);
        EXPECT_FALSE(player.paused());
        EXPECT_FALSE(player.playing());
    }

    // Members are destroyed in reverse order, after the destructor body has closed the dialog: the
    // runner goes first, while the view and the player it works with still exist, and the scratch
    // files go last. The runner also needs the player to be constructed before it.
    ogg_files::Scratch scratch;
    OggPlayer player;
    RecordingPlayerView view;
    player_test::JobRunner runner{player};
};

TEST_F(PlayerTest, PlaysWhatOggdecDecodes) {
    struct Case {
        int channels;
        long rate;
    };
    for (const Case c : {Case{2, 44100}, Case{1, 11025}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate));
        const std::string file = tone(c.channels, c.rate, 1.0);
        ASSERT_TRUE(open(file));
        EXPECT_EQ(view.text(pc::info), phone::ogg::stream_info_text({c.channels, c.rate}));
        // Empties the canvas record after opening, so that the clears counted below come from
        // playback alone.
        view.canvas().take();
        start_and_wait();

        EXPECT_EQ(view.texts(pc::status).back(), pt::finished);
        const std::vector<std::string> status = view.texts(pc::status);
        // Only the last two status texts are compared, so whatever was shown before playback, or
        // by the previous case, doesn't matter. The size check keeps the index size() - 2 valid.
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(status[status.size() - 2], pt::playing);
        expect_idle_buttons();
        const std::vector<int> progress = view.progress();
        // With three entries or more, the leading 0, the 100 and the closing 0 are separate calls
        // and not one entry looked at twice.
        ASSERT_GE(progress.size(), 3u);
        EXPECT_EQ(progress.front(), 0);
        EXPECT_EQ(progress[progress.size() - 2], 100);
        EXPECT_EQ(progress.back(), 0); // cleared at the end

        const std::vector<std::int16_t> reference =
            ogg_files::samples_of(ogg_files::decode_with_oggdec(file));
        const std::vector<std::int16_t> ours = played();
        ASSERT_EQ(ours.size(), reference.size());
        const ogg_files::Comparison cmp = ogg_files::compare_with_reference(ours, reference);
        EXPECT_EQ(cmp.beyond, 0u) << "largest difference " << cmp.largest;

        // One envelope per block queued while decoding: 8192 to 16384 bytes
        // each, so the count lies between these.
        std::size_t clears = 0;
        for (const canvas_test::Op& op : view.canvas().ops())
            clears += op.kind == canvas_test::Op::Kind::clear ? 1 : 0;
        // Samples have two bytes. One second of stereo at 44100 Hz is 176400 bytes, which allows
        // 10 - 1 = 9 up to 21 clears; mono at 11025 Hz is 22050 bytes and allows 0 up to 2. The
        // arithmetic is unsigned, so the tone must fill at least 16384 bytes or the lower bound
        // would wrap round.
        const std::size_t bytes = reference.size() * 2;
        EXPECT_GE(clears, bytes / 16384 - 1);
        EXPECT_LE(clears, bytes / 8192);
        player.close_dialog();
    }
}

TEST_F(PlayerTest, StreamInformationForStereo44100) {
    // Nothing is started here: the text has to be there as soon as the check has passed. It is
    // compared to the letter, spaces and line ends included.
    ASSERT_TRUE(open(tone(2, 44100, 0.3)));
    EXPECT_EQ(view.text(pc::info),
              "channels      streo\nsamplingRate  44100\nbitsPerSample  16 bit\n");
}

// Paused, nothing more is played; resumed, the sound goes on from where it
// stood: the whole file is in the recording once, sample for sample.
TEST_F(PlayerTest, PauseThenResumeLosesAndRepeatsNothing) {
    const std::string file = tone(2, 22050, 2.0);
    ASSERT_TRUE(open(file));
    player.press_start();
    // Stereo at 22050 Hz makes 88200 bytes a second, so 20000 bytes are reached after about a
    // quarter of a second, with most of the two seconds still to come when pause is pressed.
    ASSERT_TRUE(wait_for([&] { return played_bytes() > 44 + 20000; }, 5s));
    player.press_pause();
    EXPECT_TRUE(player.paused());
    EXPECT_EQ(view.text(pc::pause), pt::resume_caption);
    std::this_thread::sleep_for(150ms); // a buffer playing out at the pause
    const std::size_t at_pause = played_bytes();
    // At 88200 bytes a second, 600 ms of sound would add some 52900 bytes, so an unchanged size
    // shows that the output really stands still.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(played_bytes(), at_pause);
    // A pause keeps the job alive and waiting; only the second press lets it run to its end.
    EXPECT_TRUE(player.job_running());
    player.press_pause();
    EXPECT_FALSE(player.paused());
    EXPECT_EQ(view.text(pc::pause), pt::pause_caption);
    ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, job_bound));
    runner.join();

    EXPECT_EQ(view.text(pc::status), pt::finished);
    const std::vector<std::int16_t> reference =
        ogg_files::samples_of(ogg_files::decode_with_oggdec(file));
    const std::vector<std::int16_t> ours = played();
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_EQ(ogg_files::compare_with_reference(ours, reference).beyond, 0u);
    expect_idle_buttons();
}

TEST_F(PlayerTest, AbortEndsPlayingAndReenablesTheButtons) {
    // The paused round matters because the job is then waiting, not writing, and the stop must
    // reach it there too.
    for (const bool paused_first : {false, true}) {
        SCOPED_TRACE(paused_first ? "while paused" : "while playing");
        ASSERT_TRUE(open(tone(1, 44100, 6.0)));
        player.press_start();
        // Looked at straight after press_start() without any wait, so the call itself has to
        // switch the buttons and not leave that to the job.
        EXPECT_FALSE(view.enabled(pc::start));
        EXPECT_FALSE(view.enabled(pc::close));
        EXPECT_TRUE(view.enabled(pc::stop));
        // Waits for playing() and not for job_running(), so that the stop meets a job that has got
        // as far as making sound.
        ASSERT_TRUE(wait_for([&] { return player.playing(); }, 5s));
        std::this_thread::sleep_for(300ms);
        if (paused_first) player.press_pause();
        const auto pressed = Clock::now();
        player.press_stop();
        EXPECT_FALSE(view.enabled(pc::stop));
        ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, job_bound));
        runner.join();
        // More than five of the six seconds are still to play when stop is pressed, so a job that
        // merely played on to the end would miss this limit.
        EXPECT_LT(Clock::now() - pressed, 3s);
        EXPECT_EQ(view.text(pc::status), pt::stopped);
        expect_idle_buttons();
        // Far less than the six seconds were played.
        EXPECT_LT(played().size(), 44100u * 3);
        player.close_dialog();
    }
}

// The window closing while the file plays stops the job, and nothing
// reaches the closed dialog afterwards.
TEST_F(PlayerTest, ClosingTheDialogDuringPlaybackEndsTheJob) {
    ASSERT_TRUE(open(tone(2, 44100, 6.0)));
    player.press_start();
    ASSERT_TRUE(wait_for([&] { return player.playing(); }, 5s));
    player.close_dialog();
    // Both counts are taken once close_dialog() has returned but while the job may still be
    // winding down, so a late call from the job would raise them.
    const int calls = view.calls();
    const std::size_t drawn = view.canvas().ops().size();
    EXPECT_FALSE(player.dialog_open());
    ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, 5s));
    // Joined before the counts are compared: after this the job can make no further call that the
    // comparison would miss.
    runner.join();
    EXPECT_EQ(view.calls(), calls);
    EXPECT_EQ(view.canvas().ops().size(), drawn);
    EXPECT_FALSE(player.playing());
}

// What the status line says for each way a file or the output fails, and
// that the buttons come back after a failed start.
TEST_F(PlayerTest, FailuresShowTheirStatus) {
    const std::string good = tone(1, 11025, 0.5);
    const std::string text_file = scratch.path("notes.txt");
    ASSERT_TRUE(ogg_files::write_file(text_file, ogg_files::Bytes(300, 'x')));
    const ogg_files::Bytes whole = ogg_files::read_file(good);
    const std::string cut = scratch.path("cut.ogg");
    // Keeps the first page whole and 30 bytes of the second. The identification header is
    // therefore readable and check() passes, but the remaining headers are missing and playing
    // fails.
    ASSERT_TRUE(ogg_files::write_file(
        cut,
        ogg_files::Bytes(whole.begin(), whole.begin() + ogg_files::page_offsets(whole)[1] + 30)));
    const std::string six = tone(6, 44100, 0.3);

    struct Case {
        const char* name;
        std::string file;
        std::string device; // empty: the virtual output into play.wav
        phone::ogg::OutputFaults faults;
        const char* check_status; // nullptr: the check passes
        const char* play_status;
    };
    // The first flag of the faults leads to the no_memory status and the second to no_semaphore.
    // Rows with a check_status never get as far as playing, so their play_status is null and isn't
    // read.
    const Case cases[] = {
        {"missing", scratch.path("nothing.ogg"), "", {}, pt::no_file, nullptr},
        {"text", text_file, "", {}, pt::not_vorbis, nullptr},
        {"headers cut", cut, "", {}, nullptr, pt::not_vorbis},
        {"no memory", good, "", {true, false}, nullptr, pt::no_memory},
        {"no semaphore", good, "", {false, true}, nullptr, pt::no_semaphore},
        {"unwritable output",
         good,
         "virtual:out=/nonexistent-dir/x.wav",
         {},
         nullptr,
         pt::no_device},
        {"setting not understood", good, "nosuchbackend", {}, nullptr, pt::no_device},
        {"six channels", six, "", {}, nullptr, pt::no_device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each row keeps texts and button states of an earlier row from satisfying
        // the checks of this one.
        RecordingPlayerView fresh;
        // Without this, a recording left by an earlier row could pass for sound played in this
        // one.
        std::filesystem::remove(played_path());
        player.set_file(c.file);
        player.set_device(c.device.empty() ? "virtual:out=" + played_path() : c.device);
        // Set in every row, also with {}, because the player is shared and the faults of the row
        // before would otherwise still apply.
        player.set_output_faults(c.faults);
        ASSERT_TRUE(player.open_dialog(&fresh));
        const bool checked = player.check();
        if (c.check_status) {
            EXPECT_FALSE(checked);
            EXPECT_EQ(fresh.text(pc::status), c.check_status);
            EXPECT_FALSE(fresh.enabled(pc::start));
            EXPECT_FALSE(fresh.enabled(pc::stop));
            player.close_dialog();
            continue;
        }
        EXPECT_TRUE(checked);
        player.press_start();
        ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, job_bound));
        runner.join();
        EXPECT_EQ(fresh.text(pc::status), c.play_status);
        EXPECT_TRUE(fresh.enabled(pc::start));
        EXPECT_TRUE(fresh.enabled(pc::close));
        EXPECT_FALSE(fresh.enabled(pc::stop));
        // Nothing was played.
        EXPECT_FALSE(std::filesystem::exists(played_path()) && played_bytes() > 44);
        // Closes the dialog while `fresh` still exists, since the player was given its address and
        // the view ends with this round.
        player.close_dialog();
    }
    player.set_output_faults({});
    // The same player that went through all the failures must still play a good file to its end.
    RecordingPlayerView after;
    player.set_file(good);
    player.set_device("virtual:out=" + played_path());
    ASSERT_TRUE(player.open_dialog(&after));
    ASSERT_TRUE(player.check());
    player.press_start();
    ASSERT_TRUE(wait_for([&] { return !player.job_running(); }, job_bound));
    runner.join();
    EXPECT_EQ(after.text(pc::status), pt::finished);
    player.close_dialog();
}

TEST(PlayerDialog, WithoutAFileNameNothingStarts) {
    OggPlayer player;
    RecordingPlayerView view;
    player_test::JobRunner runner(player);
    // Returns false and yet leaves the dialog open, so the result tells whether there is a file to
    // work on, not whether the dialog must be closed.
    EXPECT_FALSE(player.open_dialog(&view));
    EXPECT_TRUE(player.dialog_open());
    EXPECT_EQ(view.text(pc::status), pt::no_name);
    EXPECT_EQ(view.texts(pc::directory), std::vector<std::string>{""});
    EXPECT_EQ(view.texts(pc::name), std::vector<std::string>{""});
    EXPECT_FALSE(view.enabled(pc::start));
    EXPECT_FALSE(view.enabled(pc::stop));
    // Compares the whole list, so opening must set each scroll bar exactly once, to the starting
    // values 5 and 1.
    EXPECT_EQ(view.scrolls(pc::level), std::vector<int>{5});
    EXPECT_EQ(view.scrolls(pc::scale), std::vector<int>{1});
    player.close_dialog();
    EXPECT_FALSE(player.dialog_open());
}

TEST(PlayerDialog, FileNamesAndWhereTheyAreShown) {
    const std::string temp = std::filesystem::temp_directory_path().string();
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string set;
        std::string file, directory, name;
    };
    // A bare name is placed in the temporary directory. A name with a directory part is kept as
    // given, but a relative one is shown below the current directory: rec/x.ogg stays rec/x.ogg in
    // file() while the dialog shows cwd + "/rec/".
    const Case cases[] = {
        {"music.ogg", temp + "/music.ogg", temp + "/", "music.ogg"},
        {"", temp + "/music.ogg", temp + "/", "music.ogg"}, // empty keeps the last
        {"/srv/sound/a b.ogg", "/srv/sound/a b.ogg", "/srv/sound/", "a b.ogg"},
        {"rec/x.ogg", "rec/x.ogg", cwd + "/rec/", "x.ogg"},
    };
    // One player serves all rows in order, because the row with the empty name expects what the
    // first row has set.
    OggPlayer player;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        RecordingPlayerView view;
        player.set_file(c.set);
        EXPECT_EQ(player.file(), c.file);
        // Opening needs only a name and succeeds even if no such file exists; a missing file is
        // found by check().
        EXPECT_TRUE(player.open_dialog(&view));
        EXPECT_EQ(view.text(pc::directory), c.directory);
        EXPECT_EQ(view.text(pc::name), c.name);
        EXPECT_FALSE(view.enabled(pc::stop));
        player.close_dialog();
    }
}

TEST(PlayerDialog, ScrollBarsStepWithinOneToTen) {
    struct Case {
        int control;
        ScrollStep step;
        int position;
        int expected;
    };
    // Each row starts where the one before it ended. A line moves by 1 and a page by 2: level goes
    // 5, 6, 8, 10 and then stays at 10; later a page up from 2 would give 0 and is held at 1. The
    // position counts only for thumb, where 42 becomes 10 and 0 becomes 1.
    const Case cases[] = {
        {pc::level, ScrollStep::line_down, 0, 6},  {pc::level, ScrollStep::page_down, 0, 8},
        {pc::level, ScrollStep::page_down, 0, 10}, {pc::level, ScrollStep::line_down, 0, 10},
        {pc::level, ScrollStep::page_up, 0, 8},    {pc::level, ScrollStep::thumb, 2, 2},
        {pc::level, ScrollStep::page_up, 0, 1},    {pc::level, ScrollStep::line_up, 0, 1},
        {pc::scale, ScrollStep::line_up, 0, 1},    {pc::scale, ScrollStep::page_down, 0, 3},
        {pc::scale, ScrollStep::thumb, 42, 10},    {pc::scale, ScrollStep::line_up, 0, 9},
        {pc::scale, ScrollStep::thumb, 0, 1},
    };
    OggPlayer player;
    RecordingPlayerView view;
    player.open_dialog(&view);
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(i++);
        player.scroll(c.control, c.step, c.position);
        EXPECT_EQ(c.control == pc::level ? player.level() : player.scale(), c.expected);
        EXPECT_EQ(view.scrolls(c.control).back(), c.expected);
    }
    // Opening again starts from level 5 and scale 1.
    player.open_dialog(&view);
    EXPECT_EQ(player.level(), 5);
    EXPECT_EQ(player.scale(), 1);
    player.close_dialog();
}

TEST(PlayerDialog, PauseAndAbortOutsidePlayingChangeNothingPlayed) {
    OggPlayer player;
    RecordingPlayerView view;
    player.set_file("/no/such/file.ogg");
    player.open_dialog(&view);
    // No start was pressed, so there is no job to pause: the state stays unpaused and no caption
    // is written at all, not even the same one again.
    player.press_pause();
    EXPECT_FALSE(player.paused());
    EXPECT_TRUE(view.texts(pc::pause).empty());
    player.press_stop();
    EXPECT_FALSE(view.enabled(pc::stop));
    EXPECT_FALSE(player.playing());
    player.close_dialog();
}

} // namespace
