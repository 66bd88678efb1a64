// The codec wrapper's logic, for the exports of libdravik.so and its tests.
#pragma once

#include "video/bitmap_header.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace video_codec {

// The encoder of the process: check(), open(), compress(), close() with the
// wrapper's result codes.
class Encoder {
  public:
    Encoder();
    ~Encoder();
    static int check(const Video_Bitmap_Header& input, std::uint32_t fourcc);
    int open(const Video_Bitmap_Header& input, std::uint32_t fourcc);
    int compress(const Video_Bitmap_Header& input, const void* bits,
                 Video_Bitmap_Header* output_header, void* output, std::uint32_t capacity);
    int close();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
    Video_Bitmap_Header m_input{};
    std::uint32_t m_fourcc = 0;
};

// The decoder of the process. Decoded pictures are 24-bit, B, G, R, rows
// packed (width x 3 bytes) and bottom-up, as a bitmap's rows run.
class Decoder {
  public:
    Decoder();
    ~Decoder();
    int open(const Video_Bitmap_Header& compressed, std::uint32_t fourcc);
    int decompress(const Video_Bitmap_Header& compressed, const void* data, std::uint32_t size,
                   Video_Bitmap_Header* output_header, void* output, std::uint32_t capacity);
    int close();

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
    Video_Bitmap_Header m_format{};
    std::uint32_t m_fourcc = 0;
};

// "FOURCC description" for every encoder with a RIFF FourCC that takes a
// 320 x 240 24-bit picture, one per FourCC, in FFmpeg's order.
std::vector<std::string> usable_codecs();

Encoder& encoder();
Decoder& decoder();

} // namespace video_codec
