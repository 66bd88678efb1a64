// The codec wrapper through libdravik.so's exports: the codec list, the
// result codes of each state, pictures through encoder and decoder, and
// decoding of headers that lie.
#include "tests/support/loopback.h"
#include "video/dravik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t msvc = VIDEO_FOURCC('M', 'S', 'V', 'C');
constexpr uint32_t mjpg = VIDEO_FOURCC('M', 'J', 'P', 'G');

// The header of an uncompressed 24-bit picture with rows stored bottom-up.
Video_Bitmap_Header rgb_header(int w, int h) {
    Video_Bitmap_Header x{};
    x.size = 40;
    x.width = w;
    x.height = h;
    x.planes = 1;
    x.bit_count = 24;
    // Rows are padded to a multiple of four bytes: 33 pixels take 99 bytes, stored as 100, so 10
    // rows make 1000.
    x.size_image = static_cast<uint32_t>(((w * 3 + 3) & ~3) * h);
    return x;
}

// A smooth gradient with a few hard edges: what a camera shows, roughly.
std::vector<uint8_t> test_picture(int w, int h) {
    const int stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bits(static_cast<std::size_t>(stride) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = bits.data() + y * stride + 3 * x;
            // At 320 x 240 the block covers x 107 to 159 and y 61 to 119. It lies off the centre
            // and its colours are uneven, so a flipped picture or swapped channels cost many
            // decibels.
            const bool block = x > w / 3 && x < w / 2 && y > h / 4 && y < h / 2;
            p[0] = static_cast<uint8_t>(block ? 30 : x * 255 / w);
            p[1] = static_cast<uint8_t>(block ? 220 : y * 255 / h);
            p[2] = static_cast<uint8_t>(block ? 40 : (x + y) * 255 / (w + h));
        }
    return bits;
}

// Peak signal-to-noise ratio of the decoded (packed rows) against the
// original (padded rows), both bottom-up B, G, R.
double psnr(const std::vector<uint8_t>& original, const std::vector<uint8_t>& decoded, int w,
            int h) {
    const int stride = (w * 3 + 3) & ~3;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) {
            // The two pictures have different row lengths, so each is indexed with its own: at 33
            // pixels, row 1 begins at byte 100 in the original and at 99 in the decoded one.
            const double d = original[static_cast<std::size_t>(y * stride + x)] -
                             decoded[static_cast<std::size_t>(y * w * 3 + x)];
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(w) * h * 3);
    // Equal pictures would divide by zero, so 99 stands for a perfect match. Otherwise a mean
    // squared error of 650.25 gives 20 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(Dravik, TheListNamesUsableCodecsByTheirFourcc) {
    std::vector<std::string> entries;
    Dravik_Codec_List list{&entries, [](void* c, const char* e) {
                               static_cast<std::vector<std::string>*>(c)->emplace_back(e);
                           }};
    EXPECT_EQ(GetCompDrvName(&list), 0);
    ASSERT_GT(entries.size(), 1u);
    bool has_msvc = false;
    for (const std::string& e : entries) {
        ASSERT_GE(e.size(), 6u) << e;
        EXPECT_EQ(e[4], ' ') << e;
        // The blank belongs to the comparison: the code must be exactly these four characters at
        // the start of the entry.
        has_msvc = has_msvc || e.rfind("MSVC ", 0) == 0;
    }
    EXPECT_TRUE(has_msvc);
}

