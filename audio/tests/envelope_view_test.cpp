// Envelope views: start and stop results, the vertical and horizontal
// levels, and the lines each block draws for each sample layout.
#include "audio/envelope_view.h"
#include "audio/tests/recording_canvas.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using audio::EnvelopeView;
using audio::FormatRecord;
using audio::Side;
using Bytes = std::vector<std::uint8_t>;
using namespace canvas_test;

// The rate index stays 0 and the block time 100, since these tests vary neither. A form of 1 marks
// Ogg, as the two Ogg rows of LinesOfEachSampleLayout use it.
FormatRecord format(std::uint16_t stereo, std::uint16_t sixteen, std::uint16_t form = 0) {
    return {stereo, sixteen, 0, 100, form, 0};
}

// The length handed over counts bytes, not samples: pcm16 of three samples arrives as 6.
void feed(EnvelopeView& view, const FormatRecord& f, const Bytes& pcm) {
    static const std::uint8_t nothing = 0; // an empty block still has an address
    view.feed(f, static_cast<std::uint32_t>(pcm.size()), pcm.empty() ? &nothing : pcm.data());
}

// What one block draws: the clear, then one line per column, then a flush.
std::vector<Op> drawing(const std::vector<Op>& lines) {
    // Tests compare the whole recording with this list, so a missing, additional or reordered
    // canvas call fails them. With no lines it is a clear followed by a flush.
    std::vector<Op> ops{clear(black, white)};
    ops.insert(ops.end(), lines.begin(), lines.end());
    ops.push_back(flush());
    return ops;
}

TEST(EnvelopeView, StartsOnceAndStopsOnce) {
    RecordingCanvas canvas(10, 10);
    EnvelopeView view(Side::capture);
    // Before a start, stop and both level setters answer 0.
    EXPECT_EQ(view.stop(), 0);
    EXPECT_EQ(view.vlvl(3), 0);
    EXPECT_EQ(view.hlvl(3), 0);
    EXPECT_EQ(view.start(canvas.canvas()), 1);
    // A second start on a running view is refused with 0, and the one stop that follows still
    // answers 1.
    EXPECT_EQ(view.start(canvas.canvas()), 0);
    EXPECT_EQ(view.stop(), 1);
    EXPECT_EQ(view.stop(), 0);
    EXPECT_EQ(view.vlvl(3), 0);
    EXPECT_EQ(view.divisor_16bit(), audio::default_divisor_16bit) << "refused: nothing changes";
    // Starting and stopping draw nothing by themselves; the canvas is first touched when a block
    // is fed.
    EXPECT_TRUE(canvas.ops().empty());
}

// A larger divisor means a larger unit and so shorter lines. Level 7 gives the 16-bit divisor its
// initial 32767 again, but puts the 8-bit one at 510 rather than the initial 258, so choosing
// level 7 is not the same as leaving the level alone.
TEST(EnvelopeView, VerticalLevels) {
    struct Row {
        std::uint32_t level;
        int divisor16, divisor8;
    };
    // Level 3 is set first: levels outside 1..10 must leave it.
    const Row rows[] = {
        {1, 5461, 85},           {2, 6553, 102},    {3, 8191, 127},  {4, 10922, 170},
        {5, 16383, 255},         {6, 24575, 382},   {7, 32767, 510}, {8, 40959, 637},
        {9, 49151, 765},         {10, 65535, 1020}, {0, 8191, 127},  {11, 8191, 127},
        {0xFFFFFFFF, 8191, 127},
    };
    // A new view for each row lets the initial divisors be checked each time, and keeps one row's
    // level from hiding a mistake in the next.
    for (const Row& row : rows) {
        EnvelopeView view(Side::playback);
        EXPECT_EQ(view.divisor_16bit(), 32767);
        EXPECT_EQ(view.divisor_8bit(), 258);
        // A start without a canvas counts as started, so levels can be set before there is a
        // window to draw in.
        ASSERT_EQ(view.start(nullptr), 1);
        ASSERT_EQ(view.vlvl(3), 1);
        // The result says that the view is started, not that the level was taken: 0, 11 and
        // 0xFFFFFFFF also answer 1 and leave the divisors of level 3.
        EXPECT_EQ(view.vlvl(row.level), 1);
        EXPECT_EQ(view.divisor_16bit(), row.divisor16) << "level " << row.level;
        EXPECT_EQ(view.divisor_8bit(), row.divisor8) << "level " << row.level;
        EXPECT_EQ(view.horizontal_divisor(), 1);
    }
}

