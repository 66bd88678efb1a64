// The virtual sound device: capture from a tone, a looped WAV file or
// silence, playback into a WAV file or nowhere, both paced by the monotonic
// clock as a real device would be, and optionally a room that brings what
// the process plays back into the input. One device per direction.
//
// Every output stream puts what it plays into the process's output
// reference at the moment it is due, and every input buffer carries the time
// its first frame was taken, both on the monotonic clock; the room reads its
// echo from that same reference.
#include "platform/output_reference.h"
#include "platform/pcm_convert.h"
#include "platform/wave_backends.h"
#include "platform/wave_file.h"
#include "platform/wave_setting.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace platform {

namespace {

// steady_clock is CLOCK_MONOTONIC on Linux.
using Clock = std::chrono::steady_clock;

constexpr const char* virtual_device_name = "ZELKO virtual";
constexpr int virtual_channels = 2;
constexpr double tone_amplitude = 0.5; // of full scale

constexpr std::uint64_t ns_per_second = 1'000'000'000;

// Whole seconds and the rest apart, so that a stream running for days does
// not overflow the products.
Clock::duration play_time(std::uint64_t bytes, std::uint32_t bytes_per_second) {
    const std::uint64_t ns = bytes / bytes_per_second * ns_per_second +
                             bytes % bytes_per_second * ns_per_second / bytes_per_second;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(ns)));
}

std::uint64_t bytes_played(Clock::duration time, std::uint32_t bytes_per_second) {
    const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(time).count()));
    return ns / ns_per_second * bytes_per_second +
           ns % ns_per_second * bytes_per_second / ns_per_second;
}

// Rounded up, so that a wait for a moment never ends just before it.
Millis time_until(Clock::time_point due) {
    const auto left = due - Clock::now();
    if (left <= Clock::duration::zero()) return Millis(0);
    return std::chrono::ceil<Millis>(left);
}

// ---- capture sources ------------------------------------------------------

class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    // Fills whole frames with the next part of the sound.
    virtual void fill(std::uint8_t* into, std::uint32_t bytes) = 0;
};

// A sine on every channel; its phase runs on across buffers.
class ToneSource final : public CaptureSource {
  public:
    ToneSource(double hz, const WaveFormat& format)
        : m_format(format), m_step(2 * std::numbers::pi * hz / format.samples_per_second) {}
    void fill(std::uint8_t* into, std::uint32_t bytes) override {
        for (std::uint32_t at = 0; at + m_format.block_align <= bytes; at += m_format.block_align) {
            write_frame(into + at, tone_amplitude * std::sin(m_phase));
            m_phase = std::fmod(m_phase + m_step, 2 * std::numbers::pi);
        }
    }

  private:
    void write_frame(std::uint8_t* frame, double level) {
        for (std::uint16_t c = 0; c < m_format.channels; ++c) {
            if (m_format.bits_per_sample == 8) {
                frame[c] = static_cast<std::uint8_t>(128 + std::lround(level * 127));
            } else {
                const auto s = static_cast<std::int16_t>(std::lround(level * 32767));
                frame[2 * c] = static_cast<std::uint8_t>(s & 0xFF);
                frame[2 * c + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
            }
        }
    }

    WaveFormat m_format;
    double m_step;
    double m_phase = 0;
};

// A sound already in the stream's format, played round and round.
class LoopSource final : public CaptureSource {
  public:
    explicit LoopSource(std::vector<std::uint8_t> sound) : m_sound(std::move(sound)) {}
    void fill(std::uint8_t* into, std::uint32_t bytes) override {
        while (bytes > 0) {
            const std::size_t n = std::min<std::size_t>(bytes, m_sound.size() - m_at);
            std::copy_n(m_sound.data() + m_at, n, into);
            into += n;
            bytes -= static_cast<std::uint32_t>(n);
            m_at = (m_at + n) % m_sound.size();
        }
    }

  private:
    std::vector<std::uint8_t> m_sound; // whole frames, never empty
    std::size_t m_at = 0;
};

class SilentSource final : public CaptureSource {
  public:
    explicit SilentSource(const WaveFormat& format) : m_format(format) {}
    void fill(std::uint8_t* into, std::uint32_t bytes) override {
        std::fill_n(into, bytes, m_format.bits_per_sample == 8 ? 128 : 0);
    }

