// What echo cancellation adds to the capture path, at each rate and channel
// mode: the delay (the lag at which the cleaned sound best matches what the
// microphone took, with a silent far end) beside the canceller's own frame,
// and the processor time per second of sound of taking the far-end
// reference out of the output reference (read at the capture's rate from a
// timeline that a 44100 Hz stream played into, so through the low-pass).
// Not a pass/fail test: it prints figures. The canceller's own processor
// time is in the echo canceller's benchmark.
#include "audio/echo_canceller.h"
#include "platform/clock.h"
#include "platform/output_reference.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A fixed pseudo-random sound at about -20 dBFS: its correlation has one
// sharp peak.
std::vector<std::int16_t> noise(std::size_t samples, std::uint32_t seed) {
    std::vector<std::int16_t> out(samples);
    for (std::int16_t& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>((static_cast<int>(seed >> 16) - 32768) / 10);
    }
    return out;
}

// The lag (frames) at which `out` best matches `in`, channel 0.
std::size_t best_lag(const std::vector<std::int16_t>& in, const std::vector<std::int16_t>& out,
                     int channels, std::size_t most) {
    const std::size_t frames = in.size() / channels;
    std::size_t best = 0;
    double best_score = -1;
    for (std::size_t lag = 0; lag <= most; ++lag) {
        double cross = 0, energy = 0;
        // The second half: the noise suppression has settled by then.
        for (std::size_t i = frames / 2; i + lag < frames; ++i) {
            const double a = in[i * channels], b = out[(i + lag) * channels];
            cross += a * b;
            energy += b * b;
        }
        const double score = energy > 0 ? cross / std::sqrt(energy) : 0;
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

void measure(int rate, int channels, std::size_t block_ms) {
    auto canceller = audio::make_echo_canceller(audio::CancellerKind::speex, rate, channels);
    if (!canceller) {
        std::printf("%6d Hz %d ch: no canceller\n", rate, channels);
        return;
    }
    const std::size_t block = static_cast<std::size_t>(rate) * block_ms / 1000;
    const std::size_t frames = static_cast<std::size_t>(rate) * 4;
    const std::vector<std::int16_t> near = noise(frames * channels, 7);
    std::vector<std::int16_t> out = near;
    const std::vector<std::int16_t> far(block * channels, 0);
    for (std::size_t at = 0; at + block <= frames; at += block)
        canceller->process(&out[at * channels], far.data(), block);
    const std::size_t lag = best_lag(near, out, channels, 4 * canceller->frame_frames());

    // The reference of four seconds, read in capture blocks.
    platform::OutputReference reference;
    const platform::WaveFormat played = platform::pcm_format(2, 44100, 16);
    const std::vector<std::int16_t> music = noise(44100 * 2 * 4, 11);
    const std::int64_t t0 = platform::monotonic_ns();
    reference.add(reinterpret_cast<const std::uint8_t*>(music.data()),
                  static_cast<std::uint32_t>(music.size() * 2), played, t0);
    std::vector<std::int16_t> taken(block * channels);
    const auto begun = Clock::now();
    for (std::size_t at = 0; at + block <= frames; at += block)
        reference.read(t0 + static_cast<std::int64_t>(at) * 1'000'000'000 / rate, taken.data(),
                       block, static_cast<std::uint32_t>(rate), channels);
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    std::printf("%6d Hz %d ch: delay %4zu frames (%5.1f ms), canceller frame %4zu frames; "
                "reference read %.2f ms per second of sound\n",
                rate, channels, lag, 1000.0 * static_cast<double>(lag) / rate,
                canceller->frame_frames(), seconds * 1000 / 4);
}

} // namespace

int main() {
    for (int rate : {11025, 22050, 44100})
        for (int channels : {1, 2})
            measure(rate, channels, 100);
    return 0;
}
