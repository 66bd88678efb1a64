/*
 * Resamples and reformats a PCM sound that is played as a loop. For each output frame it finds a
 * position between two source frames, takes both frames' values for each output channel on a
 * common 16-bit scale, and blends them by the fraction in between. Reading widens a sample to that
 * scale and writing rounds and clamps it back, so the blend is the same for either bit depth. Both
 * rates and the source's block size are divisors and must be nonzero.
 */
#include "platform/pcm_convert.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Samples are handled on the 16-bit scale; an 8-bit sample is 256 steps.
double read_sample(const std::uint8_t* at, std::uint16_t bits) {
    if (bits == 8) return (at[0] - 128) * 256.0;
    // Low byte first; the cast restores the sign, so bytes FF FF give 65535 and then -1.
    return static_cast<std::int16_t>(at[0] | at[1] << 8);
}

void write_sample(std::uint8_t* at, std::uint16_t bits, double value) {
    if (bits == 8) {
        // Loud values need the clamp: 32767 / 256 rounds to 128, and 128 + 128 = 256 would wrap to
        // 0 in a byte.
        at[0] = static_cast<std::uint8_t>(std::clamp(std::lround(value / 256.0) + 128, 0L, 255L));
        return;
    }
    const long s = std::clamp(std::lround(value), -32768L, 32767L);
    at[0] = static_cast<std::uint8_t>(s & 0xFF);
    at[1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
}

// The source's value for output channel `channel` at source frame `frame`.
double source_value(std::span<const std::uint8_t> samples, const WaveFormat& from,
                    std::uint64_t frame, std::uint16_t channel, std::uint16_t out_channels) {
    const std::uint8_t* at = samples.data() + frame * from.block_align;
    const std::uint16_t step = from.bits_per_sample / 8;
    if (out_channels == 1 && from.channels > 1) {
        double sum = 0;
        for (std::uint16_t c = 0; c < from.channels; ++c)
            sum += read_sample(at + c * step, from.bits_per_sample);
        return sum / from.channels;
    }
    const std::uint16_t c = std::min<std::uint16_t>(channel, from.channels - 1);
    return read_sample(at + c * step, from.bits_per_sample);
}

} // namespace

std::vector<std::uint8_t> convert_pcm(std::span<const std::uint8_t> samples, const WaveFormat& from,
                                      const WaveFormat& to) {
    const std::uint64_t frames_in = samples.size() / from.block_align;
    if (frames_in == 0) return {};
    const std::uint64_t frames_out =
        std::max<std::uint64_t>(1, frames_in * to.samples_per_second / from.samples_per_second);
    std::vector<std::uint8_t> out(frames_out * to.block_align);
    const std::uint16_t step = to.bits_per_sample / 8;
    for (std::uint64_t j = 0; j < frames_out; ++j) {
        // Output frame j sits at source position j * from_rate / to_rate.
        const std::uint64_t position = j * from.samples_per_second;
        // i stays below frames_in because frames_out was rounded down, so only its successor needs
        // the wrap. Three frames going from 22050 to 44100 give six; for j = 5, i is 2, fraction
        // is 0.5 and next is 0, halfway from the last frame to the first.
        const std::uint64_t i = position / to.samples_per_second;
        const double fraction =
            static_cast<double>(position % to.samples_per_second) / to.samples_per_second;
        const std::uint64_t next = (i + 1) % frames_in;
        std::uint8_t* frame = out.data() + j * to.block_align;
        for (std::uint16_t c = 0; c < to.channels; ++c) {
            const double a = source_value(samples, from, i, c, to.channels);
            const double b = source_value(samples, from, next, c, to.channels);
            write_sample(frame + c * step, to.bits_per_sample, a + (b - a) * fraction);
        }
    }
    return out;
}

} // namespace platform
