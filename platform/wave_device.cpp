// The backend table and selection, the checks every stream shares, the
// stream thread, and the process-wide output volume.
#include "platform/wave_device.h"

#include "platform/wave_backends.h"
#include "platform/wave_setting.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using BackendMaker = std::unique_ptr<WaveBackend> (*)(std::optional<std::string_view>);

struct BackendEntry {
    std::string_view name;
    BackendMaker make;
};

constexpr BackendEntry backend_table[] = {
    {"portaudio", make_portaudio_backend},
    {"virtual", make_virtual_backend},
};

std::unique_ptr<WaveBackend> make_backend(std::string_view setting) {
    const WaveSetting parts = split_wave_setting(setting);
    for (const BackendEntry& entry : backend_table)
        if (entry.name == parts.backend) return entry.make(parts.options);
    return nullptr;
}

// Backends chosen earlier are kept, not destroyed: a reference that
// wave_backend() returned may still be in use on another thread. Selection
// happens a few times at most, at start-up and in tests.
class BackendRegistry {
  public:
    BackendRegistry() { adopt(make_backend("")); }
    WaveBackend& current() const { return *m_current.load(std::memory_order_acquire); }
    void adopt(std::unique_ptr<WaveBackend> backend) {
        std::lock_guard guard(m_lock);
        m_current.store(backend.get(), std::memory_order_release);
        m_all.push_back(std::move(backend));
    }

  private:
    std::mutex m_lock; // guards m_all; taken alone
    std::vector<std::unique_ptr<WaveBackend>> m_all;
    std::atomic<WaveBackend*> m_current{nullptr};
};

// Never destroyed either: a stream thread of the engine (a beep, say) may
// still open a device while the process exits.
BackendRegistry& registry() {
    static BackendRegistry* instance = new BackendRegistry;
    return *instance;
}

std::atomic<std::uint32_t> g_output_volume{0xFFFFFFFF};

constexpr std::int64_t unity_gain = 0xFF00;

std::int64_t channel_gain(std::uint32_t word, bool right) {
    const std::uint32_t half = right ? word >> 16 : word & 0xFFFF;
    return std::min<std::int64_t>(half, unity_gain);
}

// value * gain / unity, rounded half away from zero.
std::int32_t scale(std::int32_t value, std::int64_t gain) {
    const std::int64_t product = value * gain;
    const std::int64_t magnitude =
        ((product < 0 ? -product : product) + unity_gain / 2) / unity_gain;
    return static_cast<std::int32_t>(product < 0 ? -magnitude : magnitude);
}

void scale_16(std::uint8_t* pcm, std::uint32_t bytes, std::uint16_t channels,
              const std::int64_t (&gain)[2]) {
    for (std::uint32_t i = 0; i + 1 < bytes; i += 2) {
        const bool right = (i / 2) % channels == 1;
        const auto sample = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
        const std::int32_t out = std::clamp(scale(sample, gain[right]), -32768, 32767);
        pcm[i] = static_cast<std::uint8_t>(out & 0xFF);
        pcm[i + 1] = static_cast<std::uint8_t>((out >> 8) & 0xFF);
    }
}

// 8-bit samples are unsigned around 128, the silent level.
void scale_8(std::uint8_t* pcm, std::uint32_t bytes, std::uint16_t channels,
             const std::int64_t (&gain)[2]) {
    for (std::uint32_t i = 0; i < bytes; ++i) {
        const bool right = i % channels == 1;
        pcm[i] =
            static_cast<std::uint8_t>(std::clamp(scale(pcm[i] - 128, gain[right]) + 128, 0, 255));
    }
}

} // namespace

WaveFormat pcm_format(std::uint16_t channels, std::uint32_t samples_per_second,
                      std::uint16_t bits_per_sample) {
    WaveFormat format;
    format.channels = channels;
    format.samples_per_second = samples_per_second;
    format.bits_per_sample = bits_per_sample;
    format.block_align = static_cast<std::uint16_t>(channels * (bits_per_sample / 8));
    format.average_bytes_per_second = samples_per_second * format.block_align;
    return format;
}

WaveBackend& wave_backend() {
    return registry().current();
}

std::unique_ptr<WaveBackend> make_wave_backend(const std::string& setting) {
    return make_backend(setting);
}

