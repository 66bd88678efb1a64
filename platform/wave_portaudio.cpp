// The PortAudio backend: the system's sound devices through blocking
// PortAudio streams, each driven by one thread of ours that moves the queued
// buffers through the stream in small pieces.
//
// Times on the monotonic clock: an input piece was taken as long before the
// read returned as the frames read and those still waiting take to play; an
// output piece is due at the speaker when what the device holds before it
// has played, which its output latency less the room still free tells.
#include "platform/clock.h"
#include "platform/output_reference.h"
#include "platform/wave_backends.h"
#include "platform/wave_setting.h"

#include <algorithm>
#include <alsa/error.h>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <mutex>
#include <portaudio.h>
#include <utility>

namespace platform {

namespace {

// One blocking read or write moves at most this many frames, so a stream
// notices a stop, reset or close within one piece (23 ms at 11025 Hz).
constexpr unsigned long piece_frames = 256;

// PortAudio keeps its list of open streams without a lock, so the calls that
// change its global state (initialize, open, close) take this one. It is
// taken alone, never while a stream's own lock is held.
std::mutex g_portaudio_lock;

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// Started once, at the first use, and never terminated: streams may stay open
// until the process ends.
PaError portaudio_started() {
    static const PaError result = [] {
        std::lock_guard guard(g_portaudio_lock);
        // The device scan opens every PCM named in the ALSA configuration,
        // most of which do not exist on a given machine; ALSA would print a
        // line for each of them.
        snd_lib_error_set_handler(ignore_alsa_message);
        const PaError error = Pa_Initialize();
        snd_lib_error_set_handler(nullptr);
        return error;
    }();
    return result;
}

struct PortAudioDevice {
    PaDeviceIndex index;
    WaveDeviceInfo info;
};

int channels_of(const PaDeviceInfo& info, WaveDirection direction) {
    return direction == WaveDirection::input ? info.maxInputChannels : info.maxOutputChannels;
}

// The default device first, then the others in PortAudio's order; only those
// whose name contains `name_part` when it is not empty.
std::vector<PortAudioDevice> list_devices(WaveDirection direction, const std::string& name_part) {
    std::vector<PortAudioDevice> devices;
    if (portaudio_started() != paNoError) return devices;
    std::lock_guard guard(g_portaudio_lock);
    const PaDeviceIndex preferred = direction == WaveDirection::input ? Pa_GetDefaultInputDevice()
                                                                      : Pa_GetDefaultOutputDevice();
    auto add = [&](PaDeviceIndex index) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
        if (!info || channels_of(*info, direction) <= 0) return;
        const std::string name = info->name ? info->name : "";
        if (!name_part.empty() && name.find(name_part) == std::string::npos) return;
        devices.push_back({index, {name, channels_of(*info, direction)}});
    };
    if (preferred != paNoDevice) add(preferred);
    for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
        if (i != preferred) add(i);
    return devices;
}

struct CloseStream {
    void operator()(PaStream* stream) const {
        std::lock_guard guard(g_portaudio_lock);
        Pa_CloseStream(stream);
    }
};
using StreamHandle = std::unique_ptr<PaStream, CloseStream>;

StreamHandle open_stream(WaveDirection direction, PaDeviceIndex device, const WaveFormat& format,
                         std::string* error) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const bool input = direction == WaveDirection::input;
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = format.channels;
    parameters.sampleFormat = format.bits_per_sample == 8 ? paUInt8 : paInt16;
    // Our own queue already holds several buffers; the device's larger
    // latency keeps a busy machine from breaking the sound up.
    parameters.suggestedLatency =
        input ? info->defaultHighInputLatency : info->defaultHighOutputLatency;
    PaStream* stream = nullptr;
    std::lock_guard guard(g_portaudio_lock);
    const PaError result =
        Pa_OpenStream(&stream, input ? &parameters : nullptr, input ? nullptr : &parameters,
                      format.samples_per_second, piece_frames, paNoFlag, nullptr, nullptr);
    if (result != paNoError) {
        if (error) *error = std::string("PortAudio: ") + Pa_GetErrorText(result);
        return StreamHandle();
    }
    return StreamHandle(stream);
}

