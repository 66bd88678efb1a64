/*
 * Converts a camera picture from packed RGB or I420 into the bitmap layout, and I420 into packed
 * RGB as well. Both I420 conversions share one walk over the planes, which computes each pixel and
 * hands it to a callback that picks the place and channel order. Nothing is kept between calls;
 * the caller provides buffers that match the width and height.
 */
#include "video/capture/pixels.h"

#include <algorithm>

namespace video {

namespace {

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 limited range, as cameras deliver YUV; `out` gets R, G, B.
void yuv_pixel(int y, int u, int v, std::uint8_t* out) {
    // Fixed point in 1/256 steps, where + 128 rounds before the shift. White, y 235 with u and v
    // 128, gives (298 * 219 + 128) >> 8 = 255; y 16 gives 0.
    const int c = 298 * (y - 16), d = u - 128, e = v - 128;
    out[0] = clamp_byte((c + 409 * e + 128) >> 8);
    out[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
    out[2] = clamp_byte((c + 516 * d + 128) >> 8);
}

// Calls put(x, y, rgb) for every pixel of an I420 picture.
template <typename Put> void each_i420_pixel(const std::uint8_t* i420, int width, int height, Put put) {
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    // Chroma sides round up, as in i420_bytes: a width of 5 has 3 chroma columns.
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::uint8_t* y_plane = i420;
    const std::uint8_t* u_plane = i420 + w * h;
    const std::uint8_t* v_plane = u_plane + cw * ch;
    std::uint8_t rgb[3];
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            // Each 2 x 2 block shares one chroma sample: with w 4, pixel (3, 2) uses sample 1 * 2
            // + 1 = 3.
            const std::size_t c = (y / 2) * cw + x / 2;
            yuv_pixel(y_plane[y * w + x], u_plane[c], v_plane[c], rgb);
            put(x, y, rgb);
        }
}

} // namespace

void rgb_to_bitmap(const std::uint8_t* rgb, int width, int height, std::uint8_t* bitmap) {
    const std::size_t w = static_cast<std::size_t>(width), stride = bitmap_stride(width);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = rgb + static_cast<std::size_t>(y) * w * 3;
        std::uint8_t* to = bitmap + static_cast<std::size_t>(height - 1 - y) * stride;
        for (std::size_t x = 0; x < w; ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
        // Clears the row padding: a width of 5 fills 15 of 16 bytes.
        std::fill(to + 3 * w, to + stride, std::uint8_t{0});
    }
}

void i420_to_bitmap(const std::uint8_t* i420, int width, int height, std::uint8_t* bitmap) {
    const std::size_t stride = bitmap_stride(width);
    each_i420_pixel(i420, width, height, [&](std::size_t x, std::size_t y, const std::uint8_t* p) {
        std::uint8_t* to = bitmap + (static_cast<std::size_t>(height) - 1 - y) * stride + 3 * x;
        to[0] = p[2];
        to[1] = p[1];
        to[2] = p[0];
    });
    // The walk above writes pixels alone, so the padding needs its own pass; it is empty when the
    // width is a multiple of 4.
    for (int y = 0; y < height; ++y)
        std::fill(bitmap + static_cast<std::size_t>(y) * stride + 3 * static_cast<std::size_t>(width),
                  bitmap + (static_cast<std::size_t>(y) + 1) * stride, std::uint8_t{0});
}

void i420_to_rgb(const std::uint8_t* i420, int width, int height, std::uint8_t* rgb) {
    const std::size_t w = static_cast<std::size_t>(width);
    each_i420_pixel(i420, width, height, [&](std::size_t x, std::size_t y, const std::uint8_t* p) {
        std::copy(p, p + 3, rgb + (y * w + x) * 3);
    });
}

} // namespace video
