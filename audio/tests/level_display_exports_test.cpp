// The level displays as the library exports them: each instance's results,
// and the sound paths feeding the display their mixer setting chooses.
#include "audio/sonorel_audio.h"
#include "audio/tests/recording_canvas.h"

#include "tests/support/loopback.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace canvas_test;

// The exported functions of one meter instance, gathered so that the same checks can run on each
// instance in turn.
struct Meter {
    const char* name;
    int (*start)(const Mixer_Params*);
    int (*end)();
    int (*scale)(float);
    int (*data)(uint32_t*, uint32_t*);
    int (*repaint)();
};
const Meter meters[] = {
    {"MixerWav", MixerWav_Thread_Start, MixerWav_Thread_End, MixerWav_Scale_Change,
     MixerWav_Data_Get, MixerWav_Repaint},
    {"MixerWav2", MixerWav2_Thread_Start, MixerWav2_Thread_End, MixerWav2_Scale_Change,
     MixerWav2_Data_Get, MixerWav2_Repaint},
    {"MixerWin", MixerWin_Thread_Start, MixerWin_Thread_End, MixerWin_Scale_Change,
     MixerWin_Data_Get, MixerWin_Repaint},
};

// The same kind of table for the envelope views. Their start takes a canvas alone, where a meter
// takes a parameter block.
struct View {
    const char* name;
    int (*start)(Audio_Canvas*);
    int (*stop)();
    int (*vlvl)(uint32_t);
    int (*hlvl)(uint32_t);
};
const View views[] = {
    {"MixIn_Draw", MixIn_Draw_Start, MixIn_Draw_Stop, MixIn_Draw_Vlvl, MixIn_Draw_Hlvl},
    {"MixOt_Draw", MixOt_Draw_Start, MixOt_Draw_Stop, MixOt_Draw_Vlvl, MixOt_Draw_Hlvl},
    {"Audi_Draw_Wave", Audi_Draw_Wave_Start, Audi_Draw_Wave_Stop, Audi_Draw_Wave_Vlvl,
     Audi_Draw_Wave_Hlvl},
};

TEST(LevelDisplayExports, EachMeterStartsOnceAndEndsOnce) {
    for (const Meter& m : meters) {
        SCOPED_TRACE(m.name);
        RecordingCanvas canvas(100, 40);
        // The 9s are there to be overwritten: the read after the start must replace them with 0.
        uint32_t c1 = 9, c2 = 9;
        // A start without parameters is refused and leaves the meter stopped, as the three
        // refusals after it show.
        EXPECT_EQ(m.start(nullptr), 0);
        EXPECT_EQ(m.data(&c1, &c2), 0);
        EXPECT_EQ(m.scale(20), 0);
        EXPECT_EQ(m.end(), 0);
        // The last field is the drawing period in milliseconds. Ten minutes keeps the drawing
        // thread's periodic work out of the fill counts below.
        const Mixer_Params params{canvas.canvas(), 1, 0, 0, 600000};
        ASSERT_EQ(m.start(&params), 1);
        EXPECT_EQ(m.start(&params), 0);
        // The start paints the whole meter once, 16 bars for each of two channels, so 32 fills.
        // The repaint adds another 32.
        EXPECT_EQ(canvas.fills().size(), 32u);
        EXPECT_EQ(m.repaint(), 1);
        EXPECT_EQ(canvas.fills().size(), 64u);
        EXPECT_EQ(m.scale(20), 1);
        EXPECT_EQ(m.data(&c1, &c2), 1);
        EXPECT_EQ(c1, 0u);
        EXPECT_EQ(c2, 0u);
        EXPECT_EQ(m.end(), 1);
        EXPECT_EQ(m.end(), 0);
        EXPECT_EQ(m.repaint(), 0);
        // Another instance's state is its own: this one is ended.
        EXPECT_EQ(m.data(&c1, &c2), 0);
    }
}

TEST(LevelDisplayExports, EachViewStartsOnceAndStopsOnce) {
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(v.vlvl(3), 0);
        EXPECT_EQ(v.hlvl(3), 0);
        EXPECT_EQ(v.stop(), 0);
        ASSERT_EQ(v.start(nullptr), 1);
        EXPECT_EQ(v.start(nullptr), 0);
        EXPECT_EQ(v.vlvl(7), 1);
        // Level 11 is outside 1 to 10 but still answers 1, because the result reports a started
        // view and not an accepted level.
        EXPECT_EQ(v.vlvl(11), 1);
        EXPECT_EQ(v.hlvl(3), 1);
        EXPECT_EQ(v.stop(), 1);
        EXPECT_EQ(v.stop(), 0);
    }
}

// Polls a condition that another thread will make true, for up to ten seconds. It returns as soon
// as the condition holds, so the long limit costs time only when a test fails.
bool eventually(const std::function<bool()>& holds) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the clock, so one that already holds succeeds without a
    // sleep.
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// An envelope view begins each block it draws with a clear, so a single clear proves that a block
// arrived, whatever its samples were.
bool has_clear(const RecordingCanvas& canvas) {
    for (const Op& op : canvas.ops())
        if (op.kind == Op::Kind::clear) return true;
    return false;
}