std::int64_t frames_ns(long frames, std::uint32_t rate) {
    return static_cast<std::int64_t>(std::max(0L, frames)) * 1'000'000'000 / rate;
}

// How long the device takes for `bytes`: the pause after a failed read or
// write, so that a broken device still moves at its pace instead of spinning.
Millis piece_time(std::uint32_t bytes, const WaveFormat& format) {
    return Millis(std::max<std::uint64_t>(1, bytes * 1000ull / format.average_bytes_per_second));
}

// Each stream has one lock, m_lock, that guards its queue and state; it is
// taken alone. The caller's buffers are touched only under it, so that after
// reset() the worker, which reads and writes the device through its own
// piece buffer, cannot reach them. m_generation counts stops and resets: a
// piece planned before one of them is dropped.

class PortAudioInput final : public WaveStream {
  public:
    PortAudioInput(StreamHandle stream, const WaveFormat& format, Event* done)
        : m_stream(std::move(stream)), m_format(format), m_done(done),
          m_piece(piece_frames * format.block_align), m_clock(format.samples_per_second) {
        m_worker.start([this] { run(); });
    }
    ~PortAudioInput() override {
        m_worker.stop();
        give_back_all(m_queue);
    }

    bool queue(WaveBuffer* buffer) override {
        return enqueue(buffer, m_format, m_lock, m_queue, m_worker);
    }
    bool start() override {
        {
            std::lock_guard guard(m_lock);
            m_started = true;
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
        m_worker.wake(); // to stop the device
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
        m_worker.wake();
        return true;
    }

  private:
    struct Read {
        std::uint32_t bytes = 0;
        std::uint64_t generation = 0;
        bool started = false;
        std::int64_t captured_ns = 0;
    };

    void run() {
        bool running = false;
        while (!m_worker.closing()) {
            Read read = plan();
            if (!read.started && running) running = Pa_AbortStream(m_stream.get()) != paNoError;
            if (read.bytes == 0) {
                if (!m_worker.wait(forever)) break;
                continue;
            }
            if (!running) {
                running = Pa_StartStream(m_stream.get()) == paNoError;
                m_clock.restart();
            }
            const auto frames = static_cast<long>(read.bytes / m_format.block_align);
            const PaError result =
                running ? Pa_ReadStream(m_stream.get(), m_piece.data(), frames) : paNotInitialized;
            // An overflow lost older sound; what was read is still good.
            if (result == paNoError || result == paInputOverflowed) {
                if (result == paInputOverflowed) m_clock.restart();
                read.captured_ns = capture_time(frames);
                deliver(read);
            } else if (!m_worker.wait(piece_time(read.bytes, m_format))) {
                break;
            }
        }
        if (running) Pa_AbortStream(m_stream.get());
    }

    // Worker thread: when the first of the `frames` just read was taken.
    std::int64_t capture_time(long frames) {
        const long waiting = Pa_GetStreamReadAvailable(m_stream.get());
        const std::int64_t estimate =
            monotonic_ns() - frames_ns(frames + std::max(0L, waiting), m_format.samples_per_second);
        return m_clock.next(estimate, static_cast<std::uint32_t>(frames));
    }

    // What the next read is for: the room left in the first buffer, at most
    // one piece.
    Read plan() {
        std::lock_guard guard(m_lock);
        Read read;
        read.started = m_started;
        read.generation = m_generation;
        if (m_started && !m_queue.empty()) {
            const WaveBuffer* head = m_queue.front();
            const std::uint32_t room = whole_frames(head->length, m_format) - head->recorded.load();
            read.bytes = std::min<std::uint32_t>(room, static_cast<std::uint32_t>(m_piece.size()));
        }
        return read;
    }

    void deliver(const Read& read) {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            if (read.generation != m_generation || m_queue.empty()) return;
            WaveBuffer* head = m_queue.front();
            const std::uint32_t at = head->recorded.load();
            if (at == 0) head->captured_ns.store(read.captured_ns);
            std::copy_n(m_piece.data(), read.bytes, head->data + at);
            head->recorded.store(at + read.bytes);
            if (at + read.bytes == whole_frames(head->length, m_format)) {
                head->done.store(true);
                m_queue.pop_front();
                returned = true;
            }
        }
        if (returned) signal_done(m_done);
    }