bool select_wave_devices(const std::string& setting) {
    std::unique_ptr<WaveBackend> backend = make_backend(setting);
    if (!backend) return false;
    registry().adopt(std::move(backend));
    return true;
}

void use_wave_backend(std::unique_ptr<WaveBackend> backend) {
    if (backend) registry().adopt(std::move(backend));
}

void set_output_volume(std::uint32_t word) {
    g_output_volume.store(word);
}

std::uint32_t output_volume() {
    return g_output_volume.load();
}

void apply_output_volume(std::uint8_t* pcm, std::uint32_t bytes, const WaveFormat& format,
                         std::uint32_t word) {
    const std::int64_t gain[2] = {channel_gain(word, false), channel_gain(word, true)};
    if (gain[0] == unity_gain && gain[1] == unity_gain) return;
    if (format.channels == 0) return;
    if (format.bits_per_sample == 16) scale_16(pcm, bytes, format.channels, gain);
    if (format.bits_per_sample == 8) scale_8(pcm, bytes, format.channels, gain);
}

bool check_wave_format(const WaveFormat& format, std::string* error) {
    auto fail = [error](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (format.format_tag != 1) return fail("not PCM");
    if (format.bits_per_sample != 8 && format.bits_per_sample != 16)
        return fail("only 8- and 16-bit samples");
    if (format.channels == 0) return fail("no channels");
    if (format.samples_per_second == 0) return fail("no sample rate");
    const WaveFormat expected =
        pcm_format(format.channels, format.samples_per_second, format.bits_per_sample);
    if (format.block_align != expected.block_align) return fail("block size does not fit");
    if (format.average_bytes_per_second != expected.average_bytes_per_second)
        return fail("byte rate does not fit");
    return true;
}

bool take_buffer(WaveBuffer* buffer, const WaveFormat& format) {
    if (!buffer || !buffer->data || buffer->length < format.block_align) return false;
    if (!buffer->done.load()) return false;
    buffer->recorded.store(0);
    buffer->done.store(false);
    return true;
}

bool give_back_all(std::deque<WaveBuffer*>& queue) {
    const bool any = !queue.empty();
    for (WaveBuffer* buffer : queue)
        buffer->done.store(true);
    queue.clear();
    return any;
}

bool enqueue(WaveBuffer* buffer, const WaveFormat& format, std::mutex& lock,
             std::deque<WaveBuffer*>& queue, StreamWorker& worker) {
    {
        std::lock_guard guard(lock);
        if (!take_buffer(buffer, format)) return false;
        queue.push_back(buffer);
    }
    worker.wake();
    return true;
}

std::int64_t PieceClock::next(std::int64_t estimate_ns, std::uint32_t frames) {
    // Further apart than this is a jump, not drift.
    constexpr std::int64_t jump_ns = 20'000'000;
    // At most this many estimates are averaged: the difference is taken up
    // by this share at each piece once the clock has settled. Slow enough
    // that a piece moves by microseconds, not by a part of a sample; fast
    // enough to follow a device clock 100 ppm off within a few milliseconds.
    constexpr std::int64_t most_averaged = 1024;
    const std::int64_t difference = estimate_ns - m_next_ns;
    if (!m_running || difference > jump_ns || difference < -jump_ns) {
        m_running = true;
        m_next_ns = estimate_ns;
        m_rest = 0;
        m_averaged = 1;
    } else {
        // A running mean of the first estimates, then a slow pull.
        m_averaged = std::min(m_averaged + 1, most_averaged);
        m_next_ns += difference / m_averaged;
    }
    const std::int64_t at = m_next_ns;
    m_rest += static_cast<std::int64_t>(frames) * 1'000'000'000;
    m_next_ns += m_rest / m_rate;
    m_rest %= m_rate;
    return at;
}

void StreamWorker::start(std::function<void()> loop) {
    m_thread.start(Priority::highest, [loop = std::move(loop)](Event& ready) {
        ready.signal();
        loop();
    });
}

void StreamWorker::stop() {
    m_closing.store(true);
    m_close.signal();
    m_thread.join();
}

bool StreamWorker::wait(Millis timeout) {
    if (closing()) return false;
    return wait_any({&m_close, &m_wake}, timeout) != 0;
}

} // namespace platform