  private:
    WaveFormat m_format;
};

std::unique_ptr<CaptureSource> make_source(const VirtualSetup& setup, const WaveFormat& format,
                                           std::string* error) {
    if (setup.silent_in) return std::make_unique<SilentSource>(format);
    if (setup.in_file.empty()) return std::make_unique<ToneSource>(setup.tone_hz, format);
    std::optional<WavSound> sound = read_wav_file(setup.in_file, error);
    if (!sound) return nullptr;
    return std::make_unique<LoopSource>(convert_pcm(sound->samples, sound->format, format));
}

std::int64_t ns_of(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// ---- the room ---------------------------------------------------------------

// The echo paths of a room: the direct one at the room's delay and gain, and
// for a tail, reflections spread over its length that die away by 60 dB,
// half as loud as the direct path to begin with and alternating in sign.
class RoomEcho {
  public:
    // Allocates here what add_to() uses: the input's thread allocates nothing.
    RoomEcho(const VirtualRoom& room, const WaveFormat& format)
        : m_format(format), m_delay_ns(milliseconds_ns(room.delay_ms)) {
        const double gain = std::pow(10.0, room.gain_db / 20);
        m_paths[0] = {0, static_cast<float>(gain)};
        m_count = 1;
        for (int k = 1; room.tail_ms > 0 && k <= tail_reflections; ++k) {
            const double after_ms = room.tail_ms * k / tail_reflections;
            const double decay = std::pow(10.0, -3.0 * k / tail_reflections);
            const auto frames = static_cast<std::uint32_t>(
                std::lround(after_ms * format.samples_per_second / 1000));
            m_paths[m_count++] = {frames, static_cast<float>((k % 2 ? -0.5 : 0.5) * gain * decay)};
        }
        m_tail_frames = m_paths[m_count - 1].after_frames;
        m_span.assign(static_cast<std::size_t>(m_tail_frames + piece_frames) * format.channels, 0);
    }

    // Adds to whole frames of `pcm`, taken from `captured_ns` on, what the
    // room brings back of what played before: one read of the reference
    // reaching back over the tail, then each path from it.
    void add_to(std::uint8_t* pcm, std::uint32_t bytes, std::int64_t captured_ns) {
        const std::uint32_t frames = bytes / m_format.block_align;
        const std::uint32_t channels = m_format.channels;
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t n = std::min<std::uint32_t>(piece_frames, frames - done);
            const std::int64_t at = captured_ns + offset_ns(done) - m_delay_ns;
            const std::uint32_t span = m_tail_frames + n;
            std::fill_n(m_span.data(), span * channels, 0.0f);
            output_reference().accumulate(at - offset_ns(m_tail_frames), m_span.data(), span,
                                          m_format.samples_per_second, m_format.channels, 1.0f);
            std::fill_n(m_echo, n * channels, 0.0f);
            for (int p = 0; p < m_count; ++p) {
                const float* from =
                    m_span.data() +
                    static_cast<std::size_t>(m_tail_frames - m_paths[p].after_frames) * channels;
                for (std::uint32_t i = 0; i < n * channels; ++i)
                    m_echo[i] += m_paths[p].gain * from[i];
            }
            add_echo(pcm + static_cast<std::size_t>(done) * m_format.block_align, n * channels);
            done += n;
        }
    }

  private:
    static constexpr int tail_reflections = 8;
    static constexpr std::uint32_t piece_frames = 512;
    struct Path {
        std::uint32_t after_frames = 0; // after the direct echo
        float gain = 0;
    };

    static std::int64_t milliseconds_ns(double ms) { return std::llround(ms * 1e6); }
    std::int64_t offset_ns(std::uint32_t frames) const {
        const std::uint32_t rate = m_format.samples_per_second;
        return static_cast<std::int64_t>(frames / rate) * static_cast<std::int64_t>(ns_per_second) +
               static_cast<std::int64_t>(frames % rate) * static_cast<std::int64_t>(ns_per_second) /
                   rate;
    }
    void add_echo(std::uint8_t* pcm, std::uint32_t samples) const {
        for (std::uint32_t i = 0; i < samples; ++i) {
            if (m_format.bits_per_sample == 8) {
                const long v = std::lround((pcm[i] - 128) * 256.0f + m_echo[i]);
                pcm[i] = static_cast<std::uint8_t>(
                    std::clamp<long>(std::lround(v / 256.0) + 128, 0, 255));
            } else {
                std::uint8_t* s = pcm + 2 * i;
                const float near = static_cast<std::int16_t>(s[0] | s[1] << 8);
                const auto v = static_cast<std::int16_t>(
                    std::clamp<long>(std::lround(near + m_echo[i]), -32768, 32767));
                s[0] = static_cast<std::uint8_t>(v & 0xFF);
                s[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
            }
        }
    }

    const WaveFormat m_format;
    const std::int64_t m_delay_ns;
    Path m_paths[1 + tail_reflections];
    int m_count = 0;
    std::uint32_t m_tail_frames = 0;
    std::vector<float> m_span; // the reference over the tail and one piece
    float m_echo[piece_frames * virtual_channels] = {};
};

// ---- streams --------------------------------------------------------------
//
// Each stream has one lock, m_lock, that guards its queue and state. Only
// the output reference's lock is taken while it is held.

// Buffer k comes back when the stream has run long enough to record the
// bytes of buffers 0..k since start().
class VirtualInput final : public WaveStream {
  public:
    VirtualInput(const WaveFormat& format, std::unique_ptr<CaptureSource> source,
                 std::unique_ptr<RoomEcho> room, Event* done)
        : m_format(format), m_done(done), m_source(std::move(source)), m_room(std::move(room)) {
        if (m_room) output_reference();
        m_worker.start([this] { run(); });
    }
    ~VirtualInput() override {
        m_worker.stop();
        give_back_all(m_queue);
    }

    bool queue(WaveBuffer* buffer) override {
        return enqueue(buffer, m_format, m_lock, m_queue, m_worker);
    }
    bool start() override {
        {
            std::lock_guard guard(m_lock);
            if (m_started) return true;
            m_started = true;
            m_start = Clock::now();
            m_recorded = 0;
        }
        m_worker.wake();
        return true;
    }
    bool stop() override {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            returned = stop_locked();
        }
        if (returned) signal_done(m_done);
        return true;
    }
    bool reset() override {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            returned = stop_locked();
            returned = give_back_all(m_queue) || returned;
        }
        if (returned) signal_done(m_done);
        return true;
    }