// The divisors follow level * 2^(level - 1): level 3 is 3 * 4 = 12, level 4 is 4 * 8 = 32 and
// level 10 is 10 * 512 = 5120.
TEST(EnvelopeView, HorizontalLevels) {
    struct Row {
        std::uint32_t level;
        int divisor;
    };
    const Row rows[] = {
        {1, 1},    {2, 4},    {3, 12},    {4, 32}, {5, 80},  {6, 192},         {7, 448},
        {8, 1024}, {9, 2304}, {10, 5120}, {0, 32}, {11, 32}, {0x80000000, 32},
    };
    for (const Row& row : rows) {
        EnvelopeView view(Side::playback);
        EXPECT_EQ(view.horizontal_divisor(), 1);
        ASSERT_EQ(view.start(nullptr), 1);
        // Level 4 goes first so that the out-of-range rows have something to keep: 0, 11 and
        // 0x80000000 must leave 32, not fall back to the initial 1.
        ASSERT_EQ(view.hlvl(4), 1);
        EXPECT_EQ(view.hlvl(row.level), 1);
        EXPECT_EQ(view.horizontal_divisor(), row.divisor) << "level " << row.level;
        EXPECT_EQ(view.divisor_16bit(), 32767);
    }
}

// A byte of 128 is amplitude 0, which is raised to 1, so silence shows as a short line around the
// middle row. With a height of 9 the middle is 9 / 2 = 4 and the line runs from 3 to 5.
TEST(EnvelopeView, EightBitSilenceIsTheSmallestLineInEveryColumn) {
    struct Row {
        std::uint16_t stereo;
        int width, height;
    };
    for (const Row row : {Row{0, 50, 40}, Row{1, 50, 40}, Row{0, 7, 9}}) {
        RecordingCanvas canvas(row.width, row.height);
        EnvelopeView view(Side::capture);
        ASSERT_EQ(view.start(canvas.canvas()), 1);
        // 1000 bytes are 1000 mono samples or 500 stereo pairs, more than the 50 columns in both
        // cases, so no column stays blank.
        feed(view, format(row.stereo, 0), Bytes(1000, 128));
        std::vector<Op> lines;
        for (int x = 0; x < row.width; ++x)
            lines.push_back(vline(x, row.height / 2 - 1, row.height / 2 + 1, black));
        EXPECT_EQ(canvas.ops(), drawing(lines)) << row.width << "x" << row.height;
    }
}

TEST(EnvelopeView, HorizontalLevelShowsTheStartOfTheBlock) {
    // 1200 samples, sample i = 16 i; 10 columns, 2000 rows: unit 32, so a
    // column showing sample i has amplitude i / 2. Level 3 (divisor 12)
    // shows samples 0, 10, ... 90: the first twelfth.
    struct Row {
        std::uint32_t level;
        int samples_per_column;
    };
    // The largest sample is 16 * 1199 = 19184, which fits 16 bits, so the ramp does not wrap. Its
    // unit comes from (32767 / 2000) * 2 = 16 * 2 = 32.
    std::vector<int> samples;
    for (int i = 0; i < 1200; ++i)
        samples.push_back(16 * i);
    // Samples per column are 1200 / 10 columns / the level's divisor: 120 / 1, 120 / 4 = 30 and
    // 120 / 12 = 10.
    for (const Row row : {Row{1, 120}, Row{2, 30}, Row{3, 10}}) {
        RecordingCanvas canvas(10, 2000);
        EnvelopeView view(Side::playback);
        ASSERT_EQ(view.start(canvas.canvas()), 1);
        ASSERT_EQ(view.hlvl(row.level), 1);
        feed(view, format(0, 1), pcm16(samples));
        std::vector<Op> lines;
        for (int x = 0; x < 10; ++x) {
            // Column 0 shows sample 0, whose amplitude of 0 is raised to 1. At level 1 column 9
            // shows sample 1080, which is 17280; 17280 / 32 = 540, so its line runs from 460 to
            // 1540.
            const int amplitude = std::max(1, x * row.samples_per_column / 2);
            lines.push_back(vline(x, 1000 - amplitude, 1000 + amplitude, black));
        }
        EXPECT_EQ(canvas.ops(), drawing(lines)) << "level " << row.level;
    }
}

// One block and the lines it must give. The clear and the flush are not listed, because drawing()
// adds them.
struct DrawRow {
    const char* name;
    FormatRecord format;
    Side side;
    std::uint32_t vlvl; // 0: the default divisors
    int width, height;
    Bytes pcm;
    std::vector<Op> lines;
};

