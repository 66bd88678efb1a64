// The decoder's life cycle, its uncompressed path, and its answers to
// headers and data that lie: 0 or 1, never a byte read or written outside
// what the call was given.
#include "video/dravik.h"
#include "video/tests/codec/guarded_bytes.h"
#include "video/tests/codec/test_pictures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace codec_test;

constexpr std::uint32_t msvc = VIDEO_FOURCC('M', 'S', 'V', 'C');
constexpr std::uint32_t mjpg = VIDEO_FOURCC('M', 'J', 'P', 'G');
constexpr std::uint8_t untouched = 0x5A;

struct Compressed {
    Video_Bitmap_Header header{};
    Bytes data;
};

// Opens the encoder, compresses one painted scene and closes it again, since the encoder is one
// per process and the next call has to open its own. The buffer is as large as the raw scene. A
// failed open or a failed picture comes back as empty data, which SetUp turns into a test failure.
Compressed compress(std::uint32_t fourcc, int width, int height) {
    Compressed c;
    Video_Bitmap_Header input = rgb_header(width, height);
    RgbPicture scene = paint_scene(width, height);
    if (EncCompOpen(&input, fourcc) != 0) return c;
    c.data.resize(scene.bits.size());
    int size = EncComp(&input, scene.bits.data(), &c.header, c.data.data(),
                       static_cast<std::uint32_t>(c.data.size()));
    EncCompClose();
    // EncComp answers 0 for a failed picture and 1 when no encoder is open, so a length starts
    // above 1.
    c.data.resize(size > 1 ? static_cast<std::size_t>(size) : 0);
    return c;
}

bool all_untouched(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != untouched) return false;
    return true;
}

class DecoderTest : public ::testing::Test {
  protected:
    // gtest runs this for DecoderTest and again for DecoderLies, which inherits it, so both
    // pointers are assigned anew before either suite's tests. The tests share these pictures and
    // must alter copies of them.
    static void SetUpTestSuite() {
        s_video_one = new Compressed(compress(msvc, 320, 240));
        s_jpeg = new Compressed(compress(mjpg, 160, 120));
    }
    static void TearDownTestSuite() {
        delete s_video_one;
        delete s_jpeg;
    }
    // A fatal failure here skips the test body, so an encoder that gave no picture is not mistaken
    // for a decoder that refused one.
    void SetUp() override {
        ASSERT_FALSE(s_video_one->data.empty());
        ASSERT_FALSE(s_jpeg->data.empty());
    }
    // The open decoder outlives the fixture. Left open, it would make the next test's DecCompOpen
    // answer 1. With nothing open the close answers 1, which is ignored here.
    void TearDown() override { DecCompClose(); }

    // DecComp with the data and the output both ending at guard pages; the
    // output is `capacity` bytes, filled with `untouched` beforehand.
    int decode(const Video_Bitmap_Header& header, const Bytes& data, std::uint32_t data_size,
               std::uint32_t capacity, Video_Bitmap_Header* out_header = nullptr) {
        GuardedBytes input(data.data(), data.size());
        // Held by the fixture so that a test can look at the bytes after the call. The next decode
        // replaces it and unmaps the old area, so a pointer into it must not be kept across calls.
        m_output = std::make_unique<GuardedBytes>(capacity);
        std::memset(m_output->data(), untouched, capacity);
        Video_Bitmap_Header ignored{};
        return DecComp(&header, input.data(), data_size, out_header ? out_header : &ignored,
                       m_output->data(), capacity);
    }

    static Compressed* s_video_one;
    static Compressed* s_jpeg;
    std::unique_ptr<GuardedBytes> m_output;
};

Compressed* DecoderTest::s_video_one = nullptr;
Compressed* DecoderTest::s_jpeg = nullptr;

// A decoded 320x240 picture has three bytes per pixel and no row padding: 230400 bytes.
constexpr std::uint32_t qvga_bytes = 320 * 240 * 3;

// The picture and the room are both good, so the missing open is the one reason left for the
// answer 1. The header is filled with the marker byte because in a zeroed one a write of zeros
// would not show.
TEST_F(DecoderTest, BeforeOpenAPictureIsRefusedWithOneAndNothingWritten) {
    const Compressed& c = *s_video_one;
    Video_Bitmap_Header header;
    std::memset(&header, untouched, sizeof header);
    EXPECT_EQ(decode(c.header, c.data, c.header.size_image, qvga_bytes, &header), 1);
    EXPECT_TRUE(all_untouched(m_output->data(), qvga_bytes));
    EXPECT_TRUE(all_untouched(reinterpret_cast<const std::uint8_t*>(&header), sizeof header));
}

