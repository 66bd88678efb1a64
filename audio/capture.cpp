#include "audio/capture.h"

#include "audio/level_feeds.h"
#include "audio/sound_device.h"
#include "platform/clock.h"
#include "platform/output_reference.h"
#include "transport/log_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace audio {

using transport::log_main;
using transport::log_printf;

namespace {

// What the canceller is handed of the far end before the first block of a
// stream: more than the echo it models (320 ms for speexdsp's filter).
constexpr std::size_t gap_bridge_ms = 400;
// The bridge leaves the canceller's filter partly unlearnt (it heard the far
// end against a silent microphone), so the echo comes through for a few
// hundred milliseconds while it relearns; the sound fades in over that time.
constexpr std::size_t fade_in_ms = 300;

} // namespace

AudioCapture::~AudioCapture() {
    thread_end();
}

int AudioCapture::thread_start(const StreamParams& params, platform::WaveFormat* device_out) {
    log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] START ");
    if (m_started.load()) {
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] ★★★ ERROR END ");
        return 0;
    }
    bool failed = false;
    m_format = params.format;
    write_format(m_format, m_format_bytes);
    m_device_format = device_format(m_format, Side::capture);
    m_block_length = capture_block_length(m_format);
    // A block must fit a work buffer and, with its format record, a message.
    if (m_block_length > work_buffer_size ||
        m_block_length + format_record_size > max_message_size) {
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] ★★★ block of %u bytes too large",
                   m_block_length);
        failed = true;
    }
    if (!m_encoded.allocate(work_buffer_size) || !m_echo_out.allocate(work_buffer_size) ||
        !m_wave_out.allocate(work_buffer_size) || !m_wave.allocate())
        failed = true;

    log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] WaveCallBack_Rec 起動");
    m_stop.reset();
    m_device_event.reset();
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] WaveCallBack_Rec 起動完了");
    m_started.store(true);
    m_ogg = is_ogg(m_format);

    if (m_ogg) {
        // Without its headers nobody could decode the stream: refuse it
        // rather than send unencoded sound labelled Ogg.
        m_encoder_ready.store(m_encoder.setup(m_device_format.channels,
                                              static_cast<long>(m_device_format.samples_per_second),
                                              vorbis_quality(m_format.quality)));
        if (!m_encoder_ready.load()) failed = true;
        m_encoder.reset_8bit_seed();
    }
    m_recorder.start(params.recording, m_format, m_device_format, params.size_limit_mb,
                     params.time_stamped_names, params.path,
                     m_ogg ? m_encoder.header_block() : nullptr,
                     m_ogg ? static_cast<std::uint32_t>(m_encoder.header_block_size()) : 0);

    if (!failed && open_device() != 0) {
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] ★★★ ERROR END ");
        failed = true;
    }
    if (device_out) *device_out = m_device_format;
    m_echo.set(0, 0);
    m_wave.clear_history();
    m_cancelling = !failed && prepare_canceller();
    m_device_open.store(m_stream != nullptr);
    log_printf(log_main, "[RUVELIN:Audio_In_Thread_Start] END OK");
    if (failed) {
        thread_end();
        return 0;
    }
    return 1;
}

// Before the stream's blocks reach the capture thread. False: this stream
// runs without a canceller, exactly as the device gives the sound.
bool AudioCapture::prepare_canceller() {
    const std::uint32_t rate = m_device_format.samples_per_second;
    const std::uint16_t channels = m_device_format.channels;
    // Without a way from the output to the input there is no echo, only the
    // risk of taking out a near end that resembles what plays (a tone the
    // peer sends back).
    if (!echo_cancel_wanted() || !platform::wave_backend().has_echo_path()) {
        m_canceller.reset();
        m_cleaned.release();
        return false;
    }
    const int delay_ms = platform::wave_backend().echo_delay_ms();
    if (!m_canceller || m_canceller_rate != rate || m_canceller_channels != channels ||
        m_canceller_delay_ms != delay_ms) {
        CancellerOptions options;
        options.noise_suppression_db = capture_noise_suppression_db;
        options.echo_delay_ms = delay_ms;
        m_canceller = make_echo_canceller(default_canceller_kind(), static_cast<int>(rate),
                                          static_cast<int>(channels), options);
        m_canceller_rate = rate;
        m_canceller_channels = channels;
        m_canceller_delay_ms = delay_ms;
    }
    if (!m_canceller) {
        log_printf(log_main,
                   "[RUVELIN:Audio_In_Thread_Start] echo canceller not available for %u Hz, %u "
                   "channels: capturing without it",
                   rate, channels);
        return false;
    }
    const std::size_t samples = m_block_length / (m_device_format.bits_per_sample / 8);
    m_near.assign(samples, 0);
    m_far.assign(samples, 0);
    if (!m_cleaned.allocate(work_buffer_size)) {
        log_printf(log_main,
                   "[RUVELIN:Audio_In_Thread_Start] ★★★ no memory for the echo canceller");
        return false;
    }
    return true;
}

