// The picture layouts the capture side turns camera pictures into: the
// bitmap layout (BGR, rows bottom-up, each padded to 4 bytes) that codecs
// and the JPEG converter take, and top-down RGB for the own-picture area.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video {

// Bytes of one bitmap row of `width` 24-bit pixels.
inline std::size_t bitmap_stride(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}
inline std::size_t bitmap_bytes(int width, int height) {
    return bitmap_stride(width) * static_cast<std::size_t>(height);
}
inline std::size_t i420_bytes(int width, int height) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// Top-down RGB (3 bytes a pixel, rows packed) to the bitmap layout.
void rgb_to_bitmap(const std::uint8_t* rgb, int width, int height, std::uint8_t* bitmap);
// I420 to the bitmap layout, and to top-down RGB.
void i420_to_bitmap(const std::uint8_t* i420, int width, int height, std::uint8_t* bitmap);
void i420_to_rgb(const std::uint8_t* i420, int width, int height, std::uint8_t* rgb);

} // namespace video
