/*
 * Draws a block of PCM as a waveform, and a percentage as a filled bar, through the function
 * pointers of a canvas. The level setting picks the sample value that reaches the view's edge, and
 * the scale setting picks how many frames each column skips. Both drawing functions do nothing on
 * an incomplete canvas or an empty view, and end with a flush.
 */
#include "phone/ogg/envelope.h"

#include <algorithm>
#include <cstdlib>

namespace phone::ogg {

namespace {

constexpr int full_scales_16bit[10] = {5461,  6553,  8191,  10922, 16383,
                                       24575, 40959, 40959, 49151, 65535};
constexpr int full_scales_8bit[10] = {85, 102, 127, 170, 255, 382, 637, 637, 765, 1020};
constexpr int zooms[10] = {1, 4, 12, 32, 80, 192, 448, 1024, 2304, 5120};

constexpr std::uint32_t black = AUDIO_RGB(0, 0, 0);
constexpr std::uint32_t white = AUDIO_RGB(255, 255, 255);

// Settings count from 1 and table entries from 0. Out-of-range settings are pulled to the nearest
// limit, and those limits must stay within 1 to 10 to fit the ten-entry tables.
int setting_index(int setting) {
    return std::clamp(setting, lowest_setting, highest_setting) - 1;
}

bool complete(const Audio_Canvas* c) {
    return c && c->width && c->height && c->fill_rect && c->draw_vline && c->clear && c->flush;
}

// 16-bit samples are signed with the low byte first, so 00 80 gives -32768. 8-bit samples are
// unsigned around 128, so 0 gives -128.
int sample_at(const std::uint8_t* p, int bits) {
    return bits == 16 ? static_cast<std::int16_t>(p[0] | p[1] << 8) : p[0] - 128;
}

} // namespace

int full_scale(int level, int bits) {
    return bits == 8 ? full_scales_8bit[setting_index(level)]
                     : full_scales_16bit[setting_index(level)];
}

int horizontal_zoom(int scale) {
    return zooms[setting_index(scale)];
}

void draw_envelope(Audio_Canvas* canvas, const std::uint8_t* pcm, std::size_t bytes, int channels,
                   int bits, int level, int scale) {
    if (!complete(canvas) || !pcm || channels < 1 || (bits != 8 && bits != 16)) return;
    const int width = canvas->width(canvas->context);
    const int height = canvas->height(canvas->context);
    if (width <= 0 || height <= 0) return;
    canvas->clear(canvas->context, black, white);

    // A view taller than half the full scale would divide by zero.
    const int divisor = std::max(1, full_scale(level, bits) / height * 2);
    const std::size_t sample_bytes = static_cast<std::size_t>(bits / 8);
    const std::size_t frame_bytes = sample_bytes * static_cast<std::size_t>(channels);
    // Bytes of an incomplete last frame are left out.
    const std::size_t frames = bytes / frame_bytes;
    // 44100 frames at scale 5 (zoom 80) in 200 columns give 44100 / 80 / 200 = 2, so the view
    // covers the first 400 frames. The minimum of 1 keeps short blocks moving forward.
    const std::size_t step =
        std::max<std::size_t>(1, frames / static_cast<std::size_t>(horizontal_zoom(scale)) /
                                     static_cast<std::size_t>(width));
    const int middle = height / 2;
    std::size_t at = 0;
    for (int x = 0; x < width && at < frames; ++x, at += step) {
        const std::uint8_t* frame = pcm + at * frame_bytes;
        int value = sample_at(frame, bits);
        // Averages the first two channels; further ones are ignored.
        if (channels > 1) value = (value + sample_at(frame + sample_bytes, bits)) / 2;
        // At 16 bits, level 5 and height 100 the divisor is 326, so a sample of 16383 gives 50,
        // half the view. Silence still gets 1, which draws a centre line.
        const int amplitude = std::max(1, std::abs(value / divisor));
        canvas->draw_vline(canvas->context, x, std::clamp(middle - amplitude, 0, height),
                           std::clamp(middle + amplitude, 0, height), black);
    }
    canvas->flush(canvas->context);
}

void draw_progress(Audio_Canvas* canvas, int percent) {
    if (!complete(canvas)) return;
    const int width = canvas->width(canvas->context);
    const int height = canvas->height(canvas->context);
    if (width <= 0 || height <= 0) return;
    // Painting the whole view first erases a longer bar from an earlier call.
    canvas->fill_rect(canvas->context, 0, 0, width, height, white);
    // Multiplying before dividing keeps the precision, and the wider type keeps the product from
    // overflowing: 300 pixels at 50 percent give 150.
    const int filled =
        static_cast<int>(static_cast<long long>(width) * std::clamp(percent, 0, 100) / 100);
    if (filled > 0) canvas->fill_rect(canvas->context, 0, 0, filled, height, progress_rgb);
    canvas->flush(canvas->context);
}

} // namespace phone::ogg
