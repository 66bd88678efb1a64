/*
 * Checks a bitmap header, turns it into a PictureLayout, and works out from that layout where each
 * plane of a picture begins. describe_input has to come first: planes checks nothing itself and
 * relies on the kind and the positive sides set there. The byte count stored in the layout covers
 * the rows planes points at, so a caller compares its buffer with that before reading.
 */
#include "video/codec/picture_layout.h"

#include <cstdlib>
#include <cstring>

namespace dravik {

Video_Bitmap_Header header_prefix(const Video_Bitmap_Header* header) {
    Video_Bitmap_Header copy;
    std::memcpy(&copy, header, header_bytes);
    return copy;
}

bool fourcc_printable(std::uint32_t fourcc) {
    for (int i = 0; i < 4; ++i) {
        unsigned c = (fourcc >> (8 * i)) & 0xFF;
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

std::string fourcc_text(std::uint32_t fourcc) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        unsigned c = (fourcc >> (8 * i)) & 0xFF;
        if (c >= 0x20 && c <= 0x7E) text[i] = static_cast<char>(c);
    }
    return text;
}

AVPixelFormat PictureLayout::pixel_format() const {
    return kind == Kind::bgr24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUV420P;
}

void PictureLayout::planes(const std::uint8_t* bits, const std::uint8_t* data[4],
                           int strides[4]) const {
    for (int i = 0; i < 4; ++i) {
        data[i] = nullptr;
        strides[i] = 0;
    }
    if (kind == Kind::bgr24) {
        int row = static_cast<int>(bitmap_row_bytes(width));
        if (top_down) {
            data[0] = bits;
            strides[0] = row;
        } else {
            // The top row is stored last. At width 5 and height 3 a row takes 16 bytes, so data[0]
            // is bits + 32 and the stride of -16 leads back to bits.
            data[0] = bits + static_cast<std::size_t>(row) * (height - 1);
            strides[0] = -row;
        }
        return;
    }
    int chroma_width = (width + 1) / 2;
    int chroma_height = (height + 1) / 2;
    std::size_t luma = static_cast<std::size_t>(width) * height;
    std::size_t chroma = static_cast<std::size_t>(chroma_width) * chroma_height;
    data[0] = bits;
    data[1] = bits + luma;
    data[2] = bits + luma + chroma;
    strides[0] = width;
    strides[1] = strides[2] = chroma_width;
}

std::optional<PictureLayout> describe_input(const Video_Bitmap_Header& header) {
    if (header.size < header_bytes) return std::nullopt;
    if (header.width < 1 || header.width > max_side) return std::nullopt;
    // The range is checked before std::abs below, which has no defined result for the smallest
    // 32-bit integer.
    if (header.height == 0 || header.height < -max_side || header.height > max_side)
        return std::nullopt;
    PictureLayout layout;
    layout.width = header.width;
    layout.height = std::abs(header.height);
    if (header.compression == 0 && header.bit_count == 24) {
        layout.kind = PictureLayout::Kind::bgr24;
        layout.top_down = header.height < 0;
        layout.bytes = bitmap_row_bytes(layout.width) * layout.height;
    } else if ((header.compression == fourcc_i420 || header.compression == fourcc_iyuv) &&
               header.bit_count == 12 && header.height > 0) {
        layout.kind = PictureLayout::Kind::i420;
        layout.top_down = true;
        // Odd sides round up: 5 x 3 gives 15 luma bytes and two chroma planes of 3 x 2, 27 bytes
        // in all.
        std::size_t chroma =
            static_cast<std::size_t>((layout.width + 1) / 2) * ((layout.height + 1) / 2);
        layout.bytes = static_cast<std::size_t>(layout.width) * layout.height + 2 * chroma;
    } else {
        return std::nullopt;
    }
    // Zero counts as not given. A larger size passes, but bytes keeps the computed value.
    if (header.size_image != 0 && header.size_image < layout.bytes) return std::nullopt;
    return layout;
}

} // namespace dravik