TEST(EnvelopeView, LinesOfEachSampleLayout) {
    // An amplitude is the sample divided by the unit, cut to a whole number, and the line reaches
    // that far on both sides of the middle. In the first row 16380 / 1638 = 10 gives 10 to 30.
    // Stereo channels are averaged with their signs: bytes 228 and 28 are 100 and -100, which
    // cancel to 0 and draw the smallest line, while 6552 and 3276 average 4914, or 3 units. In the
    // Ogg rows the same four bytes are two 16-bit samples for playback but four 8-bit ones for
    // capture.
    const std::vector<DrawRow> rows = {
        // Unit (32767 / 40) * 2 = 1638.
        {"16-bit mono",
         format(0, 1),
         Side::capture,
         0,
         2,
         40,
         pcm16({16380, -32768}),
         {vline(0, 10, 30, black), vline(1, 0, 40, black)}},
        // Unit (5461 / 40) * 2 = 272: -32768 is 120, clamped to the window.
        {"16-bit clamped",
         format(0, 1),
         Side::capture,
         1,
         1,
         40,
         pcm16({-32768}),
         {vline(0, 0, 40, black)}},
        {"16-bit stereo mean",
         format(1, 1),
         Side::capture,
         0,
         2,
         40,
         pcm16({6552, 3276, -1638, 1638}),
         {vline(0, 17, 23, black), vline(1, 19, 21, black)}},
        // Unit (258 / 40) * 2 = 12; a byte is its value - 128.
        {"8-bit mono",
         format(0, 0),
         Side::capture,
         0,
         2,
         40,
         {188, 0},
         {vline(0, 15, 25, black), vline(1, 10, 30, black)}},
        // The window's height divides before the doubling: (258 / 30) * 2 = 16.
        {"8-bit unit of a height of 30",
         format(0, 0),
         Side::capture,
         0,
         2,
         30,
         {192, 0},
         {vline(0, 11, 19, black), vline(1, 7, 23, black)}},
        // Level 7: (510 / 40) * 2 = 24.
        {"8-bit level 7",
         format(0, 0),
         Side::capture,
         7,
         2,
         40,
         {188, 0},
         {vline(0, 18, 22, black), vline(1, 15, 25, black)}},
        {"8-bit stereo mean",
         format(1, 0),
         Side::capture,
         0,
         2,
         40,
         {228, 28, 255, 255},
         {vline(0, 19, 21, black), vline(1, 10, 30, black)}},
        // The playback side gets Ogg decoded to 16-bit; capture keeps 8-bit.
        {"playback Ogg of 8-bit",
         format(0, 0, 1),
         Side::playback,
         0,
         2,
         40,
         {0x00, 0x40, 0x00, 0xC0},
         {vline(0, 10, 30, black), vline(1, 10, 30, black)}},
        {"capture Ogg of 8-bit",
         format(0, 0, 1),
         Side::capture,
         0,
         4,
         40,
         {0x00, 0x40, 0x00, 0xC0},
         {vline(0, 10, 30, black), vline(1, 15, 25, black), vline(2, 10, 30, black),
          vline(3, 15, 25, black)}},
        // A window taller than the divisor: the unit is still 1.
        {"unit at least 1",
         format(0, 1),
         Side::capture,
         0,
         1,
         40000,
         pcm16({100}),
         {vline(0, 19900, 20100, black)}},
        // Fewer samples than columns: the columns past the block stay blank.
        {"short block",
         format(0, 1),
         Side::capture,
         0,
         10,
         40,
         pcm16({0, 0, 0}),
         {vline(0, 19, 21, black), vline(1, 19, 21, black), vline(2, 19, 21, black)}},
        // A block without samples still clears the view.
        {"empty block", format(0, 1), Side::capture, 0, 10, 40, {}, {}},
    };
    for (const DrawRow& row : rows) {
        RecordingCanvas canvas(row.width, row.height);
        EnvelopeView view(row.side);
        ASSERT_EQ(view.start(canvas.canvas()), 1);
        if (row.vlvl) {
            // The level must come after the start, since a stopped view refuses it.
            ASSERT_EQ(view.vlvl(row.vlvl), 1);
        }
        feed(view, row.format, row.pcm);
        EXPECT_EQ(canvas.ops(), drawing(row.lines)) << row.name;
    }
}

// One view goes through four states in turn: not started, started without a canvas, started on a
// canvas of height 0, and started on a usable one. A block is fed in each, and once more after the
// last stop.
TEST(EnvelopeView, DrawsOnlyWhileStartedWithAWindow) {
    RecordingCanvas canvas(10, 10);
    // A height of 0 leaves no room for a line, and the view must then leave out even the clear and
    // the flush.
    RecordingCanvas flat(10, 0);
    EnvelopeView view(Side::capture);
    const Bytes block(100, 200);
    feed(view, format(0, 0), block);
    ASSERT_EQ(view.start(nullptr), 1);
    feed(view, format(0, 0), block);
    ASSERT_EQ(view.stop(), 1);
    ASSERT_EQ(view.start(flat.canvas()), 1);
    feed(view, format(0, 0), block);
    ASSERT_EQ(view.stop(), 1);
    ASSERT_EQ(view.start(canvas.canvas()), 1);
    feed(view, format(0, 0), block);
    // 12 calls are the clear, ten columns and the flush of a single block, so the blocks fed
    // earlier were dropped and not kept for later.
    EXPECT_EQ(canvas.ops().size(), 12u);
    ASSERT_EQ(view.stop(), 1);
    feed(view, format(0, 0), block);
    EXPECT_EQ(canvas.ops().size(), 12u);
    EXPECT_TRUE(flat.ops().empty());
}

} // namespace
