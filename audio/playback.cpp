/*
 * Runs the output stream from start to end. A start allocates the buffers, builds the Ogg headers
 * when needed, starts the recorder and opens the device; each message is then decoded, recorded,
 * metered, passed through the effects and copied into a free device slot. A separate thread wakes
 * when the device reports progress and frees the slots it has finished with. The device-open flag
 * tells playing, volume calls and that thread whether there is a device to work with.
 */
#include "audio/playback.h"

#include "audio/level_feeds.h"
#include "audio/sound_device.h"
#include "audio/vorbis_encoder.h"
#include "platform/clock.h"
#include "transport/log_writer.h"

#include <cstring>
#include <thread>

namespace audio {

using transport::log_main;
using transport::log_printf;

namespace {

// What the volume calls check a device with when no stream is open.
platform::WaveFormat probe_format() {
    platform::WaveFormat f;
    f.channels = 2;
    f.samples_per_second = 11025;
    // 11025 frames of 4 bytes each, two channels of 16 bits.
    f.average_bytes_per_second = 44100;
    f.block_align = 4;
    f.bits_per_sample = 16;
    return f;
}

// Each side's 0 to 255 goes into the high byte of its 16-bit half, left in the lower half. Left
// 0x80 and right 0xFF give 0xFF008000. Higher bits are cut off, so 256 counts as 0.
std::uint32_t volume_word(std::uint32_t left, std::uint32_t right) {
    return ((right & 0xFF) << 24) | ((left & 0xFF) << 8);
}

} // namespace

// Joins the recycling thread before the members it uses go away; after an explicit end it finds
// nothing started and does nothing more.
AudioPlayback::~AudioPlayback() {
    thread_end();
}

// Returns 1 when everything succeeded. A failure after the thread has started returns 0 but leaves
// the stream marked as started, so thread_end() must still be called to free what was acquired,
// and another start is refused until then.
int AudioPlayback::thread_start(const StreamParams& params, platform::WaveFormat* device_out) {
    std::lock_guard play(m_play_lock);
    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] START ");
    if (m_started.load()) {
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] ★★★ ERROR END");
        return 0;
    }
    m_echo.set(0, 0);
    m_wave.clear_history();
    m_format = params.format;
    m_ogg = is_ogg(m_format);
    m_device_format = device_format(m_format, Side::playback);
    m_headers_built = false;
    m_header_size = 0;

    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] WaveCallBack_Ply 起動 ");
    // Both events are cleared before the thread exists: a leftover stop signal would make it
    // return at once.
    m_stop.reset();
    m_device_event.reset();
    // Started before the device opens; until the open flag is set the thread ignores device
    // events.
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    m_started.store(true);
    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] WaveCallBack_Ply 起動完了 ");

    int result = 1;
    for (transport::PageBuffer* b : {&m_decoded, &m_echo_out, &m_wave_out}) {
        if (!b->allocate(work_buffer_size)) {
            log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] ★★★ MEMORY ERROR END");
            result = 0;
        }
    }
    if (!m_wave.allocate()) {
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] ★★★ MEMORY ERROR END");
        result = 0;
    }
    if (m_ogg) {
        // A size of 0 leaves m_headers_built false, and play() then drops every Ogg message with
        // result 0.
        m_header_size = static_cast<std::uint32_t>(VorbisEncoder::build_header_block(
            m_device_format.channels, static_cast<long>(m_device_format.samples_per_second),
            vorbis_quality(m_format.quality), m_header_block, sizeof m_header_block));
        if (m_header_size > 0) {
            m_decoder.prime(m_header_block, m_header_size);
            m_headers_built = true;
        }
    }
    // The peer's pages never include its stream's end.
    m_recorder.set_ogg_end(Recorder::OggEnd::mark_last_page);
    // Has to follow the header building, because the recorder is handed the block and its size.
    // The size is 0 for PCM.
    m_recorder.start(params.recording, m_format, m_device_format, params.size_limit_mb,
                     params.time_stamped_names, params.path, m_header_block, m_header_size);
    if (open_device() != 0) {
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] ★★★ ERROR END");
        result = 0;
    }
    m_wave.clear_history();
    if (device_out) *device_out = m_device_format;
    // Set only once the slots and the stream are in place, since the recycling thread and the
    // volume calls read this flag without the playback lock.
    m_device_open.store(m_stream != nullptr);
    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_Start] END OK");
    return result;
}

