// The display half as exported: VideoDsp_* with the process's session, the
// loopback feed, hostile messages, repeated starts, and pictures arriving
// through the media receiver as "MPEG" chunks.
#include "video/display/display.h"
#include "video/display/display_process.h"
#include "video/lumexo.h"

#include "audio/receiver.h"
#include "tests/support/loopback.h"
#include "transport/frame.h"
#include "video/tests/display/display_recorders.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace video_test;

namespace {

// The display belongs to the whole process, so tests compare this count with one taken earlier
// instead of expecting a fixed number.
std::uint64_t handled_total() {
    return video::process_display().handled_total();
}

// Runs each test inside a started session. The surface and label are members, so they outlive the
// session, which TearDown ends before they are destroyed.
struct Display : ::testing::Test {
    RecordingSurface surface;
    RecordingLabel label;

    void SetUp() override {
        VideoDsp_Params params{nullptr, &surface.surface, &label.label};
        ASSERT_EQ(VideoDsp_Thread_Start(&params), 1);
    }
    void TearDown() override {
        // A closed surface holds the worker inside draw_rgb. It has to be opened before the
        // session ends, or ending could wait on a worker that never returns.
        surface.open();
        VideoDsp_Thread_End();
        // The draw switch and the loopback belong to the process, not the fixture; left changed,
        // they would carry over into the next test.
        VideoDsp_DspSet(1);
        video::set_display_loopback(false);
    }
    // Polls for at least 5 seconds before giving up. A failed ASSERT here leaves only this helper,
    // and the calling test runs on.
    void wait_handled(std::uint64_t total) {
        for (int i = 0; i < 5000 && handled_total() < total; ++i)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(handled_total(), total);
    }
    // Writes and waits until the worker has handled the message.
    void show(const Bytes& m) {
        // Read before the write: the worker may finish the message at once, and a count taken
        // afterwards would already include it and leave the wait without an end.
        const auto before = handled_total();
        ASSERT_EQ(VideoDsp_Write(static_cast<std::uint32_t>(m.size()), m.data()), 1);
        wait_handled(before + 1);
    }
};

struct Uncompressed {
    const char* name;
    int width, height, bits;
    bool top_down;
};

// The sizes cover the row rules: 13 pixels of 24 bits are 39 bytes padded to 40, while 32-bit rows
// never need padding.
const Uncompressed uncompressed[] = {
    {"bottom_up_24_bits", 40, 30, 24, false},
    {"top_down_24_bits", 40, 30, 24, true},
    {"odd_width_padded_rows", 13, 7, 24, false},
    {"bottom_up_32_bits", 21, 9, 32, false},
    {"largest_that_fits_a_message", 128, 130, 24, false}, // 49974 bytes
};

// googletest finds this overload by argument-dependent lookup and prints the case's name with it
// instead of the struct's raw bytes.
void PrintTo(const Uncompressed& c, std::ostream* os) {
    *os << c.name;
}

struct DisplayUncompressed : Display, ::testing::WithParamInterface<Uncompressed> {};

TEST_P(DisplayUncompressed, IsDrawnPixelForPixelTopDown) {
    const Uncompressed& c = GetParam();
    const Rgb p = test_picture(c.width, c.height);
    const Bytes m = bitmap_file(p, c.bits, c.top_down);
    // Checked first so that a case too long for a message shows up as a bad case and not as a
    // refused write.
    ASSERT_LE(m.size(), 50000u);
    show(m);
    auto drawn = surface.wait_for(1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].width, c.width);
    EXPECT_EQ(drawn[0].height, c.height);
    // The drawn rows carry no padding, whatever the message had: 13 pixels arrive with a stride of
    // 39, not 40.
    EXPECT_EQ(drawn[0].stride, c.width * 3);
    EXPECT_EQ(drawn[0].rgb, p.pixels);
    EXPECT_EQ(VideoDsp_Err_Get(), 0);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DisplayUncompressed, ::testing::ValuesIn(uncompressed),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Display, JpegImagesAreConvertedAndDrawn) {
    // 37 x 23 is no multiple of the 8-pixel JPEG block either way, and its bitmap rows need a
    // padding byte (111 to 112).
    for (auto [width, height] : {std::pair{64, 48}, std::pair{37, 23}, std::pair{320, 240}}) {
        const Rgb p = test_picture(width, height);
        const Bytes jpeg = jpeg_message(p);
        ASSERT_FALSE(jpeg.empty());
        ASSERT_LT(jpeg.size(), 50000u);
        surface.wait_for(0);
        // The surface keeps the pictures of earlier rounds, so each round expects exactly one more
        // than it found.
        const auto before = surface.drawn().size();
        show(jpeg);
        auto drawn = surface.wait_for(before + 1);
        ASSERT_EQ(drawn.size(), before + 1);
        EXPECT_EQ(drawn.back().width, width);
        EXPECT_EQ(drawn.back().height, height);
        // Exactly the converter's picture, turned top-down and into R, G, B.
        EXPECT_EQ(drawn.back().rgb, jpeg_decoded(jpeg, width, height).pixels);
        Rgb shown{width, height, drawn.back().rgb};
        // Matching the converter is not enough, since the converter itself could be wrong; this
        // compares with the source, loosely because JPEG loses detail.
        EXPECT_GT(psnr(p, shown), 24.0);
    }
    EXPECT_EQ(VideoDsp_Err_Get(), 0);
}

