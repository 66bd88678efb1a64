// Bmp_Jpg and Jpg_Bmp: round trips, the bitmap files they write, and the
// damaged, lying and oversized inputs they must refuse without reading or
// writing past their buffers (run under AddressSanitizer too).
#include "video/jpeg/jpeg_convert.h"

#include "video/tests/jpeg/pictures.h"

#include <atomic>
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace video_test;
using video::Bmp_Jpg;
using video::Jpg_Bmp;

namespace {

// Converts into a buffer of exactly `capacity` bytes, so that a write past it
// is caught by the sanitizer, and returns the bytes written.
Bytes to_jpeg(const Bytes& bitmap, int setting, std::uint32_t capacity = 200000) {
    auto out = std::make_unique<std::uint8_t[]>(capacity);
    int n = Bmp_Jpg(setting, bitmap.data(), static_cast<std::uint32_t>(bitmap.size()), out.get(),
                    capacity);
    return n > 0 ? Bytes(out.get(), out.get() + n) : Bytes{};
}

struct Decoded {
    int result = 0;
    Bytes file; // headers and pixels, result + 54 bytes
};

Decoded to_bitmap(const Bytes& jpeg, std::uint32_t capacity = 2000000) {
    auto out = std::make_unique<std::uint8_t[]>(capacity);
    Decoded d;
    d.result = Jpg_Bmp(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), out.get(), capacity);
    if (d.result > 0) d.file.assign(out.get(), out.get() + 54 + d.result);
    return d;
}

// Thresholds sit about 1.5 dB under what libjpeg-turbo 2.1 measures for
// the test picture (in brackets). The test picture's hard colour edges cost
// the 4:2:0 chroma most of the loss; a picture upside down, mirrored or with
// red and blue swapped measures 7 to 11 dB, and at quality 90 even a shift
// by one pixel (28 dB at 320 x 240) falls below the threshold.
struct RoundTrip {
    const char* name;
    int width, height, bits;
    bool top_down;
    int setting;
    double min_psnr;
};

const RoundTrip round_trips[] = {
    {"sender_setting_320x240", 320, 240, 24, false, 20, 26.0},        // [27.8]
    {"sender_setting_640x480", 640, 480, 24, false, 20, 27.5},        // [29.1]
    {"quality90_320x240", 320, 240, 24, false, 90, 31.0},             // [32.9]
    {"quality90_top_down", 320, 240, 24, true, 90, 31.0},             // [32.9]
    {"quality90_odd_width_padded_rows", 37, 23, 24, false, 90, 24.0}, // [25.6]
    {"quality90_32_bits", 160, 120, 32, false, 90, 29.5},             // [31.3]
    {"quality90_32_bits_top_down", 160, 120, 32, true, 90, 29.5},     // [31.3]
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
    *os << c.name;
}

class JpegRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(JpegRoundTrip, ComesBackCloseToTheOriginal) {
    const RoundTrip& c = GetParam();
    const Rgb original = test_picture(c.width, c.height);
    Bytes jpeg = to_jpeg(bitmap_file(original, c.bits, c.top_down), c.setting);
    ASSERT_GE(jpeg.size(), 2u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    Decoded d = to_bitmap(jpeg);
    const int stride = static_cast<int>(padded_row(c.width, 24));
    ASSERT_EQ(d.result, stride * c.height);
    const double measured = psnr(original, from_bitmap24(d.file.data(), c.width, c.height));
    EXPECT_GT(measured, c.min_psnr);
    RecordProperty("psnr", std::to_string(measured));
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegRoundTrip, ::testing::ValuesIn(round_trips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpgBmp, WritesAWholeBitmapFile) {
    const int width = 37, height = 23, stride = 112; // 111 bytes of pixels, padded to 112
    Decoded d = to_bitmap(to_jpeg(bitmap_file(test_picture(width, height), 24), 75));
    ASSERT_EQ(d.result, stride * height);
    const std::uint8_t* f = d.file.data();
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(get32(f + 2), 54u + stride * height);
    EXPECT_EQ(get32(f + 10), 54u);
    EXPECT_EQ(get32(f + 14), 40u);
    EXPECT_EQ(static_cast<int>(get32(f + 18)), width);
    EXPECT_EQ(static_cast<int>(get32(f + 22)), height); // positive: bottom-up
    EXPECT_EQ(f[26] | (f[27] << 8), 1);
    EXPECT_EQ(f[28] | (f[29] << 8), 24);
    EXPECT_EQ(get32(f + 30), 0u);
    EXPECT_EQ(get32(f + 34), static_cast<std::uint32_t>(stride * height));
    for (int row = 0; row < height; ++row)
        EXPECT_EQ(f[54 + row * stride + stride - 1], 0) << "padding of row " << row;
}

TEST(BmpJpg, SenderSettingKeepsABusyPictureFarBelowTheMessageLimit) {
    // Texture and noise in every pixel: the largest image a camera is likely
    // to give; 18 kB with libjpeg-turbo 2.1.
    Bytes jpeg = to_jpeg(bitmap_file(busy_picture(320, 240), 24), 20);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_LT(jpeg.size(), 25000u);
    // The setting is the quality: a higher one must cost bytes.
    EXPECT_GT(to_jpeg(bitmap_file(busy_picture(320, 240), 24), 60).size(), jpeg.size());
}

TEST(BmpJpg, SettingsOutsideTheScaleAreClamped) {
    const Bytes bitmap = bitmap_file(test_picture(64, 48), 24);
    EXPECT_EQ(to_jpeg(bitmap, 0), to_jpeg(bitmap, 1));
    EXPECT_EQ(to_jpeg(bitmap, -7), to_jpeg(bitmap, 1));
    EXPECT_EQ(to_jpeg(bitmap, 250), to_jpeg(bitmap, 100));
    EXPECT_NE(to_jpeg(bitmap, 1), to_jpeg(bitmap, 100));
}

// 8 bits with a colour table of grey levels; indexes past the table are black.
TEST(BmpJpg, PaletteTakesTheColourOfEachIndex) {
    const int width = 64, height = 48;
    std::vector<std::uint8_t> indexes(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            indexes[y * width + x] = static_cast<std::uint8_t>(x < 16 ? 200 : (x / 16) * 5);
    for (bool true_offset : {false, true}) {
        SCOPED_TRACE(true_offset ? "data offset after the table" : "data offset 54");
        // 16 entries, levels 0, 17, 34...: index 5 is 85, 10 is 170, 15 is
        // 255; index 200 has no entry.
        Decoded d = to_bitmap(to_jpeg(palette_file(width, height, indexes, 16, true_offset), 95));
        ASSERT_GT(d.result, 0);
        Rgb back = from_bitmap24(d.file.data(), width, height);
        Rgb expected{width, height, Bytes(width * height * 3)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int level = x < 16 ? 0 : 17 * ((x / 16) * 5);
                std::uint8_t* px = expected.at(x, y);
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(level);
            }
        // Flat grey columns 16 pixels wide come back exactly at quality 95
        // (libjpeg-turbo 2.1); a wrong entry or index would cost far more.
        EXPECT_GT(psnr(expected, back), 45.0);
    }
}

TEST(BmpJpg, CapacityTooSmallGivesNothing) {
    const Bytes bitmap = bitmap_file(test_picture(320, 240), 24);
    const Bytes jpeg = to_jpeg(bitmap, 20);
    ASSERT_FALSE(jpeg.empty());
    const auto exact = static_cast<std::uint32_t>(jpeg.size());
    EXPECT_EQ(to_jpeg(bitmap, 20, exact), jpeg);
    EXPECT_TRUE(to_jpeg(bitmap, 20, exact - 1).empty());
    EXPECT_TRUE(to_jpeg(bitmap, 20, 2).empty());
}

TEST(JpgBmp, CapacityTooSmallGivesNothing) {
    const Bytes jpeg = to_jpeg(bitmap_file(test_picture(320, 240), 24), 20);
    const std::uint32_t exact = 54 + 320 * 3 * 240;
    EXPECT_EQ(to_bitmap(jpeg, exact).result, 320 * 3 * 240);
    EXPECT_EQ(to_bitmap(jpeg, exact - 1).result, 0);
    EXPECT_EQ(to_bitmap(jpeg, 54).result, 0);
    EXPECT_EQ(to_bitmap(jpeg, 10).result, 0);
}

// Headers that lie about the picture, each one change to a good 24-bit file
// of 10 x 4 pixels (rows of 32 bytes, 128 bytes of pixels, 182 in all).
struct Lie {
    const char* name;
    void (*change)(Bytes&);
};

const Lie lies[] = {
    {"not_bm", [](Bytes& b) { b[1] = 'X'; }},
    {"cut_inside_the_headers", [](Bytes& b) { b.resize(53); }},
    {"cut_inside_the_pixels",
     [](Bytes& b) {
         b.resize(b.size() - 1);
         put32(b, 2, 181);
     }},
    {"file_size_past_the_buffer", [](Bytes& b) { put32(b, 2, 183); }},
    {"file_size_short_of_the_pixels", [](Bytes& b) { put32(b, 2, 100); }},
    {"data_offset_inside_the_headers", [](Bytes& b) { put32(b, 10, 20); }},
    {"data_offset_past_the_pixels", [](Bytes& b) { put32(b, 10, 60); }},
    {"data_offset_huge", [](Bytes& b) { put32(b, 10, 0xFFFFFFF0u); }},
    {"header_size_12", [](Bytes& b) { put32(b, 14, 12); }},
    {"header_size_124", [](Bytes& b) { put32(b, 14, 124); }},
    {"width_0", [](Bytes& b) { put32(b, 18, 0); }},
    {"width_negative", [](Bytes& b) { put32(b, 18, 0xFFFFFFF6u); }},
    {"width_4097", [](Bytes& b) { put32(b, 18, 4097); }},
    {"width_wider_than_the_rows", [](Bytes& b) { put32(b, 18, 11); }},
    {"height_0", [](Bytes& b) { put32(b, 22, 0); }},
    {"height_5", [](Bytes& b) { put32(b, 22, 5); }},
    {"height_int_min", [](Bytes& b) { put32(b, 22, 0x80000000u); }},
    {"planes_2", [](Bytes& b) { put16(b, 26, 2); }},
    {"bits_16", [](Bytes& b) { put16(b, 28, 16); }},
    {"bits_4", [](Bytes& b) { put16(b, 28, 4); }},
    {"bits_32_on_24_bit_rows", [](Bytes& b) { put16(b, 28, 32); }},
    {"compressed_rle8", [](Bytes& b) { put32(b, 30, 1); }},
    {"bitfields", [](Bytes& b) { put32(b, 30, 3); }},
    {"image_size_short_of_the_pixels", [](Bytes& b) { put32(b, 34, 127); }},
    {"image_size_past_the_buffer", [](Bytes& b) { put32(b, 34, 129); }},
    {"bits_8_without_room_for_the_table", [](Bytes& b) { put16(b, 28, 8); }},
    {"bits_8_table_of_257",
     [](Bytes& b) {
         Bytes larger(54 + 257 * 4 + 128, 0);
         std::copy(b.begin(), b.begin() + 54, larger.begin());
         put16(larger, 28, 8);
         put32(larger, 46, 257);
         put32(larger, 2, static_cast<std::uint32_t>(larger.size()));
         b = larger;
     }},
};

void PrintTo(const Lie& c, std::ostream* os) {
    *os << c.name;
}

class BmpJpgRefuses : public ::testing::TestWithParam<Lie> {};

TEST_P(BmpJpgRefuses, LyingHeader) {
    Bytes good = bitmap_file(test_picture(10, 4), 24);
    ASSERT_EQ(good.size(), 182u);
    ASSERT_FALSE(to_jpeg(good, 50).empty());
    Bytes bad = good;
    GetParam().change(bad);
    // Exactly as long as it says, so that a read past it is caught.
    auto exact = std::make_unique<std::uint8_t[]>(bad.size());
    std::memcpy(exact.get(), bad.data(), bad.size());
    std::uint8_t out[4096];
    EXPECT_EQ(Bmp_Jpg(50, exact.get(), static_cast<std::uint32_t>(bad.size()), out, sizeof out), 0);
}

INSTANTIATE_TEST_SUITE_P(Headers, BmpJpgRefuses, ::testing::ValuesIn(lies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BmpJpg, NullBuffersAreRefused) {
    Bytes good = bitmap_file(test_picture(10, 4), 24);
    std::uint8_t out[4096];
    EXPECT_EQ(Bmp_Jpg(50, nullptr, 182, out, sizeof out), 0);
    EXPECT_EQ(Bmp_Jpg(50, good.data(), 182, nullptr, sizeof out), 0);
    EXPECT_EQ(Jpg_Bmp(nullptr, 100, out, sizeof out), 0);
}

TEST(BmpJpg, ImageSizeZeroIsComputedFromTheShape) {
    Bytes b = bitmap_file(test_picture(10, 4), 24);
    put32(b, 34, 0);
    EXPECT_FALSE(to_jpeg(b, 50).empty());
}

// A good image of 64 x 48 pixels cut at every length; after each refusal
// the whole image still converts (a converter that failed midway must not
// stay broken).
TEST(JpgBmp, CutImagesAreRefused) {
    const Bytes jpeg = to_jpeg(bitmap_file(test_picture(64, 48), 24), 75);
    ASSERT_GT(jpeg.size(), 100u);
    for (std::size_t keep = 0; keep < jpeg.size(); ++keep) {
        Bytes cut(jpeg.begin(), jpeg.begin() + keep);
        EXPECT_EQ(to_bitmap(cut, 64 * 48 * 3 + 54 + 64).result, 0) << "cut to " << keep;
        EXPECT_EQ(to_bitmap(jpeg).result, 64 * 48 * 3) << "after the cut to " << keep;
    }
}

TEST(JpgBmp, HostileImagesAreRefusedOrComeOutWhole) {
    const Bytes jpeg = to_jpeg(bitmap_file(test_picture(64, 48), 24), 75);
    struct Case {
        const char* name;
        Bytes image;
        bool refused;
    };
    // The frame header (SOF0, FF C0) holds the height and width after its
    // length and precision.
    auto sof = [&] {
        for (std::size_t i = 2; i + 8 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i;
        return std::size_t{0};
    }();
    ASSERT_NE(sof, 0u);
    auto with_size = [&](std::uint16_t width, std::uint16_t height) {
        Bytes b = jpeg;
        b[sof + 5] = static_cast<std::uint8_t>(height >> 8);
        b[sof + 6] = static_cast<std::uint8_t>(height);
        b[sof + 7] = static_cast<std::uint8_t>(width >> 8);
        b[sof + 8] = static_cast<std::uint8_t>(width);
        return b;
    };
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 31 + 7);
    Bytes start_then_garbage = garbage;
    start_then_garbage[0] = 0xFF;
    start_then_garbage[1] = 0xD8;
    std::vector<Case> cases = {
        {"empty", {}, true},
        {"start_marker_only", {0xFF, 0xD8}, true},
        {"start_and_end_only", {0xFF, 0xD8, 0xFF, 0xD9}, true},
        {"garbage", garbage, true},
        {"start_marker_then_garbage", start_then_garbage, true},
        {"says_65535_x_65535", with_size(65535, 65535), true},
        {"says_width_0", with_size(0, 48), true},
        {"says_height_0", with_size(64, 0), true},
        {"says_larger_than_its_data", with_size(640, 480), true},
        {"a_bitmap_file", bitmap_file(test_picture(8, 8), 24), true},
    };
    // Damaged entropy data: libjpeg may read it as some other picture; then
    // that picture must be a whole, consistent bitmap file.
    for (std::size_t at = sof + 200; at < jpeg.size() - 2; at += 97) {
        Bytes b = jpeg;
        b[at] ^= 0x5A;
        cases.push_back({"flipped_scan_byte", b, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for 640 x 480: a size that does not match the data must fail
        // on the data, not on the room.
        const std::uint32_t capacity = 54 + 640 * 3 * 480;
        auto exact = std::make_unique<std::uint8_t[]>(c.image.size() + 1);
        if (!c.image.empty()) std::memcpy(exact.get(), c.image.data(), c.image.size());
        auto out = std::make_unique<std::uint8_t[]>(capacity);
        int n =
            Jpg_Bmp(exact.get(), static_cast<std::uint32_t>(c.image.size()), out.get(), capacity);
        if (c.refused) {
            EXPECT_EQ(n, 0);
        } else if (n > 0) {
            EXPECT_EQ(n, 64 * 3 * 48);
            EXPECT_EQ(get32(out.get() + 2), 54u + n);
            EXPECT_EQ(get32(out.get() + 18), 64u);
            EXPECT_EQ(get32(out.get() + 22), 48u);
        }
    }
}

// Each thread has its own TurboJPEG handles: conversions at once on two
// threads give the same bytes as on one.
TEST(JpegThreads, TwoThreadsConvertAtOnce) {
    const Bytes bitmap = bitmap_file(test_picture(160, 120), 24);
    const Bytes expected_jpeg = to_jpeg(bitmap, 40);
    const Decoded expected_back = to_bitmap(expected_jpeg);
    ASSERT_GT(expected_back.result, 0);
    std::atomic<int> mismatches{0};
    auto convert = [&] {
        for (int i = 0; i < 20; ++i) {
            Bytes jpeg = to_jpeg(bitmap, 40);
            if (jpeg != expected_jpeg || to_bitmap(jpeg).file != expected_back.file)
                mismatches.fetch_add(1);
        }
    };
    std::thread a(convert), b(convert);
    a.join();
    b.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
