// The echo and repeat ("wave") effects applied to captured and played sound.
//
// The arithmetic is kept exactly as the sound has always been computed: each
// sample quotient is rounded to single precision, the rest runs in double
// precision and truncates toward zero, and 16-bit results keep their low 16
// bits (no clipping), so a loud echo wraps around.
#pragma once

#include "audio/format.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace audio {

// How the samples of a block are laid out for the effects.
struct SampleLayout {
    int channels = 1;
    bool sixteen_bit = false;
    int frame_bytes() const { return channels * (sixteen_bit ? 2 : 1); }
};

// Capture side: 16-bit when the sample size says so. Playback side: also for
// every Ogg stream, since decoded sound is 16-bit.
SampleLayout effect_layout(const FormatRecord& format, Side side);

// The mixes of one sample with its echo.
std::uint8_t mix_8bit(std::uint8_t a, std::uint8_t b);
std::int16_t mix_capture_16bit(std::int16_t a, std::int16_t b);
std::int16_t mix_playback_16bit(std::uint16_t a, std::uint16_t b);

class EchoEffect {
  public:
    static constexpr int max_delay = 1000; // frames

    explicit EchoEffect(Side side) : m_side(side) {}
    // The echo runs while enable is exactly 1; read once per block.
    void set(std::uint32_t enable, std::uint32_t delay) {
        m_enable.store(enable, std::memory_order_relaxed);
        m_delay.store(delay, std::memory_order_relaxed);
    }
    bool enabled() const { return m_enable.load(std::memory_order_relaxed) == 1; }

    // Mixes each frame with the frame `delay` frames earlier, reaching into
    // the end of the previous block. Returns false (and writes nothing) for a
    // rate index outside 0..2.
    bool apply(const FormatRecord& format, const std::uint8_t* in, std::uint32_t n,
               std::uint8_t* out);

  private:
    Side m_side;
    std::atomic<std::uint32_t> m_enable{0};
    std::atomic<std::uint32_t> m_delay{0};
    // The last frames of the previous block; lives as long as the process.
    std::uint8_t m_history[max_delay * 4] = {};
};

class WaveEffect {
  public:
    static constexpr int entries = 11;

    explicit WaveEffect(Side side) : m_side(side) {}
    // Takes the history; false when the memory cannot be had.
    bool allocate();
    void release();

    // Under the effect lock: a new setting starts the history over.
    void set(std::uint32_t enable, std::uint32_t count);
    bool enabled() const { return m_enable.load(std::memory_order_relaxed) == 1; }
    void clear_history();

    // Repeats each block `count` times at block intervals. n is at most the
    // work buffer size.
    void apply(const FormatRecord& format, const std::uint8_t* in, std::uint32_t n,
               std::uint8_t* out);

  private:
    struct Entry {
        std::uint32_t length = 0;
        std::uint8_t data[work_buffer_size];
    };

    Side m_side;
    std::mutex m_lock; // the effect lock: settings and history
    std::atomic<std::uint32_t> m_enable{0};
    std::uint32_t m_count = 0;
    int m_size = 2; // S: history entries in use
    int m_write = 0, m_read = 0, m_filled = 0;
    bool m_primed = false;
    std::unique_ptr<Entry[]> m_history;
};

} // namespace audio
