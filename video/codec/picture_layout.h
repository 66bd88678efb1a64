// What the 40-byte picture header says about a picture in memory: its kind,
// size, row order, and where its planes lie, checked once so that no later
// step reads past the bytes that the header accounts for.
#pragma once

#include "video/bitmap_header.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dravik {

// The largest picture side either direction accepts: far above any camera
// the phone drives, small enough that width x height x 3 fits 32 bits.
inline constexpr int max_side = 4096;
inline constexpr std::uint32_t header_bytes = 40;

inline constexpr std::uint32_t fourcc_i420 = VIDEO_FOURCC('I', '4', '2', '0');
inline constexpr std::uint32_t fourcc_iyuv = VIDEO_FOURCC('I', 'Y', 'U', 'V');

// Copies exactly the 40 bytes of the header: whatever follows it at the
// caller's address (a colour table, codec data) is never read.
Video_Bitmap_Header header_prefix(const Video_Bitmap_Header* header);

// Bytes of one row of an uncompressed 24-bit picture as bitmaps keep it:
// padded to a multiple of 4.
constexpr std::size_t bitmap_row_bytes(int width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~static_cast<std::size_t>(3);
}

// "MSVC" for 0x4356534D; bytes outside printable ASCII as '?'.
std::string fourcc_text(std::uint32_t fourcc);
bool fourcc_printable(std::uint32_t fourcc);

// An uncompressed picture the encoder takes: 24-bit BGR as in bitmap files
// (rows bottom-up for a positive height, top-down for a negative one), or a
// camera's I420 / IYUV (planes Y, U, V, top-down, chroma halved, rounded up).
struct PictureLayout {
    enum class Kind { bgr24, i420 };
    Kind kind = Kind::bgr24;
    int width = 0;
    int height = 0; // always positive
    bool top_down = false;
    std::size_t bytes = 0;

    AVPixelFormat pixel_format() const;
    // The planes of the picture at `bits` in the order swscale wants them, a
    // bottom-up picture as its top row with a negative stride.
    void planes(const std::uint8_t* bits, const std::uint8_t* data[4], int strides[4]) const;
    bool operator==(const PictureLayout&) const = default;
};

// Nothing when the header is not one of the pictures above, its sides are
// outside 1..max_side, or its image size is given and too small.
std::optional<PictureLayout> describe_input(const Video_Bitmap_Header& header);

} // namespace dravik
