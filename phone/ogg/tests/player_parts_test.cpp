// The player's parts on their own: the envelope and progress pictures, the
// counting semaphore, and the output's blocks on the virtual device.
#include "audio/tests/recording_canvas.h"
#include "phone/ogg/counting_semaphore.h"
#include "phone/ogg/envelope.h"
#include "phone/ogg/player_output.h"
#include "phone/ogg/tests/ogg_files.h"
#include "platform/wave_file.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using canvas_test::clear;
using canvas_test::fill;
using canvas_test::flush;
using canvas_test::Op;
using canvas_test::RecordingCanvas;
using canvas_test::vline;
using phone::ogg::PlayerOutput;
// Exercises the player's parts one by one. The drawing tests give a RecordingCanvas to the draw
// function and compare the whole list of operations in order, so an extra, missing or swapped
// operation fails too. The semaphore is tried first on one thread and then with a second thread
// that releases it. The output tests write to a virtual device that records into a WAV file, and
// they flush and close the output before reading that file back.
constexpr std::uint32_t black = canvas_test::black;
constexpr std::uint32_t white = canvas_test::white;

TEST(PlayerScales, LevelAndZoomTables) {
    // Levels run from 1 to 10 and index the tables from 0. Levels 7 and 8 share one value at both
    // sample sizes.
    const int sixteen[] = {5461, 6553, 8191, 10922, 16383, 24575, 40959, 40959, 49151, 65535};
    const int eight[] = {85, 102, 127, 170, 255, 382, 637, 637, 765, 1020};
    // Step s magnifies s times 2 to the power s - 1: step 5 is 5 * 16 = 80.
    const int zoom[] = {1, 4, 12, 32, 80, 192, 448, 1024, 2304, 5120};
    for (int s = 1; s <= 10; ++s) {
        EXPECT_EQ(phone::ogg::full_scale(s, 16), sixteen[s - 1]) << s;
        EXPECT_EQ(phone::ogg::full_scale(s, 8), eight[s - 1]) << s;
        EXPECT_EQ(phone::ogg::horizontal_zoom(s), zoom[s - 1]) << s;
    }
    // A step outside 1 to 10 is taken as the nearest end: 0 reads as 1, and 11 as 10.
    EXPECT_EQ(phone::ogg::full_scale(0, 16), 5461);
    EXPECT_EQ(phone::ogg::horizontal_zoom(11), 5120);
}