  private:
    void run() {
        for (;;) {
            Millis timeout = forever;
            bool finished = false;
            {
                std::lock_guard guard(m_lock);
                if (m_started && !m_queue.empty()) {
                    const std::uint32_t bytes = whole_frames(m_queue.front()->length, m_format);
                    const Clock::time_point due = m_start + recording_time(m_recorded + bytes);
                    finished = Clock::now() >= due;
                    if (finished) finish_head(bytes);
                    timeout = time_until(due);
                }
            }
            if (finished) {
                signal_done(m_done);
                continue;
            }
            if (!m_worker.wait(timeout)) return;
        }
    }

    // Needs m_lock. The buffer being filled comes back with what the time
    // since start() has recorded into it; true when it came back.
    bool stop_locked() {
        if (!m_started) return false;
        m_started = false;
        if (m_queue.empty()) return false;
        const std::uint64_t elapsed = recording_bytes(Clock::now() - m_start);
        const std::uint32_t room = whole_frames(m_queue.front()->length, m_format);
        const auto held = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(elapsed > m_recorded ? elapsed - m_recorded : 0, room));
        if (held == 0) return false;
        finish_head(held);
        return true;
    }

    // Needs m_lock.
    void finish_head(std::uint32_t bytes) {
        WaveBuffer* buffer = m_queue.front();
        m_queue.pop_front();
        const std::int64_t captured = ns_of(m_start + recording_time(m_recorded));
        m_source->fill(buffer->data, bytes);
        if (m_room) m_room->add_to(buffer->data, bytes, captured);
        m_recorded += bytes;
        buffer->captured_ns.store(captured);
        buffer->recorded.store(bytes);
        buffer->done.store(true);
    }

    Clock::duration recording_time(std::uint64_t bytes) const {
        return play_time(bytes, m_format.average_bytes_per_second);
    }
    std::uint64_t recording_bytes(Clock::duration time) const {
        const std::uint64_t bytes = bytes_played(time, m_format.average_bytes_per_second);
        return bytes - bytes % m_format.block_align;
    }

    const WaveFormat m_format;
    Event* const m_done;
    std::mutex m_lock;
    std::unique_ptr<CaptureSource> m_source;
    const std::unique_ptr<RoomEcho> m_room; // null: no echo path
    std::deque<WaveBuffer*> m_queue;
    bool m_started = false;
    Clock::time_point m_start;
    std::uint64_t m_recorded = 0; // bytes handed back since start()
    StreamWorker m_worker;        // last: its loop uses everything above
};

