/*
 * Mixes blocks of PCM sound with earlier sound, one sample at a time, through helpers that fix the
 * rounding and byte order. EchoEffect reaches back by frames, inside the block and into the saved
 * tail of the one before. WaveEffect keeps whole blocks in a ring under its lock and needs
 * allocate() before it can mix. Neither apply() looks at the enable setting, so that check is the
 * caller's.
 */
#include "audio/effects.h"

#include <cmath>
#include <cstring>

namespace audio {

namespace {

double quotient(double sample, double scale) {
    return static_cast<float>(sample / scale);
}

// Going through 64 bits keeps an oversized value defined, where a direct cast to 16 bits would not
// be: 40000 becomes -25536.
std::int16_t low_16_bits(double value) {
    auto whole = static_cast<std::int64_t>(std::trunc(value));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(whole & 0xFFFF));
}

std::int16_t get_s16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}
std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
void put_16(std::uint8_t* p, std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

bool rate_known(const FormatRecord& f) {
    return f.rate_index <= 2;
}

} // namespace

SampleLayout effect_layout(const FormatRecord& f, Side side) {
    SampleLayout layout;
    layout.channels = f.channel_mode != 0 ? 2 : 1;
    layout.sixteen_bit = f.sample_size != 0 || (side == Side::playback && f.form != 0);
    return layout;
}

// The mean of the two bytes taken as unsigned: 127 and 0 give 63.5, stored as 63.
std::uint8_t mix_8bit(std::uint8_t a, std::uint8_t b) {
    double sum = quotient(a, 127.0) + quotient(b, 127.0);
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(std::trunc(sum / 2.0 * 127.0)));
}

std::int16_t mix_capture_16bit(std::int16_t a, std::int16_t b) {
    return low_16_bits((quotient(a, 32767.0) + quotient(b, 32767.0)) / 1.5 * 32767.0);
}

// A negative sample arrives as its value plus 65536, and keeping the low 16 bits takes that offset
// off again. Two samples of 32767 add up to 65534 and come out as -2.
std::int16_t mix_playback_16bit(std::uint16_t a, std::uint16_t b) {
    return low_16_bits((quotient(a, 32767.0) + quotient(b, 32767.0)) * 32767.0);
}

bool EchoEffect::apply(const FormatRecord& f, const std::uint8_t* in, std::uint32_t n,
                       std::uint8_t* out) {
    if (!rate_known(f)) return false;
    SampleLayout layout = effect_layout(f, m_side);
    const int frame = layout.frame_bytes();
    const std::int64_t frames = n / static_cast<std::uint32_t>(frame);
    // Widened to 64 bits so that a huge unsigned delay stays positive until the clamps, which keep
    // the tail within m_history and within this block.
    std::int64_t d = m_delay.load(std::memory_order_relaxed);
    if (d > max_delay) d = max_delay;
    if (d > frames) d = frames;

    auto mix_sample = [&](const std::uint8_t* x, const std::uint8_t* earlier, std::uint8_t* y) {
        if (!layout.sixteen_bit) {
            *y = mix_8bit(*x, *earlier);
        } else if (m_side == Side::capture) {
            put_16(y, mix_capture_16bit(get_s16(x), get_s16(earlier)));
        } else {
            put_16(y, mix_playback_16bit(get_u16(x), get_u16(earlier)));
        }
    };
    const int step = layout.sixteen_bit ? 2 : 1;
    for (std::int64_t i = 0; i < frames; ++i) {
        const std::uint8_t* x = in + i * frame;
        // With d = 3, frames 0 to 2 take the saved tail and frame 3 takes frame 0 of this block.
        const std::uint8_t* earlier = i < d ? m_history + i * frame : in + (i - d) * frame;
        for (int c = 0; c < frame; c += step)
            mix_sample(x + c, earlier + c, out + i * frame + c);
    }
    // Bytes after the last whole frame pass through.
    std::memcpy(out + frames * frame, in + frames * frame,
                n - static_cast<std::uint32_t>(frames * frame));
    // Saved from the input, not from the mix, so an echo does not feed back into later ones. It
    // must follow the loop, which still reads the old tail.
    std::memcpy(m_history, in + (frames - d) * frame, static_cast<std::size_t>(d * frame));
    return true;
}

bool WaveEffect::allocate() {
    if (!m_history) m_history.reset(new (std::nothrow) Entry[entries]);
    return m_history != nullptr;
}

void WaveEffect::release() {
    std::lock_guard guard(m_lock);
    m_history.reset();
}

void WaveEffect::set(std::uint32_t enable, std::uint32_t count) {
    std::lock_guard guard(m_lock);
    m_count = count;
    m_primed = false;
    // More entries than the table holds cannot be used.
    std::uint32_t size = count + 1 < 2 ? 2 : count + 1;
    // One slot more than the repeats: a count of 3 uses 4 slots, 20 is held to all 11, and 0 still
    // gets 2.
    m_size = size > entries ? entries : static_cast<int>(size);
    m_enable.store(enable, std::memory_order_relaxed);
}

void WaveEffect::clear_history() {
    std::lock_guard guard(m_lock);
    m_filled = 0;
    m_primed = false;
    m_enable.store(0, std::memory_order_relaxed);
    m_count = 0;
}

void WaveEffect::apply(const FormatRecord& f, const std::uint8_t* in, std::uint32_t n,
                       std::uint8_t* out) {
    std::lock_guard guard(m_lock);
    if (!m_history || n > work_buffer_size) {
        std::memcpy(out, in, n > work_buffer_size ? 0 : n);
        return;
    }
    int count = m_count < 1 ? 1 : m_count > 10 ? 10 : static_cast<int>(m_count);
    // The first block after a new setting has nothing before it: it fills slot 0 and comes out
    // unchanged.
    if (!m_primed) {
        m_history[0].length = n;
        std::memcpy(m_history[0].data, in, n);
        m_filled = 1;
        m_write = 1;
        m_read = 0;
        m_primed = true;
        std::memmove(out, in, n);
        return;
    }
    m_history[m_write].length = n;
    std::memcpy(m_history[m_write].data, in, n);
    if (m_filled < count) ++m_filled;
    m_write = (m_write + 1) % m_size;

    if (!rate_known(f) || !effect_layout(f, m_side).sixteen_bit) {
        std::memmove(out, in, n);
        return;
    }
    for (std::uint32_t i = 0; i < n / 2; ++i) {
        float sum = 0.0f;
        int k = m_read;
        for (int r = 0; r < count; ++r) {
            // An entry too short for this sample is passed over without
            // moving on, as the repeats were always computed.
            if (i < m_history[k].length / 2) {
                sum += static_cast<float>(get_s16(m_history[k].data + 2 * i) / 32767.0);
                k = (k + 1) % m_size;
            }
        }
        double x = quotient(get_s16(in + 2 * i), 32767.0);
        // A full-scale input with two full-scale entries makes 1.5 times 32767, truncated to
        // 49150, which wraps to -16386.
        put_16(out + 2 * i, low_16_bits((x + sum) / 2.0 * 32767.0));
    }
    // The window moves on only once count blocks are held. With a count of 1 and steady 16-bit
    // sound, the two slots alternate and each block is mixed with the one before it.
    if (m_filled >= count) m_read = (m_read + 1) % m_size;
}

} // namespace audio