// A column's line reaches sample / divisor above and below the middle row. With the divisor 326,
// 3260 gives 10, so 40 to 60; 32767 gives 100, which is cut off at the view's edges 0 and 100. A
// zero sample still gets a line of one row each way.
TEST(PlayerEnvelope, DrawsOneLinePerColumnFromTheBlock) {
    struct Case {
        const char* name;
        int width, height, channels, level, scale;
        // Eight mono samples over four columns make a step of 2, so the nines between the drawn
        // samples must not show. Stereo samples alternate, and 3260 with 9780 is drawn as 6520.
        std::vector<int> samples;
        std::vector<Op> expected;
    };
    // Height 100, level 5: divisor 16383 / 100 * 2 = 326.
    const Case cases[] = {
        {"mono, step 2",
         4,
         100,
         1,
         5,
         1,
         {3260, 9, -6520, 9, 0, 9, 32767, 9},
         {clear(black, white), vline(0, 40, 60, black), vline(1, 30, 70, black),
          vline(2, 49, 51, black), vline(3, 0, 100, black), flush()}},
        {"stereo shows the mean",
         2,
         100,
         2,
         5,
         1,
         {3260, 9780, -3260, -3260},
         {clear(black, white), vline(0, 30, 70, black), vline(1, 40, 60, black), flush()}},
        {"short block leaves the rest blank",
         5,
         100,
         1,
         5,
         1,
         {652, -652},
         {clear(black, white), vline(0, 48, 52, black), vline(1, 48, 52, black), flush()}},
        // 16 samples, zoom 4 over width 2: step 2, so the first half is shown.
        {"zoom shows the block's start",
         2,
         100,
         1,
         5,
         2,
         {3260, 0, 6520, 0, 9780, 0, 9780, 0, 9780, 0, 9780, 0, 9780, 0, 9780, 0},
         {clear(black, white), vline(0, 40, 60, black), vline(1, 30, 70, black), flush()}},
        // Level 1 (5461) over a view 6000 high would divide by zero.
        {"tall view",
         1,
         6000,
         1,
         1,
         1,
         {100},
         {clear(black, white), vline(0, 2900, 3100, black), flush()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingCanvas canvas(c.width, c.height);
        const std::vector<std::uint8_t> pcm = canvas_test::pcm16(c.samples);
        // The size passed is in bytes, two for each sample in the list.
        phone::ogg::draw_envelope(canvas.canvas(), pcm.data(), pcm.size(), c.channels, 16, c.level,
                                  c.scale);
        EXPECT_EQ(canvas.ops(), c.expected);
    }
}

TEST(PlayerEnvelope, EightBitSamplesAreCentredOn128) {
    RecordingCanvas canvas(2, 100);
    const std::uint8_t pcm[] = {128 + 10, 128 - 25}; // level 5: 255 / 100 * 2 = 4
    phone::ogg::draw_envelope(canvas.canvas(), pcm, sizeof pcm, 1, 8, 5, 1);
    // 138 lies 10 above the centre and 10 / 4 is 2, so 48 to 52; 103 lies 25 below and 25 / 4 is
    // 6, so 44 to 56.
    EXPECT_EQ(canvas.ops(), (std::vector<Op>{clear(black, white), vline(0, 48, 52, black),
                                             vline(1, 44, 56, black), flush()}));
}

TEST(PlayerProgress, FillsFromTheLeft) {
    struct Case {
        int percent;
        std::vector<Op> expected;
    };
    // The whole background is painted first and the bar over it: 37 percent of 200 columns is 74.
    // At 0 there is no second fill, and 250 is held to the full width.
    const Case cases[] = {
        {0, {fill(0, 0, 200, 10, white), flush()}},
        {37, {fill(0, 0, 200, 10, white), fill(0, 0, 74, 10, phone::ogg::progress_rgb), flush()}},
        {100, {fill(0, 0, 200, 10, white), fill(0, 0, 200, 10, phone::ogg::progress_rgb), flush()}},
        {250, {fill(0, 0, 200, 10, white), fill(0, 0, 200, 10, phone::ogg::progress_rgb), flush()}},
    };
    for (const Case& c : cases) {
        RecordingCanvas canvas(200, 10);
        phone::ogg::draw_progress(canvas.canvas(), c.percent);
        EXPECT_EQ(canvas.ops(), c.expected) << c.percent;
    }
}

TEST(PlayerSemaphore, CountsWithinItsCeiling) {
    // Starts with its count at the ceiling, so the first release has nowhere to go and two
    // acquires succeed without waiting.
    phone::ogg::CountingSemaphore s(2, 2);
    EXPECT_FALSE(s.release()); // beyond the ceiling
    EXPECT_TRUE(s.try_acquire_for(0ms));
    EXPECT_TRUE(s.try_acquire_for(0ms));
    EXPECT_FALSE(s.try_acquire_for(20ms));
    // The count is 0 by now, so the acquire below blocks until this thread's release.
    std::thread giver([&] {
        std::this_thread::sleep_for(50ms);
        s.release();
    });
    s.acquire(); // woken by the release
    // The thread must be joined before its object goes out of scope, or the destructor would end
    // the program.
    giver.join();
    EXPECT_EQ(s.count(), 0);
}

// Runs far longer than the collection's room are taken in parts: every
// block queued holds 8192 to 16384 bytes of whole frames, never more than
// four are with the device, and the recording is every byte written.
TEST(PlayerOutputBlocks, LongRunsAreSplitAndNothingIsDropped) {
    ogg_files::Scratch scratch;
    const std::string path = scratch.path("out.wav");
    const int channels = 2;
    PlayerOutput output;
    ASSERT_EQ(output.open("virtual:out=" + path, channels, 44100), PlayerOutput::Opened::ok);
    ogg_files::Bytes written;
    std::vector<std::size_t> blocks;
    int most_queued = 0;
    // Called from within write for a queued block, which lets the test sample the device's queue
    // while it is filling.
    const PlayerOutput::Queued queued = [&](const std::uint8_t*, std::size_t bytes) {
        blocks.push_back(bytes);
        most_queued = std::max(most_queued, output.buffers_queued());
    };
    // The runs mix some far above the 16384-byte block with some far below the 8192-byte
    // threshold. Each is a multiple of 4, a whole number of stereo frames.
    const std::size_t runs[] = {81920, 4, 8188, 12, 40000, 16384, 81920, 1000};
    // The value runs on from one run into the next and wraps after 255, so lost or shifted bytes
    // change either the recording's length or its pattern.
    std::uint8_t next = 0;
    for (std::size_t run : runs) {
        ogg_files::Bytes pcm(run);
        for (auto& b : pcm)
            b = next++;
        written.insert(written.end(), pcm.begin(), pcm.end());
        output.write(pcm.data(), pcm.size(), queued);
    }
    // Hands over the remainder that was too short to be queued as a block; without it the
    // recording would end early.
    output.flush();
    output.close();
    EXPECT_FALSE(output.is_open());

    std::size_t total = 0;
    for (std::size_t b : blocks) {
        EXPECT_GE(b, PlayerOutput::queue_at);
        EXPECT_LE(b, PlayerOutput::buffer_size);
        EXPECT_EQ(b % 4, 0u);
        total += b;
    }
    // The callback does not report the flushed rest, so the totals may differ by less than one
    // threshold. The subtraction is unsigned: if more were queued than written, it would wrap to a
    // huge number and fail.
    EXPECT_LT(written.size() - total, PlayerOutput::queue_at); // the flushed rest
    EXPECT_LE(most_queued, 4);
    EXPECT_GE(most_queued, 3); // decoding runs ahead of the sound
    std::string error;
    const auto sound = platform::read_wav_file(path, &error);
    ASSERT_TRUE(sound) << error;
    EXPECT_EQ(sound->samples, written);
}

// After a reset nothing written waits for the device nor reaches it.
TEST(PlayerOutputBlocks, ResetDropsWhatFollows) {
    ogg_files::Scratch scratch;
    const std::string path = scratch.path("out.wav");
    PlayerOutput output;
    ASSERT_EQ(output.open("virtual:out=" + path, 1, 11025), PlayerOutput::Opened::ok);
    ogg_files::Bytes pcm(16384 * 4, 7); // three seconds and more
    // An empty callback is allowed; the blocks are queued without a report.
    output.write(pcm.data(), pcm.size(), {});
    // Four blocks of 16384 bytes hold the 65536-byte run exactly, so the device's queue is full at
    // this point.
    EXPECT_EQ(output.buffers_queued(), 4);
    EXPECT_TRUE(output.pause());
    EXPECT_TRUE(output.reset());
    EXPECT_TRUE(output.dropping());
    const auto begin = std::chrono::steady_clock::now();
    output.write(pcm.data(), pcm.size(), {});
    output.flush();
    output.close();
    // The second run alone would sound for about 2.97 s (32768 samples at 11025 a second), so
    // ending within 2 s shows that neither the write nor the close waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    // The header alone: not one sample played.
    EXPECT_EQ(ogg_files::read_file(path).size(), platform::wav_header_size);
    EXPECT_FALSE(output.pause()); // closed
}

} // namespace
