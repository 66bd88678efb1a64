// Synthetic rooms for the echo cancellers' tests and benchmark: far-end
// sounds, the echo a room makes of them, and the measures taken on the
// cleaned sound. Interleaved 16-bit PCM throughout.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace echo_room {

using Pcm = std::vector<std::int16_t>;

enum class Sound { noise, speech };

inline std::int16_t clip(double v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

// White noise or a voice-like sound (a gliding fundamental with harmonics
// under a syllable-rate envelope, pauses between words) at about -18 dBFS.
// The channels of a stereo sound differ, as a stereo far end would.
inline Pcm far_sound(Sound kind, int rate, int channels, double seconds, std::uint32_t seed = 1) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Pcm pcm(frames * channels);
    for (int c = 0; c < channels; ++c) {
        std::uint32_t noise = seed * 7919 + static_cast<std::uint32_t>(c) * 104729 + 1;
        double phase = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            noise = noise * 1664525 + 1013904223;
            const double white = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 2;
            double v;
            if (kind == Sound::noise) {
                v = 0.2 * white;
            } else {
                const double t = static_cast<double>(i) / rate;
                const double f0 = 120 + 30 * c + 40 * std::sin(2 * M_PI * (0.7 + 0.2 * c) * t);
                phase += 2 * M_PI * f0 / rate;
                const double syllable = std::max(0.0, std::sin(2 * M_PI * (3.5 + c) * t));
                const double word = std::sin(2 * M_PI * 0.4 * t) > -0.6 ? 1.0 : 0.0;
                double voice = 0;
                for (int h = 1; h <= 12; ++h)
                    voice += std::sin(h * phase) / h;
                v = word * (0.15 * syllable * voice + 0.02 * white);
            }
            pcm[i * channels + c] = clip(v * 32768);
        }
    }
    return pcm;
}

inline Pcm tone(int rate, int channels, double seconds, double hz, double amplitude) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    Pcm pcm(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[i * channels + c] = clip(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return pcm;
}

struct Room {
    double delay_ms;
    double gain_db;
    bool reverberation;
};

// What the microphone hears of the far end: each speaker after the delay and
// attenuation, the other speaker of a stereo pair 6 dB lower and 1.5 ms
// later, and optionally a short reverberation tail (a few reflections within
// 40 ms, decaying).
inline Pcm echo_of(const Pcm& far, int rate, int channels, const Room& room) {
    struct Tap {
        std::size_t delay;
        double gain;
    };
    std::vector<Tap> taps{{0, 1.0}};
    if (room.reverberation) {
        const double ms[] = {3.1, 7.9, 13.3, 21.7, 29.2, 38.5};
        const double gain[] = {-0.45, 0.32, -0.22, 0.15, -0.1, 0.06};
        for (int k = 0; k < 6; ++k)
            taps.push_back({static_cast<std::size_t>(ms[k] * rate / 1000), gain[k]});
    }
    const auto delay = static_cast<std::size_t>(room.delay_ms * rate / 1000);
    const auto cross = static_cast<std::size_t>(1.5 * rate / 1000);
    const double g = std::pow(10.0, room.gain_db / 20);
    const std::size_t frames = far.size() / channels;
    Pcm near(far.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (const Tap& tap : taps) {
                const std::size_t back = delay + tap.delay;
                if (i >= back) v += tap.gain * far[(i - back) * channels + c];
                if (channels == 2 && i >= back + cross)
                    v += 0.5 * tap.gain * far[(i - back - cross) * channels + (1 - c)];
            }
            near[i * channels + c] = clip(g * v);
        }
    return near;
}

inline Pcm mix(const Pcm& a, const Pcm& b) {
    Pcm out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        out[i] = clip(static_cast<double>(a[i]) + (i < b.size() ? b[i] : 0));
    return out;
}

// Mean power of frames [from, to) over all channels.
inline double power(const Pcm& pcm, int channels, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from * channels; i < to * channels && i < pcm.size(); ++i)
        sum += static_cast<double>(pcm[i]) * pcm[i];
    return sum / std::max<std::size_t>(1, (to - from) * channels);
}

inline double db(double ratio) {
    return 10 * std::log10(std::max(ratio, 1e-12));
}

// One channel's power spectrum over frames [from, from + n), n a power of
// two, Hann-windowed.
inline std::vector<double> spectrum(const Pcm& pcm, int channels, int channel, std::size_t from,
                                    std::size_t n) {
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
        x[i] = w * pcm[(from + i) * channels + channel];
    }
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * M_PI / len);
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> u = x[i + k], v = w * x[i + k + len / 2];
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
    std::vector<double> p(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        p[k] = std::norm(x[k]);
    return p;
}

inline std::size_t peak_bin(const std::vector<double>& p) {
    return static_cast<std::size_t>(std::max_element(p.begin(), p.end()) - p.begin());
}

// The shift of `out` against `in` (first channel) within [0, max_lag] that
// correlates best, and that correlation normalised to 1.
struct Lag {
    std::size_t frames;
    double correlation;
};
inline Lag best_lag(const Pcm& in, const Pcm& out, int channels, std::size_t max_lag) {
    const std::size_t frames = in.size() / channels;
    Lag best{0, -2};
    for (std::size_t lag = 0; lag <= max_lag && lag < frames; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = lag; i < frames; ++i) {
            const double x = in[(i - lag) * channels], y = out[i * channels];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double r = xy / std::sqrt(std::max(xx * yy, 1.0));
        if (r > best.correlation) best = {lag, r};
    }
    return best;
}

} // namespace echo_room
