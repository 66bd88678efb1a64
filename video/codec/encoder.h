// One opened FFmpeg encoder for pictures of one format. The contexts, the
// frame the pictures are converted into, the packet and the scaler are made
// when it opens and reused for every picture.
//
// Not thread-safe: one thread at a time (the exports hold a lock).
#pragma once

#include "video/codec/fault.h"
#include "video/codec/ffmpeg_handles.h"
#include "video/codec/picture_layout.h"

#include <cstdint>
#include <memory>
#include <span>

namespace dravik {

// The compressed format may carry this many bytes of codec data after its
// 40-byte header (the encoder state keeps 44 bytes for it).
inline constexpr int max_codec_data = 4;

class Encoder {
  public:
    // Opens `codec` for pictures described by `input`; `fourcc` names the
    // result in the compressed header. Null with the reason when the input
    // is no picture taken here or the codec refuses it.
    static std::unique_ptr<Encoder> open(const AVCodec* codec, const Video_Bitmap_Header& input,
                                         std::uint32_t fourcc, Fault* why);

    // Compresses one picture of the opened format. Returns the compressed
    // size written to `output` with its header in `output_header`; 0 with
    // the reason (nothing written to the header) when it failed. The encoder
    // stays usable either way.
    std::size_t compress(const Video_Bitmap_Header& input, std::span<const std::uint8_t> bits,
                         Video_Bitmap_Header* output_header, std::span<std::uint8_t> output,
                         Fault* why);

    const PictureLayout& layout() const { return m_layout; }
    const AVCodec* codec() const { return m_context->codec; }
    AVPixelFormat codec_pixel_format() const { return m_context->pix_fmt; }

  private:
    Encoder() = default;

    PictureLayout m_layout;
    Video_Bitmap_Header m_output_format{};
    CodecContextPtr m_context;
    FramePtr m_frame;   // the codec's pixel format
    FramePtr m_staging; // the input's, when the codec's differs; else null
    PacketPtr m_packet;
    ScalerPtr m_scaler; // m_staging into m_frame
    // FFmpeg's encoders want rising time stamps; the picture count serves.
    std::int64_t m_next_pts = 0;
};

// The pixel format of the codec's that loses least from `source` and that
// swscale can write; AV_PIX_FMT_NONE when there is none.
AVPixelFormat encoder_pixel_format(const AVCodec* codec, AVPixelFormat source);

} // namespace dravik
