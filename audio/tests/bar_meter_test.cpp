// Bar meters without their drawing thread's timing: the layout of each
// orientation and the bar colours as painted, start and end results, the
// level ring, the samples each feeding side takes, the bar counts with their
// smoothing, the scale, and the repaint of changed bars (stepped by hand).
#include "audio/bar_meter.h"
#include "audio/tests/recording_canvas.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace {

using audio::BarMeter;
using audio::FormatRecord;
using audio::LevelPair;
using audio::Side;
using Bytes = std::vector<std::uint8_t>;
using namespace canvas_test;

// Long enough that the drawing thread never reaches its first period while
// a test steps the meter by hand.
constexpr std::uint32_t idle_period = 600000;

Mixer_Params params(Audio_Canvas* window, std::uint32_t orientation = 0, bool bars32 = false,
                    std::uint32_t period = idle_period) {
    return {window, orientation, 100, bars32 ? 1u : 0u, period};
}

FormatRecord format(std::uint16_t stereo, std::uint16_t sixteen, std::uint16_t buffer_time,
                    std::uint16_t form = 0, std::uint16_t rate = 0) {
    return {stereo, sixteen, rate, buffer_time, form, 0};
}

void feed(BarMeter& meter, const FormatRecord& f, const Bytes& pcm) {
    meter.feed(f, static_cast<std::uint32_t>(pcm.size()), pcm.data());
}

struct LayoutRow {
    std::uint32_t orientation;
    int width, height;
    bool bars32;
    int channel, bar;
    audio::BarRect rect;
};

TEST(BarMeterLayout, EachOrientationPaintsItsBarsWhereTheyBelong) {
    const LayoutRow rows[] = {
        // Upwards, rows side by side: h = 100/16 - 2 = 4, w = 40/2 - 2 = 18.
        {0, 40, 100, false, 0, 0, {1, 95, 19, 99}},
        {0, 40, 100, false, 1, 0, {20, 95, 38, 99}},
        {0, 40, 100, false, 0, 1, {1, 89, 19, 93}},
        {0, 40, 100, false, 1, 15, {20, 5, 38, 9}},
        // Too low for 16 bars: each bar is one pixel high.
        {0, 100, 40, false, 0, 0, {1, 38, 49, 39}},
        {0, 100, 40, false, 1, 1, {50, 35, 98, 36}},
        {0, 100, 40, false, 0, 15, {1, -7, 49, -6}},
        // To the right, rows one above the other: w = 100/16 - 2 = 4, h = 40/2 - 2 = 18.
        {1, 100, 40, false, 0, 0, {1, 1, 5, 19}},
        {1, 100, 40, false, 1, 0, {1, 20, 5, 38}},
        {1, 100, 40, false, 0, 1, {7, 1, 11, 19}},
        {1, 100, 40, false, 1, 15, {91, 20, 95, 38}},
        {1, 200, 40, true, 0, 31, {187, 1, 191, 19}},
        // To the left.
        {2, 100, 40, false, 0, 0, {95, 1, 99, 19}},
        {2, 100, 40, false, 1, 0, {95, 20, 99, 38}},
        {2, 100, 40, false, 0, 1, {89, 1, 93, 19}},
        {2, 100, 40, false, 0, 15, {5, 1, 9, 19}},
        // Downwards.
        {3, 40, 100, false, 0, 0, {1, 1, 19, 5}},
        {3, 40, 100, false, 1, 0, {20, 1, 38, 5}},
        {3, 40, 100, false, 0, 15, {1, 91, 19, 95}},
        {3, 100, 40, false, 1, 15, {50, 46, 98, 47}},
        // Any other orientation is upwards.
        {7, 40, 100, false, 0, 0, {1, 95, 19, 99}},
        {7, 40, 100, false, 1, 15, {20, 5, 38, 9}},
        {7, 100, 40, false, 0, 15, {1, -7, 49, -6}},
        // A tiny window: bars and rows at least one pixel.
        {0, 2, 2, false, 0, 0, {1, 0, 2, 1}},
        {0, 2, 2, false, 1, 0, {3, 0, 4, 1}},
        {1, 2, 2, false, 1, 1, {4, 3, 5, 4}},
    };
    for (const LayoutRow& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "orientation " << row.orientation << " " << row.width << "x" << row.height
                     << " channel " << row.channel << " bar " << row.bar);
        RecordingCanvas canvas(row.width, row.height);
        BarMeter meter(audio::mixer_wav_log, Side::playback);
        ASSERT_EQ(meter.thread_start(params(canvas.canvas(), row.orientation, row.bars32)), 1);
        const int bars = row.bars32 ? 32 : 16;
        // The start paints every bar: channel 1 from bar 0, then channel 2.
        const std::vector<Op> fills = canvas.fills();
        ASSERT_EQ(fills.size(), 2u * bars);
        const Op& op = fills[row.channel * bars + row.bar];
        EXPECT_EQ((audio::BarRect{op.a, op.b, op.c, op.d}), row.rect);
        EXPECT_EQ(meter.thread_end(), 1);
    }
}

