// Encoding 16-bit interleaved sound into an Ogg Vorbis file: variable bit
// rate at quality 0.5, one comment "ENCODER" = "Vemo Encoder", a serial
// number drawn from a generator seeded with the time. Every packet the bit
// rate manager releases is flushed as a page of its own (the first sound
// packet, which yields no samples, shares the next one's page).
//
// Not thread-safe: one thread at a time (the mixer starts it on its job and
// hands it to its encoder thread, with an event between the two).
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace phone::ogg {

class OggVorbisWriter {
  public:
    static constexpr int piece_frames = 1024;
    static constexpr float quality = 0.5f;

    OggVorbisWriter() = default;
    ~OggVorbisWriter() { close(); }
    // libvorbis keeps pointers between its states: they must not move.
    OggVorbisWriter(const OggVorbisWriter&) = delete;
    OggVorbisWriter& operator=(const OggVorbisWriter&) = delete;

    // Sets up the encoder and writes the three header packets as pages to
    // `file` (not owned). False when libvorbis rejects the format or the
    // headers cannot be written.
    bool start(std::FILE* file, int channels, long rate);
    // A serial number from a generator seeded with the current time.
    static int time_seeded_serial();
    bool start(std::FILE* file, int channels, long rate, int serial);

    // Encodes `frames` interleaved frames. False once a write has failed.
    bool write(const std::int16_t* samples, std::size_t frames);
    // Tells the encoder the sound has ended and writes what it still holds;
    // the last page carries the end-of-stream mark.
    bool finish();

    bool failed() const { return m_failed; }
    bool ended() const { return m_ended; }
    void close();

  private:
    void drain();
    void write_page(const ogg_page& page);

    std::FILE* m_file = nullptr;
    int m_channels = 0;
    vorbis_info m_info{};
    vorbis_comment m_comment{};
    vorbis_dsp_state m_dsp{};
    vorbis_block m_block{};
    ogg_stream_state m_stream{};
    // Which states are set up, so that a start that stops half way is
    // undone.
    bool m_info_ready = false, m_comment_ready = false, m_dsp_ready = false, m_block_ready = false,
         m_stream_ready = false;
    bool m_failed = false;
    // After the end-of-stream page nothing more is written.
    bool m_ended = false;
};

} // namespace phone::ogg
