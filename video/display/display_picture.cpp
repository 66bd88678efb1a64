/*
 * Checks a received message in bitmap form and turns uncompressed pictures into packed RGB.
 * uncompressed_rows and decoded_rows describe pixel rows only when the byte count covers them;
 * to_top_down_rgb checks nothing more, so it relies on rows from one of those two. CodecMessage
 * and BgrRows point into the caller's memory, which must outlive them.
 */
#include "video/display/display_picture.h"

#include "video/jpeg/bitmap_file.h"

namespace video {

std::optional<CodecMessage> read_codec_message(const std::uint8_t* message, std::uint32_t length) {
    auto file = read_file_header(message, length);
    if (!file || file->file_size != length || file->data_offset != headers_size)
        return std::nullopt;
    CodecMessage m;
    m.header = read_picture_header(message + file_header_size);
    if (m.header.size != 40 || m.header.planes != 1 || !picture_shape(m.header))
        return std::nullopt;
    const std::uint32_t after_headers = length - headers_size;
    if (m.header.size_image > after_headers) return std::nullopt;
    m.data = message + headers_size;
    // With 1000 bytes after the headers, an image size of 0 takes all 1000, while 900 leaves the
    // last 100 out.
    m.size = m.header.size_image != 0 ? m.header.size_image : after_headers;
    return m;
}

namespace {

std::optional<BgrRows> rgb_rows(const Video_Bitmap_Header& header, const std::uint8_t* pixels) {
    if (header.compression != 0 || (header.bit_count != 24 && header.bit_count != 32))
        return std::nullopt;
    auto shape = picture_shape(header);
    if (!shape) return std::nullopt;
    BgrRows r;
    r.pixels = pixels;
    r.width = shape->width;
    r.rows = shape->rows;
    r.top_down = shape->top_down;
    r.bytes_per_pixel = header.bit_count / 8u;
    r.stride = row_stride(r.width, header.bit_count);
    return r;
}

} // namespace

std::optional<BgrRows> uncompressed_rows(const Video_Bitmap_Header& header,
                                         const std::uint8_t* pixels, std::uint64_t available) {
    auto r = rgb_rows(header, pixels);
    if (!r || r->stride * static_cast<std::uint64_t>(r->rows) > available) return std::nullopt;
    return r;
}

std::optional<BgrRows> decoded_rows(const Video_Bitmap_Header& header, const std::uint8_t* pixels,
                                    std::uint64_t written) {
    auto r = rgb_rows(header, pixels);
    if (!r) return std::nullopt;
    const auto rows = static_cast<std::uint64_t>(r->rows);
    // For 3 rows of width 5 at 24 bits, padded rows need 48 bytes. If only 45 were written, the
    // rows are taken as packed with a stride of 15; fewer than 45 give nothing.
    if (r->stride * rows > written) {
        r->stride = static_cast<std::uint64_t>(r->width) * r->bytes_per_pixel;
        if (r->stride * rows > written) return std::nullopt;
    }
    return r;
}

void to_top_down_rgb(const BgrRows& in, std::uint8_t* rgb) {
    for (std::int32_t y = 0; y < in.rows; ++y) {
        // With 3 rows stored bottom-up, y = 0, 1, 2 reads rows 2, 1, 0.
        const std::int64_t row = in.top_down ? y : in.rows - 1 - y;
        const std::uint8_t* from = in.pixels + in.stride * static_cast<std::uint64_t>(row);
        // rgb runs on from row to row, which leaves the output without padding, while from starts
        // afresh at each row and so skips the source's.
        for (std::int32_t x = 0; x < in.width; ++x, from += in.bytes_per_pixel, rgb += 3) {
            rgb[0] = from[2];
            rgb[1] = from[1];
            rgb[2] = from[0];
        }
    }
}

} // namespace video