TEST(Dravik, ResultCodesFollowTheState) {
    const Video_Bitmap_Header h = rgb_header(320, 240);
    std::vector<uint8_t> bits = test_picture(320, 240), out(200000);
    Video_Bitmap_Header out_header{};
    // Without an open encoder the result is 1, which is not a size; closing one that is not open
    // gives 1 as well.
    EXPECT_EQ(EncComp(&h, bits.data(), &out_header, out.data(), 200000), 1);
    EXPECT_EQ(EncCompClose(), 1);
    EXPECT_EQ(EncCompCheck(&h, VIDEO_FOURCC('N', 'O', 'N', 'E')), 1);
    EXPECT_EQ(EncCompCheck(&h, msvc), 0);
    Video_Bitmap_Header odd = h;
    odd.bit_count = 7;
    // The check tells two refusals apart: 1 for a codec it cannot find, 2 for a codec that does
    // not take this picture format.
    EXPECT_EQ(EncCompCheck(&odd, msvc), 2);
    EXPECT_EQ(EncCompOpen(&h, msvc), 0);
    // There is one encoder at a time. The second open is refused and must leave the first
    // untouched, which the compressed picture then proves by its code.
    EXPECT_EQ(EncCompOpen(&h, mjpg), 1);
    EXPECT_GT(EncComp(&h, bits.data(), &out_header, out.data(), 200000), 1);
    EXPECT_EQ(out_header.compression, msvc); // the first encoder stayed
    EXPECT_EQ(EncCompClose(), 0);
    EXPECT_EQ(DecCompClose(), 1);
    EXPECT_EQ(DecComp(&out_header, out.data(), 100, &out_header, out.data(), 200000), 1);
    EXPECT_EQ(DecCompOpen(&h, VIDEO_FOURCC('N', 'O', 'N', 'E')), 1);
}

TEST(Dravik, PicturesComeBackCloseToThemselves) {
    // Measured on this picture: MSVC 35.5 dB (4x4 blocks of two colours),
    // MJPG 38.0 dB; a picture upside down or with red and blue swapped is
    // far below 20 dB.
    const struct {
        uint32_t fourcc;
        double least_db;
    } cases[] = {{msvc, 32}, {mjpg, 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fourcc);
        const Video_Bitmap_Header h = rgb_header(320, 240);
        const std::vector<uint8_t> bits = test_picture(320, 240);
        std::vector<uint8_t> compressed(60000), decoded(320 * 240 * 3);
        Video_Bitmap_Header ch{}, dh{};
        ASSERT_EQ(EncCompOpen(&h, c.fourcc), 0);
        const int n = EncComp(&h, bits.data(), &ch, compressed.data(), 60000);
        EncCompClose();
        ASSERT_GT(n, 1);
        // The encoder enters the compressed size in the header, and that header is what the
        // decoder is opened with.
        EXPECT_EQ(ch.size_image, static_cast<uint32_t>(n));
        EXPECT_EQ(ch.width, 320);
        ASSERT_EQ(DecCompOpen(&ch, c.fourcc), 0);
        // The result is the size of the decoded picture, 320 * 240 * 3 = 230400 bytes, which fills
        // the buffer exactly.
        EXPECT_EQ(DecComp(&ch, compressed.data(), static_cast<uint32_t>(n), &dh, decoded.data(),
                          static_cast<uint32_t>(decoded.size())),
                  320 * 240 * 3);
        DecCompClose();
        EXPECT_EQ(dh.compression, 0u);
        const double db = psnr(bits, decoded, 320, 240);
        std::printf("PSNR %.1f dB\n", db);
        EXPECT_GT(db, c.least_db);
    }
}

TEST(Dravik, AResultThatDoesNotFitIsAFailedCompression) {
    const Video_Bitmap_Header h = rgb_header(320, 240);
    const std::vector<uint8_t> bits = test_picture(320, 240);
    std::vector<uint8_t> out(100);
    Video_Bitmap_Header oh{};
    ASSERT_EQ(EncCompOpen(&h, msvc), 0);
    // The encoder is open, so the result is 0 for a failed compression and not 1 for a missing
    // encoder.
    EXPECT_EQ(EncComp(&h, bits.data(), &oh, out.data(), 100), 0);
    EncCompClose();
}