    // Needs m_lock. The buffer being filled comes back with what it holds.
    bool stop_locked() {
        if (!m_started) return false;
        m_started = false;
        ++m_generation;
        if (m_queue.empty() || m_queue.front()->recorded.load() == 0) return false;
        m_queue.front()->done.store(true);
        m_queue.pop_front();
        return true;
    }

    const StreamHandle m_stream;
    const WaveFormat m_format;
    Event* const m_done;
    std::vector<std::uint8_t> m_piece; // worker thread only
    PieceClock m_clock;                // worker thread only
    std::mutex m_lock;
    std::deque<WaveBuffer*> m_queue;
    bool m_started = false;
    std::uint64_t m_generation = 0;
    StreamWorker m_worker; // last: its loop uses everything above
};

// A buffer comes back once its last piece is in the device's own buffer:
// the latest moment a blocking write can tell.
class PortAudioOutput final : public WaveStream {
  public:
    PortAudioOutput(StreamHandle stream, const WaveFormat& format, Event* done)
        : m_stream(std::move(stream)), m_format(format), m_done(done),
          m_piece(piece_frames * format.block_align), m_clock(format.samples_per_second) {
        const PaStreamInfo* info = Pa_GetStreamInfo(m_stream.get());
        m_latency_ns = info ? std::llround(info->outputLatency * 1e9) : 0;
        output_reference();
        m_worker.start([this] { run(); });
    }
    ~PortAudioOutput() override {
        m_worker.stop();
        give_back_all(m_queue);
    }

    bool queue(WaveBuffer* buffer) override {
        return enqueue(buffer, m_format, m_lock, m_queue, m_worker);
    }
    bool start() override { return true; }
    bool stop() override { return reset(); }
    bool reset() override {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            returned = give_back_all(m_queue);
            m_offset = 0;
            ++m_generation;
            m_flush = true;
        }
        if (returned) signal_done(m_done);
        m_worker.wake();
        return true;
    }
    bool pause() override {
        {
            std::lock_guard guard(m_lock);
            m_paused = true;
        }
        m_worker.wake();
        return true;
    }
    bool restart() override {
        {
            std::lock_guard guard(m_lock);
            m_paused = false;
        }
        m_worker.wake();
        return true;
    }

  private:
    struct Piece {
        std::uint32_t bytes = 0;
        std::uint64_t generation = 0;
        bool flush = false;
        bool paused = false;
    };

    void run() {
        bool running = false;
        while (!m_worker.closing()) {
            const Piece piece = next_piece();
            // After a reset the sound still in the device is dropped too.
            if (piece.flush && running) running = Pa_AbortStream(m_stream.get()) != paNoError;
            // A pause lets the device play out what it holds and no more,
            // so that the restart goes on from the next piece.
            if (piece.paused && running) running = Pa_StopStream(m_stream.get()) != paNoError;
            if (!running) m_clock.restart();
            if (piece.bytes == 0) {
                if (!m_worker.wait(forever)) break;
                continue;
            }
            apply_output_volume(m_piece.data(), piece.bytes, m_format, output_volume());
            if (!running) running = Pa_StartStream(m_stream.get()) == paNoError;
            const PaError result = running ? Pa_WriteStream(m_stream.get(), m_piece.data(),
                                                            piece.bytes / m_format.block_align)
                                           : paNotInitialized;
            // A piece the device refused is dropped, so the buffers still
            // come back and the caller's flow goes on.
            if (result == paNoError || result == paOutputUnderflowed) {
                if (result == paOutputUnderflowed) m_clock.restart();
                output_reference().add(m_piece.data(), piece.bytes, m_format,
                                       due_time(piece.bytes / m_format.block_align));
            } else if (!m_worker.wait(piece_time(piece.bytes, m_format))) {
                break;
            }
            finish_piece(piece);
        }
        if (running) Pa_AbortStream(m_stream.get());
    }

    // Worker thread: when the first of the `frames` just written reaches
    // the speaker.
    std::int64_t due_time(std::uint32_t frames) {
        const long room = Pa_GetStreamWriteAvailable(m_stream.get());
        const std::int64_t estimate =
            monotonic_ns() + m_latency_ns -
            frames_ns(static_cast<long>(frames) + std::max(0L, room), m_format.samples_per_second);
        return m_clock.next(estimate, frames);
    }

    // Copies the next piece of the first buffer into m_piece: the volume is
    // applied to the copy, never to the caller's samples.
    Piece next_piece() {
        std::lock_guard guard(m_lock);
        Piece piece;
        piece.flush = std::exchange(m_flush, false);
        piece.generation = m_generation;
        piece.paused = m_paused;
        if (m_paused || m_queue.empty()) return piece;
        const WaveBuffer* head = m_queue.front();
        const std::uint32_t left = whole_frames(head->length, m_format) - m_offset;
        piece.bytes = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(m_piece.size()));
        std::copy_n(head->data + m_offset, piece.bytes, m_piece.data());
        return piece;
    }

    void finish_piece(const Piece& piece) {
        bool returned = false;
        {
            std::lock_guard guard(m_lock);
            if (piece.generation != m_generation || m_queue.empty()) return;
            m_offset += piece.bytes;
            WaveBuffer* head = m_queue.front();
            if (m_offset >= whole_frames(head->length, m_format)) {
                head->done.store(true);
                m_queue.pop_front();
                m_offset = 0;
                returned = true;
            }
        }
        if (returned) signal_done(m_done);
    }

    const StreamHandle m_stream;
    const WaveFormat m_format;
    Event* const m_done;
    std::vector<std::uint8_t> m_piece; // worker thread only, filled under m_lock
    PieceClock m_clock;                // worker thread only
    std::int64_t m_latency_ns = 0;
    std::mutex m_lock;
    std::deque<WaveBuffer*> m_queue;
    std::uint32_t m_offset = 0; // bytes of the first buffer already played
    std::uint64_t m_generation = 0;
    bool m_flush = false;  // a reset came: drop what the device still holds
    bool m_paused = false; // between pause() and restart()
    StreamWorker m_worker; // last: its loop uses everything above
};

