// What the display worker reads out of a message and how a picture in
// bitmap form becomes what the surface draws: R, G, B, rows top-down, no
// padding. Nothing from the wire is trusted until checked here.
#pragma once

#include "video/bitmap_header.h"

#include <cstdint>
#include <optional>

namespace video {

// A codec picture in bitmap file form: "BM", the message's own length at
// offset 2, data offset 54 at offset 10, a 40-byte picture header of one
// plane with a usable width and height. `data` is the picture after the
// headers, `size` its bytes (the header's image size when it gives one).
struct CodecMessage {
    Video_Bitmap_Header header;
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};
std::optional<CodecMessage> read_codec_message(const std::uint8_t* message, std::uint32_t length);

// Uncompressed rows of B, G, R (24 bits) or B, G, R, unused (32 bits).
struct BgrRows {
    const std::uint8_t* pixels = nullptr;
    std::int32_t width = 0, rows = 0;
    bool top_down = false;
    std::uint32_t bytes_per_pixel = 3;
    std::uint64_t stride = 0;
};

// The rows an uncompressed header describes, when `available` bytes at
// `pixels` hold them all: compression 0, 24 or 32 bits, rows padded to 4
// bytes as in bitmap files.
std::optional<BgrRows> uncompressed_rows(const Video_Bitmap_Header& header,
                                         const std::uint8_t* pixels, std::uint64_t available);

// The same for a codec's decoded picture of `written` bytes: rows padded
// to 4 bytes, or packed when the byte count says so (both agree for widths
// that are a multiple of 4).
std::optional<BgrRows> decoded_rows(const Video_Bitmap_Header& header, const std::uint8_t* pixels,
                                    std::uint64_t written);

// Writes width x rows x 3 bytes at `rgb`.
void to_top_down_rgb(const BgrRows& in, std::uint8_t* rgb);

} // namespace video
