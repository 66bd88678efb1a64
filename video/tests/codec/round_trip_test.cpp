// Pictures through the encoder and the decoder come back close to
// themselves, for every input layout the encoder takes.
#include "video/dravik.h"
#include "video/tests/codec/guarded_bytes.h"
#include "video/tests/codec/test_pictures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace codec_test;

constexpr std::uint32_t fourcc(const char (&text)[5]) {
    return VIDEO_FOURCC(text[0], text[1], text[2], text[3]);
}

// The least PSNR each codec must reach on the scene, with the value measured
// at 320x240 / 640x480 when the bounds were set:
//  MSVC  Video-1 codes each 4x4 block with 1, 2 or 8 colours of 15 bits:
//        34.7 / 34.8 dB. Bound 31: a codebook or colour-order fault costs
//        far more than the 3.7 dB of margin.
//  FMP4, XVID  MPEG-4 at quantiser 4, chroma halved: 37.1 / 37.3 dB.
//  MJPG  JPEG at quantiser 4 with full chroma: 47.1 / 47.9 dB.
//  FFV1  lossless: the very same pixels (99 stands for "equal").
struct Codec {
    const char* name;
    std::uint32_t fourcc;
    double min_psnr;
    std::uint16_t bit_count;
};

const Codec codecs[] = {
    {"MSVC", fourcc("MSVC"), 31.0, 16}, {"FMP4", fourcc("FMP4"), 34.0, 24},
    {"XVID", fourcc("XVID"), 34.0, 24}, {"MJPG", fourcc("MJPG"), 43.0, 24},
    {"FFV1", fourcc("FFV1"), 99.0, 24},
};

struct Size {
    int width, height;
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<Codec, Size>> {
  protected:
    void TearDown() override {
        EncCompClose();
        DecCompClose();
    }
};

// One picture through a fresh encoder, the input bits ending at a guard page
// so that a conversion reading past the picture faults.
Bytes compress_once(const Video_Bitmap_Header& input, const Bytes& bits, std::uint32_t codec,
                    Video_Bitmap_Header* header) {
    if (EncCompOpen(&input, codec) != 0) return {};
    GuardedBytes guarded(bits.data(), bits.size());
    Bytes out(4 * 1024 * 1024);
    int size =
        EncComp(&input, guarded.data(), header, out.data(), static_cast<std::uint32_t>(out.size()));
    EncCompClose();
    out.resize(size > 1 ? static_cast<std::size_t>(size) : 0);
    return out;
}

// Decodes with a fresh decoder into exactly the room the picture needs,
// which ends at a guard page.
Bytes decompress_once(const Video_Bitmap_Header& header, const Bytes& data,
                      Video_Bitmap_Header* out_header) {
    if (DecCompOpen(&header, 0) != 0) return {};
    std::size_t need = static_cast<std::size_t>(header.width) * std::abs(header.height) * 3;
    GuardedBytes input(data.data(), data.size());
    GuardedBytes output(need);
    int size = DecComp(&header, input.data(), static_cast<std::uint32_t>(data.size()), out_header,
                       output.data(), static_cast<std::uint32_t>(need));
    DecCompClose();
    if (size != static_cast<int>(need)) return {};
    return Bytes(output.data(), output.data() + need);
}

TEST_P(RoundTrip, TheSceneComesBackCloseToItself) {
    auto [codec, size] = GetParam();
    RgbPicture scene = paint_scene(size.width, size.height);
    Video_Bitmap_Header input = rgb_header(size.width, size.height);
    Video_Bitmap_Header header{};
    Bytes compressed = compress_once(input, scene.bits, codec.fourcc, &header);
    ASSERT_FALSE(compressed.empty());
    EXPECT_LT(compressed.size(), scene.bits.size());
    EXPECT_EQ(header.compression, codec.fourcc);
    EXPECT_EQ(header.bit_count, codec.bit_count);
    EXPECT_EQ(header.size_image, compressed.size());

    Video_Bitmap_Header decoded_header{};
    Bytes decoded = decompress_once(header, compressed, &decoded_header);
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(decoded_header.compression, 0u);
    EXPECT_EQ(decoded_header.bit_count, 24);
    EXPECT_EQ(decoded_header.width, size.width);
    EXPECT_EQ(decoded_header.height, size.height);
    EXPECT_EQ(decoded_header.size_image, decoded.size());
    double quality = psnr(scene, decoded);
    RecordProperty("psnr", std::to_string(quality));
    EXPECT_GE(quality, codec.min_psnr);
}

// The phone drops pictures when the line is busy: the second of two
// different pictures must decode without the first.
TEST_P(RoundTrip, EveryPictureDecodesAlone) {
    auto [codec, size] = GetParam();
    Video_Bitmap_Header input = rgb_header(size.width, size.height);
    ASSERT_EQ(EncCompOpen(&input, codec.fourcc), 0);
    Bytes out(4 * 1024 * 1024);
    Video_Bitmap_Header header{};
    RgbPicture first = paint_scene(size.width, size.height, false, 0);
    RgbPicture second = paint_scene(size.width, size.height, false, 5);
    auto capacity = static_cast<std::uint32_t>(out.size());
    ASSERT_GT(EncComp(&input, first.bits.data(), &header, out.data(), capacity), 1);
    int bytes = EncComp(&input, second.bits.data(), &header, out.data(), capacity);
    ASSERT_GT(bytes, 1);
    EncCompClose();
    out.resize(static_cast<std::size_t>(bytes));
    Video_Bitmap_Header decoded_header{};
    Bytes decoded = decompress_once(header, out, &decoded_header);
    ASSERT_FALSE(decoded.empty());
    EXPECT_GE(psnr(second, decoded), codec.min_psnr);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(codecs),
                                            ::testing::Values(Size{320, 240}, Size{640, 480})),
                         [](const auto& info) {
                             const Size& s = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(s.width) + "x" + std::to_string(s.height);
                         });

