// Ogg Vorbis encoding of captured sound, and the header block both sides
// build from the agreed format.
//
// Every stream uses Ogg serial number 0 and the same comment, so an encoder
// set up with the same channels, rate and quality makes byte-identical header
// packets. That is what lets a receiver decode pages without ever seeing the
// sender's headers.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>

namespace audio {

// The format record's quality in tenths as the encoder's q, kept in 0.1..0.9.
float vorbis_quality(std::uint16_t tenths);

// Room for the header block. libvorbis 1.3.7 makes up to 4420 bytes of
// headers for the formats the phone offers (44100 Hz at some qualities), so
// 4096 is not enough.
inline constexpr std::size_t vorbis_header_capacity = 8192;
// The format record only describes mono or stereo.
inline constexpr int vorbis_max_channels = 2;
// Sample frames handed to the encoder at a time.
inline constexpr int vorbis_piece_frames = 1024;

// Results of encode() and decode() besides a byte count.
inline constexpr long vorbis_output_overflow = -1;
inline constexpr long vorbis_input_refused = -2;

// Interleaved signed 16-bit little-endian samples to the encoder's
// per-channel floats (value / 32768).
void vorbis_pcm16_to_float(const std::uint8_t* bytes, int frames, int channels, float* const* out);

// 8-bit sound reaches the encoder as a running level rather than as the
// bytes themselves: each byte moves the level by its difference to the
// previous byte of its channel. The first frame of a stream seeds the level
// at byte / 1024, so silence (128) becomes the constant 0.125. The state runs
// on across pieces and blocks for the whole stream.
class VorbisEightBitLevels {
  public:
    void reset() { m_seeded = false; }
    void convert(const std::uint8_t* bytes, int frames, int channels, float* const* out);

  private:
    bool m_seeded = false;
    std::uint8_t m_previous[vorbis_max_channels] = {};
    float m_level[vorbis_max_channels] = {};
};

// One stream's encoder: set up at stream start, fed capture blocks, torn down
// at stream end. Not thread-safe; the capture thread alone uses it.
class VorbisEncoder {
  public:
    VorbisEncoder() = default;
    ~VorbisEncoder() { teardown(); }
    // libvorbis keeps pointers between its states, so they must not move.
    VorbisEncoder(const VorbisEncoder&) = delete;
    VorbisEncoder& operator=(const VorbisEncoder&) = delete;

    // Sets up variable-bitrate encoding and makes the header block. False
    // when libvorbis rejects the settings or the headers would not fit in
    // vorbis_header_capacity; the encoder is then not ready and has no
    // header block.
    bool setup(int channels, long rate, float q);
    bool ready() const { return m_ready; }
    int channels() const { return m_channels; }

    const std::uint8_t* header_block() const { return m_header; }
    std::size_t header_block_size() const { return m_header_size; }

    // A new stream on the same encoder seeds the 8-bit level again.
    void reset_8bit_seed() { m_levels.reset(); }

    // Encodes one block of interleaved PCM (8 or 16 bits per sample) and
    // appends every Ogg page completed meanwhile to out, one page per packet
    // so that the block's sound leaves with the block (the first sound page
    // also holds the packet before it, which carries no sound). Returns the bytes
    // written (0 when not ready or no page was completed),
    // vorbis_output_overflow when the pages do not fit out_capacity (nothing
    // is written past it), or vorbis_input_refused for another sample size.
    long encode(const std::uint8_t* pcm, std::size_t bytes, int bits_per_sample, std::uint8_t* out,
                std::size_t out_capacity);

    // Ends the stream: the pages still held back, the last one marked as the
    // end of the stream. The encoder is not ready afterwards. Returns bytes
    // as encode() does.
    long finish(std::uint8_t* out, std::size_t out_capacity);

    void teardown();

    // The header block that an encoder with these settings makes, for the
    // playback side, which has no encoder of its own. Returns its size, or 0
    // when the settings are rejected or it does not fit capacity.
    static std::size_t build_header_block(int channels, long rate, float q, std::uint8_t* out,
                                          std::size_t capacity);

  private:
    struct Sink;
    void drain_packets(Sink& sink);

    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    ogg_stream_state m_stream{};
    // Which states are initialised, so a set-up that stops half way can be
    // torn down again.
    bool m_info_live = false;
    bool m_comment_live = false;
    bool m_dsp_live = false;
    bool m_block_live = false;
    bool m_stream_live = false;
    bool m_ready = false;

    int m_channels = 0;
    VorbisEightBitLevels m_levels;
    std::uint8_t m_header[vorbis_header_capacity] = {};
    std::size_t m_header_size = 0;
};

} // namespace audio