class PortAudioBackend final : public WaveBackend {
  public:
    explicit PortAudioBackend(PortAudioSetup setup) : m_setup(std::move(setup)) {}
    const char* name() const override { return "portaudio"; }
    std::vector<WaveDeviceInfo> devices(WaveDirection direction) override {
        std::vector<WaveDeviceInfo> infos;
        for (PortAudioDevice& device : list_devices(direction, name_part(direction)))
            infos.push_back(std::move(device.info));
        return infos;
    }
    std::unique_ptr<WaveStream> open(WaveDirection direction, int index, const WaveFormat& format,
                                     Event* done, std::string* error) override {
        if (!check_wave_format(format, error)) return nullptr;
        const std::vector<PortAudioDevice> devices = list_devices(direction, name_part(direction));
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size()) {
            if (error) *error = "no sound device";
            return nullptr;
        }
        StreamHandle stream = open_stream(direction, devices[index].index, format, error);
        if (!stream) return nullptr;
        if (direction == WaveDirection::input)
            return std::make_unique<PortAudioInput>(std::move(stream), format, done);
        return std::make_unique<PortAudioOutput>(std::move(stream), format, done);
    }

  private:
    const std::string& name_part(WaveDirection direction) const {
        return direction == WaveDirection::input ? m_setup.input : m_setup.output;
    }
    const PortAudioSetup m_setup; // empty parts: every device, the default first
};

} // namespace

std::unique_ptr<WaveBackend> make_portaudio_backend(std::optional<std::string_view> options) {
    if (!options) return std::make_unique<PortAudioBackend>(PortAudioSetup{});
    std::optional<PortAudioSetup> setup = parse_portaudio_setup(*options);
    if (!setup) return nullptr;
    return std::make_unique<PortAudioBackend>(std::move(*setup));
}

std::vector<WaveDeviceInfo> portaudio_devices(WaveDirection direction) {
    std::vector<WaveDeviceInfo> infos;
    for (PortAudioDevice& device : list_devices(direction, ""))
        infos.push_back(std::move(device.info));
    return infos;
}

} // namespace platform