TEST_F(Display, DrawOffStillDecodesAndCounts) {
    ASSERT_EQ(VideoDsp_DspSet(0), 1);
    const auto before = handled_total();
    show(bitmap_file(test_picture(20, 20), 24));
    show(jpeg_message(test_picture(16, 16)));
    // With drawing on, an XVID picture sets the error, so the 0 read below shows that switching
    // off suppresses it.
    show(codec_message(VIDEO_FOURCC('X', 'V', 'I', 'D'), 8, 8, Bytes(100, 1)));
    EXPECT_EQ(handled_total(), before + 3);
    EXPECT_TRUE(surface.drawn().empty());
    EXPECT_EQ(VideoDsp_Err_Get(), 0); // nothing was to be drawn, so nothing failed
    ASSERT_EQ(VideoDsp_DspSet(1), 1);
    show(bitmap_file(test_picture(20, 20), 24));
    EXPECT_EQ(surface.wait_for(1).size(), 1u);
}

// Reading the error also clears it, which is why the second read gives 0.
TEST_F(Display, XvidSetsTheErrorOnceAndDrawsNothing) {
    show(codec_message(VIDEO_FOURCC('X', 'V', 'I', 'D'), 320, 240, Bytes(3000, 0x11)));
    EXPECT_TRUE(surface.drawn().empty());
    EXPECT_EQ(VideoDsp_Err_Get(), 1);
    EXPECT_EQ(VideoDsp_Err_Get(), 0);
}

TEST_F(Display, TheErrorIsClearedWhenTheSessionEnds) {
    show(codec_message(VIDEO_FOURCC('D', 'I', 'V', 'X'), 320, 240, Bytes(3000, 0x11)));
    // The error is deliberately not read before this call; reading would clear it and the test
    // would prove nothing about ending the session.
    ASSERT_EQ(VideoDsp_Thread_End(), 1);
    EXPECT_EQ(VideoDsp_Err_Get(), 0);
    VideoDsp_Params params{nullptr, &surface.surface, &label.label};
    ASSERT_EQ(VideoDsp_Thread_Start(&params), 1);
    EXPECT_EQ(VideoDsp_Err_Get(), 0);
}

// Changes to a good 24-bit "BM" message of 10 x 4 pixels (rows of 32 bytes,
// 128 bytes of pixels, 182 in all) that make it lie about itself.
struct Lie {
    const char* name;
    void (*change)(Bytes&);
};

