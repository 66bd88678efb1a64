// Ogg Vorbis decoding of received audio messages into 16-bit PCM.
//
// The decoder is primed with a header block built locally from the agreed
// format (VorbisEncoder::build_header_block), not with the sender's headers.
// Ogg pages and decoder state run on from message to message, so a page that
// a message boundary cuts in two is joined again.
#pragma once

#include "audio/vorbis_encoder.h" // result codes

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace audio {

// One decoded sample as a signed 16-bit value: truncated toward zero after
// scaling by 32767 in single precision, clipped to -32768..32767.
std::int16_t vorbis_sample_to_pcm16(float sample);

// Not thread-safe; the receiver's thread alone uses it.
class VorbisDecoder {
  public:
    // The largest audio message.
    static constexpr std::size_t staging_capacity = 400000;
    // Step in which the header block is handed to the Ogg sync state.
    static constexpr std::size_t header_read_size = 4096;
    // Samples of all channels converted per pass.
    static constexpr int conversion_samples = 40960;

    // Takes the staging buffer once; prime() fails if it could not be had.
    VorbisDecoder();
    ~VorbisDecoder() { teardown(); }
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    // Reads the three header packets from a header block. False when they
    // are not all there and accepted; the decoder is then not ready.
    bool prime(const std::uint8_t* header_block, std::size_t size);
    bool ready() const { return m_ready; }
    int channels() const { return m_ready ? m_info.channels : 0; }
    long rate() const { return m_ready ? m_info.rate : 0; }

    // Decodes one message's bytes into interleaved signed 16-bit
    // little-endian PCM. Returns the bytes written (0 when not ready or the
    // message completes no packet), vorbis_output_overflow when the sound
    // does not fit out_capacity (nothing is written past it), or
    // vorbis_input_refused when the message does not fit the staging buffer
    // beside the bytes still unread.
    long decode(const std::uint8_t* payload, std::size_t n, std::uint8_t* out,
                std::size_t out_capacity);

    void teardown();

  private:
    bool stage(const std::uint8_t* bytes, std::size_t n);
    // Moves up to max staged bytes into the sync state; returns how many.
    std::size_t feed_sync(std::size_t max);
    bool read_header_packets();

    std::unique_ptr<std::uint8_t[]> m_staging;
    std::size_t m_read = 0;
    std::size_t m_write = 0;

    ogg_sync_state m_sync{};
    ogg_stream_state m_stream{};
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    bool m_sync_live = false;
    bool m_stream_live = false;
    bool m_info_live = false;
    bool m_dsp_live = false;
    bool m_block_live = false;
    bool m_ready = false;
    int m_conversion_frames = 0;
};

} // namespace audio