// Camera layouts: the same scene given top-down, and as I420 / IYUV planes.
struct Layout {
    const char* name;
    std::uint32_t codec;
    int width, height;
    enum { bottom_up, top_down, i420, iyuv } kind;
    double min_psnr;
};

class InputLayout : public ::testing::TestWithParam<Layout> {};

//  I420 against the RGB scene: the test's own conversion halves the chroma
//  and rounds twice, which alone costs the lossless FFV1 the 39.2 dB it
//  measured; Video-1 measured 34.3 dB, MJPEG 39.3 at 640x480 and 29.7 at
//  99x57, where the 2-pixel border is a large part of the picture. Each
//  bound is about 3 dB below.
//  Odd sizes with padded rows: FFV1 is lossless, so any fault in the row
//  padding or order shows as a difference.
INSTANTIATE_TEST_SUITE_P(
    Layouts, InputLayout,
    ::testing::Values(Layout{"VideoOneTopDown", fourcc("MSVC"), 320, 240, Layout::top_down, 31.0},
                      Layout{"VideoOneI420", fourcc("MSVC"), 320, 240, Layout::i420, 31.0},
                      Layout{"MjpegIyuv", fourcc("MJPG"), 640, 480, Layout::iyuv, 36.0},
                      Layout{"LosslessI420", fourcc("FFV1"), 320, 240, Layout::i420, 36.0},
                      Layout{"LosslessOddBottomUp", fourcc("FFV1"), 101, 75, Layout::bottom_up,
                             99.0},
                      Layout{"LosslessOddTopDown", fourcc("FFV1"), 77, 33, Layout::top_down, 99.0},
                      Layout{"MjpegOddI420", fourcc("MJPG"), 99, 57, Layout::i420, 27.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(InputLayout, GivesTheScene) {
    const Layout& l = GetParam();
    RgbPicture scene = paint_scene(l.width, l.height, l.kind == Layout::top_down);
    Video_Bitmap_Header input = rgb_header(l.width, l.height);
    Bytes bits = scene.bits;
    if (l.kind == Layout::top_down) input.height = -l.height;
    if (l.kind == Layout::i420 || l.kind == Layout::iyuv) {
        input = i420_header(l.width, l.height,
                            l.kind == Layout::i420 ? fourcc("I420") : fourcc("IYUV"));
        bits = to_i420(scene).bits;
    }
    Video_Bitmap_Header header{};
    Bytes compressed = compress_once(input, bits, l.codec, &header);
    ASSERT_FALSE(compressed.empty());
    EXPECT_EQ(header.height, l.height);
    Video_Bitmap_Header decoded_header{};
    Bytes decoded = decompress_once(header, compressed, &decoded_header);
    ASSERT_FALSE(decoded.empty());
    double quality = psnr(scene, decoded);
    RecordProperty("psnr", std::to_string(quality));
    EXPECT_GE(quality, l.min_psnr);
}

// Only the 40 bytes of a header are read: one that claims a colour table
// after it, placed right before a guard page, is taken as it is.
TEST(HeaderOnly, AHeaderWithAColourTableIsCutToItsFortyBytes) {
    Video_Bitmap_Header claims_table = rgb_header(320, 240);
    claims_table.size = 40 + 256 * 4;
    claims_table.clr_used = 256;
    GuardedBytes header(&claims_table, sizeof claims_table);
    auto* input = reinterpret_cast<const Video_Bitmap_Header*>(header.data());
    EXPECT_EQ(EncCompCheck(input, fourcc("MSVC")), 0);
    ASSERT_EQ(EncCompOpen(input, fourcc("MSVC")), 0);
    RgbPicture scene = paint_scene(320, 240);
    Bytes out(200000);
    Video_Bitmap_Header compressed_header{};
    int size = EncComp(input, scene.bits.data(), &compressed_header, out.data(),
                       static_cast<std::uint32_t>(out.size()));
    EXPECT_EQ(EncCompClose(), 0);
    ASSERT_GT(size, 1);
    EXPECT_EQ(compressed_header.size, 40u);
    EXPECT_EQ(compressed_header.clr_used, 0u);

    Video_Bitmap_Header with_table = compressed_header;
    with_table.size = 40 + 64;
    GuardedBytes compressed(&with_table, sizeof with_table);
    auto* c = reinterpret_cast<const Video_Bitmap_Header*>(compressed.data());
    ASSERT_EQ(DecCompOpen(c, 0), 0);
    Bytes decoded(320 * 240 * 3);
    Video_Bitmap_Header decoded_header{};
    EXPECT_EQ(DecComp(c, out.data(), static_cast<std::uint32_t>(size), &decoded_header,
                      decoded.data(), static_cast<std::uint32_t>(decoded.size())),
              320 * 240 * 3);
    EXPECT_EQ(DecCompClose(), 0);
    EXPECT_EQ(decoded_header.size, 40u);
    EXPECT_GE(psnr(scene, decoded), 31.0);
}

} // namespace
