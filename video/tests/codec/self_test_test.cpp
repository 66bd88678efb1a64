// MjpgComp, the self-test: tst.bmp of the current directory compressed with
// "XVID" into tstwrt.bmp.
#include "tests/support/loopback.h"
#include "video/dravik.h"
#include "video/tests/codec/test_pictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

using namespace codec_test;

// The low byte goes first whatever the host's byte order, so 54 is stored as 36 00 00 00 in hex.
// The four bytes from `at` on must already exist, since operator[] neither checks nor grows the
// vector.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more shifted by 24 would reach the sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

// A bitmap file: "BM", its size, offset 54, the header, the rows.
Bytes bitmap_file(const Video_Bitmap_Header& header, const Bytes& rows) {
    // Zero filling also settles the reserved bytes 6 to 9, which nothing below sets.
    Bytes file(54 + rows.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    put_le32(file, 2, static_cast<std::uint32_t>(54 + rows.size()));
    put_le32(file, 10, 54);
    // The struct is copied as it lies in memory, so its first 40 bytes must match the file's
    // layout. With the 14 bytes before it they make up the 54.
    std::memcpy(file.data() + 14, &header, 40);
    std::copy(rows.begin(), rows.end(), file.begin() + 54);
    return file;
}

// The stream is closed by its destructor on return, so the bytes are in the file before the
// self-test opens it.
void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream out(name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, which the caller's size check then catches.
Bytes read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0;
}

TEST(SelfTest, WritesTheXvidPictureOfTstBmpAsABitmapFile) {
    test_support::CurrentDirectory folder;
    RgbPicture scene = paint_scene(320, 240);
    Video_Bitmap_Header header = rgb_header(320, 240);
    // rgb_header leaves this field 0. Here it becomes 960 x 240 = 230400, as 320 x 3 = 960 needs
    // no row padding.
    header.size_image = static_cast<std::uint32_t>(scene.bits.size());
    write_file("tst.bmp", bitmap_file(header, scene.bits));

    EXPECT_EQ(MjpgComp(nullptr), 0);
    Bytes written = read_file("tstwrt.bmp");
    // This has to be fatal: the checks below read the 54 header bytes without looking at the size
    // again.
    ASSERT_GT(written.size(), 54u);
    EXPECT_EQ(written[0], 'B');
    EXPECT_EQ(written[1], 'M');
    EXPECT_EQ(le32(written, 2), written.size());
    EXPECT_EQ(le32(written, 10), 54u);
    Video_Bitmap_Header compressed;
    std::memcpy(&compressed, written.data() + 14, 40);
    EXPECT_EQ(compressed.compression, VIDEO_FOURCC('X', 'V', 'I', 'D'));
    EXPECT_EQ(compressed.size_image, written.size() - 54);
    EXPECT_EQ(compressed.width, 320);
    EXPECT_EQ(compressed.height, 240);

    // The bytes are a real MPEG-4 picture of the scene.
    ASSERT_EQ(DecCompOpen(&compressed, 0), 0);
    // Rows of 960 bytes need no padding, so the decoder's output has the tightly packed layout
    // psnr expects.
    Bytes decoded(320 * 240 * 3);
    Video_Bitmap_Header out{};
    EXPECT_EQ(DecComp(&compressed, written.data() + 54, compressed.size_image, &out, decoded.data(),
                      static_cast<std::uint32_t>(decoded.size())),
              320 * 240 * 3);
    DecCompClose();
    // 34 dB allows a mean squared error of about 26, or some 5 levels per colour byte. A buffer of
    // the wrong size would score 0.
    EXPECT_GE(psnr(scene, decoded), 34.0); // as the XVID round trip
}

// tst.bmp files whose sizes lie or that hold too little: the self-test
// answers 0 and writes no picture it does not have.
struct BadFile {
    const char* name;
    // A plain function pointer, so the lambdas below must capture nothing; each file is built only
    // when its test runs.
    Bytes (*make)();
};

class SelfTestBadFile : public ::testing::TestWithParam<BadFile> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, SelfTestBadFile,
    ::testing::Values(BadFile{"Empty", [] { return Bytes(); }},
                      BadFile{
                          "OnlyTheFileHeader",
                          [] { return Bytes{'B', 'M', 0, 0, 0, 0x10, 0, 0, 0, 0, 54, 0, 0, 0}; }},
                      BadFile{"SizeSaysMoreThanTheFileHolds",
                              [] {
                                  // The header promises 230400 bytes of rows and only 1000 follow.
                                  Bytes f = bitmap_file(rgb_header(320, 240), Bytes(1000, 0x80));
                                  put_le32(f, 2, 0x7FFFFFFF);
                                  return f;
                              }},
                      BadFile{"SizeSaysLessThanItsHeaders",
                              [] {
                                  RgbPicture scene = paint_scene(320, 240);
                                  Bytes f = bitmap_file(rgb_header(320, 240), scene.bits);
                                  // 20 is smaller than the 54 bytes of headers, so taking the
                                  // headers off it in unsigned arithmetic would wrap to a huge
                                  // length.
                                  put_le32(f, 2, 20);
                                  return f;
                              }},
                      // 640x480 bitmaps hold 921600 bytes, more than the 900000 it reads.
                      BadFile{"LargerThanTheBuffer",
                              [] {
                                  RgbPicture scene = paint_scene(640, 480);
                                  return bitmap_file(rgb_header(640, 480), scene.bits);
                              }},
                      BadFile{"HeaderOfNoPicture",
                              [] {
                                  Video_Bitmap_Header h = rgb_header(320, 240);
                                  // Only the depth is wrong here; the rows are as long as a 24-bit
                                  // picture needs.
                                  h.bit_count = 7;
                                  return bitmap_file(h, Bytes(320 * 240 * 3, 1));
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// MjpgComp answers 0 on success too, so only the absence of tstwrt.bmp shows that the input was
// turned down.
TEST_P(SelfTestBadFile, AnswersZeroAndWritesNothing) {
    test_support::CurrentDirectory folder;
    write_file("tst.bmp", GetParam().make());
    EXPECT_EQ(MjpgComp(nullptr), 0);
    EXPECT_FALSE(exists("tstwrt.bmp"));
}

TEST(SelfTest, WithoutTstBmpNothingIsWritten) {
    test_support::CurrentDirectory folder;
    EXPECT_EQ(MjpgComp(nullptr), 0);
    EXPECT_FALSE(exists("tstwrt.bmp"));
}

} // namespace
