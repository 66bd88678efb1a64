// The playback side: decodes each audio message (Ogg Vorbis to 16-bit PCM,
// or PCM as it came), records and meters it, applies the effects and queues
// it on the sound output, four device buffers deep. The decoder is primed
// with header packets built here from the agreed format, so no "OGGH" is
// needed from the peer.
//
// Locks, in this order: the playback lock (held by play() for a whole
// message and by the start and end of the stream, so the end never frees
// what a message being played uses), then the device-buffer lock (the
// in-use marks between play() and WaveCallBack_Ply).
#pragma once

#include "audio/effects.h"
#include "audio/format.h"
#include "audio/recording.h"
#include "audio/stream_params.h"
#include "audio/vorbis_decoder.h"
#include "audio/vorbis_encoder.h"
#include "platform/event.h"
#include "platform/wave_device.h"
#include "platform/worker.h"
#include "transport/page_buffers.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace audio {

inline constexpr int play_buffer_count = 4;

class AudioPlayback {
  public:
    ~AudioPlayback();

    int thread_start(const StreamParams& params, platform::WaveFormat* device_out);
    int thread_end();
    // 0 played (or an Ogg stream without headers), -1 nothing to play or no
    // device, -3 no free device buffer.
    int play(const std::uint8_t* payload, std::uint32_t length);

    int set_volume(std::uint32_t left, std::uint32_t right);
    int get_volume(std::uint32_t* left, std::uint32_t* right);
    // Without an open stream: checks that an output device opens.
    int init_set_volume(std::uint32_t left, std::uint32_t right);
    int init_get_volume(std::uint32_t* left, std::uint32_t* right);

    void set_echo(std::uint32_t enable, std::uint32_t delay) { m_echo.set(enable, delay); }
    void set_wave(std::uint32_t enable, std::uint32_t count) { m_wave.set(enable, count); }
    void set_mixer(std::uint32_t kind) { m_mixer.store(kind); }
    int set_sub_mixer(std::uint32_t kind);
    PlaybackInfo& info() { return m_info; }
    bool is_started() const { return m_started.load(); }

  private:
    struct Slot {
        platform::WaveBuffer buffer;
        bool in_use = false; // guarded by m_buffer_lock
    };

    int open_device();
    void close_device();
    bool device_available();
    void run(platform::Event& ready);
    int write_to_device(const std::uint8_t* pcm, std::uint32_t n);

    std::mutex m_play_lock;
    std::mutex m_buffer_lock;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_device_open{false};
    std::atomic<std::uint32_t> m_mixer{0}, m_sub_mixer{0};

    FormatRecord m_format;
    platform::WaveFormat m_device_format;
    bool m_ogg = false;
    std::unique_ptr<platform::WaveStream> m_stream;
    transport::PageBuffer m_device_memory;
    Slot m_slots[play_buffer_count];
    transport::PageBuffer m_decoded, m_echo_out, m_wave_out;

    EchoEffect m_echo{Side::playback};
    WaveEffect m_wave{Side::playback};
    std::uint8_t m_header_block[vorbis_header_capacity] = {};
    std::uint32_t m_header_size = 0;
    bool m_headers_built = false;
    VorbisDecoder m_decoder;
    Recorder m_recorder{'p', "zelkop", {0, 0}, Recorder::Rollover::after_append};

    PlaybackInfo m_info;
    std::int64_t m_last_play_ms = 0;
    platform::Event m_stop, m_device_event;
    platform::Worker m_thread;
};

} // namespace audio