TEST(BarMeterLayout, RowsStartGreenAndEndRed) {
    struct Row {
        bool bars32;
        int green;
    };
    for (const Row row : {Row{false, 10}, Row{true, 22}}) {
        RecordingCanvas canvas(400, 400);
        BarMeter meter(audio::mixer_win_log, Side::capture);
        ASSERT_EQ(meter.thread_start(params(canvas.canvas(), 1, row.bars32)), 1);
        const int bars = row.bars32 ? 32 : 16;
        const std::vector<Op> ops = canvas.ops();
        ASSERT_EQ(ops.size(), 2u * bars + 1);
        EXPECT_EQ(ops.back(), flush());
        for (int c = 0; c < 2; ++c) {
            int green = 0, red = 0;
            for (int k = 0; k < bars; ++k) {
                const std::uint32_t colour = ops[c * bars + k].rgb;
                EXPECT_EQ(colour, k < row.green ? green_unlit : red_unlit) << "bar " << k;
                green += colour == green_unlit;
                red += colour == red_unlit;
            }
            EXPECT_EQ(green, row.green);
            EXPECT_EQ(red, bars - row.green);
        }
        meter.thread_end();
    }
}

TEST(BarMeterLayout, ColoursOfLitAndUnlitBars) {
    struct Row {
        int index, bars;
        bool lit;
        std::uint32_t colour;
    };
    const Row rows[] = {
        {0, 16, true, green_lit},   {9, 16, true, green_lit},     {10, 16, true, red_lit},
        {15, 16, false, red_unlit}, {9, 16, false, green_unlit},  {21, 32, true, green_lit},
        {22, 32, true, red_lit},    {21, 32, false, green_unlit}, {31, 32, false, red_unlit},
        {15, 32, true, green_lit},
    };
    for (const Row& row : rows)
        EXPECT_EQ(audio::bar_colour(row.index, row.bars, row.lit), row.colour)
            << "bar " << row.index << " of " << row.bars << (row.lit ? " lit" : " unlit");
}

TEST(BarMeter, StartsOnceAndEndsOnce) {
    RecordingCanvas canvas(100, 40);
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    std::uint32_t c1 = 99, c2 = 99;
    EXPECT_EQ(meter.data_get(&c1, &c2), 0);
    EXPECT_EQ(meter.scale_change(5), 0);
    EXPECT_EQ(meter.repaint(), 0);
    EXPECT_EQ(meter.thread_end(), 0);

    ASSERT_EQ(meter.thread_start(params(canvas.canvas())), 1);
    const std::size_t painted = canvas.ops().size();
    EXPECT_EQ(meter.thread_start(params(canvas.canvas(), 1, true)), 0);
    EXPECT_EQ(canvas.ops().size(), painted) << "a refused start must not paint";
    EXPECT_EQ(meter.thread_end(), 1);
    EXPECT_EQ(meter.thread_end(), 0);
    EXPECT_EQ(meter.data_get(&c1, &c2), 0);
    EXPECT_EQ(c1, 99u) << "a refused call leaves the counts alone";
}