// Returns 0 when open, 1 for no memory or no device, 2 when opening failed. The failing paths give
// the device memory back.
int AudioPlayback::open_device() {
    log_printf(log_main, "[RUVELIN:sound_ot_open] START");
    // One block of 4 * 705600 = 2822400 bytes, cut into equal parts, one per slot.
    if (!m_device_memory.allocate(play_buffer_count * work_buffer_size)) {
        log_printf(log_main, "[RUVELIN:sound_ot_open] ★★★ メモリ確保ｴﾗｰ");
        return 1;
    }
    {
        std::lock_guard guard(m_buffer_lock);
        for (int i = 0; i < play_buffer_count; ++i) {
            Slot& s = m_slots[i];
            s.buffer.data = m_device_memory.data() + i * work_buffer_size;
            s.buffer.length = work_buffer_size;
            s.buffer.user = static_cast<std::uintptr_t>(i + 2);
            // A fresh slot has nothing queued, so it starts as done and free.
            s.buffer.done.store(true);
            s.in_use = false;
        }
    }
    std::string error;
    switch (open_first_device(platform::WaveDirection::output, m_device_format, &m_device_event,
                              &m_stream, &error)) {
    case DeviceOpen::opened:
        log_printf(log_main, "[RUVELIN:sound_ot_open] END OK");
        return 0;
    case DeviceOpen::failed:
        log_printf(log_main, "[RUVELIN:sound_ot_open] ★★★ 2 ＷＡＶＥＯＴ ＯＰＥＮ ＥＲＲＯＲ %s",
                   error.c_str());
        m_device_memory.release();
        return 2;
    case DeviceOpen::no_device:
        break;
    }
    log_printf(log_main, "[RUVELIN:sound_ot_open] ★★★ 1 サウンドデバイス無し");
    m_device_memory.release();
    return 1;
}

void AudioPlayback::close_device() {
    log_printf(log_main, "[RUVELIN:sound_ot_close] START");
    // Cleared first, so the volume calls stop counting on the stream before it goes.
    m_device_open.store(false);
    if (m_stream) {
        // The stream is reset and destroyed before the memory is released, because its queued
        // buffers point into that memory.
        m_stream->reset();
        m_stream.reset();
    }
    m_device_memory.release();
    log_printf(log_main, "[RUVELIN:sound_ot_close] END");
}

// Taking the playback lock waits for a message in progress, so the work buffers are not released
// under it. Returns 0 when nothing was started.
int AudioPlayback::thread_end() {
    std::lock_guard play(m_play_lock);
    m_echo.set(0, 0);
    m_wave.clear_history();
    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_End] START");
    if (!m_started.load()) {
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_End] ★★★ ERROR END");
        return 0;
    }
    // The recycling thread ends first: it marks buffers of the stream that
    // the close destroys.
    if (m_thread.joinable()) {
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_End] WaveCallBack_Ply 停止要求");
        m_stop.signal();
        m_thread.join();
        log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_End] WaveCallBack_Ply 停止完了");
    }
    if (m_device_open.load() || m_stream) close_device();
    m_started.store(false);
    if (m_ogg) m_decoder.teardown();
    m_headers_built = false;
    m_decoded.release();
    m_echo_out.release();
    m_wave_out.release();
    m_wave.release();
    m_recorder.stop();
    log_printf(log_main, "[RUVELIN:Audio_Ot_Thread_End] END OK");
    return 1;
}

// Holds the playback lock for the whole message, which keeps the decoder, the recorder and the
// work buffers to one message at a time.
int AudioPlayback::play(const std::uint8_t* payload, std::uint32_t n) {
    std::lock_guard play(m_play_lock);
    if (!m_device_open.load() || n == 0 || !payload) return -1;
    if (m_ogg) {
        if (!m_headers_built) return 0;
        // Ogg is recorded as it arrived, before decoding, so a message that fails to decode is
        // still written.
        m_recorder.write(payload, n);
        std::int64_t before = platform::monotonic_ms();
        long decoded = m_decoder.decode(payload, n, m_decoded.data(), m_decoded.size());
        m_info.words[PlaybackInfo::decode_time].store(
            static_cast<std::uint32_t>(platform::monotonic_ms() - before));
        if (decoded <= 0) return -1;
        // From here on the decoded PCM takes the place of the payload.
        payload = m_decoded.data();
        n = static_cast<std::uint32_t>(decoded);
    } else {
        m_info.words[PlaybackInfo::decode_time].store(0);
    }
    m_info.words[PlaybackInfo::pcm_bytes].store(n);
    if (!m_ogg) m_recorder.write(payload, n);
    int written = write_to_device(payload, n);
    // A message that was not queued leaves the time stamp alone, so the next interval covers the
    // gap as well.
    if (written < 0) return written;
    std::int64_t now = platform::monotonic_ms();
    m_info.words[PlaybackInfo::play_interval].store(
        static_cast<std::uint32_t>(now - m_last_play_ms));
    m_last_play_ms = now;
    return 0;
}

