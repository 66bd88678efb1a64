// The two JPEG converters of the video engine, on libjpeg-turbo: a picture
// in bitmap file form to a JPEG image (the sending side), and a JPEG image
// back to a picture in bitmap file form (the display side). Neither keeps
// state; both may run on any thread.
#pragma once

#include <cstdint>

namespace video {

// `bitmap` holds `size` bytes of a bitmap file image: the 14-byte file
// header, the 40-byte picture header at offset 14, the pixels at offset 54
// (uncompressed 24- or 32-bit RGB, or 8-bit with a colour table before the
// pixels; rows bottom-up, or top-down with a negative height; at most 4096
// pixels each way). Writes the JPEG image at `out` (at most `capacity`
// bytes) and returns its size, or 0 when nothing was produced (a damaged
// picture, a result that does not fit). `setting` is the quality on a scale
// of 1 (smallest) to 100, values outside it clamped; the image never begins
// with "BM".
int Bmp_Jpg(int setting, const std::uint8_t* bitmap, std::uint32_t size, std::uint8_t* out,
            std::uint32_t capacity);

// Reads `length` bytes of a JPEG image and writes a bitmap file image at
// `out` (at most `capacity` bytes): 24-bit RGB, rows bottom-up. Returns the
// bytes of picture data written after the 54 bytes of headers, or 0 for an
// image it cannot read or that does not fit.
int Jpg_Bmp(const std::uint8_t* jpeg, std::uint32_t length, std::uint8_t* out,
            std::uint32_t capacity);

} // namespace video