// The offsets patched are 2 file size, 10 data offset, 14 header size, 18 width, 22 height, 26
// planes, 28 bits and 34 image size. The near misses are just over the 128 bytes of pixels: width
// 11 needs rows of 36 bytes, 144 in all, and height 5 or 32 bits need 160. Height 0x80000000 is
// the one negative value that has no positive counterpart.
const Lie lies[] = {
    {"file_size_above_the_length", [](Bytes& b) { put32(b, 2, 183); }},
    {"file_size_below_the_length", [](Bytes& b) { put32(b, 2, 181); }},
    {"data_offset_55", [](Bytes& b) { put32(b, 10, 55); }},
    {"data_offset_huge", [](Bytes& b) { put32(b, 10, 0xFFFFFF00u); }},
    {"header_size_12", [](Bytes& b) { put32(b, 14, 12); }},
    {"width_0", [](Bytes& b) { put32(b, 18, 0); }},
    {"width_negative", [](Bytes& b) { put32(b, 18, 0xFFFFFFFFu); }},
    {"width_past_the_rows", [](Bytes& b) { put32(b, 18, 11); }},
    {"width_huge", [](Bytes& b) { put32(b, 18, 0x7FFFFFFFu); }},
    {"height_past_the_pixels", [](Bytes& b) { put32(b, 22, 5); }},
    {"height_int_min", [](Bytes& b) { put32(b, 22, 0x80000000u); }},
    {"width_times_height_past_the_buffer",
     [](Bytes& b) {
         // 4096 x 4096 pixels of 3 bytes are 50331648 bytes, which still fits in 32 bits, so this
         // is an oversized picture and not an overflow.
         put32(b, 18, 4096);
         put32(b, 22, 4096);
     }},
    {"planes_0", [](Bytes& b) { put16(b, 26, 0); }},
    {"bits_16", [](Bytes& b) { put16(b, 28, 16); }},
    {"bits_8", [](Bytes& b) { put16(b, 28, 8); }},
    {"bits_32_on_24_bit_rows", [](Bytes& b) { put16(b, 28, 32); }},
    {"image_size_past_the_message", [](Bytes& b) { put32(b, 34, 129); }},
    {"image_size_short_of_the_pixels", [](Bytes& b) { put32(b, 34, 100); }},
    {"cut_to_the_headers",
     [](Bytes& b) {
         // The file size is corrected along with the cut, so the missing pixels are the only lie
         // left to find.
         b.resize(54);
         put32(b, 2, 54);
     }},
    {"cut_inside_the_headers",
     [](Bytes& b) {
         // Cut before the compression field at offset 30, with a file size that agrees, so only a
         // check of the header's own length can catch it.
         b.resize(30);
         put32(b, 2, 30);
     }},
    {"just_bm", [](Bytes& b) { b.resize(2); }},
};

void PrintTo(const Lie& c, std::ostream* os) {
    *os << c.name;
}

struct DisplayRefuses : Display, ::testing::WithParamInterface<Lie> {};

