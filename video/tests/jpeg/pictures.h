// Test pictures and the bitmap file images made from them, shared by the
// JPEG and the display tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace video_test {

using Bytes = std::vector<std::uint8_t>;

// A picture as the display draws it: R, G, B, rows top-down, no padding.
struct Rgb {
    int width = 0, height = 0;
    Bytes pixels;
    const std::uint8_t* at(int x, int y) const { return &pixels[(std::size_t(y) * width + x) * 3]; }
    std::uint8_t* at(int x, int y) { return &pixels[(std::size_t(y) * width + x) * 3]; }
};

// Smooth colour ramps with a few hard-edged shapes, asymmetric each way so a
// picture drawn upside down, mirrored or with red and blue swapped differs
// clearly from the original.
inline Rgb test_picture(int width, int height) {
    Rgb p{width, height, Bytes(std::size_t(width) * height * 3)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.at(x, y);
            px[0] = static_cast<std::uint8_t>(255 * x / std::max(1, width - 1));
            px[1] = static_cast<std::uint8_t>(255 * y / std::max(1, height - 1));
            px[2] = static_cast<std::uint8_t>(64 + (x + 2 * y) % 128);
            if (x < width / 3 && y < height / 4) px[0] = px[1] = px[2] = 250; // top left white
            const int dx = x - 2 * width / 3, dy = y - 2 * height / 3;
            if (dx * dx + dy * dy < (width * width) / 36) { // a dark disc, lower right
                px[0] = 20;
                px[1] = 40;
                px[2] = 200;
            }
        }
    return p;
}

// Fine detail everywhere: the hardest case for the compressed size.
inline Rgb busy_picture(int width, int height) {
    Rgb p{width, height, Bytes(std::size_t(width) * height * 3)};
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t pixel = i / 3;
        const int x = static_cast<int>(pixel % width), y = static_cast<int>(pixel / width);
        // Texture plus noise, like a camera picture of a busy room.
        const int base = ((x / 3 + y / 3) % 2) * 120 + (x * 7 + y * 3) % 90;
        p.pixels[i] = static_cast<std::uint8_t>(base + (seed >> 24) % 40);
    }
    return p;
}

inline std::size_t padded_row(int width, int bits) {
    return ((std::size_t(width) * bits + 31) / 32) * 4;
}

inline void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// The 54 bytes of headers: "BM", file size, data offset, then the picture
// header.
inline void put_headers(Bytes& b, std::uint32_t file_size, std::uint32_t offset, int width,
                        int height, int bits, std::uint32_t compression, std::uint32_t image,
                        std::uint32_t colours = 0) {
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, file_size);
    put32(b, 6, 0);
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 26, 1);
    put16(b, 28, static_cast<std::uint16_t>(bits));
    put32(b, 30, compression);
    put32(b, 34, image);
    put32(b, 38, 0);
    put32(b, 42, 0);
    put32(b, 46, colours);
    put32(b, 50, 0);
}

// A bitmap file image of an uncompressed 24- or 32-bit picture: B, G, R
// (unused fourth byte 0x5A), rows padded to 4 bytes, bottom-up (top-down
// with a negative height when `top_down`).
inline Bytes bitmap_file(const Rgb& p, int bits, bool top_down = false) {
    const std::size_t stride = padded_row(p.width, bits);
    const std::size_t image = stride * p.height;
    Bytes b(54 + image, 0);
    put_headers(b, static_cast<std::uint32_t>(b.size()), 54, p.width,
                top_down ? -p.height : p.height, bits, 0, static_cast<std::uint32_t>(image));
    for (int row = 0; row < p.height; ++row) {
        const int y = top_down ? row : p.height - 1 - row;
        std::uint8_t* out = &b[54 + stride * row];
        for (int x = 0; x < p.width; ++x, out += bits / 8) {
            out[0] = p.at(x, y)[2];
            out[1] = p.at(x, y)[1];
            out[2] = p.at(x, y)[0];
            if (bits == 32) out[3] = 0x5A;
        }
    }
    return b;
}

// An 8-bit picture with a colour table of `colours` entries of grey levels
// (entry i: 255 * i / (colours - 1) in each channel), the pixel indexes
// given top-down. `offset_after_table` writes the true data offset; without
// it the data offset is 54, as the sending side writes it.
inline Bytes palette_file(int width, int height, const std::vector<std::uint8_t>& indexes,
                          std::uint32_t colours, bool offset_after_table) {
    const std::size_t stride = padded_row(width, 8);
    const std::size_t table = 4 * std::size_t(colours);
    Bytes b(54 + table + stride * height, 0);
    put_headers(b, static_cast<std::uint32_t>(b.size()),
                static_cast<std::uint32_t>(offset_after_table ? 54 + table : 54), width, height, 8,
                0, static_cast<std::uint32_t>(stride * height), colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        const auto level = static_cast<std::uint8_t>(colours > 1 ? 255 * i / (colours - 1) : 0);
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = level;
    }
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            b[54 + table + stride * row + x] = indexes[std::size_t(height - 1 - row) * width + x];
    return b;
}

// A bitmap file image of 24 bits, rows bottom-up and padded, back into a
// top-down R, G, B picture.
inline Rgb from_bitmap24(const std::uint8_t* file, int width, int height) {
    Rgb p{width, height, Bytes(std::size_t(width) * height * 3)};
    const std::size_t stride = padded_row(width, 24);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = file + 54 + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x, in += 3) {
            p.at(x, y)[0] = in[2];
            p.at(x, y)[1] = in[1];
            p.at(x, y)[2] = in[0];
        }
    }
    return p;
}

// Peak signal-to-noise ratio over all three channels, in dB.
inline double psnr(const Rgb& a, const Rgb& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.pixels.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace video_test