TEST(BarMeter, WithoutWindowItCountsButNeverDraws) {
    // A surface with a missing function is no surface: nothing may reach it.
    RecordingCanvas incomplete(100, 40);
    Audio_Canvas partial = *incomplete.canvas();
    partial.flush = nullptr;
    for (Audio_Canvas* window : {static_cast<Audio_Canvas*>(nullptr), &partial}) {
        BarMeter meter(audio::mixer_wav_log, Side::playback);
        ASSERT_EQ(meter.thread_start(params(window)), 1);
        feed(meter, format(0, 1, 0), pcm16({16384}));
        std::uint32_t c1 = 0, c2 = 0;
        ASSERT_EQ(meter.data_get(&c1, &c2), 1);
        EXPECT_EQ(c1, 18u); // 0.5 -> all 16 bars, +2 against a previous count of 0
        EXPECT_EQ(c2, 18u);
        EXPECT_EQ(meter.repaint(), 0);
        meter.draw_tick();
        EXPECT_EQ(meter.thread_end(), 1);
    }
    EXPECT_TRUE(incomplete.ops().empty());
}

TEST(BarMeter, EmptyRingCountsFromZero) {
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    std::uint32_t c1 = 99, c2 = 99;
    ASSERT_EQ(meter.data_get(&c1, &c2), 1);
    EXPECT_EQ(c1, 0u);
    EXPECT_EQ(c2, 0u);
    feed(meter, format(1, 1, 0), pcm16({16384, 0}));
    ASSERT_EQ(meter.data_get(&c1, &c2), 1);
    EXPECT_EQ(c1, 18u);
    EXPECT_EQ(c2, 0u);
    // Empty again: a value of 0 against 0.5 is a full change (16, within 2
    // of 18); repeating the last value instead would give 17.
    ASSERT_EQ(meter.data_get(&c1, &c2), 1);
    EXPECT_EQ(c1, 16u);
    EXPECT_EQ(c2, 0u);
    meter.thread_end();
}

TEST(BarCount, Smoothing) {
    struct Row {
        int previous, count, expected;
    };
    const Row rows[] = {
        {0, 10, 12}, {10, 2, 7},  {0, 0, 0},    {0, 2, 2},    {0, 3, 5}, {5, 7, 7},
        {5, 8, 5},   {10, 8, 8},  {10, 7, 2},   {3, 3, 3},    {3, 0, 2}, {4, 0, 3},
        {16, 0, 15}, {0, 32, 34}, {12, 10, 10}, {12, 13, 13},
    };
    for (const Row& row : rows)
        EXPECT_EQ(audio::smoothed_bar_count(row.count, row.previous), row.expected)
            << "previous " << row.previous << " count " << row.count;
}

TEST(BarCount, FromTheLevelChange) {
    struct Row {
        float level, previous, scale;
        int bars, expected;
    };
    const Row rows[] = {
        {0.0005f, 0, 10, 16, 10},                               // 0.0005 * 10 * 32768 / 16 = 10.24
        {0, 0.0005f, 10, 16, 10},                               // the change counts, not its sign
        {0.0001f, 0, 10, 16, 2},                                // 2.048
        {0.0005f, 0.0005f, 10, 16, 0}, {0.0005f, 0, 10, 32, 5}, // 5.12
        {0.0005f, 0, 1, 16, 1},                                 // 1.024
        {0.5f, 0, 10, 16, 16},                                  // at most the bars
        {0.5f, 0, 1000, 32, 32},
    };
    for (const Row& row : rows)
        EXPECT_EQ(audio::raw_bar_count(row.level, row.previous, row.scale, row.bars), row.expected)
            << row.level << " after " << row.previous << " scale " << row.scale;
}