TEST_F(DecoderTest, OpensOnceAndClosesOnce) {
    EXPECT_EQ(DecCompClose(), 1);
    EXPECT_EQ(DecCompOpen(&s_video_one->header, msvc), 0);
    EXPECT_EQ(DecCompOpen(&s_jpeg->header, mjpg), 1);
    // The first decoder is still the one in use.
    Video_Bitmap_Header out{};
    EXPECT_EQ(decode(s_video_one->header, s_video_one->data, s_video_one->header.size_image,
                     qvga_bytes, &out),
              static_cast<int>(qvga_bytes));
    EXPECT_EQ(out.width, 320);
    // One close succeeds and the next finds nothing: the refused second open left no decoder of
    // its own behind.
    EXPECT_EQ(DecCompClose(), 0);
    EXPECT_EQ(DecCompClose(), 1);
}

// `change` spoils or replaces the valid 320x240 Video-1 header that the test builds. A `fourcc` of
// 0 makes the decoder go by the header's own compression field. `result` is what DecCompOpen must
// answer.
struct OpenCase {
    const char* name;
    void (*change)(Video_Bitmap_Header&);
    std::uint32_t fourcc;
    int result;
};

class DecoderOpen : public ::testing::TestWithParam<OpenCase> {
  protected:
    void TearDown() override { DecCompClose(); }
};

