/*
 * Converts 16-bit sound by whole frames: convert_pcm16 picks one of four compiled loops by the two
 * channel counts, and the loop maps a frame's channels and repeats or skips frames in the same
 * pass. converted_bytes predicts the exact size of that result, and convert_pcm16 relies on it
 * before writing anything. mix_samples averages two blocks that must already share one format. No
 * state is kept between calls, so each block starts again at its own first frame.
 */
#include "phone/ogg/pcm_conversion.h"

#include <algorithm>

namespace phone::ogg {

namespace {

// Rates as multiples of 11025 Hz: 1, 2 or 4.
long rate_units(long rate) {
    return rate / 11025;
}

// One input frame in the output channel layout, written `repeat` times.
template <int In, int Out>
std::int16_t* put_frame(const std::int16_t* frame, int repeat, std::int16_t* out) {
    if constexpr (In == Out) {
        for (int r = 0; r < repeat; ++r)
            for (int c = 0; c < Out; ++c)
                *out++ = frame[c];
    } else if constexpr (In == 2) {
        const std::int16_t s = average_samples(frame[0], frame[1]);
        for (int r = 0; r < repeat; ++r)
            *out++ = s;
    } else {
        for (int r = 0; r < repeat; ++r) {
            *out++ = frame[0];
            *out++ = frame[0];
        }
    }
    return out;
}

// Up: every frame `up` times. Down: the first of every `down` frames.
template <int In, int Out>
std::size_t convert_layout(const std::int16_t* in, std::size_t frames, int up, int down,
                           std::int16_t* out) {
    std::int16_t* const start = out;
    // Going down by 2, 5 frames give frames 0, 2 and 4, the same 3 that converted_bytes gets from
    // (5 + 2 - 1) / 2. The two must round alike, or the capacity check would let a write run past
    // the end of out.
    for (std::size_t f = 0; f < frames; f += static_cast<std::size_t>(down))
        out = put_frame<In, Out>(in + f * In, up, out);
    return static_cast<std::size_t>(out - start);
}

} // namespace

bool supported_channels(int channels) {
    return channels == 1 || channels == 2;
}

bool supported_rate(long rate) {
    return rate == 11025 || rate == 22050 || rate == 44100;
}

std::size_t converted_bytes(std::size_t bytes, PcmFormat from, PcmFormat to) {
    const std::size_t frames = bytes / (bytes_per_sample * static_cast<std::size_t>(from.channels));
    const long in_units = rate_units(from.rate), out_units = rate_units(to.rate);
    std::size_t out_frames = frames;
    if (out_units > in_units)
        out_frames = frames * static_cast<std::size_t>(out_units / in_units);
    else if (out_units < in_units) {
        const auto step = static_cast<std::size_t>(in_units / out_units);
        out_frames = (frames + step - 1) / step;
    }
    return out_frames * bytes_per_sample * static_cast<std::size_t>(to.channels);
}

std::size_t matching_block_bytes(std::size_t block1, PcmFormat input1, PcmFormat input2) {
    const auto scale_up = static_cast<std::size_t>(input2.channels * rate_units(input2.rate));
    const auto scale_down = static_cast<std::size_t>(input1.channels * rate_units(input1.rate));
    // Multiplying first keeps the fraction: 1024 bytes of mono 11025 Hz (1 unit) match 1024 * 8 /
    // 1 = 8192 bytes of stereo 44100 Hz (2 * 4 units), and the other way round 1024 * 1 / 8 = 128.
    return block1 * scale_up / scale_down;
}

std::size_t convert_pcm16(const std::int16_t* in, std::size_t frames, PcmFormat from, PcmFormat to,
                          std::int16_t* out, std::size_t out_capacity) {
    if (!supported_format(from) || !supported_format(to)) return 0;
    const std::size_t in_bytes =
        frames * bytes_per_sample * static_cast<std::size_t>(from.channels);
    if (converted_bytes(in_bytes, from, to) > out_capacity * bytes_per_sample) return 0;
    const long in_units = rate_units(from.rate), out_units = rate_units(to.rate);
    // At most one of up and down exceeds 1: 22050 to 44100 gives 2 and 1, 44100 to 11025 gives 1
    // and 4.
    const int up = out_units > in_units ? static_cast<int>(out_units / in_units) : 1;
    const int down = in_units > out_units ? static_cast<int>(in_units / out_units) : 1;
    if (from.channels == 1 && to.channels == 1)
        return convert_layout<1, 1>(in, frames, up, down, out);
    if (from.channels == 1) return convert_layout<1, 2>(in, frames, up, down, out);
    if (to.channels == 1) return convert_layout<2, 1>(in, frames, up, down, out);
    return convert_layout<2, 2>(in, frames, up, down, out);
}

void mix_samples(const std::int16_t* a, std::size_t a_count, const std::int16_t* b,
                 std::size_t b_count, std::int16_t* out) {
    const std::size_t both = std::min(a_count, b_count);
    for (std::size_t i = 0; i < both; ++i)
        out[i] = average_samples(a[i], b[i]);
    // Past b's end the rest of a goes out at full level, not halved. In place those samples
    // already stand there, and std::copy must not start its output inside its source. A longer b
    // is cut at a's length.
    if (out != a) std::copy(a + both, a + a_count, out + both);
}

} // namespace phone::ogg