// 0 when open; 1 no memory or no usable device, 2 the device does not open.
int AudioCapture::open_device() {
    log_printf(log_main, "[RUVELIN:sound_in_open] START ");
    if (!m_device_memory.allocate(device_buffer_count * work_buffer_size)) {
        log_printf(log_main, "[RUVELIN:sound_in_open] ★★★ メモリ確保ｴﾗｰ ");
        return 1;
    }
    for (int i = 0; i < device_buffer_count; ++i) {
        m_buffers[i].data = m_device_memory.data() + i * work_buffer_size;
        m_buffers[i].length = m_block_length;
        m_buffers[i].user = static_cast<std::uintptr_t>(i);
        m_buffers[i].done.store(true);
    }
    std::string error;
    switch (open_first_device(platform::WaveDirection::input, m_device_format, &m_device_event,
                              &m_stream, &error)) {
    case DeviceOpen::opened:
        log_printf(log_main, "[RUVELIN:sound_in_open] END ");
        return 0;
    case DeviceOpen::failed:
        log_printf(log_main, "[RUVELIN:sound_in_open] ★★★ 2 ＷＡＶＥＩＮ ＯＰＥＮ ＥＲＲＯＲ %s",
                   error.c_str());
        m_device_memory.release();
        return 2;
    case DeviceOpen::no_device:
        break;
    }
    log_printf(log_main, "[RUVELIN:sound_in_open] ★★★ 1 サウンドデバイス無し");
    m_device_memory.release();
    return 1;
}

int AudioCapture::start() {
    log_printf(log_main, "[RUVELIN:Audio_In_Start] START ");
    if (m_device_open.load()) {
        std::lock_guard guard(m_buffers_lock);
        m_next = 0;
        m_canceller_fresh = true;
        for (platform::WaveBuffer& b : m_buffers) {
            b.recorded.store(0);
            m_stream->queue(&b);
        }
        m_capturing.store(true);
        if (!m_stream->start())
            log_printf(log_main, "[RUVELIN:Audio_In_Start] waveInStart : start failed");
    }
    log_printf(log_main, "[RUVELIN:Audio_In_Start] END ");
    return 1;
}

int AudioCapture::stop() {
    log_printf(log_main, "[RUVELIN:Audio_In_Stop] START ");
    if (m_device_open.load()) {
        {
            // Once this returns the capture thread takes no buffer of this run.
            std::lock_guard guard(m_buffers_lock);
            m_capturing.store(false);
            if (!m_stream->stop())
                log_printf(log_main, "[RUVELIN:Audio_In_Stop] waveInStop : failed");
            if (!m_stream->reset())
                log_printf(log_main, "[RUVELIN:Audio_In_Stop] waveInReset : failed");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    log_printf(log_main, "[RUVELIN:Audio_In_Stop] END ");
    return 1;
}

void AudioCapture::close_device() {
    log_printf(log_main, "[RUVELIN:sound_in_close] START ");
    if (!m_device_open.load()) {
        log_printf(log_main, "[RUVELIN:sound_in_close] ★★★ ERROR END ");
        return;
    }
    m_stream->stop();
    m_stream->reset();
    m_stream.reset();
    m_device_memory.release();
    log_printf(log_main, "[RUVELIN:sound_in_close] END ");
}

int AudioCapture::thread_end() {
    m_echo.set(0, 0);
    m_wave.clear_history();
    m_encoder_ready.store(false);
    log_printf(log_main, "[RUVELIN:Audio_In_Thread_End] START ");
    if (!m_started.exchange(false)) {
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_End] ★★★ ERROR END ");
        return 0;
    }
    if (m_capturing.load()) stop();
    // The thread ends before the device closes: it may be queueing a buffer
    // on the stream that the close destroys.
    if (m_thread.joinable()) {
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_End] WaveCallBack_Rec 起動停止要求発行 ");
        m_stop.signal();
        m_thread.join();
        log_printf(log_main, "[RUVELIN:Audio_In_Thread_End] WaveCallBack_Rec 起動停止完了 ");
    }
    close_device();
    m_device_open.store(false);
    m_stream.reset();
    m_device_memory.release();
    // An Ogg recording ends with the stream's last pages, so that players
    // see where it ends; the peer never gets them, the call just stops.
    if (m_ogg && m_recorder.is_on() && m_encoded) {
        long tail = m_encoder.finish(m_encoded.data(), m_encoded.size());
        if (tail > 0) m_recorder.write(m_encoded.data(), static_cast<std::uint32_t>(tail));
    }
    m_recorder.stop();
    if (m_ogg) m_encoder.teardown();
    m_encoded.release();
    m_echo_out.release();
    m_wave_out.release();
    m_wave.release();
    m_cleaned.release();
    m_cancelling = false;
    log_printf(log_main, "[RUVELIN:Audio_In_Thread_End] END");
    return 1;
}