// The FourCC asked for must name the header's codec, not repeat its letters: CRAM in the header
// opens with MSVC, while MSVC in the header is refused with MJPG. A negative height, meaning
// top-down rows, is accepted for an uncompressed picture and refused for a compressed one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderOpen,
    ::testing::Values(
        OpenCase{"VideoOne", [](Video_Bitmap_Header&) {}, msvc, 0},
        OpenCase{"ByTheHeadersFourCC", [](Video_Bitmap_Header&) {}, 0, 0},
        OpenCase{"AnotherFourCCOfTheSameCodec",
                 [](Video_Bitmap_Header& h) { h.compression = VIDEO_FOURCC('C', 'R', 'A', 'M'); },
                 msvc, 0},
        OpenCase{"Uncompressed", [](Video_Bitmap_Header& h) { h = rgb_header(320, -240); }, 0, 0},
        OpenCase{"NoDecoderForTheFourCC",
                 [](Video_Bitmap_Header& h) { h.compression = VIDEO_FOURCC('Z', 'Z', 'Z', '9'); },
                 0, 1},
        OpenCase{"TheFourCCNamesAnotherCodec", [](Video_Bitmap_Header&) {}, mjpg, 1},
        OpenCase{"ACodecForUncompressedPictures",
                 [](Video_Bitmap_Header& h) { h = rgb_header(320, 240); }, msvc, 1},
        OpenCase{"UncompressedOf16Bits",
                 [](Video_Bitmap_Header& h) {
                     h = rgb_header(320, 240);
                     // Has to follow rgb_header, which replaces the whole header and its depth
                     // with it.
                     h.bit_count = 16;
                 },
                 0, 1},
        OpenCase{"AShortHeader", [](Video_Bitmap_Header& h) { h.size = 12; }, msvc, 1},
        OpenCase{"NoWidth", [](Video_Bitmap_Header& h) { h.width = 0; }, msvc, 1},
        OpenCase{"TooWide", [](Video_Bitmap_Header& h) { h.width = 4100; }, msvc, 1},
        OpenCase{"TooHigh", [](Video_Bitmap_Header& h) { h.height = 40000; }, msvc, 1},
        OpenCase{"ACompressedPictureUpsideDown", [](Video_Bitmap_Header& h) { h.height = -240; },
                 msvc, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DecoderOpen, AnswersWhetherADecoderIsThere) {
    const OpenCase& c = GetParam();
    // The image size stays 0, so the cases that open also show that the open does not ask for one.
    Video_Bitmap_Header header{};
    header.size = 40;
    header.width = 320;
    header.height = 240;
    header.planes = 1;
    header.bit_count = 16;
    header.compression = msvc;
    c.change(header);
    EXPECT_EQ(DecCompOpen(&header, c.fourcc), c.result);
    // The close tells whether a decoder exists: 0 after an accepted open, 1 after a refused one.
    EXPECT_EQ(DecCompClose(), c.result == 0 ? 0 : 1);
}

// Lying pictures given to an open Video-1 decoder: nothing outside the given
// output is written, and the next true picture still decodes. What the
// header gives away is refused before the codec runs, with nothing written
// at all. Data that only the codec can judge is the codec's to answer:
// Video-1 draws what a cut stream holds and gives the picture (as with a
// codec's generic error), MJPEG refuses Video-1's bytes.
enum class Answer { refused_unwritten, refused, codec_decides };

// `change` may alter the header, the data size and the claimed output size, which start out true
// for the Video-1 picture. The compressed bytes themselves stay as they are; a smaller size cuts
// them.
struct Lie {
    const char* name;
    void (*change)(Video_Bitmap_Header&, std::uint32_t& size, std::uint32_t& capacity);
    Answer answer;
};

class DecoderLies : public DecoderTest, public ::testing::WithParamInterface<Lie> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoderLies,
    ::testing::Values(
        Lie{"OutputOneByteShort",
            [](Video_Bitmap_Header&, std::uint32_t&, std::uint32_t& cap) { cap -= 1; },
            Answer::refused_unwritten},
        Lie{"PictureLargerThanTheOutput",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) {
                // The claimed picture needs 640 * 480 * 3 = 921600 bytes, four times the room
                // given.
                h.width = 640;
                h.height = 480;
            },
            Answer::refused_unwritten},
        Lie{"ImageSizeBeyondTheData",
            [](Video_Bitmap_Header& h, std::uint32_t& size, std::uint32_t&) {
                // One byte more than DecComp is told it has.
                h.size_image = size + 1;
            },
            Answer::refused_unwritten},
        Lie{"NoData",
            [](Video_Bitmap_Header& h, std::uint32_t& size, std::uint32_t&) {
                // The image size goes to 0 as well. Otherwise the case would repeat the one above,
                // an image size beyond the data.
                h.size_image = 0;
                size = 0;
            },
            Answer::refused_unwritten},
        Lie{"AFourCCWithoutDecoder",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) {
                h.compression = VIDEO_FOURCC('Q', 'Q', 'Q', 'Q');
            },
            Answer::refused_unwritten},
        Lie{"NoWidth", [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) { h.width = 0; },
            Answer::refused_unwritten},
        Lie{"HugeSides",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t& cap) {
                // The sides multiply to 2^60, which is 0 in 32 bits, so a size computed that
                // narrowly would seem to fit. The capacity is raised to its maximum, yet the true
                // need is still far above it.
                h.width = 0x40000000;
                h.height = 0x40000000;
                cap = 0xFFFFFFFF;
            },
            Answer::refused_unwritten},
        Lie{"AShortHeader",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) { h.size = 0; },
            Answer::refused_unwritten},
        Lie{"AbsurdDepth",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) { h.bit_count = 300; },
            Answer::refused_unwritten},
        // With an image size of 0 only the codec can tell the data is cut.
        Lie{"CutWithoutImageSize",
            [](Video_Bitmap_Header& h, std::uint32_t& size, std::uint32_t&) {
                size /= 3;
                h.size_image = 0;
            },
            Answer::codec_decides},
        Lie{"AnotherCodecsData",
            [](Video_Bitmap_Header& h, std::uint32_t&, std::uint32_t&) { h.compression = mjpg; },
            Answer::refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DecoderLies, IsRefusedInBoundsAndTheNextPictureDecodes) {
    const Lie& lie = GetParam();
    const Compressed& c = *s_video_one;
    ASSERT_EQ(DecCompOpen(&c.header, 0), 0);
    // A copy, because the shared picture must stay true for the last decode of this test and for
    // the other cases.
    Video_Bitmap_Header header = c.header;
    std::uint32_t size = static_cast<std::uint32_t>(c.data.size());
    std::uint32_t capacity = qvga_bytes;
    lie.change(header, size, capacity);
    // The output really has only what fits below the guard page; a capacity
    // claimed above that would be refused before anything is written.
    std::uint32_t real_capacity = capacity > qvga_bytes ? qvga_bytes : capacity;
    // Holds just the `size` bytes that DecComp is told of, so for the cut picture a read past the
    // cut faults.
    GuardedBytes input(c.data.data(), size);
    GuardedBytes output(real_capacity);
    std::memset(output.data(), untouched, real_capacity);
    Video_Bitmap_Header out{};
    // With a size of 0 the guarded area has no usable page and its data() is the guard page
    // itself, so the call gets a pointer to real bytes instead.
    int result =
        DecComp(&header, size ? input.data() : c.data.data(), size, &out, output.data(), capacity);
    // Where the codec decides, both answers pass, but a picture must be whole: the full 230400
    // bytes and a header that says the same. A result of 0 is held to the same terms as any
    // refusal.
    if (lie.answer == Answer::codec_decides && result != 0) {
        EXPECT_EQ(result, static_cast<int>(qvga_bytes));
        EXPECT_EQ(out.size_image, qvga_bytes);
    } else {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(out.size, 0u) << "the header is written only with a picture";
    }
    // A plain `refused` is left out because the codec has run by then and may have written part of
    // the output.
    if (lie.answer == Answer::refused_unwritten) {
        EXPECT_TRUE(all_untouched(output.data(), real_capacity));
    }

    // There is no new open before this decode, so it also shows that the lie left the decoder open
    // and usable.
    Video_Bitmap_Header good{};
    EXPECT_EQ(
        decode(c.header, c.data, static_cast<std::uint32_t>(c.data.size()), qvga_bytes, &good),
        static_cast<int>(qvga_bytes));
    EXPECT_EQ(good.width, 320);
}

