// Pictures and headers for the codec wrapper's tests, made here rather than
// by the wrapper so that a fault in its own conversions cannot hide itself.
#pragma once

#include "video/bitmap_header.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codec_test {

using Bytes = std::vector<std::uint8_t>;

// An uncompressed 24-bit picture as bitmaps hold it: B, G, R, rows padded to
// 4 bytes, bottom-up unless `top_down`.
struct RgbPicture {
    int width = 0;
    int height = 0;
    bool top_down = false;
    Bytes bits;
    std::size_t row_bytes() const { return (static_cast<std::size_t>(width) * 3 + 3) & ~3u; }
    // The pixel at column x of row y counted from the top.
    const std::uint8_t* pixel(int x, int y) const;
};

// A smooth colour gradient with a disc, a bar and a thin frame on it, the
// kind of content a camera picture of a face in a room has: flat areas,
// soft ramps and a few sharp edges. `phase` moves the shapes.
RgbPicture paint_scene(int width, int height, bool top_down = false, int phase = 0);

// The same scene as I420 (planes Y, U, V, top-down, BT.601 limited range,
// chroma averaged over 2x2 pixels), and the RGB picture it stands for.
struct I420Picture {
    int width = 0;
    int height = 0;
    Bytes bits;
};
I420Picture to_i420(const RgbPicture& picture);

Video_Bitmap_Header rgb_header(int width, int height);
Video_Bitmap_Header i420_header(int width, int height, std::uint32_t fourcc);

// Peak signal-to-noise ratio in dB between a picture and the decoder's
// output (width x height x 3 bytes, B, G, R, rows bottom-up, unpadded).
double psnr(const RgbPicture& original, const Bytes& decoded);

} // namespace codec_test