// The setting's output file, written by one stream at a time: a stream
// opened while another holds it plays into nothing, so that a short sound (a
// beep) cannot empty a recording in progress. The hold ends only after the
// writer has closed the file, so the next holder never empties a file that
// is still being written.
class HeldFile {
  public:
    HeldFile(std::unique_ptr<WavWriter> writer, std::shared_ptr<std::atomic<bool>> held)
        : m_writer(std::move(writer)), m_held(std::move(held)) {}
    ~HeldFile() {
        m_writer.reset();
        m_held->store(false);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool append(const std::uint8_t* data, std::uint32_t bytes) {
        return m_writer->append(data, bytes);
    }

  private:
    std::unique_ptr<WavWriter> m_writer;
    std::shared_ptr<std::atomic<bool>> m_held;
};

// A buffer comes back when its last byte would have finished playing, and
// its samples are in the file by then. A buffer queued while another plays
// follows it; one queued after the queue ran dry starts playing at once.
//
// A buffer goes into the output reference, with the volume of the moment,
// when it is queued and its time is known; a reset, a pause or the close
// takes back what would have played after it, and a restart puts the rest
// back at its new time. The reference's lock is taken inside m_lock.
class VirtualOutput final : public WaveStream {
  public:
    VirtualOutput(const WaveFormat& format, std::unique_ptr<HeldFile> sink, Event* done)
        : m_format(format), m_done(done), m_sink(std::move(sink)) {
        output_reference();
        m_worker.start([this] { run(); });
    }
    ~VirtualOutput() override {
        m_worker.stop();
        if (!m_paused) take_back_queue(Clock::now());
        give_back_queue();
    }

    bool queue(WaveBuffer* buffer) override {
        {
            std::lock_guard guard(m_lock);
            if (!take_buffer(buffer, m_format)) return false;
            const Clock::time_point begin = std::max(play_clock(), m_play_end);
            m_play_end = begin + play_time(whole_frames(buffer->length, m_format),
                                           m_format.average_bytes_per_second);
            m_queue.push_back({buffer, begin, m_play_end, output_volume()});
            // A paused stream's buffers go in at the restart.
            if (!m_paused) put_in_reference(m_queue.back(), begin);
        }
        m_worker.wake();
        return true;
    }
    bool start() override { return true; }
    bool stop() override { return reset(); }
    bool reset() override {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            if (!m_paused) take_back_queue(Clock::now());
            returned = give_back_queue();
            m_play_end = Clock::time_point();
            ++m_generation;
        }
        if (returned) signal_done(m_done);
        return true;
    }
    // The play clock stands still while paused; restarting moves every
    // queued buffer's end on by the time it stood.
    bool pause() override {
        std::lock_guard guard(m_lock);
        if (!m_paused) {
            m_paused = true;
            m_paused_at = Clock::now();
            take_back_queue(m_paused_at);
        }
        return true;
    }
    bool restart() override {
        {
            std::lock_guard guard(m_lock);
            if (!m_paused) return true;
            m_paused = false;
            const Clock::time_point now = Clock::now();
            const Clock::duration stood = now - m_paused_at;
            for (Playing& p : m_queue) {
                p.begin += stood;
                p.end += stood;
                put_in_reference(p, now);
            }
            m_play_end += stood;
        }
        m_worker.wake();
        return true;
    }

  private:
    struct Playing {
        WaveBuffer* buffer;
        Clock::time_point begin, end;
        std::uint32_t volume; // the word it went into the reference with
    };

    // Need m_lock. The part of a buffer due at `from` or later.
    void put_in_reference(const Playing& p, Clock::time_point from) const {
        output_reference().add(p.buffer->data, whole_frames(p.buffer->length, m_format), m_format,
                               ns_of(p.begin), p.volume, ns_of(from));
    }
    // Needs m_lock, or the worker stopped.
    void take_back_queue(Clock::time_point from) const {
        for (const Playing& p : m_queue)
            output_reference().take_back(p.buffer->data, whole_frames(p.buffer->length, m_format),
                                         m_format, ns_of(p.begin), p.volume, ns_of(from));
    }

    void run() {
        for (;;) {
            Millis timeout = forever;
            std::optional<std::uint64_t> finished;
            {
                std::lock_guard guard(m_lock);
                if (!m_queue.empty()) {
                    const Playing& head = m_queue.front();
                    if (play_clock() >= head.end) finished = copy_head();
                    // A paused stream waits for its restart.
                    timeout = m_paused ? forever : time_until(head.end);
                }
            }
            if (finished) {
                record();
                give_back_head(*finished);
                continue;
            }
            if (!m_worker.wait(timeout)) return;
        }
    }

    // Needs m_lock. Where playing stands: the moment of the pause while paused.
    Clock::time_point play_clock() const { return m_paused ? m_paused_at : Clock::now(); }