TEST(BarCount, LevelsAreTruncatedToFourDecimals) {
    struct Row {
        float value, expected;
    };
    const Row rows[] = {
        {17 / 32768.0f, 0.0005f},
        {-17 / 32768.0f, 0.0005f},
        {0.00009f, 0},
        {0.5f, 0.5f},
        {-1.0f, 1.0f},
        {0.12349f, 0.1234f},
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ(audio::truncated_level(row.value), row.expected) << row.value;
}

TEST(BarMeter, DataGetSmoothsSuccessiveCounts) {
    // One-frame 16-bit blocks: each puts one value in the ring. At scale 10
    // and 16 bars a level of 0.0005 is 10 bars, 0.0001 is 2.
    struct Row {
        int sample, expected;
    };
    const Row rows[] = {
        {17, 12}, // 0.0005 after 0: 10, +2
        {17, 11}, // no change: 0, and 12 - 0 - 1
        {0, 10},  // 0.0005 again, within 2 of 11
        {4, 7},   // 0.0001: 2 after 10: 10 - 2 - 1
    };
    BarMeter meter(audio::mixer_win_log, Side::capture);
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    for (const Row& row : rows) {
        feed(meter, format(0, 1, 0), pcm16({row.sample}));
        std::uint32_t c1 = 0, c2 = 0;
        ASSERT_EQ(meter.data_get(&c1, &c2), 1);
        EXPECT_EQ(c1, static_cast<std::uint32_t>(row.expected)) << "sample " << row.sample;
        EXPECT_EQ(c2, c1) << "mono feeds both channels";
    }
    meter.thread_end();
}

TEST(BarMeter, DataGetSkipsAPeriodsWorthOfPairs) {
    // A period of 200 ms steps 4 pairs; the step stops where the feed is.
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    ASSERT_EQ(meter.thread_start(params(nullptr, 0, false, 200)), 1);
    for (int sample : {17, 0, 0, 0, 17, 0})
        feed(meter, format(0, 1, 0), pcm16({sample}));
    std::uint32_t c1 = 0;
    ASSERT_EQ(meter.data_get(&c1, nullptr), 1);
    EXPECT_EQ(c1, 12u); // the first pair
    ASSERT_EQ(meter.data_get(&c1, nullptr), 1);
    EXPECT_EQ(c1, 11u); // the fifth (17 again): no change
    EXPECT_TRUE(meter.ring().empty());
    meter.thread_end();
}

TEST(BarMeter, ScaleIsClampedAndTenAfterStart) {
    struct Row {
        float asked, kept;
    };
    const Row rows[] = {
        {0, 1},
        {0.5f, 1},
        {1, 1},
        {37.5f, 37.5f},
        {1000, 1000},
        {1e6f, 1000},
        {-5, 1},
        {std::numeric_limits<float>::infinity(), 1000},
        {std::numeric_limits<float>::quiet_NaN(), 1},
    };
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    EXPECT_EQ(meter.scale(), 10.0f);
    for (const Row& row : rows) {
        EXPECT_EQ(meter.scale_change(row.asked), 1);
        EXPECT_EQ(meter.scale(), row.kept) << "asked " << row.asked;
    }
    meter.thread_end();
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    EXPECT_EQ(meter.scale(), 10.0f);
    // The scale is what the count is computed with: 0.0005 at scale 1 is one bar.
    meter.scale_change(1);
    feed(meter, format(0, 1, 0), pcm16({17}));
    std::uint32_t c1 = 0;
    meter.data_get(&c1, nullptr);
    EXPECT_EQ(c1, 1u);
    meter.thread_end();
}

TEST(LevelRing, DropsTheOldestWhenFull) {
    audio::LevelRing ring;
    for (int i = 0; i < 150; ++i)
        ring.push({static_cast<float>(i), static_cast<float>(-i)});
    const std::vector<LevelPair> pairs = ring.contents();
    ASSERT_EQ(pairs.size(), static_cast<std::size_t>(audio::level_ring_size - 1));
    EXPECT_EQ(pairs.front(), (LevelPair{51, -51}));
    EXPECT_EQ(pairs.back(), (LevelPair{149, -149}));
    EXPECT_EQ(ring.take(1), (LevelPair{51, -51}));
    EXPECT_EQ(ring.take(97), (LevelPair{52, -52}));
    EXPECT_EQ(ring.take(1), (LevelPair{149, -149}));
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.take(1), (LevelPair{}));
    ring.push({7, 8});
    ring.clear();
    EXPECT_TRUE(ring.empty());
}

