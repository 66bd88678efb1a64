/*
 * Paints a synthetic test scene, converts it to I420, fills in matching bitmap headers and
 * measures how far a decoded picture strays from the original. The scene is written in either row
 * order, and the conversion and the measurement read it back through pixel(), so both count rows
 * from the top however it is stored. The measured output, by contrast, must be bottom-up and
 * without row padding. Nothing is shared between calls, and the same arguments give the same
 * picture.
 */
#include "video/tests/codec/test_pictures.h"

#include <algorithm>
#include <cmath>

namespace codec_test {

// In a bottom-up picture of height 240, y = 0 is stored row 239. Neither coordinate is checked, so
// callers must stay inside the picture.
const std::uint8_t* RgbPicture::pixel(int x, int y) const {
    int row = top_down ? y : height - 1 - y;
    return bits.data() + row_bytes() * row + 3 * static_cast<std::size_t>(x);
}

RgbPicture paint_scene(int width, int height, bool top_down, int phase) {
    RgbPicture p{width, height, top_down, {}};
    // Rows include their padding, which stays 0: a width of 13 takes 39 bytes of pixels and 40 of
    // storage.
    p.bits.assign(p.row_bytes() * height, 0);
    // `phase` shifts the disc alone, 4 pixels to the right per step. At 320 x 240 and phase 0 its
    // centre is (106, 120) and its radius 48.
    int cx = width / 3 + phase * 4, cy = height / 2, r = std::min(width, height) / 5;
    for (int y = 0; y < height; ++y) {
        int row = top_down ? y : height - 1 - y;
        std::uint8_t* line = p.bits.data() + p.row_bytes() * row;
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = line + 3 * x;
            // A picture one pixel wide or high would otherwise divide by zero.
            double fx = width > 1 ? double(x) / (width - 1) : 0;
            double fy = height > 1 ? double(y) / (height - 1) : 0;
            // The ramps stay within 40 to 210, 60 to 210 and 90 to 190, so the casts to bytes
            // below cannot wrap.
            int b = int(40 + 170 * fx), g = int(60 + 150 * fy), red = int(90 + 100 * (fx + fy) / 2);
            int dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < r * r) {
                b = 70;
                g = 110;
                red = 210;
            }
            if (x > width * 2 / 3 && x < width * 5 / 6 && y > height / 5 && y < height * 2 / 5) {
                b = 230;
                g = 220;
                red = 40;
            }
            // Painted last, so the frame covers whatever the gradient, disc or bar put there.
            if (x < 2 || y < 2 || x >= width - 2 || y >= height - 2) b = g = red = 16;
            px[0] = static_cast<std::uint8_t>(b);
            px[1] = static_cast<std::uint8_t>(g);
            px[2] = static_cast<std::uint8_t>(red);
        }
    }
    return p;
}

I420Picture to_i420(const RgbPicture& picture) {
    int w = picture.width, h = picture.height;
    // Halves are rounded up so that an odd last column or row keeps its chroma: 13 x 7 pixels give
    // 7 x 4 samples.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    I420Picture out{w, h, Bytes(static_cast<std::size_t>(w) * h + 2 * cw * ch)};
    std::uint8_t* y_plane = out.bits.data();
    std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(w) * h;
    std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(cw) * ch;
    auto clamp = [](double v) {
        // Adding 0.5 makes the truncating cast round to nearest; the clamp keeps the value in a
        // byte's range.
        return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = picture.pixel(x, y);
            y_plane[y * w + x] = clamp(16 + 0.257 * p[2] + 0.504 * p[1] + 0.098 * p[0]);
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            double u = 0, v = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // At an odd edge the last column or row is read twice instead of past the end:
                    // for w = 13 and x = 6, column 13 becomes 12. So n always ends at 4.
                    int px = std::min(2 * x + dx, w - 1), py = std::min(2 * y + dy, h - 1);
                    const std::uint8_t* p = picture.pixel(px, py);
                    // The three weights add up to 0, here and for v, so any grey gives exactly the
                    // neutral 128.
                    u += 128 - 0.148 * p[2] - 0.291 * p[1] + 0.439 * p[0];
                    v += 128 + 0.439 * p[2] - 0.368 * p[1] - 0.071 * p[0];
                    ++n;
                }
            u_plane[y * cw + x] = clamp(u / n);
            v_plane[y * cw + x] = clamp(v / n);
        }
    return out;
}

Video_Bitmap_Header rgb_header(int width, int height) {
    Video_Bitmap_Header h{};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bit_count = 24;
    return h;
}

Video_Bitmap_Header i420_header(int width, int height, std::uint32_t fourcc) {
    Video_Bitmap_Header h = rgb_header(width, height);
    h.bit_count = 12;
    h.compression = fourcc;
    // 320 x 240 gives 76800 + 2 x 160 x 120 = 115200 bytes, the same rounding as in to_i420.
    h.size_image =
        static_cast<std::uint32_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2));
    return h;
}

double psnr(const RgbPicture& original, const Bytes& decoded) {
    int w = original.width, h = original.height;
    // Keeps the loop from reading past a short buffer, and 0 fails any positive threshold.
    if (decoded.size() != static_cast<std::size_t>(w) * h * 3) return 0;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        // decoded row 0 is the bottom row
        const std::uint8_t* out = decoded.data() + static_cast<std::size_t>(h - 1 - y) * w * 3;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double d = double(original.pixel(x, y)[c]) - double(out[3 * x + c]);
                sum += d * d;
            }
    }
    // Identical pictures would divide by zero below; 99 is a finite score for them.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * 3.0 * w * h / sum);
}

} // namespace codec_test
