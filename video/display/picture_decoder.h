// The decoder of codec pictures (a "BM" message whose picture header names a
// FourCC) behind a small interface: the display session takes any
// implementation, the process's one is the codec wrapper's (video/dravik.h).
#pragma once

#include "video/bitmap_header.h"

#include <cstdint>

namespace video {

// Display worker thread only; the session opens a decoder once per format
// (FourCC, width, height, bit count) and keeps it open while the format
// repeats.
class PictureDecoder {
  public:
    virtual ~PictureDecoder() = default;
    // 0 when pictures like `compressed` can be decoded; anything else is
    // DRAVIK's reason (1 no such codec, 2 the codec refused).
    virtual int open(const Video_Bitmap_Header& compressed) = 0;
    // Decodes `size` bytes at `data` into at most `capacity` bytes at `out`:
    // uncompressed pixels, B, G, R, rows bottom-up, described by `decoded`.
    // The bytes written, 0 or less on failure.
    virtual int decode(const Video_Bitmap_Header& compressed, const std::uint8_t* data,
                       std::uint32_t size, Video_Bitmap_Header* decoded, std::uint8_t* out,
                       std::uint32_t capacity) = 0;
    virtual void close() = 0;
};

// The process's decoder, the codec wrapper's.
PictureDecoder& default_picture_decoder();

} // namespace video