struct FeedRow {
    const char* name;
    FormatRecord format;
    Side side;
    Bytes pcm;
    std::vector<LevelPair> pairs;
};

TEST(BarMeterFeed, TakesAboutOnePairPer50Milliseconds) {
    const float top = static_cast<float>(32767 / 32768.0);
    const std::vector<FeedRow> rows = {
        // 151 ms: 3 pairs; 6 frames: every second frame.
        {"16-bit mono",
         format(0, 1, 151),
         Side::capture,
         pcm16({16384, 1, -16384, 2, 8192, 3}),
         {{0.5f, 0.5f}, {-0.5f, -0.5f}, {0.25f, 0.25f}}},
        // 150 ms: 2 pairs (149 / 50), every third frame.
        {"16-bit mono, 2 pairs",
         format(0, 1, 150),
         Side::capture,
         pcm16({16384, 1, -16384, 8192, 2, 3}),
         {{0.5f, 0.5f}, {0.25f, 0.25f}}},
        {"16-bit stereo",
         format(1, 1, 101),
         Side::capture,
         pcm16({16384, -8192, 1, 1, -32768, 32767, 2, 2}),
         {{0.5f, -0.25f}, {-1.0f, top}}},
        // 19 pairs asked of 3 frames: the first frame only.
        {"16-bit short block",
         format(0, 1, 1000),
         Side::capture,
         pcm16({8192, 16384, 16384}),
         {{0.25f, 0.25f}}},
        // Buffer time 0 counts as one pair per block.
        {"16-bit buffer time 0",
         format(0, 1, 0),
         Side::capture,
         pcm16({-8192, 16384}),
         {{-0.25f, -0.25f}}},
        // The running level: first byte / 1024, then + (byte - first) / 128.
        {"8-bit mono",
         format(0, 0, 101),
         Side::capture,
         {128, 0, 255, 64},
         {{0.125f, 0.125f}, {1.1171875f, 1.1171875f}}},
        // Too short a block for its pairs: every frame.
        {"8-bit stereo short block",
         format(1, 0, 1000),
         Side::capture,
         {64, 192, 128, 128},
         {{0.0625f, 0.1875f}, {0.5625f, -0.3125f}}},
        // Ogg playback is decoded to 16-bit; Ogg capture stays 8-bit.
        {"playback, Ogg of 8-bit",
         format(0, 0, 0, 1),
         Side::playback,
         {0x00, 0x40},
         {{0.5f, 0.5f}}},
        {"capture, Ogg of 8-bit", format(0, 0, 0, 1), Side::capture, {0x00, 0x40}, {{0, 0}}},
        {"less than a frame", format(1, 1, 0), Side::capture, {1, 2, 3}, {}},
        {"rate index 3: not fed", format(0, 1, 0, 0, 3), Side::capture, pcm16({16384}), {}},
        {"rate index 2", format(0, 1, 0, 0, 2), Side::capture, pcm16({16384}), {{0.5f, 0.5f}}},
    };
    for (const FeedRow& row : rows) {
        SCOPED_TRACE(row.name);
        BarMeter meter(audio::mixer_wav_log, row.side);
        ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
        feed(meter, row.format, row.pcm);
        EXPECT_EQ(meter.ring().contents(), row.pairs);
        meter.thread_end();
    }
}