TEST(Dravik, DecodingHeadersThatLieGivesNothing) {
    const Video_Bitmap_Header h = rgb_header(320, 240);
    const std::vector<uint8_t> bits = test_picture(320, 240);
    std::vector<uint8_t> compressed(60000), decoded(320 * 240 * 3);
    Video_Bitmap_Header ch{}, dh{};
    ASSERT_EQ(EncCompOpen(&h, msvc), 0);
    const int n = EncComp(&h, bits.data(), &ch, compressed.data(), 60000);
    EncCompClose();
    ASSERT_GT(n, 1);
    ASSERT_EQ(DecCompOpen(&ch, msvc), 0);
    const uint32_t room = static_cast<uint32_t>(decoded.size());
    // Too little room, another size than the open one. Data cut short
    // decodes to what it holds, within the picture (ASan watches).
    EXPECT_EQ(DecComp(&ch, compressed.data(), static_cast<uint32_t>(n), &dh, decoded.data(), 1000), 0);
    // The result is left unchecked, since how much a cut picture yields is not fixed; what counts
    // is that no access leaves the buffers.
    DecComp(&ch, compressed.data(), 10, &dh, decoded.data(), room);
    Video_Bitmap_Header bigger = ch;
    bigger.width = 4000;
    EXPECT_EQ(DecComp(&bigger, compressed.data(), static_cast<uint32_t>(n), &dh, decoded.data(), room), 0);
    // The refused pictures have not closed the decoder, so closing it still succeeds.
    EXPECT_EQ(DecCompClose(), 0);
    Video_Bitmap_Header huge = ch;
    huge.width = 100000;
    // A width of 100000 is refused already when opening, before there is any data to decode.
    EXPECT_EQ(DecCompOpen(&huge, msvc), 1);
}

TEST(Dravik, UncompressedPicturesNeedNoCodec) {
    // A width of 33 makes the padding matter: 1000 bytes go in with padded rows, 990 come out
    // packed.
    const Video_Bitmap_Header h = rgb_header(33, 10);
    const std::vector<uint8_t> bits = test_picture(33, 10);
    std::vector<uint8_t> decoded(33 * 10 * 3);
    Video_Bitmap_Header dh{};
    ASSERT_EQ(DecCompOpen(&h, 0), 0);
    EXPECT_EQ(DecComp(&h, bits.data(), static_cast<uint32_t>(bits.size()), &dh, decoded.data(),
                      static_cast<uint32_t>(decoded.size())),
              33 * 10 * 3);
    // Copied without loss, so psnr must return exactly its value for equal pictures.
    EXPECT_EQ(psnr(bits, decoded, 33, 10), 99);
    DecCompClose();
}

TEST(Dravik, TheSelfTestWritesACompressedBitmapFile) {
    // The self-test uses fixed file names relative to the current directory, so it runs in a
    // folder of its own.
    test_support::CurrentDirectory folder;
    const Video_Bitmap_Header h = rgb_header(160, 120);
    const std::vector<uint8_t> bits = test_picture(160, 120);
    {
        // The inner block closes the file at its end, so all bytes are written before MjpgComp
        // reads it.
        std::ofstream f("tst.bmp", std::ios::binary);
        // The pixels begin after 14 + 40 = 54 bytes of headers. With 160 * 3 = 480 bytes a row and
        // 120 rows, the total is 57654.
        const uint32_t total = 54 + static_cast<uint32_t>(bits.size()), offset = 54, zero = 0;
        f.write("BM", 2);
        f.write(reinterpret_cast<const char*>(&total), 4);
        f.write(reinterpret_cast<const char*>(&zero), 4);
        f.write(reinterpret_cast<const char*>(&offset), 4);
        f.write(reinterpret_cast<const char*>(&h), 40);
        f.write(reinterpret_cast<const char*>(bits.data()), static_cast<std::streamsize>(bits.size()));
    }
    EXPECT_EQ(MjpgComp(nullptr), 0);
    std::ifstream in("tstwrt.bmp", std::ios::binary);
    std::vector<char> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(out.size(), 54u);
    EXPECT_EQ(out[0], 'B');
    EXPECT_EQ(out[1], 'M');
    uint32_t total = 0;
    std::memcpy(&total, out.data() + 2, 4);
    // The size entered at offset 2 must be that of the compressed file, not one carried over from
    // the input.
    EXPECT_EQ(total, out.size());
}

} // namespace