// The stream holds 160x120 pixels while the header claims 320x240. The room fits the claim, so the
// refusal has to come from comparing the decoded picture with the header.
TEST_F(DecoderTest, AJpegOfAnotherSizeThanItsHeaderIsRefused) {
    Video_Bitmap_Header header = s_jpeg->header;
    header.width = 320;
    header.height = 240;
    ASSERT_EQ(DecCompOpen(&header, 0), 0);
    EXPECT_EQ(
        decode(header, s_jpeg->data, static_cast<std::uint32_t>(s_jpeg->data.size()), qvga_bytes),
        0);
}

// The decoder is opened once, for Video-1, and then follows the header of each picture: to MJPEG
// at 160x120 and back to Video-1 at 320x240, without a close or an open in between.
TEST_F(DecoderTest, APictureOfAnotherFormatStartsTheDecoderAnew) {
    ASSERT_EQ(DecCompOpen(&s_video_one->header, 0), 0);
    Video_Bitmap_Header out{};
    const Compressed& j = *s_jpeg;
    EXPECT_EQ(
        decode(j.header, j.data, static_cast<std::uint32_t>(j.data.size()), 160 * 120 * 3, &out),
        160 * 120 * 3);
    EXPECT_EQ(out.width, 160);
    EXPECT_EQ(out.height, 120);
    const Compressed& v = *s_video_one;
    EXPECT_EQ(decode(v.header, v.data, static_cast<std::uint32_t>(v.data.size()), qvga_bytes, &out),
              static_cast<int>(qvga_bytes));
    EXPECT_EQ(out.width, 320);
}

// Uncompressed pictures need no codec: padded rows in either order become
// the decoder's unpadded bottom-up rows, byte for byte.
class Uncompressed : public ::testing::TestWithParam<std::tuple<int, int, bool>> {
  protected:
    void TearDown() override { DecCompClose(); }
};

// A row of 37 pixels is 111 bytes, padded to 112, and a row of 1 pixel is 3 bytes, padded to 4. At
// 320 pixels the 960 bytes need no padding, which covers the case where both row lengths agree.
INSTANTIATE_TEST_SUITE_P(Sizes, Uncompressed,
                         ::testing::Values(std::tuple{37, 21, false}, std::tuple{37, 21, true},
                                           std::tuple{320, 240, false}, std::tuple{1, 1, true}));

TEST_P(Uncompressed, IsCopiedIntoBottomUpRows) {
    auto [width, height, top_down] = GetParam();
    RgbPicture picture = paint_scene(width, height, top_down);
    // Mixes the position into each byte, padding included, so that rows shifted by a byte or
    // swapped do not match by chance in flat parts of the scene.
    for (std::size_t i = 0; i < picture.bits.size(); ++i)
        picture.bits[i] = static_cast<std::uint8_t>(picture.bits[i] ^ (i * 7));
    Video_Bitmap_Header header = rgb_header(width, top_down ? -height : height);
    ASSERT_EQ(DecCompOpen(&header, 0), 0);
    std::uint32_t need = static_cast<std::uint32_t>(width * height * 3);
    GuardedBytes input(picture.bits.data(), picture.bits.size());
    GuardedBytes output(need);
    Video_Bitmap_Header out{};
    ASSERT_EQ(DecComp(&header, input.data(), static_cast<std::uint32_t>(input.size()), &out,
                      output.data(), need),
              static_cast<int>(need));
    for (int y = 0; y < height; ++y) {
        // The output is bottom-up, so the top row lies last. At 37x21 row 0 starts at byte 20 *
        // 111 = 2220 and row 20 at byte 0.
        const std::uint8_t* row =
            output.data() + static_cast<std::size_t>(height - 1 - y) * width * 3;
        ASSERT_EQ(std::memcmp(row, picture.pixel(0, y), static_cast<std::size_t>(width) * 3), 0)
            << "row " << y << " from the top";
    }
    // Positive for top-down input too: -21 goes in and 21 comes out, since the rows have been
    // turned over.
    EXPECT_EQ(out.height, height);
    EXPECT_EQ(out.size_image, need);
    EXPECT_EQ(out.compression, 0u);

    // One byte fewer than the padded rows need is too few.
    EXPECT_EQ(DecComp(&header, input.data() + 1, static_cast<std::uint32_t>(input.size() - 1), &out,
                      output.data(), need),
              0);
}

} // namespace