int AudioCapture::send_ogg_header(bool listening_side) {
    if (m_device_open.load() && m_ogg && m_encoder.header_block_size() > 0 && m_header_sender)
        m_header_sender(listening_side, m_encoder.header_block(),
                        static_cast<int>(m_encoder.header_block_size()));
    return 1;
}

void AudioCapture::run(platform::Event& ready) {
    ready.signal();
    m_last_block_ms = platform::monotonic_ms();
    for (;;) {
        if (platform::wait_any({&m_stop, &m_device_event}) != 1) return;
        if (!m_started.load() || !m_encoded || !m_device_open.load()) continue;
        // Wake-ups can merge, so every buffer that came back is taken, in the
        // order the device filled them; one per wake-up would let unread
        // buffers pile up until the device had none left to fill.
        std::lock_guard guard(m_buffers_lock);
        while (m_capturing.load() && m_buffers[m_next].done.load()) {
            process(m_buffers[m_next]);
            m_next = (m_next + 1) % device_buffer_count;
        }
    }
}

void AudioCapture::process(platform::WaveBuffer& buffer) {
    std::uint32_t n = buffer.recorded.load();
    if (n > m_block_length) n = m_block_length;
    const std::uint8_t* block = buffer.data;
    if (m_cancelling) block = cancel_echo(buffer, n);
    if (m_echo.enabled() && m_echo.apply(m_format, block, n, m_echo_out.data()))
        block = m_echo_out.data();
    if (m_wave.enabled()) {
        m_wave.apply(m_format, block, n, m_wave_out.data());
        block = m_wave_out.data();
    } else {
        if (block != m_echo_out.data()) std::memcpy(m_echo_out.data(), block, n);
        block = m_echo_out.data();
    }
    if (!m_ogg) m_recorder.write(block, n);

    std::uint32_t kind = m_mixer.load();
    if (kind == 1) feed_level(Feed::capture_meter, m_format, n, block);
    if (kind == 2) feed_level(Feed::capture_envelope, m_format, n, block);

    if (m_ogg) {
        std::int64_t before = platform::monotonic_ms();
        std::uint32_t m = encode(block, n);
        m_info.encode_time.store(static_cast<std::uint32_t>(platform::monotonic_ms() - before));
        m_info.encoded_bytes.store(m);
        if (m > 0) {
            m_sender.queue(m, m_encoded.data(), format_record_size, m_format_bytes);
            m_recorder.write(m_encoded.data(), m);
        }
    } else {
        m_sender.queue(n, block, format_record_size, m_format_bytes);
    }
    std::int64_t now = platform::monotonic_ms();
    m_info.block_interval.store(static_cast<std::uint32_t>(now - m_last_block_ms));
    m_info.block_bytes.store(n);
    m_last_block_ms = now;

    buffer.recorded.store(0);
    m_stream->queue(&buffer);
}

