/*
 * Moves bitmap headers between raw bytes and structs, field by field through the little-endian
 * helpers, so struct padding, host byte order and alignment do not matter. Reading a picture
 * header only copies values; picture_shape is the separate step that rejects unusable dimensions,
 * so it belongs before any size computed from them.
 */
#include "video/jpeg/bitmap_file.h"

namespace video {

std::optional<FileHeader> read_file_header(const std::uint8_t* bytes, std::uint32_t size) {
    // Requiring all 54 bytes lets the caller read the picture header at offset 14 (14 + 40 = 54)
    // without another size check.
    if (!bytes || size < headers_size || !starts_with_bm(bytes, size)) return std::nullopt;
    return FileHeader{get_u32le(bytes + 2), get_u32le(bytes + 10)};
}

// Reads 40 bytes with no length check; the caller must know they are there.
Video_Bitmap_Header read_picture_header(const std::uint8_t* at) {
    Video_Bitmap_Header h;
    h.size = get_u32le(at);
    h.width = static_cast<std::int32_t>(get_u32le(at + 4));
    h.height = static_cast<std::int32_t>(get_u32le(at + 8));
    h.planes = get_u16le(at + 12);
    h.bit_count = get_u16le(at + 14);
    h.compression = get_u32le(at + 16);
    h.size_image = get_u32le(at + 20);
    h.x_pels_per_meter = static_cast<std::int32_t>(get_u32le(at + 24));
    h.y_pels_per_meter = static_cast<std::int32_t>(get_u32le(at + 28));
    h.clr_used = get_u32le(at + 32);
    h.clr_important = get_u32le(at + 36);
    return h;
}

void write_picture_header(std::uint8_t* at, const Video_Bitmap_Header& h) {
    put_u32le(at, h.size);
    put_u32le(at + 4, static_cast<std::uint32_t>(h.width));
    put_u32le(at + 8, static_cast<std::uint32_t>(h.height));
    put_u16le(at + 12, h.planes);
    put_u16le(at + 14, h.bit_count);
    put_u32le(at + 16, h.compression);
    put_u32le(at + 20, h.size_image);
    put_u32le(at + 24, static_cast<std::uint32_t>(h.x_pels_per_meter));
    put_u32le(at + 28, static_cast<std::uint32_t>(h.y_pels_per_meter));
    put_u32le(at + 32, h.clr_used);
    put_u32le(at + 36, h.clr_important);
}

std::optional<PictureShape> picture_shape(const Video_Bitmap_Header& header) {
    // Widened first: the height's magnitude of INT32_MIN does not fit 32 bits.
    const std::int64_t height = header.height;
    // A height of -240 gives 240 rows, top-down; INT32_MIN gives 2147483648, which the limit below
    // rejects.
    const std::int64_t rows = height < 0 ? -height : height;
    if (header.width < 1 || header.width > max_picture_side || rows < 1 || rows > max_picture_side)
        return std::nullopt;
    return PictureShape{header.width, static_cast<std::int32_t>(rows), height < 0};
}

void write_rgb24_headers(std::uint8_t* out, std::int32_t width, std::int32_t height,
                         std::uint32_t image_size) {
    // The sum is 32 bits wide, so the caller must bound image_size. For 320 x 240, 230400 bytes of
    // pixels give a file size of 230454.
    write_file_header(out, headers_size + image_size);
    Video_Bitmap_Header h{};
    h.size = 40;
    h.width = width;
    h.height = height;
    h.planes = 1;
    h.bit_count = 24;
    h.compression = 0;
    h.size_image = image_size;
    write_picture_header(out + file_header_size, h);
}

} // namespace video
