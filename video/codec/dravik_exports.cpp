// The exports of libdravik.so.
#include "video/codec/codec.h"
#include "video/dravik.h"

#include <cstdio>
#include <cstring>
#include <vector>

using video_codec::decoder;
using video_codec::encoder;

namespace {

// Only the 40 bytes of a header are read, whatever follows it.
Video_Bitmap_Header header_of(const Video_Bitmap_Header* h) {
    Video_Bitmap_Header copy;
    // Copying instead of dereferencing also works when the caller's pointer is not aligned for the
    // struct.
    std::memcpy(&copy, h, sizeof copy);
    return copy;
}

} // namespace

extern "C" {

// The return value is 0 in every case; the result is delivered through the callback. Each string
// lives only until the loop ends, so a receiver that needs it longer has to copy it.
DRAVIK_API int GetCompDrvName(const Dravik_Codec_List* list) {
    if (!list || !list->add) return 0;
    for (const std::string& entry : video_codec::usable_codecs())
        list->add(list->context, entry.c_str());
    return 0;
}

// A null header gives 2 here and in EncCompOpen, but 1 in DecCompOpen. The calls that process a
// picture answer it with 0, meaning no bytes.
DRAVIK_API int EncCompCheck(const Video_Bitmap_Header* input, uint32_t fourcc) {
    return input ? video_codec::Encoder::check(header_of(input), fourcc) : 2;
}

// Open, compress and close all work on the one encoder of the process, so callers share its state;
// the decoder calls share one decoder likewise.
DRAVIK_API int EncCompOpen(const Video_Bitmap_Header* input, uint32_t fourcc) {
    return input ? encoder().open(header_of(input), fourcc) : 2;
}

DRAVIK_API int EncComp(const Video_Bitmap_Header* input, const void* bits,
                       Video_Bitmap_Header* output_header, void* output,
                       uint32_t output_capacity) {
    if (!input) return 0;
    return encoder().compress(header_of(input), bits, output_header, output, output_capacity);
}

DRAVIK_API int EncCompClose(void) { return encoder().close(); }

DRAVIK_API int DecCompOpen(const Video_Bitmap_Header* compressed, uint32_t fourcc) {
    return compressed ? decoder().open(header_of(compressed), fourcc) : 1;
}

DRAVIK_API int DecComp(const Video_Bitmap_Header* compressed, const void* data,
                       uint32_t compressed_size, Video_Bitmap_Header* output_header,
                       void* output, uint32_t output_capacity) {
    if (!compressed) return 0;
    return decoder().decompress(header_of(compressed), data, compressed_size, output_header,
                                output, output_capacity);
}

DRAVIK_API int DecCompClose(void) { return decoder().close(); }

// The self-test: tst.bmp compressed once with "XVID" into tstwrt.bmp.
DRAVIK_API int MjpgComp(void*) {
    constexpr std::size_t limit = 900000;
    std::FILE* in = std::fopen("tst.bmp", "rb");
    if (!in) return 0;
    std::vector<std::uint8_t> file(limit + 54);
    const std::size_t got = std::fread(file.data(), 1, file.size(), in);
    std::fclose(in);
    // 54 bytes are the 14-byte file header plus the 40-byte bitmap header, which is why the bitmap
    // header is read from byte 14 and the pixels from byte 54.
    if (got < 54 || file[0] != 'B' || file[1] != 'M') return 0;
    Video_Bitmap_Header input;
    std::memcpy(&input, file.data() + 14, sizeof input);
    const std::uint32_t fourcc = VIDEO_FOURCC('X', 'V', 'I', 'D');
    // An encoder of its own leaves the one behind the exports untouched.
    video_codec::Encoder self_test;
    if (self_test.open(input, fourcc) != 0) return 0;
    std::vector<std::uint8_t> out(limit);
    Video_Bitmap_Header out_header{};
    // Only what the file holds is read as the picture.
    std::vector<std::uint8_t> bits(file.begin() + 54, file.begin() + static_cast<std::ptrdiff_t>(got));
    // Extends a short file with zeros up to the image size in its header, capped at `limit`; it
    // never shortens what was read. With 10000 pixel bytes and an image size of 230400, the buffer
    // grows to 230400.
    bits.resize(std::max<std::size_t>(bits.size(), input.size_image > limit ? limit : input.size_image));
    const int n = self_test.compress(input, bits.data(), &out_header, out.data(),
                                     static_cast<std::uint32_t>(out.size()));
    self_test.close();
    if (n <= 0) return 0;
    // Opened only once there is a picture to write, so a failed run does not truncate an earlier
    // result.
    std::FILE* o = std::fopen("tstwrt.bmp", "wb");
    if (!o) return 0;
    std::uint8_t header[14] = {'B', 'M'};
    // The total counts both headers: 5000 compressed bytes give 5054. It goes to byte 2 of the
    // file header and the pixel offset to byte 10, and the fields between stay zero.
    const std::uint32_t total = static_cast<std::uint32_t>(n) + 54, offset = 54;
    std::memcpy(header + 2, &total, 4);
    std::memcpy(header + 10, &offset, 4);
    std::fwrite(header, 1, sizeof header, o);
    std::fwrite(&out_header, 1, sizeof out_header, o);
    std::fwrite(out.data(), 1, static_cast<std::size_t>(n), o);
    std::fclose(o);
    return 0;
}

} // extern "C"