// Capture thread. The block against what our speakers played over the same
// span of time, into m_cleaned; 8-bit sound is cleaned on the 16-bit scale.
const std::uint8_t* AudioCapture::cancel_echo(const platform::WaveBuffer& buffer, std::uint32_t n) {
    const platform::WaveFormat& f = m_device_format;
    const std::size_t frames = std::min<std::size_t>(n / f.block_align, m_near.size() / f.channels);
    const std::size_t samples = frames * f.channels;
    std::int64_t captured = buffer.captured_ns.load();
    // A device that cannot tell: the block has just ended.
    if (captured == 0)
        captured = platform::monotonic_ns() -
                   static_cast<std::int64_t>(frames) * 1'000'000'000 / f.samples_per_second;
    if (m_canceller_fresh.exchange(false)) {
        bridge_gap(captured);
        m_fade_at = 0;
    }
    platform::output_reference().read(captured, m_far.data(), frames, f.samples_per_second,
                                      f.channels);
    const std::uint8_t* in = buffer.data;
    std::uint8_t* out = m_cleaned.data();
    if (f.bits_per_sample == 8) {
        for (std::size_t i = 0; i < samples; ++i)
            m_near[i] = static_cast<std::int16_t>((in[i] - 128) * 256);
    } else {
        std::memcpy(m_near.data(), in, samples * 2);
    }
    m_canceller->process(m_near.data(), m_far.data(), frames);
    fade_in(frames);
    if (f.bits_per_sample == 8) {
        for (std::size_t i = 0; i < samples; ++i)
            // Rounded to the nearest step; a shift floors negative values too.
            out[i] = static_cast<std::uint8_t>(std::clamp((m_near[i] + 128) >> 8, -128, 127) + 128);
    } else {
        std::memcpy(out, m_near.data(), samples * 2);
    }
    // A part frame at the end (none from a device that keeps to whole
    // frames) goes on as it came.
    const std::uint32_t cleaned = static_cast<std::uint32_t>(frames) * f.block_align;
    if (n > cleaned) std::memcpy(out + cleaned, in + cleaned, n - cleaned);
    return out;
}

// Capture thread: the gain rises as the square of the time since the start,
// from silence, so that the start makes no click either.
void AudioCapture::fade_in(std::size_t frames) {
    const platform::WaveFormat& f = m_device_format;
    const std::size_t length = static_cast<std::size_t>(f.samples_per_second) * fade_in_ms / 1000;
    for (std::size_t i = 0; i < frames && m_fade_at < length; ++i, ++m_fade_at) {
        const double x = static_cast<double>(m_fade_at) / static_cast<double>(length);
        for (std::size_t c = 0; c < f.channels; ++c) {
            std::int16_t& s = m_near[i * f.channels + c];
            s = static_cast<std::int16_t>(std::lround(s * x * x));
        }
    }
}

// Capture thread, at the first block after a start. The canceller's
// memory of what the speakers played still ends where the last stream
// stopped, while the echo now arriving comes from what played since; it is
// handed what played just before this block, against a silent microphone,
// and what comes out is dropped.
void AudioCapture::bridge_gap(std::int64_t until_ns) {
    const platform::WaveFormat& f = m_device_format;
    const std::size_t piece = m_near.size() / f.channels;
    if (piece == 0) return;
    std::size_t frames = static_cast<std::size_t>(f.samples_per_second) * gap_bridge_ms / 1000;
    for (std::int64_t at =
             until_ns - static_cast<std::int64_t>(frames) * 1'000'000'000 / f.samples_per_second;
         frames > 0;) {
        const std::size_t n = std::min(frames, piece);
        platform::output_reference().read(at, m_far.data(), n, f.samples_per_second, f.channels);
        std::fill_n(m_near.data(), n * f.channels, 0);
        m_canceller->process(m_near.data(), m_far.data(), n);
        at += static_cast<std::int64_t>(n) * 1'000'000'000 / f.samples_per_second;
        frames -= n;
    }
}

std::uint32_t AudioCapture::encode(const std::uint8_t* block, std::uint32_t n) {
    if (!m_device_open.load() || !m_encoder_ready.load()) return 0;
    long m = m_encoder.encode(block, n, m_device_format.bits_per_sample, m_encoded.data(),
                              m_encoded.size());
    return m > 0 ? static_cast<std::uint32_t>(m) : 0;
}

} // namespace audio
