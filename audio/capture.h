// The capture side: records capture blocks from the sound input, cleans
// them of the far end's echo when echo cancellation is on, applies the echo
// and repeat effects, records and meters them, encodes them to Ogg Vorbis or
// keeps them as PCM, and hands each one to the packet sender.
//
// WaveCallBack_Rec alone touches the device buffers, the encoder, the effect
// histories, the recording files and the info record while the stream runs;
// ending stops the device and that thread before any of them is released.
#pragma once

#include "audio/echo_canceller.h"
#include "audio/effects.h"
#include "audio/format.h"
#include "audio/recording.h"
#include "audio/sender.h"
#include "audio/stream_params.h"
#include "audio/vorbis_encoder.h"
#include "platform/event.h"
#include "platform/wave_device.h"
#include "platform/worker.h"
#include "transport/page_buffers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audio {

inline constexpr int device_buffer_count = 4;

// Sends the Ogg header block as "OGGH" on one of the sessions.
using HeaderSender = int (*)(bool listening_side, const void* block, int length);

class AudioCapture {
  public:
    AudioCapture(AudioSender& sender, HeaderSender header_sender)
        : m_sender(sender), m_header_sender(header_sender) {}
    ~AudioCapture();

    int thread_start(const StreamParams& params, platform::WaveFormat* device_out);
    int start();
    int stop();
    int thread_end();
    void set_echo(std::uint32_t enable, std::uint32_t delay) { m_echo.set(enable, delay); }
    void set_wave(std::uint32_t enable, std::uint32_t count) { m_wave.set(enable, count); }
    void set_mixer(std::uint32_t kind) { m_mixer.store(kind); }
    // Read at each thread_start: a stream keeps what it started with.
    void set_echo_cancel(bool on) { m_echo_cancel_wanted.store(on); }
    bool echo_cancel_wanted() const { return m_echo_cancel_wanted.load(); }
    int send_ogg_header(bool listening_side);
    CaptureInfo& info() { return m_info; }
    bool is_started() const { return m_started.load(); }

  private:
    int open_device();
    void close_device();
    bool prepare_canceller();
    void run(platform::Event& ready);
    void process(platform::WaveBuffer& buffer);
    const std::uint8_t* cancel_echo(const platform::WaveBuffer& buffer, std::uint32_t n);
    void bridge_gap(std::int64_t until_ns);
    void fade_in(std::size_t frames);
    std::uint32_t encode(const std::uint8_t* block, std::uint32_t n);

    AudioSender& m_sender;
    HeaderSender m_header_sender;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_device_open{false};
    std::atomic<bool> m_capturing{false};
    std::atomic<std::uint32_t> m_mixer{0};
    std::atomic<bool> m_echo_cancel_wanted{true};

    FormatRecord m_format;
    std::uint8_t m_format_bytes[format_record_size] = {};
    platform::WaveFormat m_device_format;
    std::uint32_t m_block_length = 0;
    bool m_ogg = false;

    std::unique_ptr<platform::WaveStream> m_stream;
    transport::PageBuffer m_device_memory; // four device buffers
    platform::WaveBuffer m_buffers[device_buffer_count];
    int m_next = 0; // the buffer that comes back next: the device fills them in turn
    // Guards m_next and the queueing of the buffers between a start or stop
    // (any thread) and the capture thread taking them; the sender's ring
    // lock may be taken inside it, never the other way round.
    std::mutex m_buffers_lock;
    transport::PageBuffer m_encoded, m_echo_out, m_wave_out;

    // The echo canceller, made at a thread start that wants it and kept
    // across streams of the same rate, channels and echo delay: the room has not
    // changed, so what it learnt still holds, and the time stamps of the
    // blocks and of the reference re-align it after any gap. Set up before
    // m_device_open is stored; then the capture thread's alone.
    std::unique_ptr<EchoCanceller> m_canceller;
    std::uint32_t m_canceller_rate = 0;
    std::uint16_t m_canceller_channels = 0;
    int m_canceller_delay_ms = 0;
    bool m_cancelling = false;                  // this stream runs through m_canceller
    std::atomic<bool> m_canceller_fresh{false}; // no block since the capture (re)started
    std::size_t m_fade_at = 0;                  // frames faded in since then
    std::vector<std::int16_t> m_near, m_far;
    transport::PageBuffer m_cleaned;

    EchoEffect m_echo{Side::capture};
    WaveEffect m_wave{Side::capture};
    VorbisEncoder m_encoder;
    std::atomic<bool> m_encoder_ready{false};
    // One per direction: its file counter alternates across streams of both forms.
    Recorder m_recorder{'r', "zelkor", {6392, 6356}, Recorder::Rollover::before_append};

    CaptureInfo m_info;
    std::int64_t m_last_block_ms = 0;
    platform::Event m_stop, m_device_event;
    platform::Worker m_thread;
};

} // namespace audio
