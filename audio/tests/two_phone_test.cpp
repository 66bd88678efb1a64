// A call between two phones: two audio_peer processes on a loopback
// connection, each capturing its own signal and playing what the other sends,
// both directions at once. For each direction the sound played on one side
// must be what the other side captured: byte for byte for PCM, and for Ogg
// the same as an independent decoder (oggdec) makes of the sender's
// recording, and close to the sender's original signal.
#include "audio/tests/peer_call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <complex>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <numbers>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace peer_call;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr double pi = std::numbers::pi;

// Long enough that the looped input never wraps within a call.
constexpr double input_seconds = 6;
constexpr int input_rate = 44100;
// What a call of this length plays on the far side is one or two blocks
// shorter: the receiver holds the first message until the second arrives,
// and the blocks still queued on the output device when the call ends are
// dropped.
constexpr double call_seconds = 3.5;
constexpr double least_seconds_played = 2;
constexpr auto peer_time_limit = 40s;

// ---- the two sides' signals ------------------------------------------------
//
// Different on each side and on each channel, so that a crossed direction or
// swapped channels cannot match, and not periodic, so that the best alignment
// is unique. Everything stays below 3.4 kHz, well under half of 11025 Hz, so
// that the virtual device's rate conversion (linear interpolation between
// the samples of a 44100 Hz file) is exact sampling of the same function.

using Voice = double (*)(double t, int channel);

// Side A: a rising chirp on the left, a falling one on the right, each under
// its own slow envelope.
double chirps(double t, int channel) {
    if (channel == 0)
        return (0.45 + 0.2 * std::sin(2 * pi * 0.8 * t)) *
               std::sin(2 * pi * (300 * t + 225 * t * t));
    return (0.4 + 0.2 * std::cos(2 * pi * 0.55 * t)) * std::sin(2 * pi * (2800 * t - 200 * t * t));
}

// Side B: three tones per channel with a slow vibrato, under an envelope.
double tones(double t, int channel) {
    static constexpr double hz[2][3] = {{330, 1250, 2710}, {520, 1800, 3300}};
    static constexpr double level[3] = {0.25, 0.2, 0.15};
    double sum = 0;
    for (int k = 0; k < 3; ++k) {
        const double vibrato = (k + 1) * 1.5 * std::sin(2 * pi * (0.9 + 0.4 * k) * t);
        sum += level[k] * std::sin(2 * pi * hz[channel][k] * t + vibrato);
    }
    const double envelope = 0.75 + 0.25 * std::sin(2 * pi * (channel ? 0.43 : 0.37) * t + 1);
    return envelope * sum;
}

// The voice as the stream carries it: `channels` channels at `rate`, on the
// 16-bit scale; mono is the mean of the two channels, as the device makes it.
std::vector<double> voice_samples(Voice voice, int rate, int channels, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<double> out;
    out.reserve(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        if (channels == 1) {
            out.push_back(32767 * (voice(t, 0) + voice(t, 1)) / 2);
        } else {
            out.push_back(32767 * voice(t, 0));
            out.push_back(32767 * voice(t, 1));
        }
    }
    return out;
}

// ---- WAV files --------------------------------------------------------------

// A 16-bit stereo WAV file of the voice, as the side's input.
void write_voice_file(const std::string& path, Voice voice) {
    write_wav(path, input_rate, 2, voice_samples(voice, input_rate, 2, input_seconds));
}

// ---- alignment by normalised cross-correlation ------------------------------

using Complex = std::complex<double>;

