// One decoder of compressed pictures named by their FourCC, giving 24-bit
// pictures. Uncompressed RGB pictures (compression 0) need no codec: they
// are copied into the same output layout.
//
// The output layout: width x height x 3 bytes, B, G, R per pixel, rows
// bottom-up as in bitmap files but not padded (width x 3 bytes each).
//
// A picture whose header differs from the last one (another size or FourCC)
// makes the decoder start anew for it; otherwise the contexts, frame,
// packet buffers and scaler are reused. Not thread-safe.
#pragma once

#include "video/codec/fault.h"
#include "video/codec/ffmpeg_handles.h"
#include "video/codec/picture_layout.h"

#include <cstdint>
#include <memory>
#include <span>

namespace dravik {

// The codec of a FourCC in FFmpeg's table of AVI tags; AV_CODEC_ID_NONE when
// it has none (0 is uncompressed, not a codec).
AVCodecID codec_of_fourcc(std::uint32_t fourcc);

class Decoder {
  public:
    // Null with the reason when the header describes no picture that can be
    // decoded here, or `fourcc` (when not 0) names another codec than the
    // header's compression.
    static std::unique_ptr<Decoder> open(const Video_Bitmap_Header& compressed,
                                         std::uint32_t fourcc, Fault* why);

    // Decodes the first `data.size()` bytes (or the header's image size,
    // when smaller) into `output`; returns width x height x 3 and fills
    // `output_header` (compression 0, 24 bits, rows bottom-up). 0 with the
    // reason otherwise; nothing outside `output` is written.
    std::size_t decode(const Video_Bitmap_Header& compressed, std::span<const std::uint8_t> data,
                       Video_Bitmap_Header* output_header, std::span<std::uint8_t> output,
                       Fault* why);

    // What the decoder gives for the format it was opened with.
    const Video_Bitmap_Header& output_format() const { return m_output_format; }

  private:
    struct Format {
        std::uint32_t compression = 0; // 0: uncompressed 24-bit
        int width = 0;
        int height = 0; // negative: uncompressed rows top-down
        int bit_count = 0;
        bool operator==(const Format&) const = default;
    };
    static std::optional<Format> describe(const Video_Bitmap_Header& header, Fault* why);

    Decoder() = default;
    Fault start(const Format& format, const Video_Bitmap_Header& header);
    Fault copy_uncompressed(std::span<const std::uint8_t> data, std::uint8_t* output);
    Fault decode_picture(std::span<const std::uint8_t> data, std::uint8_t* output);
    Fault fill_packet(std::span<const std::uint8_t> data);

    Format m_format;
    Video_Bitmap_Header m_output_format{};
    CodecContextPtr m_context; // null for uncompressed pictures
    FramePtr m_frame;
    FramePtr m_converted;
    PacketPtr m_packet;
    BufferPoolPtr m_pool;
    std::size_t m_pool_buffer_size = 0;
    ScalerPtr m_scaler;
};

} // namespace dravik