// A tone captured from the virtual device reaches the display that
// Audio_In_MixerType chooses, and only that one.
TEST(LevelDisplayWiring, CaptureFeedsTheChosenDisplay) {
    test_support::CurrentDirectory here;
    // The virtual device supplies a 440 tone as input and has no output, so the test needs no
    // sound hardware.
    ASSERT_EQ(Com_Sound_Device("virtual:in=tone:440,out=none"), 1);
    RecordingCanvas meter(100, 40), view(100, 40);
    const Mixer_Params params{meter.canvas(), 1, 0, 1, 20};
    ASSERT_EQ(MixerWin_Thread_Start(&params), 1);
    ASSERT_EQ(MixIn_Draw_Start(view.canvas()), 1);
    meter.take();
    const Audio_Stream_Params capture{{0, 1, 0, 100, 0, 5}, 0, 1, 0, ""};
    Audio_Device_Format device{};
    ASSERT_EQ(Audio_In_Thread_Start(&capture, &device), 1);
    // Setting 1 sends captured blocks to the MixerWin meter and setting 2 to the MixIn_Draw view.
    ASSERT_EQ(Audio_In_MixerType(1), 1);
    ASSERT_EQ(Audio_In_Start(), 1);
    EXPECT_TRUE(eventually([&] { return meter.has_fill_in(green_lit); }));
    // Lit bars prove that blocks are already flowing, so a view still without a clear was left out
    // and not just late. This has to be checked before the switch to setting 2.
    EXPECT_FALSE(has_clear(view));
    // The setting changes while capture runs, without a new start, and must take effect on later
    // blocks.
    ASSERT_EQ(Audio_In_MixerType(2), 1);
    EXPECT_TRUE(eventually([&] { return has_clear(view); }));
    Audio_In_Stop();
    EXPECT_EQ(Audio_In_Thread_End(), 1);
    EXPECT_EQ(MixIn_Draw_Stop(), 1);
    EXPECT_EQ(MixerWin_Thread_End(), 1);
    // The display setting and the device belong to the library and outlast this test, so both are
    // put back for the tests that follow.
    Audio_In_MixerType(0);
    Com_Sound_Device("virtual");
}

// Played blocks reach the main and the second display their settings
// choose. Each case starts the displays afresh, so one not fed counts 0.
TEST(LevelDisplayWiring, PlaybackFeedsTheChosenDisplays) {
    test_support::CurrentDirectory here;
    ASSERT_EQ(Com_Sound_Device("virtual:out=none"), 1);
    const Audio_Stream_Params play{{0, 1, 0, 100, 0, 5}, 0, 1, 0, ""};
    Audio_Device_Format device{};
    ASSERT_EQ(Audio_Ot_Thread_Start(&play, &device), 1);
    // One pair per block (100 ms): its first sample, -16384.
    std::vector<std::uint8_t> block(2000);
    // Only the high byte is written: 0x00 0xC0 is 0xC000 in little-endian order, or -16384, half
    // of full scale.
    for (std::size_t i = 0; i < block.size(); i += 2)
        block[i + 1] = 0xC0;
    const Audio_Ot_Input input{block.data(), static_cast<uint32_t>(block.size())};

    struct Case {
        uint32_t main, second;
        bool wav, wav2, mix_ot, draw_wave;
    };
    // For the main setting, 1 is MixerWav and 2 is MixOt_Draw; for the second, 1 is MixerWav2 and
    // 2 is Audi_Draw_Wave. 0 feeds none. The last row uses the same number for both, which must
    // reach two separate meters.
    const Case cases[] = {
        {1, 0, true, false, false, false},
        {2, 1, false, true, true, false},
        {0, 2, false, false, false, true},
        {1, 1, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "main " << c.main << " second " << c.second);
        RecordingCanvas main_view(100, 40), second_view(100, 40);
        // These meters have no canvas and a ten-minute period: they collect levels, and the
        // drawing thread's own reads stay out of the way of the reads below.
        const Mixer_Params none{nullptr, 0, 0, 0, 600000};
        ASSERT_EQ(MixerWav_Thread_Start(&none), 1);
        ASSERT_EQ(MixerWav2_Thread_Start(&none), 1);
        ASSERT_EQ(MixOt_Draw_Start(main_view.canvas()), 1);
        ASSERT_EQ(Audi_Draw_Wave_Start(second_view.canvas()), 1);
        ASSERT_EQ(Audio_Ot_MixerType(c.main), 1);
        Audio_Ot_SubMixerSet(c.second);
        // The results are read straight afterwards with no wait, so the displays have to be fed
        // before this call returns.
        Audio_Ot_Start(&input, 0);
        uint32_t wav = 0, wav2 = 0;
        // A null pointer leaves out the second channel's value. The 1 says that the meter is
        // running, which holds for a meter that was not fed too.
        ASSERT_EQ(MixerWav_Data_Get(&wav, nullptr), 1);
        ASSERT_EQ(MixerWav2_Data_Get(&wav2, nullptr), 1);
        // 0.5 after nothing: all 16 bars, and 2 for the jump.
        EXPECT_EQ(wav, c.wav ? 18u : 0u);
        EXPECT_EQ(wav2, c.wav2 ? 18u : 0u);
        EXPECT_EQ(has_clear(main_view), c.mix_ot);
        EXPECT_EQ(has_clear(second_view), c.draw_wave);
        // All four displays end with each case while the playback thread goes on, so no level
        // carries over into the next row.
        EXPECT_EQ(MixOt_Draw_Stop(), 1);
        EXPECT_EQ(Audi_Draw_Wave_Stop(), 1);
        EXPECT_EQ(MixerWav_Thread_End(), 1);
        EXPECT_EQ(MixerWav2_Thread_End(), 1);
    }
    EXPECT_EQ(Audio_Ot_Thread_End(), 1);
    // Both settings go back to 0, so later tests start with no display chosen.
    Audio_Ot_MixerType(0);
    Audio_Ot_SubMixerSet(0);
    Com_Sound_Device("virtual");
}

} // namespace