// The meters are fed before the effects, so they show the sound as received or decoded.
int AudioPlayback::write_to_device(const std::uint8_t* pcm, std::uint32_t n) {
    switch (m_mixer.load()) {
    case 1:
        feed_level(Feed::playback_meter, m_format, n, pcm);
        break;
    case 2:
        feed_level(Feed::playback_envelope, m_format, n, pcm);
        break;
    }
    switch (m_sub_mixer.load()) {
    case 1:
        feed_level(Feed::second_meter, m_format, n, pcm);
        break;
    case 2:
        feed_level(Feed::second_envelope, m_format, n, pcm);
        break;
    }
    if (n > work_buffer_size) return -1; // longer than any message can decode to
    // Each effect writes to its own buffer and leaves its input untouched. The wave effect comes
    // second and works on the echo's output when there is one.
    if (m_echo.enabled() && m_echo.apply(m_format, pcm, n, m_echo_out.data()))
        pcm = m_echo_out.data();
    if (m_wave.enabled()) {
        m_wave.apply(m_format, pcm, n, m_wave_out.data());
        pcm = m_wave_out.data();
    }
    // The slot is claimed, filled and queued under one hold of the lock: a
    // slot marked in use while its buffer still read done from its last trip
    // would be taken back by the recycling thread and given to the next
    // message while this one was still being copied into it.
    std::lock_guard guard(m_buffer_lock);
    for (Slot& s : m_slots) {
        if (s.in_use) continue;
        std::memcpy(s.buffer.data, pcm, n);
        s.buffer.length = n;
        // The slot is marked in use only after queueing succeeds, so a refused buffer leaves it
        // free.
        if (!m_stream->queue(&s.buffer)) return -1;
        s.in_use = true;
        return 0;
    }
    // All four slots are still in use: the message is dropped rather than waited for.
    return -3;
}

void AudioPlayback::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        // wait_any gives the position in the list: 1 is the device event, and any other result
        // ends the thread.
        if (platform::wait_any({&m_stop, &m_device_event}) != 1) return;
        if (!m_device_open.load()) continue;
        // Every slot is looked at, so one wake-up can free several finished buffers.
        std::lock_guard guard(m_buffer_lock);
        for (Slot& s : m_slots)
            if (s.in_use && s.buffer.done.load()) s.in_use = false;
    }
}

// An unknown kind switches the second display off and returns 0.
int AudioPlayback::set_sub_mixer(std::uint32_t kind) {
    bool known = kind == 1 || kind == 2;
    m_sub_mixer.store(known ? kind : 0);
    return known ? 1 : 0;
}

// Opens an output device just to see whether it works; the probe stream is destroyed on return.
bool AudioPlayback::device_available() {
    std::unique_ptr<platform::WaveStream> probe;
    std::string error;
    return open_first_device(platform::WaveDirection::output, probe_format(), nullptr, &probe,
                             &error) == DeviceOpen::opened;
}

int AudioPlayback::set_volume(std::uint32_t left, std::uint32_t right) {
    if (!m_device_open.load()) return init_set_volume(left, right);
    platform::set_output_volume(volume_word(left, right));
    return 1;
}

int AudioPlayback::get_volume(std::uint32_t* left, std::uint32_t* right) {
    *left = *right = 0;
    // Both outputs are already zero here, so a failed query reports silence and not old values.
    if (!m_device_open.load()) return init_get_volume(left, right);
    // The reverse of volume_word(): 0xFF008000 gives left 0x80 and right 0xFF.
    std::uint32_t word = platform::output_volume();
    *left = (word >> 8) & 0xFF;
    *right = (word >> 24) & 0xFF;
    return 1;
}

int AudioPlayback::init_set_volume(std::uint32_t left, std::uint32_t right) {
    // Refused while a stream is open; set_volume() handles that case without a probe.
    if (m_device_open.load() || !device_available()) return 0;
    platform::set_output_volume(volume_word(left, right));
    return 1;
}

int AudioPlayback::init_get_volume(std::uint32_t* left, std::uint32_t* right) {
    *left = *right = 0;
    if (m_device_open.load() || !device_available()) return 0;
    std::uint32_t word = platform::output_volume();
    *left = (word >> 8) & 0xFF;
    *right = (word >> 24) & 0xFF;
    return 1;
}

} // namespace audio
