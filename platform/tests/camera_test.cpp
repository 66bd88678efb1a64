// The camera layer without streaming: picture sizes, the setting, the
// synthetic camera's formats, the frame counter reader, and the errors of
// paths that are no camera.
#include "platform/camera.h"
#include "platform/camera_backends.h"
#include "platform/camera_synthetic.h"
#include "platform/tests/camera_test_pictures.h"
#include "tests/support/loopback.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace platform;
using namespace camera_test;

namespace {

// The rate matters only to the tests that set it, and 15 lies inside the range of 1 to 60 that the
// synthetic camera accepts.
CameraFormat make_format(int width, int height, PixelFormat pixel, int rate = 15) {
    return {width, height, pixel, rate};
}

std::string describe_size(const CameraFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) +
           (f.pixel == PixelFormat::rgb24 ? " RGB24" : " I420");
}

TEST(PictureBytes, OfEachFormat) {
    struct Case {
        CameraFormat format;
        std::size_t bytes;
    };
    // The byte counts are worked out by hand. For 16x16 I420 that is 256 luma bytes plus two
    // chroma planes of 64, 384 in all. A 1x1 I420 picture still needs one sample in each plane,
    // hence 3. A zero or negative side gives 0 bytes, not a huge unsigned number.
    const Case cases[] = {
        {make_format(320, 240, PixelFormat::rgb24), 320 * 240 * 3},
        {make_format(320, 240, PixelFormat::i420), 320 * 240 * 3 / 2},
        {make_format(1920, 1080, PixelFormat::rgb24), 6'220'800},
        {make_format(16, 16, PixelFormat::i420), 384},
        // Chroma rounds up: 17x9 has 9x5 chroma samples in each of U and V.
        {make_format(17, 9, PixelFormat::i420), 17 * 9 + 2 * 9 * 5},
        {make_format(1, 1, PixelFormat::i420), 3},
        {make_format(1, 1, PixelFormat::rgb24), 3},
        {make_format(0, 240, PixelFormat::rgb24), 0},
        {make_format(320, 0, PixelFormat::i420), 0},
        {make_format(-2, 4, PixelFormat::i420), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture_bytes(c.format), c.bytes)
            << c.format.width << "x" << c.format.height << " "
            << (c.format.pixel == PixelFormat::rgb24 ? "RGB24" : "I420");
}

TEST(CameraSetting, SyntheticSettingsOpenAtTheirFormat) {
    struct Case {
        const char* setting;
        int width, height, rate;
    };
    // 16x16@1 and 1920x1080@60 are the smallest and largest accepted values on every axis; the
    // refusal test below steps just past them. Leading zeros are read as decimal, so 0640x0480@025
    // means 640x480 at 25. An unplug suffix leaves the format as it is.
    const Case cases[] = {
        {"synthetic:320x240@15", 320, 240, 15},
        {"synthetic:16x16@1", 16, 16, 1},
        {"synthetic:1920x1080@60", 1920, 1080, 60},
        {"synthetic:176x144@30", 176, 144, 30},
        {"synthetic:0640x0480@025", 640, 480, 25},
        {"synthetic:160x120@15,unplug=1", 160, 120, 15},
        {"synthetic:160x120@15,unplug=40", 160, 120, 15},
    };
    for (const Case& c : cases) {
        // The marker text shows that a successful open leaves the caller's error string alone.
        std::string error = "untouched";
        const std::unique_ptr<Camera> camera = open_camera(c.setting, &error);
        ASSERT_TRUE(camera) << c.setting << ": " << error;
        const CameraFormat f = camera->format();
        EXPECT_EQ(f.width, c.width) << c.setting;
        EXPECT_EQ(f.height, c.height) << c.setting;
        EXPECT_EQ(f.frames_per_second, c.rate) << c.setting;
        EXPECT_EQ(f.pixel, PixelFormat::rgb24) << c.setting;
        EXPECT_EQ(error, "untouched") << c.setting;
    }
}

TEST(CameraSetting, MalformedSettingsAreRefusedByName) {
    // Most entries break a single rule. Parts are missing or in the wrong order, the rate is
    // outside 1..60, a side is odd or outside 16..1920 by 16..1080, or a sign, blank, capital
    // letter or trailing character slips in. 99999999999 does not fit a 32-bit int and must be
    // refused, not wrapped. An unplug value must be at least 1, and a v4l2 path must start with a
    // slash.
    const char* const cases[] = {
        "synthetic",
        "synthetic:",
        "synthetic:320x240",
        "synthetic:320x240@",
        "synthetic:x240@15",
        "synthetic:320x@15",
        "synthetic:320x240@0",
        "synthetic:320x240@61",
        "synthetic:321x240@15",
        "synthetic:320x241@15",
        "synthetic:14x240@15",
        "synthetic:1922x240@15",
        "synthetic:320x1082@15",
        "synthetic:320x14@15",
        "synthetic:+320x240@15",
        "synthetic:-320x240@15",
        "synthetic: 320x240@15",
        "synthetic:320X240@15",
        "synthetic:320x240@15x",
        "synthetic:320x240@15 ",
        "synthetic:320x240x2@15",
        "synthetic:99999999999x240@15",
        "synthetic:320@15x240",
        "synthetic:320x240@15,",
        "synthetic:320x240@15,unplug=",
        "synthetic:320x240@15,unplug=0",
        "synthetic:320x240@15,unplug=-3",
        "synthetic:320x240@15,unplug=3x",
        "synthetic:320x240@15,unplugged=3",
        "synthetic:320x240,unplug=3@15",
        "Synthetic:320x240@15",
        "v4l2",
        "v4l2:",
        "v4l2:video0",
        "v4l2:dev/video0",
        "webcam:/dev/video0",
        "webcam",
        ":",
    };
    for (const char* setting : cases) {
        std::string error;
        EXPECT_FALSE(open_camera(setting, &error)) << setting;
        EXPECT_EQ(error, std::string("カメラの設定が正しくありません: ") + setting);
    }
    // A zero byte inside the path would open another file than the one named.
    const std::string with_zero("v4l2:/dev/video0\0x", 18);
    // The length of 18 given above counts the 16 visible characters of v4l2:/dev/video0, the zero
    // byte and the x. Without it the string would end at the zero and name a valid path. The
    // expected message is built from the whole std::string, so it must carry the zero byte as
    // well.
    std::string error;
    EXPECT_FALSE(open_camera(with_zero, &error));
    EXPECT_EQ(error, "カメラの設定が正しくありません: " + with_zero);
    // No error text wanted: still refused, and no crash.
    EXPECT_FALSE(open_camera("synthetic:1x1@1", nullptr));
}

TEST(CameraSetting, EmptySettingTakesTheFirstV4l2Camera) {
    std::string error;
    const std::unique_ptr<Camera> camera = open_camera("", &error);
    // What is right depends on the machine running the test. Without any V4L2 device the open must
    // fail with the text for no camera found; with devices, a camera that opens passes without
    // further checks.
    if (v4l2_devices().empty()) {
        EXPECT_FALSE(camera);
        EXPECT_EQ(error, "カメラが見つかりません");
    } else if (!camera) {
        // A camera in use by another program may not open; then the error names it.
        EXPECT_NE(error.find(v4l2_devices().front()), std::string::npos) << error;
    }
}

// Paths that are no camera: the error names the device, and nothing stays open.
TEST(V4l2Camera, PathsThatAreNoCameraGiveTheirError) {
    // This has to be a writable array, because mkstemp replaces the six X characters in place with
    // the name it chose.
    char file[] = "/tmp/zelko_camera_XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string missing = "/dev/zelko-no-such-video";
    struct Case {
        std::string path, error;
    };
    // /dev/null and the temporary file can be opened but are no cameras, so they get the "not a
    // camera" text. The missing path and the directory already fail at open, and their message
    // ends in the system's reason. That reason comes from strerror here too, so the comparison
    // does not depend on its exact wording.
    const Case cases[] = {
        {"/dev/null", "カメラではありません: /dev/null"},
        {file, std::string("カメラではありません: ") + file},
        {missing, "カメラを開けません: " + missing + " (" + std::strerror(ENOENT) + ")"},
        {"/tmp", std::string("カメラを開けません: /tmp (") + std::strerror(EISDIR) + ")"},
    };
    // The count is taken after the temporary file's descriptor was closed and before the first
    // attempt. A descriptor leaked by any of the failed opens therefore makes the count after the
    // loop higher.
    const int descriptors = test_support::open_descriptor_count();
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(open_camera("v4l2:" + c.path, &error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
    ::unlink(file);
}

TEST(V4l2Camera, ListedDevicesAreVideoNodesInOrder) {
    const std::vector<std::string> devices = v4l2_devices();
    // Starting below zero lets /dev/video0 pass the strict comparison.
    int previous = -1;
    for (const std::string& path : devices) {
        ASSERT_TRUE(path.starts_with("/dev/video")) << path;
        // The prefix /dev/video is 10 characters long, so the rest is the device number; the
        // assertion above makes sure the prefix is there. Comparing numbers puts video10 after
        // video9, which text order would not, and the strict comparison also rules out duplicates.
        const int n = std::stoi(path.substr(10));
        EXPECT_GT(n, previous) << path;
        previous = n;
    }
}

// ---- the V4L2 backend's layout and size rules -----------------------------

// A picture whose every byte tells where it sits: plane, row and column.
Bytes laid_out_picture(const CameraFormat& f, std::size_t line) {
    // A line is the number of bytes from one row to the next in the first plane, and may be longer
    // than the row itself.
    Bytes bytes(laid_out_bytes(f, {line}), 0xEE); // padding stays 0xEE
    const std::size_t h = static_cast<std::size_t>(f.height);
    const std::size_t row = packed_line(f);
    // Only the first `row` bytes of each line are written. Neighbouring rows start 7 apart in
    // value, so a row taken from the wrong place does not match.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < row; ++x)
            bytes[y * line + x] = static_cast<std::uint8_t>(y * 7 + x);
    if (f.pixel == PixelFormat::rgb24) return bytes;
    // Chroma lines are half as long as luma lines, and the second plane follows the first
    // directly. For 6x4 with a line of 8, the planes start at 32 and 32 + 4 * 2 = 40, and the
    // picture ends at 48. Their values start at 100 and 150, so swapped planes show. The halves
    // round down, so I420 sizes passed here must be even.
    for (std::size_t plane = 0; plane < 2; ++plane)
        for (std::size_t y = 0; y < h / 2; ++y)
            for (std::size_t x = 0; x < row / 2; ++x)
                bytes[line * h + plane * (line / 2) * (h / 2) + y * (line / 2) + x] =
                    static_cast<std::uint8_t>(100 + plane * 50 + y * 3 + x);
    return bytes;
}

// The same picture packed, built from the same rule.
Bytes packed_picture(const CameraFormat& f) {
    // With the line equal to the packed row there is no padding left, so no 0xEE filler remains in
    // the result.
    return laid_out_picture(f, packed_line(f));
}

TEST(V4l2Layout, PaddedRowsArePackedAndPackedOnesStayTheSame) {
    struct Case {
        CameraFormat format;
        std::size_t line;
        std::size_t device_bytes;
    };
    // Each device size is the lines times their length, padding included. 4x3 RGB24 has rows of 12
    // bytes; a line of 16 adds 4 bytes to each, giving 48 instead of 36. The first case of each
    // pixel format has no padding and must come through unchanged.
    const Case cases[] = {
        {make_format(4, 3, PixelFormat::rgb24), 12, 36},
        {make_format(4, 3, PixelFormat::rgb24), 16, 48},
        {make_format(6, 4, PixelFormat::i420), 6, 36},
        {make_format(6, 4, PixelFormat::i420), 8, 32 + 2 * 4 * 2},
        {make_format(10, 2, PixelFormat::i420), 32, 64 + 2 * 16 * 1},
    };
    for (const Case& c : cases) {
        const std::string what = describe_size(c.format) + " line " + std::to_string(c.line);
        EXPECT_EQ(laid_out_bytes(c.format, {c.line}), c.device_bytes) << what;
        const Bytes device = laid_out_picture(c.format, c.line);
        const Bytes expected = packed_picture(c.format);
        // The expected picture comes from the layout helpers, so its size is first checked against
        // picture_bytes, which also sizes the output buffer.
        ASSERT_EQ(expected.size(), picture_bytes(c.format)) << what;
        // One byte more than the picture: a write past its end shows.
        Bytes packed(picture_bytes(c.format) + 1, 0x55);
        pack_picture(device.data(), c.format, {c.line}, packed.data());
        EXPECT_EQ(packed.back(), 0x55) << what;
        // The guard byte has done its work and has to go, or the two vectors would differ in
        // length.
        packed.pop_back();
        EXPECT_EQ(packed, expected) << what;
    }
}

TEST(V4l2Layout, RangesOfferTheCommonSizesThatFitTheirSteps) {
    using Sizes = std::vector<std::array<std::uint32_t, 2>>;
    struct Case {
        SizeRange range;
        Sizes sizes;
    };
    // A range holds the smallest value, the largest value and the step, first for widths and then
    // for heights. Both ends are included, and steps count from the smallest value: with widths
    // 176..352 in steps of 176, 320 is inside but 144 above the start, so it is left out. A step
    // of 0 goes with a range of one value and must not cause a division by zero. A range below all
    // common sizes yields an empty list.
    const Case cases[] = {
        {{160, 640, 1, 120, 480, 1}, {{160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}}},
        // Heights of 120, 600 and 1080 are off a grid of 16 from 16.
        {{16, 1920, 16, 16, 1080, 16},
         {{176, 144}, {320, 240}, {352, 288}, {640, 480}, {1280, 720}}},
        {{16, 1920, 8, 16, 1080, 8},
         {{160, 120},
          {176, 144},
          {320, 240},
          {352, 288},
          {640, 480},
          {800, 600},
          {1280, 720},
          {1920, 1080}}},
        {{320, 320, 0, 240, 240, 0}, {{320, 240}}},
        {{1, 100, 1, 1, 100, 1}, {}},
        {{176, 352, 176, 144, 288, 144}, {{176, 144}, {352, 288}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sizes_within(c.range), c.sizes);

    // Sorting also removes repeats, so six entries become four. 480x640 and 640x480 have the same
    // area, and the narrower one comes first.
    Sizes listed = {{640, 480}, {160, 120}, {480, 640}, {640, 480}, {320, 240}, {160, 120}};
    sort_sizes(listed);
    EXPECT_EQ(listed, (Sizes{{160, 120}, {320, 240}, {480, 640}, {640, 480}}));
}

TEST(V4l2Layout, TheOfferedRateIsTheFastestUpToThirty) {
    struct Case {
        std::vector<int> rates;
        int offered;
    };
    // When every rate is above 30 the slowest one is offered, so 60 and 50 give 50. As soon as one
    // usable rate is at most 30 it wins, so 60, 15 and 120 give 15. Zero and negative rates are
    // ignored, and 0 is the answer when nothing usable remains.
    const Case cases[] = {
        {{30, 25, 20, 15, 10, 5}, 30},
        {{5, 10, 15}, 15},
        {{60, 50}, 50},
        {{60, 15, 120}, 15},
        {{0, -1}, 0},
        {{}, 0},
        {{0, 24}, 24},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rate_to_offer(c.rates), c.offered);
}

TEST(SyntheticCamera, OffersItsSizeAndThreeOthersInBothPixelFormats) {
    struct Case {
        const char* setting;
        std::vector<std::array<int, 2>> sizes;
    };
    // The camera's own size comes first, followed by 160x120, 320x240 and 640x480 without
    // repeating it. 176x144 therefore leads to four sizes and eight formats, while 320x240 leads
    // to three sizes and six formats.
    const Case cases[] = {
        {"synthetic:176x144@10", {{176, 144}, {160, 120}, {320, 240}, {640, 480}}},
        {"synthetic:320x240@15", {{320, 240}, {160, 120}, {640, 480}}},
        {"synthetic:640x480@30", {{640, 480}, {160, 120}, {320, 240}}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Camera> camera = open_camera(c.setting, nullptr);
        ASSERT_TRUE(camera) << c.setting;
        std::vector<CameraFormat> expected;
        // The order is part of the check: RGB24 comes before I420 for each size, and every format
        // carries the rate the camera was opened with.
        for (const auto& [w, h] : c.sizes)
            for (PixelFormat pixel : {PixelFormat::rgb24, PixelFormat::i420})
                expected.push_back(make_format(w, h, pixel, camera->format().frames_per_second));
        const std::vector<CameraFormat> offered = camera->formats();
        // This must stop the test on a mismatch, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(offered.size(), expected.size()) << c.setting;
        for (std::size_t i = 0; i < offered.size(); ++i) {
            EXPECT_EQ(offered[i].width, expected[i].width) << c.setting << " #" << i;
            EXPECT_EQ(offered[i].height, expected[i].height) << c.setting << " #" << i;
            EXPECT_EQ(offered[i].pixel, expected[i].pixel) << c.setting << " #" << i;
            EXPECT_EQ(offered[i].frames_per_second, expected[i].frames_per_second);
        }
        // Whatever the camera offers, it must also accept.
        for (const CameraFormat& f : offered)
            EXPECT_TRUE(camera->set_format(f)) << c.setting;
    }
}

TEST(SyntheticCamera, SetFormatTakesAllowedFormatsAndKeepsTheOldOneOtherwise) {
    const std::unique_ptr<Camera> camera = open_camera("synthetic:320x240@15", nullptr);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->name(), "ZELKO synthetic");
    EXPECT_TRUE(camera->controls().empty());
    // With no controls listed, setting any control has to fail and leave an error text behind.
    EXPECT_FALSE(camera->set_control(0x00980900, 1));
    EXPECT_FALSE(camera->error().empty());

    // Size, pixel format and rate all differ from the opening format, so a refusal that fell back
    // to the opening format would be noticed below.
    const CameraFormat qcif = make_format(176, 144, PixelFormat::i420, 25);
    ASSERT_TRUE(camera->set_format(qcif));
    // Each entry breaks one rule: an odd width, an odd height, a zero width, a width over 1920,
    // and rates just below and above 1..60.
    const CameraFormat refused[] = {
        make_format(175, 144, PixelFormat::i420),     make_format(176, 145, PixelFormat::i420),
        make_format(0, 144, PixelFormat::rgb24),      make_format(1922, 144, PixelFormat::rgb24),
        make_format(176, 144, PixelFormat::rgb24, 0), make_format(176, 144, PixelFormat::rgb24, 61),
    };
    for (const CameraFormat& f : refused) {
        EXPECT_FALSE(camera->set_format(f))
            << f.width << "x" << f.height << "@" << f.frames_per_second;
        // The format is read back after every refusal, so a camera that stored some fields before
        // refusing would be caught.
        const CameraFormat now = camera->format();
        EXPECT_EQ(now.width, 176);
        EXPECT_EQ(now.height, 144);
        EXPECT_EQ(now.pixel, PixelFormat::i420);
        EXPECT_EQ(now.frames_per_second, 25);
    }
}

// ---- the frame counter ----------------------------------------------------

const CameraFormat counter_formats[] = {
    make_format(320, 240, PixelFormat::rgb24),  make_format(320, 240, PixelFormat::i420),
    make_format(176, 144, PixelFormat::i420),   make_format(100, 50, PixelFormat::rgb24),
    make_format(16, 16, PixelFormat::rgb24),    make_format(16, 16, PixelFormat::i420),
    make_format(1920, 1080, PixelFormat::i420),
};
// 0 and 0xFFFF make all squares alike, 0x8000 and 1 set only the leftmost and only the rightmost
// square, and the others mix both colours.
const int counter_numbers[] = {0, 1, 2, 0x8000, 0xFFFF, 0x5A5A, 0x0F0F, 12345};

std::string describe(const CameraFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) +
           (f.pixel == PixelFormat::rgb24 ? " RGB24" : " I420");
}

// The sizes include awkward ones. At 100 columns the squares are 6 or 7 pixels wide, and at 16x16
// each square is one column by two rows.
TEST(FrameCounter, ReadsTheNumberOfEveryFormat) {
    for (const CameraFormat& f : counter_formats)
        for (int number : counter_numbers)
            EXPECT_EQ(synthetic_frame_number(counter_picture(f, number).data(), f), number)
                << describe(f);
}

TEST(FrameCounter, SurvivesNoiseAndBlockAveraging) {
    for (const CameraFormat& f : counter_formats) {
        if (f.width < 100) continue; // squares of a pixel or two do not survive blurring
        for (int number : counter_numbers) {
            Bytes picture = counter_picture(f, number);
            const Bytes clean = picture;
            // Noise goes in both before and after the averaging. The seeds come from the number,
            // so a failure can be repeated, and the second differs from the first so the same
            // noise is not added twice. At 176 columns a square is 11 wide, so blocks of two
            // straddle every other edge and mix neighbouring squares.
            add_noise(picture, 40, static_cast<unsigned>(number));
            average_blocks(picture, f, 2);
            add_noise(picture, 40, static_cast<unsigned>(number) + 1);
            // Makes sure the picture was really damaged; otherwise the read below would prove
            // nothing.
            ASSERT_NE(picture, clean);
            EXPECT_EQ(synthetic_frame_number(picture.data(), f), number) << describe(f);
        }
    }
}

TEST(FrameCounter, SurvivesScalingToOtherSizes) {
    const CameraFormat from = make_format(320, 240, PixelFormat::i420);
    // The list shrinks and enlarges the picture. 96x96 also changes its shape, leaving squares of
    // 6 columns in a band of 12 rows.
    const std::array<int, 2> sizes[] = {{160, 120}, {176, 144}, {352, 288}, {640, 480}, {96, 96}};
    for (PixelFormat pixel : {PixelFormat::rgb24, PixelFormat::i420}) {
        CameraFormat source = from;
        source.pixel = pixel;
        for (const auto& [w, h] : sizes) {
            // Source and target keep the same pixel format, because scale works plane by plane and
            // does not convert.
            const CameraFormat to = make_format(w, h, pixel);
            for (int number : counter_numbers) {
                Bytes picture = scale(counter_picture(source, number), source, to);
                add_noise(picture, 30, static_cast<unsigned>(w + number));
                EXPECT_EQ(synthetic_frame_number(picture.data(), to), number)
                    << describe(source) << " to " << describe(to);
            }
        }
    }
}

TEST(FrameCounter, EachSquareIsOneBitMostSignificantFirst) {
    const CameraFormat f = make_format(320, 240, PixelFormat::rgb24);
    // Number 0 paints all sixteen squares black, so the one whitened below is the only set bit.
    const Bytes picture = counter_picture(f, 0);
    for (int k = 0; k < 16; ++k) {
        // A fresh copy for each square keeps the bits of earlier rounds out. Square 0 must read as
        // 32768 and square 15 as 1.
        Bytes flipped = picture;
        // Square k only, by the documented columns and band.
        for (int y = 240 - 240 / 8; y < 240; ++y)
            for (int x = k * 320 / 16; x < (k + 1) * 320 / 16; ++x)
                std::fill_n(flipped.begin() + (y * 320 + x) * 3, 3, 255);
        EXPECT_EQ(synthetic_frame_number(flipped.data(), f), 1 << (15 - k)) << "square " << k;
    }
}

TEST(FrameCounter, UnreadablePicturesGiveMinusOne) {
    const CameraFormat f = make_format(320, 240, PixelFormat::rgb24);
    EXPECT_EQ(synthetic_frame_number(nullptr, f), -1);
    // A plain grey picture has no band.
    const Bytes grey(picture_bytes(f), 128);
    EXPECT_EQ(synthetic_frame_number(grey.data(), f), -1);
    const CameraFormat grey_i420 = make_format(320, 240, PixelFormat::i420);
    // 126 lies about midway between the luma values 16 and 235 that counter_picture paints, so it
    // is neither black nor white.
    const Bytes grey_y(picture_bytes(grey_i420), 126);
    EXPECT_EQ(synthetic_frame_number(grey_y.data(), grey_i420), -1);
    // One square gone grey: that bit cannot be told.
    Bytes picture = counter_picture(f, 0xFFFF);
    // At 320 columns a square is 20 wide, so this greys square 5 over the whole band, rows 210 to
    // 239. One unclear bit must spoil the whole number instead of being guessed.
    for (int y = 210; y < 240; ++y)
        for (int x = 5 * 20; x < 6 * 20; ++x)
            std::fill_n(picture.begin() + (y * 320 + x) * 3, 3, 128);
    EXPECT_EQ(synthetic_frame_number(picture.data(), f), -1);
    // Too small to hold sixteen squares.
    const CameraFormat narrow = make_format(8, 240, PixelFormat::rgb24);
    // The picture is all white, which in a wide enough picture would read as 0xFFFF, so the
    // refusal has to come from the width.
    const Bytes white(picture_bytes(narrow), 255);
    EXPECT_EQ(synthetic_frame_number(white.data(), narrow), -1);
}

} // namespace