TEST_P(DisplayRefuses, LyingCodecPicture) {
    Bytes m = bitmap_file(test_picture(10, 4), 24);
    // The lies are worked out for exactly this layout; another size would make some of them true.
    ASSERT_EQ(m.size(), 182u);
    GetParam().change(m);
    // show() expects the write itself to be accepted: a lying picture is turned down later, when
    // the worker handles it, and is reported through the error.
    show(m);
    EXPECT_TRUE(surface.drawn().empty());
    // The surface counts a draw with impossible dimensions here and does not record it, so an
    // empty drawn() alone would miss one.
    EXPECT_EQ(surface.inconsistent(), 0);
    EXPECT_EQ(VideoDsp_Err_Get(), 1);
    // The session goes on: the next good picture is drawn.
    show(bitmap_file(test_picture(10, 4), 24));
    EXPECT_EQ(surface.wait_for(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Headers, DisplayRefuses, ::testing::ValuesIn(lies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Display, HostileJpegImagesDrawNothing) {
    const Bytes good = jpeg_message(test_picture(64, 48));
    // The bytes begin 3, 60, which is neither "BM" nor the FF D8 that opens a JPEG image.
    Bytes garbage(5000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 57 + 3);
    const std::vector<Bytes> images = {
        Bytes(good.begin(), good.begin() + good.size() / 2), // cut
        Bytes(good.begin(), good.end() - 2),                 // without its end marker
        garbage,
        Bytes{0xFF, 0xD8},
        Bytes(50000, 0xFF), // the longest message there is
    };
    for (const Bytes& image : images) {
        show(image);
        // This read clears the error as well, so each 1 comes from the image just shown and not
        // from an earlier one.
        EXPECT_EQ(VideoDsp_Err_Get(), 1) << image.size() << " bytes";
    }
    EXPECT_TRUE(surface.drawn().empty());
    show(good);
    EXPECT_EQ(surface.wait_for(1).size(), 1u);
}

TEST_F(Display, WritesOfNoLengthOrTooLongAreRefused) {
    // One byte over the limit and really that long, so a length of 50001 is refused for its size
    // and not for pointing past the data.
    Bytes big(50001, 0x42);
    EXPECT_EQ(VideoDsp_Write(0, big.data()), 0);
    EXPECT_EQ(VideoDsp_Write(50001, big.data()), 0);
    EXPECT_EQ(VideoDsp_Write(0xFFFFFFFFu, big.data()), 0);
    EXPECT_EQ(VideoDsp_Write(10, nullptr), 0);
    // Accepted although it is no picture: the write goes by length and pointer, not by content.
    EXPECT_EQ(VideoDsp_Write(50000, big.data()), 1);
}

// The loopback decides which source is taken: off, the local feed is refused; on, VideoDsp_Write
// is. The widths 8 and 9 tell whose picture was drawn.
TEST_F(Display, LoopbackTakesOwnPicturesOnly) {
    const Bytes own = bitmap_file(test_picture(8, 8), 24);
    const Bytes peer = bitmap_file(test_picture(9, 9), 24);
    const auto n = [](const Bytes& b) { return static_cast<std::uint32_t>(b.size()); };
    EXPECT_EQ(video::local_display_feed(n(own), own.data()), 0); // loopback is off
    video::set_display_loopback(true);
    EXPECT_EQ(VideoDsp_Write(n(peer), peer.data()), 0);
    const auto before = handled_total();
    EXPECT_EQ(video::local_display_feed(n(own), own.data()), 1);
    wait_handled(before + 1);
    EXPECT_EQ(video::local_display_feed(0, own.data()), 0);
    EXPECT_EQ(video::local_display_feed(50001, own.data()), 0);
    auto drawn = surface.wait_for(1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].width, 8);
    video::set_display_loopback(false);
    show(peer);
    EXPECT_EQ(surface.wait_for(2).back().width, 9);
}

// Uses no fixture, because Display would already have started the session whose absence is tested
// here.
TEST(DisplayLife, RefusesWithoutASessionAndStartsOnce) {
    const Bytes m = bitmap_file(test_picture(4, 4), 24);
    const auto length = static_cast<std::uint32_t>(m.size());
    EXPECT_EQ(VideoDsp_Write(length, m.data()), 0);
    EXPECT_EQ(VideoDsp_Thread_End(), 0);
    EXPECT_EQ(VideoDsp_Thread_Start(nullptr), 0);
    // A session may start with nothing to draw on; only a null params pointer is refused.
    VideoDsp_Params params{nullptr, nullptr, nullptr};
    ASSERT_EQ(VideoDsp_Thread_Start(&params), 1);
    EXPECT_EQ(VideoDsp_Thread_Start(&params), 0);
    EXPECT_EQ(VideoDsp_Write(length, m.data()), 1);
    EXPECT_EQ(VideoDsp_Thread_End(), 1);
    EXPECT_EQ(VideoDsp_Thread_End(), 0);
    EXPECT_EQ(VideoDsp_Write(length, m.data()), 0);
    // Switched on so that the feed's refusal can only come from the missing session. No TearDown
    // runs here, so it is switched off again by hand.
    video::set_display_loopback(true);
    EXPECT_EQ(video::local_display_feed(length, m.data()), 0);
    video::set_display_loopback(false);
}

// Sessions started and ended while another thread keeps writing, as a
// session thread would: no thread and no descriptor stays behind.
TEST(DisplayLife, HundredStartsAndEndsUnderWritesLeaveNothingBehind) {
    // The process's session and its events exist from its first use on.
    VideoDsp_Err_Get();
    // Taken before the writer exists and after the first use above, so neither the writer nor the
    // display's lasting events count as left behind.
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        const Bytes m = bitmap_file(test_picture(10, 10), 24);
        while (writing.load()) {
            // The result is ignored: between two sessions a refusal is the right answer.
            VideoDsp_Write(static_cast<std::uint32_t>(m.size()), m.data());
            std::this_thread::sleep_for(100us);
        }
    });
    RecordingSurface surface;
    VideoDsp_Params params{nullptr, &surface.surface, nullptr};
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(VideoDsp_Thread_Start(&params), 1);
        // Every tenth session lives long enough for the writer, which pauses 100 microseconds
        // between writes, to get pictures in; the others end almost at once.
        if (i % 10 == 0) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(VideoDsp_Thread_End(), 1);
    }
    writing.store(false);
    // The writer must be gone before the threads are counted, or it would show up as one too many.
    writer.join();
    EXPECT_EQ(surface.inconsistent(), 0);
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

