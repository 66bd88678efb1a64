// The encoder's results and its life cycle: one per process, opened once,
// pictures only while open, a failed picture leaving it open.
#include "video/dravik.h"
#include "video/tests/codec/test_pictures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace codec_test;

constexpr std::uint32_t msvc = VIDEO_FOURCC('M', 'S', 'V', 'C');
constexpr std::uint32_t mjpg = VIDEO_FOURCC('M', 'J', 'P', 'G');
constexpr std::uint8_t untouched = 0xA5;

class EncoderTest : public ::testing::Test {
  protected:
    // Closes whatever the test left open. An encoder that stayed would make the next test's
    // EncCompOpen answer 1.
    void TearDown() override { EncCompClose(); }

    // Compresses the scene with the open encoder into a buffer of `capacity`
    // bytes with guard bytes behind it.
    int compress(const Video_Bitmap_Header& input, const RgbPicture& picture,
                 std::uint32_t capacity, Video_Bitmap_Header* header) {
        // Refills the whole buffer on each call, so bytes from an earlier picture cannot hide or
        // fake a write. The 64 bytes beyond `capacity` are real memory that EncComp is not told
        // about.
        m_output.assign(capacity + 64, untouched);
        return EncComp(&input, picture.bits.data(), header, m_output.data(), capacity);
    }
    // Checks from `capacity` to the end of the buffer. With 0 it covers the whole buffer, which is
    // how a test asks whether anything was written at all.
    bool guard_untouched(std::uint32_t capacity) const {
        for (std::size_t i = capacity; i < m_output.size(); ++i)
            if (m_output[i] != untouched) return false;
        return true;
    }

    Video_Bitmap_Header m_input = rgb_header(320, 240);
    RgbPicture m_picture = paint_scene(320, 240);
    Bytes m_output;
};

TEST_F(EncoderTest, BeforeOpenAPictureIsRefusedWithOneAndNothingWritten) {
    Video_Bitmap_Header header;
    std::memset(&header, untouched, sizeof header);
    EXPECT_EQ(compress(m_input, m_picture, 100000, &header), 1);
    const auto* h = reinterpret_cast<const std::uint8_t*>(&header);
    for (std::size_t i = 0; i < sizeof header; ++i)
        ASSERT_EQ(h[i], untouched) << i;
    EXPECT_TRUE(guard_untouched(0));
}

TEST_F(EncoderTest, CloseWithNothingOpenIsOne) {
    EXPECT_EQ(EncCompClose(), 1);
    ASSERT_EQ(EncCompOpen(&m_input, msvc), 0);
    EXPECT_EQ(EncCompClose(), 0);
    EXPECT_EQ(EncCompClose(), 1);
}

// The second open asks for another codec, so the compression field of the next picture tells which
// encoder made it.
TEST_F(EncoderTest, SecondOpenIsRefusedAndTheFirstEncoderStaysInUse) {
    ASSERT_EQ(EncCompOpen(&m_input, msvc), 0);
    EXPECT_EQ(EncCompOpen(&m_input, mjpg), 1);
    Video_Bitmap_Header header{};
    int size = compress(m_input, m_picture, 100000, &header);
    EXPECT_GT(size, 1);
    EXPECT_EQ(header.compression, msvc);
    EXPECT_EQ(header.bit_count, 16); // Video-1 pictures are 15-bit RGB
}

// `result` is EncCompCheck's answer: 0 when the codec takes the input format, 1 when no codec has
// the FourCC, 2 when the codec is there but refuses the format.
struct CheckCase {
    const char* name;
    Video_Bitmap_Header input;
    std::uint32_t fourcc;
    int result;
};

// Takes the header by value, so `qvga` stays as it is and each case gets its own changed copy.
Video_Bitmap_Header with(Video_Bitmap_Header h, void (*change)(Video_Bitmap_Header&)) {
    change(h);
    return h;
}

class EncoderCheck : public ::testing::TestWithParam<CheckCase> {
  protected:
    void TearDown() override { EncCompClose(); }
};

const Video_Bitmap_Header qvga = rgb_header(320, 240);

