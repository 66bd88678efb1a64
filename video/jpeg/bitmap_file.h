// Reading and writing the two headers of a bitmap file image in memory: the
// 14-byte file header ("BM", file size at 2, data offset at 10) and the
// 40-byte picture header at offset 14. Every field is little-endian; none is
// trusted until checked here.
#pragma once

#include "video/bitmap_header.h"

#include <cstdint>
#include <optional>

namespace video {

inline constexpr std::uint32_t file_header_size = 14;
inline constexpr std::uint32_t headers_size = 54; // file header and picture header
inline constexpr std::int32_t max_picture_side = 4096;

inline std::uint16_t get_u16le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32le(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16le(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32le(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The file header of a bitmap file image of `file_size` bytes whose data
// follow both headers.
inline void write_file_header(std::uint8_t* out, std::uint32_t file_size) {
    out[0] = 'B';
    out[1] = 'M';
    put_u32le(out + 2, file_size);
    put_u32le(out + 6, 0);
    put_u32le(out + 10, headers_size);
}

inline bool starts_with_bm(const std::uint8_t* bytes, std::uint32_t size) {
    return size >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

struct FileHeader {
    std::uint32_t file_size = 0;
    std::uint32_t data_offset = 0;
};

// The file header and the picture header of `size` bytes at `bytes`, when
// both are there and the file header begins with "BM". Nothing else is
// checked.
std::optional<FileHeader> read_file_header(const std::uint8_t* bytes, std::uint32_t size);
Video_Bitmap_Header read_picture_header(const std::uint8_t* at);
void write_picture_header(std::uint8_t* at, const Video_Bitmap_Header& header);

// Bytes of one row of `width` pixels of `bit_count` bits, padded to a
// multiple of 4 as bitmap files keep their rows. 64 bits wide: a hostile
// width cannot wrap it.
inline std::uint64_t row_stride(std::int64_t width, std::uint32_t bit_count) {
    return ((static_cast<std::uint64_t>(width) * bit_count + 31) / 32) * 4;
}

// The rows of a picture header with a usable width and height: 1 to
// max_picture_side pixels each way; a negative height means rows top-down.
struct PictureShape {
    std::int32_t width = 0;
    std::int32_t rows = 0;
    bool top_down = false;
};
std::optional<PictureShape> picture_shape(const Video_Bitmap_Header& header);

// Writes the headers of an uncompressed 24-bit picture, rows bottom-up, with
// `image_size` bytes of pixels after them.
void write_rgb24_headers(std::uint8_t* out, std::int32_t width, std::int32_t height,
                         std::uint32_t image_size);

} // namespace video