// The receive path: the receiver joins "MPEG" chunks and hands each whole
// picture to VideoDsp_Write while it holds its media lock.
Bytes chunk_frame(const Bytes& message, std::size_t offset, std::size_t size, std::uint16_t number,
                  std::uint16_t count) {
    transport::ChunkHeader chunk;
    chunk.message_size = static_cast<std::uint32_t>(message.size());
    chunk.chunk_count = count;
    chunk.chunk_number = number;
    chunk.chunk_size = static_cast<std::uint16_t>(size);
    // The prefix takes the first 44 bytes and the chunk's share of the message follows it.
    Bytes f(44 + size);
    transport::put_chunk_prefix(f.data(), "MPEG", "MP3 AUDIO", chunk);
    std::copy(message.begin() + offset, message.begin() + offset + size, f.begin() + 44);
    return f;
}

// Fits VideoDsp_Write to the receiver's sink, which takes no result, so a refused picture would
// show only as a missing draw.
void to_display(std::uint32_t length, const std::uint8_t* message) {
    VideoDsp_Write(length, message);
}

int no_playback(const std::uint8_t*, std::uint32_t) {
    return 0;
}

TEST_F(Display, PicturesJoinedByTheReceiverAreDrawn) {
    audio::AudioReceiver receiver{no_playback};
    receiver.set_picture_sink(to_display);
    ASSERT_EQ(receiver.init(), 1);
    const Bytes jpeg = jpeg_message(busy_picture(320, 240), 20);
    // With a single chunk nothing would be joined and the test would pass without trying it.
    ASSERT_GT(jpeg.size(), 9500u); // more than one chunk
    // Division rounded up: 9500 bytes make 1 chunk, 9501 make 2.
    const auto count = static_cast<std::uint16_t>((jpeg.size() + 9499) / 9500);
    const auto before = handled_total();
    // Chunks are numbered from 1, and the last one carries only what is left.
    for (std::size_t offset = 0, n = 1; offset < jpeg.size(); offset += 9500, ++n) {
        Bytes f = chunk_frame(jpeg, offset, std::min<std::size_t>(9500, jpeg.size() - offset),
                              static_cast<std::uint16_t>(n), count);
        EXPECT_EQ(receiver.on_mpeg_frame(f.data(), static_cast<int>(f.size())), 1);
    }
    // All the chunks together make one message, so the count rises by 1 and not by the number of
    // chunks.
    wait_handled(before + 1);
    auto drawn = surface.wait_for(1);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].rgb, jpeg_decoded(jpeg, 320, 240).pixels);
    receiver.close();
}

} // namespace