// A FourCC of 0 gets 1 here, unlike in DecCompOpen, where it means the header's own. The width of
// 322 is refused because 322 / 4 leaves half a block. The image size of 1000 is far below the
// 230400 bytes of a 320x240 RGB picture.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderCheck,
    ::testing::Values(
        CheckCase{"VideoOneTakesRgb", qvga, msvc, 0},
        CheckCase{"VideoOneTakesTopDownRgb", rgb_header(320, -240), msvc, 0},
        CheckCase{"VideoOneTakesI420", i420_header(320, 240, VIDEO_FOURCC('I', '4', '2', '0')),
                  msvc, 0},
        CheckCase{"MjpegTakesIyuv", i420_header(640, 480, VIDEO_FOURCC('I', 'Y', 'U', 'V')), mjpg,
                  0},
        CheckCase{"AnotherFourCCOfMpeg4", qvga, VIDEO_FOURCC('X', 'V', 'I', 'D'), 0},
        CheckCase{"NoCodecHasThisFourCC", qvga, VIDEO_FOURCC('Z', 'Z', 'Z', '9'), 1},
        CheckCase{"UncompressedIsNoCodec", qvga, 0, 1},
        // Video-1 codes blocks of 4x4 pixels.
        CheckCase{"VideoOneRefusesAWidthOfNoBlocks", rgb_header(322, 240), msvc, 2},
        CheckCase{"SixteenBitInputIsNotTaken",
                  with(qvga, [](Video_Bitmap_Header& h) { h.bit_count = 16; }), msvc, 2},
        CheckCase{"ACompressedInputIsNotTaken",
                  with(qvga, [](Video_Bitmap_Header& h) { h.compression = mjpg; }), msvc, 2},
        CheckCase{"AShortHeaderIsNotTaken", with(qvga, [](Video_Bitmap_Header& h) { h.size = 12; }),
                  mjpg, 2},
        CheckCase{"NoWidth", rgb_header(0, 240), mjpg, 2},
        CheckCase{"TooWide", rgb_header(8192, 240), mjpg, 2},
        CheckCase{"AnImageSizeTooSmallForThePicture",
                  with(qvga, [](Video_Bitmap_Header& h) { h.size_image = 1000; }), mjpg, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(EncoderCheck, AnswersAsTheCodecTakesTheFormat) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(EncCompCheck(&c.input, c.fourcc), c.result);
}

// The open's answer for the same cases: 0 where the check says 0, and 2 for
// everything else; a refused open leaves no encoder behind.
TEST_P(EncoderCheck, OpenRefusesWhatTheCheckRefuses) {
    const CheckCase& c = GetParam();
    int opened = EncCompOpen(&c.input, c.fourcc);
    // A FourCC without a codec is 1 for the check but 2 for the open. The open answers 1 when an
    // encoder is already there, so one left over from an earlier test would fail this line.
    EXPECT_EQ(opened, c.result == 0 ? 0 : 2);
    EXPECT_EQ(EncCompClose(), opened == 0 ? 0 : 1);
}

TEST_F(EncoderTest, APictureLargerThanTheRoomFailsAndTheEncoderStaysOpen) {
    ASSERT_EQ(EncCompOpen(&m_input, mjpg), 0);
    Video_Bitmap_Header header{};
    // The first pass has ample room and serves to learn the compressed size, from which the two
    // tight capacities below are taken.
    int size = compress(m_input, m_picture, 200000, &header);
    // Keeps `size - 1` well clear of 0 and 1, which are answers and not lengths.
    ASSERT_GT(size, 100);
    EXPECT_TRUE(guard_untouched(200000));

    Video_Bitmap_Header refused{};
    const std::uint32_t short_by_one = static_cast<std::uint32_t>(size - 1);
    EXPECT_EQ(compress(m_input, m_picture, short_by_one, &refused), 0);
    EXPECT_TRUE(guard_untouched(short_by_one));
    EXPECT_EQ(refused.size, 0u) << "the header is written only with a picture";

    // The same picture again gives the same size: exactly that room is enough.
    Video_Bitmap_Header again{};
    // Runs on the encoder opened at the start, so it also shows that the failed picture did not
    // close it.
    EXPECT_EQ(compress(m_input, m_picture, static_cast<std::uint32_t>(size), &again), size);
    EXPECT_TRUE(guard_untouched(static_cast<std::uint32_t>(size)));
    EXPECT_EQ(again.size_image, static_cast<std::uint32_t>(size));
}

// The smaller picture is sound in itself and has plenty of room; it fails because the encoder was
// opened for 320x240. The opened format must work again right after, without a new open.
TEST_F(EncoderTest, APictureOfAnotherFormatThanTheOpenedOneFails) {
    ASSERT_EQ(EncCompOpen(&m_input, mjpg), 0);
    Video_Bitmap_Header header{};
    Video_Bitmap_Header smaller = rgb_header(160, 120);
    RgbPicture small = paint_scene(160, 120);
    EXPECT_EQ(compress(smaller, small, 200000, &header), 0);
    EXPECT_GT(compress(m_input, m_picture, 200000, &header), 1);
}

TEST_F(EncoderTest, TheCompressedHeaderDescribesThePicture) {
    Video_Bitmap_Header top_down = rgb_header(320, -240);
    ASSERT_EQ(EncCompOpen(&top_down, mjpg), 0);
    // The last argument paints the rows top-down, to match the negative height in the header.
    RgbPicture picture = paint_scene(320, 240, true);
    Video_Bitmap_Header header{};
    int size = compress(top_down, picture, 200000, &header);
    ASSERT_GT(size, 1);
    EXPECT_EQ(header.size, 40u);
    EXPECT_EQ(header.width, 320);
    EXPECT_EQ(header.height, 240) << "compressed pictures have no row order";
    EXPECT_EQ(header.planes, 1);
    EXPECT_EQ(header.bit_count, 24);
    EXPECT_EQ(header.compression, mjpg);
    // The header must give the same length that EncComp returned, because a decoder refuses an
    // image size beyond its data.
    EXPECT_EQ(header.size_image, static_cast<std::uint32_t>(size));
    EXPECT_EQ(header.clr_used, 0u);
    // JPEG's start-of-image marker: the bytes are the codec's own.
    EXPECT_EQ(m_output[0], 0xFF);
    EXPECT_EQ(m_output[1], 0xD8);
}

} // namespace