void fft(std::vector<Complex>& a, bool inverse) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each twiddle factor computed directly: repeated multiplication drifts
    // over half a million points.
    std::vector<Complex> roots(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k)
        roots[k] = std::polar(1.0, (inverse ? 2 : -2) * pi * static_cast<double>(k) /
                                       static_cast<double>(n));
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len) {
            for (std::size_t k = 0; k < len / 2; ++k) {
                const Complex u = a[i + k];
                const Complex v = a[i + k + len / 2] * roots[k * stride];
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
    if (inverse)
        for (Complex& x : a)
            x /= static_cast<double>(n);
}

std::vector<double> channel_of(const std::vector<double>& interleaved, int channels, int c) {
    std::vector<double> out;
    out.reserve(interleaved.size() / static_cast<std::size_t>(channels));
    for (std::size_t i = static_cast<std::size_t>(c); i < interleaved.size();
         i += static_cast<std::size_t>(channels))
        out.push_back(interleaved[i]);
    return out;
}

struct Match {
    std::size_t lag = 0; // frames of the longer sound before the shorter one starts
    double correlation = 0;
};

// Pearson correlation (each channel's own mean removed) of the shorter sound
// with the stretch of the longer one it overlaps at `lag`, all channels
// pooled.
double correlation_at(const std::vector<std::vector<double>>& shorter,
                      const std::vector<std::vector<double>>& longer, std::size_t lag) {
    double cross = 0, energy_s = 0, energy_l = 0;
    const std::size_t n = shorter[0].size();
    for (std::size_t c = 0; c < shorter.size(); ++c) {
        double mean_s = 0, mean_l = 0;
        for (std::size_t i = 0; i < n; ++i) {
            mean_s += shorter[c][i];
            mean_l += longer[c][lag + i];
        }
        mean_s /= static_cast<double>(n);
        mean_l /= static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double s = shorter[c][i] - mean_s, l = longer[c][lag + i] - mean_l;
            cross += s * l;
            energy_s += s * s;
            energy_l += l * l;
        }
    }
    return energy_s > 0 && energy_l > 0 ? cross / std::sqrt(energy_s * energy_l) : 0;
}

