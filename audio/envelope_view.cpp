/*
 * Draws blocks of sound as a mirrored waveform on the caller's canvas. start() stores the canvas
 * and registers the level feed if there is a hook; feed() then passes blocks to draw() under the
 * lock. vlvl() and hlvl() change the vertical and horizontal scale for later blocks, and only on a
 * started view. The scales outlast stop(), which forgets the canvas.
 */
#include "audio/envelope_view.h"

#include "audio/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace audio {

namespace {

// Vertical divisors of levels 1..10: 16383.75 and 255 divided by 3, 2.5, 2,
// 1.5, 1, 1/1.5, 1/2, 1/2.5, 1/3, 1/4, truncated.
constexpr int divisors_16bit[10] = {5461,  6553,  8191,  10922, 16383,
                                    24575, 32767, 40959, 49151, 65535};
constexpr int divisors_8bit[10] = {85, 102, 127, 170, 255, 382, 510, 637, 765, 1020};

bool is_level(std::uint32_t level) {
    return level >= 1 && level <= 10;
}

int sample_at(const std::uint8_t* p, bool sixteen) {
    // 8-bit sound is unsigned with silence at 128, so both forms end up centred on zero.
    return sixteen ? static_cast<std::int16_t>(p[0] | p[1] << 8) : p[0] - 128;
}

// A stereo frame shows the mean of its two channels.
int frame_value(const std::uint8_t* frame, bool sixteen, bool stereo) {
    const int first = sample_at(frame, sixteen);
    if (!stereo) return first;
    return (first + sample_at(frame + (sixteen ? 2 : 1), sixteen)) / 2;
}

} // namespace

EnvelopeView::~EnvelopeView() {
    stop();
}

int EnvelopeView::start(Audio_Canvas* window) {
    std::lock_guard lock(m_lock);
    if (m_started) return 0;
    m_started = true;
    m_canvas = canvas_complete(window) ? window : nullptr;
    if (m_hook) set_level_feed(m_hook->feed, m_hook->function);
    return 1;
}

int EnvelopeView::stop() {
    std::lock_guard lock(m_lock);
    if (!m_started) return 0;
    if (m_hook) set_level_feed(m_hook->feed, nullptr);
    m_started = false;
    m_canvas = nullptr;
    return 1;
}

int EnvelopeView::vlvl(std::uint32_t level) {
    std::lock_guard lock(m_lock);
    if (!m_started) return 0;
    // A level outside 1..10 would index past the tables; it leaves the divisors alone, yet the
    // result is still 1.
    if (is_level(level)) {
        m_divisor16 = divisors_16bit[level - 1];
        m_divisor8 = divisors_8bit[level - 1];
    }
    return 1;
}

int EnvelopeView::hlvl(std::uint32_t level) {
    std::lock_guard lock(m_lock);
    if (!m_started) return 0;
    // Level 1 gives 1, level 2 gives 4, level 3 gives 12 and level 10 gives 5120.
    if (is_level(level)) m_horizontal = static_cast<int>(level << (level - 1));
    return 1;
}

int EnvelopeView::divisor_16bit() {
    std::lock_guard lock(m_lock);
    return m_divisor16;
}

int EnvelopeView::divisor_8bit() {
    std::lock_guard lock(m_lock);
    return m_divisor8;
}

int EnvelopeView::horizontal_divisor() {
    std::lock_guard lock(m_lock);
    return m_horizontal;
}

void EnvelopeView::feed(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm) {
    if (!pcm) return;
    std::lock_guard lock(m_lock);
    if (m_started && m_canvas) draw(format, bytes, pcm);
}

void EnvelopeView::draw(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm) {
    Audio_Canvas& canvas = *m_canvas;
    const int width = canvas.width(canvas.context);
    const int height = canvas.height(canvas.context);
    if (width <= 0 || height <= 0) return;
    canvas.clear(canvas.context, rgb_black, rgb_white);

    const platform::WaveFormat layout = device_format(format, m_side);
    const bool sixteen = layout.bits_per_sample == 16;
    const bool stereo = layout.channels == 2;
    // Sample steps per pixel: a divisor of 32767 at a height of 200 gives 163 * 2 = 326, so a
    // full-scale sample reaches 100 pixels, half the height. The floor of 1 avoids a division by
    // zero when the height exceeds the divisor.
    const int unit = std::max(1, (sixteen ? m_divisor16 : m_divisor8) / height * 2);
    const std::uint64_t frames = bytes / layout.block_align;
    // The view spans the first 1 / (horizontal divisor) of the block.
    const std::uint64_t columns =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(std::max(1, m_horizontal));
    // With 4800 frames, a width of 100 and a horizontal divisor of 4, the step is 12 and the last
    // column shows frame 1188.
    const std::uint64_t step = std::max<std::uint64_t>(1, frames / columns);
    const int middle = height / 2;
    for (int x = 0; x < width; ++x) {
        const std::uint64_t i = static_cast<std::uint64_t>(x) * step;
        if (i >= frames) break; // a block shorter than the view leaves the rest blank
        const int value = frame_value(pcm + i * layout.block_align, sixteen, stereo);
        // The floor of 1 makes silence still draw a short line, from one pixel above the middle to
        // one below.
        const int amplitude = std::max(1, std::abs(value / unit));
        canvas.draw_vline(canvas.context, x, std::clamp(middle - amplitude, 0, height),
                          std::clamp(middle + amplitude, 0, height), rgb_black);
    }
    canvas.flush(canvas.context);
}

} // namespace audio