    // Needs m_lock. The samples go to m_scratch, so that the file is written
    // without the lock; returns the generation the copy belongs to.
    std::uint64_t copy_head() {
        const WaveBuffer* buffer = m_queue.front().buffer;
        const std::uint32_t bytes = m_sink ? whole_frames(buffer->length, m_format) : 0;
        m_scratch.assign(buffer->data, buffer->data + bytes);
        return m_generation;
    }

    // Worker thread only.
    void record() {
        if (m_scratch.empty()) return;
        const auto bytes = static_cast<std::uint32_t>(m_scratch.size());
        apply_output_volume(m_scratch.data(), bytes, m_format, output_volume());
        m_sink->append(m_scratch.data(), bytes);
    }

    // A reset while the file was written has given the buffer back already.
    void give_back_head(std::uint64_t generation) {
        {
            std::lock_guard guard(m_lock);
            if (generation != m_generation || m_queue.empty()) return;
            m_queue.front().buffer->done.store(true);
            m_queue.pop_front();
        }
        signal_done(m_done);
    }

    // Needs m_lock, or the worker stopped.
    bool give_back_queue() {
        const bool any = !m_queue.empty();
        for (const Playing& p : m_queue)
            p.buffer->done.store(true);
        m_queue.clear();
        return any;
    }

    const WaveFormat m_format;
    Event* const m_done;
    const std::unique_ptr<HeldFile> m_sink; // null: output is discarded
    std::vector<std::uint8_t> m_scratch;    // worker thread only
    std::mutex m_lock;
    std::deque<Playing> m_queue;
    Clock::time_point m_play_end;   // when the last queued buffer ends
    std::uint64_t m_generation = 0; // counts resets
    bool m_paused = false;
    Clock::time_point m_paused_at;
    StreamWorker m_worker; // last: its loop uses everything above
};

class VirtualBackend final : public WaveBackend {
  public:
    explicit VirtualBackend(VirtualSetup setup) : m_setup(std::move(setup)) {}
    const char* name() const override { return "virtual"; }
    int echo_delay_ms() const override {
        return m_setup.room ? static_cast<int>(std::lround(m_setup.room->delay_ms)) : 0;
    }
    bool has_echo_path() const override { return m_setup.room.has_value(); }
    std::vector<WaveDeviceInfo> devices(WaveDirection) override {
        return {{virtual_device_name, virtual_channels}};
    }
    std::unique_ptr<WaveStream> open(WaveDirection direction, int index, const WaveFormat& format,
                                     Event* done, std::string* error) override {
        if (index != 0) return refuse(error, "no such virtual device");
        if (!check_wave_format(format, error)) return nullptr;
        if (format.channels > virtual_channels) return refuse(error, "more than two channels");
        if (direction == WaveDirection::input) return open_input(format, done, error);
        return open_output(format, done, error);
    }

  private:
    static std::unique_ptr<WaveStream> refuse(std::string* error, const char* why) {
        if (error) *error = why;
        return nullptr;
    }
    std::unique_ptr<WaveStream> open_input(const WaveFormat& format, Event* done,
                                           std::string* error) {
        std::unique_ptr<CaptureSource> source = make_source(m_setup, format, error);
        if (!source) return nullptr;
        std::unique_ptr<RoomEcho> room;
        if (m_setup.room) room = std::make_unique<RoomEcho>(*m_setup.room, format);
        return std::make_unique<VirtualInput>(format, std::move(source), std::move(room), done);
    }
    std::unique_ptr<WaveStream> open_output(const WaveFormat& format, Event* done,
                                            std::string* error) {
        std::unique_ptr<HeldFile> sink;
        if (!m_setup.out_file.empty() && !m_file_held->exchange(true)) {
            std::unique_ptr<WavWriter> writer = WavWriter::create(m_setup.out_file, format, error);
            if (!writer) {
                m_file_held->store(false);
                return nullptr;
            }
            sink = std::make_unique<HeldFile>(std::move(writer), m_file_held);
        }
        return std::make_unique<VirtualOutput>(format, std::move(sink), done);
    }

    const VirtualSetup m_setup;
    // Shared with the stream that holds the file: whoever made this backend
    // may destroy it while that stream is still open.
    const std::shared_ptr<std::atomic<bool>> m_file_held = std::make_shared<std::atomic<bool>>();
};

} // namespace

std::unique_ptr<WaveBackend> make_virtual_backend(std::optional<std::string_view> options) {
    if (!options) return std::make_unique<VirtualBackend>(VirtualSetup{});
    std::optional<VirtualSetup> setup = parse_virtual_setup(*options);
    if (!setup) return nullptr;
    return std::make_unique<VirtualBackend>(std::move(*setup));
}

} // namespace platform