// The alignment of two sounds of the same format at which the shorter lies
// wholly within the longer and matches it best. The search is one FFT
// cross-correlation per channel; the winner is then measured directly.
Match best_match(const std::vector<double>& a, const std::vector<double>& b, int channels) {
    std::vector<std::vector<double>> shorter, longer;
    const bool a_shorter = a.size() <= b.size();
    for (int c = 0; c < channels; ++c) {
        shorter.push_back(channel_of(a_shorter ? a : b, channels, c));
        longer.push_back(channel_of(a_shorter ? b : a, channels, c));
    }
    const std::size_t n = shorter[0].size(), m = longer[0].size();
    if (n < 2) return {};
    std::size_t size = 1;
    while (size < n + m)
        size <<= 1;
    const std::size_t lags = m - n + 1;
    std::vector<double> cross(lags, 0), variance_l(lags, 0);
    double variance_s = 0;
    for (int c = 0; c < channels; ++c) {
        const std::vector<double>& s = shorter[static_cast<std::size_t>(c)];
        const std::vector<double>& l = longer[static_cast<std::size_t>(c)];
        double mean = 0;
        for (double v : s)
            mean += v;
        mean /= static_cast<double>(n);
        std::vector<Complex> fs(size), fl(size);
        for (std::size_t i = 0; i < n; ++i) {
            fs[i] = s[i] - mean;
            variance_s += (s[i] - mean) * (s[i] - mean);
        }
        std::copy(l.begin(), l.end(), fl.begin());
        fft(fs, false);
        fft(fl, false);
        for (std::size_t i = 0; i < size; ++i)
            fs[i] = std::conj(fs[i]) * fl[i];
        fft(fs, true);
        // Running sums give each window's own mean and energy.
        std::vector<double> sum(m + 1, 0), square(m + 1, 0);
        for (std::size_t i = 0; i < m; ++i) {
            sum[i + 1] = sum[i] + l[i];
            square[i + 1] = square[i] + l[i] * l[i];
        }
        for (std::size_t lag = 0; lag < lags; ++lag) {
            cross[lag] += fs[lag].real();
            const double window = sum[lag + n] - sum[lag];
            variance_l[lag] += square[lag + n] - square[lag] - window * window / n;
        }
    }
    std::size_t best = 0;
    double best_score = -2;
    for (std::size_t lag = 0; lag < lags; ++lag) {
        if (variance_l[lag] <= 0) continue;
        const double score = cross[lag] / std::sqrt(variance_s * variance_l[lag]);
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return {best, correlation_at(shorter, longer, best)};
}

// ---- processes and tools -----------------------------------------------------

struct ToolRun {
    int status = -1;
    std::string output;
};

// A command line tool, bounded by coreutils' timeout.
ToolRun run_tool(const std::string& command) {
    ToolRun run;
    std::FILE* p = ::popen(("timeout 30 " + command + " 2>&1").c_str(), "r");
    if (!p) return run;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        run.output.append(chunk, n);
    const int status = ::pclose(p);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// The value a tool prints on the line that begins with `label` (soxi:
// "Sample Rate    : 22050", ogginfo: "Rate: 22050"), or "" without one.
std::string tool_field(const std::string& output, const std::string& label) {
    const std::size_t at = ("\n" + output).find("\n" + label);
    if (at == std::string::npos) return "";
    const std::size_t from = output.find_first_not_of(" :", at + label.size());
    if (from == std::string::npos) return "";
    return output.substr(from, output.find('\n', from) - from);
}

void expect_soxi(const std::string& path, int rate, int channels, int bits) {
    const ToolRun soxi = run_tool("soxi " + quoted(path));
    ASSERT_EQ(soxi.status, 0) << "soxi refuses " << path << ":\n" << soxi.output;
    EXPECT_EQ(tool_field(soxi.output, "Sample Rate"), std::to_string(rate)) << path;
    EXPECT_EQ(tool_field(soxi.output, "Channels"), std::to_string(channels)) << path;
    EXPECT_EQ(tool_field(soxi.output, "Precision"), std::to_string(bits) + "-bit") << path;
}

void expect_ogginfo(const std::string& path, int rate, int channels) {
    const ToolRun info = run_tool("ogginfo " + quoted(path));
    ASSERT_EQ(info.status, 0) << "ogginfo refuses " << path << ":\n" << info.output;
    EXPECT_EQ(tool_field(info.output, "Rate"), std::to_string(rate)) << info.output;
    EXPECT_EQ(tool_field(info.output, "Channels"), std::to_string(channels)) << info.output;
}

// ---- the cases ----------------------------------------------------------------

struct CallCase {
    const char* name;
    int channels;   // 1 or 2
    int bits;       // capture sample size: 8 or 16
    int rate;       // 11025, 22050 or 44100
    int block_ms;   // capture block time
    int quality;    // 0: PCM; else Ogg Vorbis, quality in tenths
    double least_r; // correlation the played sound must reach with the sender's signal
};

// Least correlation with the sender's own signal. PCM loses only the
// quantisation: measured 0.9999 for 8 bits, 1.0 for 16. Vorbis on these
// signals measured (the lowest over both directions and the rates tried)
// 0.9956 at quality 1, 0.9992 at 5 and 0.99994 at 9. Each limit allows about
// four times the measured error (1 - r): the coding is deterministic, only
// the length of the stretch that gets played varies. The other side's
// signal, or the right channels swapped, measured under 0.03.
constexpr double pcm_r = 0.999;
constexpr double q1_r = 0.98;
constexpr double q5_r = 0.997;
constexpr double q9_r = 0.9997;

// The same pages decoded by libvorbis in the engine and in oggdec differ only
// in how floats become 16-bit samples (the engine truncates after scaling by
// 32767, oggdec rounds after scaling by 32768): at most two steps apart,
// which leaves 1 - r near 1e-8. One wrongly decoded, dropped or repeated
// packet of a few hundred samples already costs more than 1e-4.
constexpr double same_stream_r = 0.9999;

const CallCase cases[] = {
    {"Pcm8Mono11025", 1, 8, 11025, 500, 0, pcm_r},
    {"Pcm8Stereo11025", 2, 8, 11025, 500, 0, pcm_r},
    {"Pcm8Mono22050", 1, 8, 22050, 500, 0, pcm_r},
    {"Pcm8Stereo22050", 2, 8, 22050, 500, 0, pcm_r},
    {"Pcm8Mono44100", 1, 8, 44100, 500, 0, pcm_r},
    {"Pcm8Stereo44100", 2, 8, 44100, 500, 0, pcm_r},
    {"Pcm16Mono11025", 1, 16, 11025, 500, 0, pcm_r},
    {"Pcm16Stereo11025", 2, 16, 11025, 500, 0, pcm_r},
    {"Pcm16Mono22050", 1, 16, 22050, 500, 0, pcm_r},
    {"Pcm16Stereo22050", 2, 16, 22050, 500, 0, pcm_r},
    {"Pcm16Mono44100", 1, 16, 44100, 500, 0, pcm_r},
    {"Pcm16Stereo44100", 2, 16, 44100, 500, 0, pcm_r},
    {"Pcm8Mono11025Blocks100ms", 1, 8, 11025, 100, 0, pcm_r},
    {"Pcm16Stereo44100Blocks100ms", 2, 16, 44100, 100, 0, pcm_r},
    {"OggQ5Mono11025", 1, 16, 11025, 500, 5, q5_r},
    {"OggQ5Stereo11025", 2, 16, 11025, 500, 5, q5_r},
    {"OggQ5Mono22050", 1, 16, 22050, 500, 5, q5_r},
    {"OggQ5Stereo22050", 2, 16, 22050, 500, 5, q5_r},
    {"OggQ5Mono44100", 1, 16, 44100, 500, 5, q5_r},
    {"OggQ5Stereo44100", 2, 16, 44100, 500, 5, q5_r},
    {"OggQ1Stereo22050", 2, 16, 22050, 500, 1, q1_r},
    {"OggQ9Stereo22050", 2, 16, 22050, 500, 9, q9_r},
    {"OggQ5Stereo44100Blocks100ms", 2, 16, 44100, 100, 5, q5_r},
    {"OggQ5Mono22050From8Bit", 1, 8, 22050, 500, 5, q5_r},
};

// Names the case in test listings.
void PrintTo(const CallCase& c, std::ostream* out) {
    *out << c.name;
}

int rate_index(int rate) {
    return rate == 22050 ? 1 : rate == 44100 ? 2 : 0;
}

std::string format_argument(const CallCase& c) {
    const bool ogg = c.quality != 0;
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", c.channels == 2 ? 1 : 0,
                  c.bits == 16 ? 1 : 0, rate_index(c.rate), c.block_ms, ogg ? 1 : 0,
                  ogg ? c.quality : 5);
    return text;
}

std::uint32_t block_bytes(const CallCase& c) {
    const std::uint32_t per_second = static_cast<std::uint32_t>(c.rate * c.channels * c.bits / 8);
    const std::uint32_t length = per_second * static_cast<std::uint32_t>(c.block_ms) / 1000;
    return (length + 3) / 4 * 4;
}

// One phone of the pair: its signal and where its files go.
struct Phone {
    const char* name;
    Voice voice;
    std::string dir;
    std::string input() const { return dir + "/input.wav"; }
    std::string played() const { return dir + "/played.wav"; }
};

class TwoPhone : public ::testing::TestWithParam<CallCase> {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelko-two-phone-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        m_a = {"A", chirps, m_dir + "/a"};
        m_b = {"B", tones, m_dir + "/b"};
        for (const Phone* p : {&m_a, &m_b}) {
            fs::create_directory(p->dir);
            write_voice_file(p->input(), p->voice);
        }
    }
    void TearDown() override {
        if (HasFailure())
            std::printf("files kept in %s\n", m_dir.c_str());
        else
            fs::remove_all(m_dir);
    }

    std::vector<std::string> peer_args(const Phone& p, const char* role, std::uint16_t port) const {
        return {peer_path(),
                role,
                std::to_string(port),
                "--format",
                format_argument(GetParam()),
                "--in",
                p.input(),
                "--out",
                p.played(),
                "--record",
                p.dir,
                "--seconds",
                std::to_string(call_seconds)};
    }

    // Runs the call; A listens, B calls. A port taken by someone else
    // between choosing and binding it is chosen again.
    void run_call() {
        constexpr int port_taken = 2;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint16_t port = free_port();
            ASSERT_NE(port, 0);
            Process a(peer_args(m_a, "--listen", port), m_a.dir + "/peer.log");
            Process b(peer_args(m_b, "--connect", port), m_b.dir + "/peer.log");
            ASSERT_TRUE(a.started() && b.started()) << "cannot start " << peer_path();
            const Clock::time_point deadline = Clock::now() + peer_time_limit;
            const std::optional<int> a_status = a.wait_until(deadline);
            if (a_status == port_taken) continue;
            const std::optional<int> b_status = b.wait_until(deadline);
            EXPECT_EQ(a_status, 0) << "listening peer:\n" << a.log();
            EXPECT_EQ(b_status, 0) << "calling peer:\n" << b.log();
            std::printf("A: %sB: %s", a.log().c_str(), b.log().c_str());
            return;
        }
        FAIL() << "no free port in three attempts";
    }

    // One direction: what `from` captured, `to` played.
    void check_direction(const Phone& from, const Phone& to) {
        const CallCase& c = GetParam();
        const bool ogg = c.quality != 0;
        const std::string direction = std::string(from.name) + "->" + to.name;
        SCOPED_TRACE(direction);
        expect_soxi(to.played(), c.rate, c.channels, ogg ? 16 : c.bits);
        std::optional<Sound> played = read_wav(to.played());
        ASSERT_TRUE(played) << "no sound file " << to.played();
        const double seconds = static_cast<double>(played->frames()) / c.rate;
        ASSERT_GE(seconds, least_seconds_played) << "too little arrived";

        std::vector<double> sent;
        std::string same_stream;
        if (ogg) {
            const std::string recording = from.dir + "/callr01.ogg";
            expect_ogginfo(recording, c.rate, c.channels);
            const std::string decoded = from.dir + "/decoded.wav";
            const ToolRun oggdec =
                run_tool("oggdec -Q -o " + quoted(decoded) + " " + quoted(recording));
            ASSERT_EQ(oggdec.status, 0) << oggdec.output;
            std::optional<Sound> reference = read_wav(decoded);
            ASSERT_TRUE(reference && reference->channels == c.channels);
            const Match m = best_match(played->samples, reference->samples, c.channels);
            EXPECT_GT(m.correlation, same_stream_r)
                << "played sound against oggdec's decoding of the sender's recording";
            char text[96];
            std::snprintf(text, sizeof text, "vs oggdec 1-r=%.1e at %zu frames, ",
                          1 - m.correlation, m.lag);
            same_stream = text;
        } else {
            const std::string recording = from.dir + "/callr01.wav";
            expect_soxi(recording, c.rate, c.channels, c.bits);
            std::optional<Sound> captured = read_wav(recording);
            ASSERT_TRUE(captured);
            expect_contiguous_run(captured->data, played->data);
        }

        const std::vector<double> source =
            voice_samples(from.voice, c.rate, c.channels, input_seconds);
        const Match m = best_match(played->samples, source, c.channels);
        EXPECT_GT(m.correlation, c.least_r) << "played sound against the sender's signal";
        std::printf("[ figures ] %s %s: %.2f s played, %svs source r=%.5f at %zu frames\n", c.name,
                    direction.c_str(), seconds, same_stream.c_str(), m.correlation, m.lag);
        RecordProperty(direction + "_source_r", std::to_string(m.correlation));
    }

    // Every played byte is a captured byte, in order, from the start of some
    // capture block on.
    void expect_contiguous_run(const Bytes& captured, const Bytes& played) {
        const std::uint32_t block = block_bytes(GetParam());
        std::size_t best_at = 0, best_length = 0;
        for (std::size_t at = 0; at < captured.size(); at += block) {
            const std::size_t room = std::min(played.size(), captured.size() - at);
            const auto differ =
                std::mismatch(played.begin(), played.begin() + room, captured.begin() + at);
            const auto length = static_cast<std::size_t>(differ.first - played.begin());
            if (length > best_length) {
                best_at = at;
                best_length = length;
            }
            if (length == played.size()) return;
        }
        ADD_FAILURE() << "the " << played.size() << " played bytes are no run of the "
                      << captured.size() << " captured: the longest agreement is the first "
                      << best_length << " bytes, from captured byte " << best_at << " (block "
                      << best_at / block << ")";
    }

    std::string m_dir;
    Phone m_a, m_b;
};

TEST_P(TwoPhone, SoundCrossesBothWays) {
    ASSERT_NO_FATAL_FAILURE(run_call());
    if (HasFailure()) return;
    check_direction(m_a, m_b);
    check_direction(m_b, m_a);
}

INSTANTIATE_TEST_SUITE_P(Formats, TwoPhone, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<CallCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