TEST(BarMeterFeed, OnlyWhileStarted) {
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    feed(meter, format(0, 1, 0), pcm16({16384}));
    EXPECT_TRUE(meter.ring().empty());
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    feed(meter, format(0, 1, 0), pcm16({16384}));
    EXPECT_EQ(meter.ring().contents().size(), 1u);
    meter.thread_end();
    feed(meter, format(0, 1, 0), pcm16({16384}));
    EXPECT_EQ(meter.ring().contents().size(), 1u);
    // A new start forgets what the last one left.
    ASSERT_EQ(meter.thread_start(params(nullptr)), 1);
    EXPECT_TRUE(meter.ring().empty());
    meter.thread_end();
}

TEST(BarMeterDrawing, RepaintsOnlyTheBarsThatChanged) {
    RecordingCanvas canvas(100, 40);
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    ASSERT_EQ(meter.thread_start(params(canvas.canvas(), 1)), 1);
    canvas.take();

    // Left 0.5, right 0.25 at scale 10: both past the top, so all 16 bars.
    feed(meter, format(1, 1, 0), pcm16({16384, 8192}));
    meter.draw_tick();
    std::vector<Op> ops = canvas.take();
    ASSERT_EQ(ops.size(), 33u);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 16; ++k) {
            const Op& op = ops[c * 16 + k];
            EXPECT_EQ(op.rgb, k < 10 ? green_lit : red_lit) << "channel " << c << " bar " << k;
            EXPECT_EQ(op.a, 1 + 6 * k);
            EXPECT_EQ(op.b, c == 0 ? 1 : 20);
        }
    EXPECT_EQ(ops.back(), flush());

    // Ring empty: 0 after 0.5 and 0.25, still all bars: nothing to paint.
    meter.draw_tick();
    EXPECT_TRUE(canvas.take().empty());

    // No change now: the counts fall by one (16 -> 15), so bar 15 goes dark.
    meter.draw_tick();
    ops = canvas.take();
    ASSERT_EQ(ops.size(), 3u);
    EXPECT_EQ(ops[0], fill(91, 1, 95, 19, red_unlit));
    EXPECT_EQ(ops[1], fill(91, 20, 95, 38, red_unlit));
    EXPECT_EQ(ops[2], flush());

    // The window's repaint shows every bar as it is: 15 lit, 1 dark per row.
    ASSERT_EQ(meter.repaint(), 1);
    ops = canvas.take();
    ASSERT_EQ(ops.size(), 33u);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(ops[c * 16 + k].rgb, k == 15  ? red_unlit
                                           : k < 10 ? green_lit
                                                    : red_lit)
                << "channel " << c << " bar " << k;
    EXPECT_EQ(meter.thread_end(), 1);
    EXPECT_EQ(meter.repaint(), 0);
    EXPECT_TRUE(canvas.take().empty());
}

TEST(BarMeterDrawing, CountsAboveTheBarsAreDrawnAsAllBars) {
    // 32 bars; one channel jumps to 34 (32 + 2), the other stays dark.
    RecordingCanvas canvas(200, 100);
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    ASSERT_EQ(meter.thread_start(params(canvas.canvas(), 3, true)), 1);
    meter.scale_change(1000);
    canvas.take();
    feed(meter, format(1, 1, 0), pcm16({32767, 0}));
    meter.draw_tick();
    const std::vector<Op> ops = canvas.take();
    ASSERT_EQ(ops.size(), 33u);
    int green = 0, red = 0;
    for (int k = 0; k < 32; ++k) {
        green += ops[k].rgb == green_lit;
        red += ops[k].rgb == red_lit;
        EXPECT_EQ(ops[k].a, 1) << "channel 1 only";
    }
    EXPECT_EQ(green, 22);
    EXPECT_EQ(red, 10);
    meter.thread_end();
}

} // namespace
