// Calls with a room: phone A's virtual device brings what A plays (B's
// signal) back into A's input after a delay, as a laptop's speaker reaches
// its microphone. What A sends (its recording) is measured with the echo
// canceller off and on: the peer's signal cancelled, A's own tone kept in
// double talk, the sound bit for bit the device's with the canceller off,
// and no burst of echo around a format change or a pause.
#include "audio/tests/peer_call.h"
#include "platform/pcm_convert.h"
#include "platform/wave_device.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace peer_call;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
constexpr double pi = std::numbers::pi;

constexpr int signal_rate = 44100;
constexpr double signal_seconds = 20; // longer than any call: the loop never wraps
constexpr auto peer_time_limit = 60s;
constexpr double window_s = 0.1;

// ---- signals ----------------------------------------------------------------

// Noise from a fixed generator, band-limited to 150..3400 Hz by two
// one-pole filters, at about -20 dBFS.
std::vector<double> noise(double seconds, std::uint32_t seed) {
    std::vector<double> out;
    std::uint32_t state = seed;
    double low = 0, high = 0, previous = 0;
    const double a_low = std::exp(-2 * pi * 3400.0 / signal_rate);
    const double a_high = std::exp(-2 * pi * 150.0 / signal_rate);
    for (int i = 0; i < static_cast<int>(seconds * signal_rate); ++i) {
        state = state * 1664525u + 1013904223u;
        const double white = (static_cast<double>(state >> 8) / (1 << 24) - 0.5) * 2;
        low = (1 - a_low) * white + a_low * low;
        high = a_high * (high + low - previous);
        previous = low;
        const double v = 3.2 * 32767 * 0.1 * high;
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// Noise under a syllable-like envelope: bursts of 120 to 300 ms with short
// gaps, the way speech comes and goes.
std::vector<double> speech_like(double seconds, std::uint32_t seed) {
    std::vector<double> out = noise(seconds, seed);
    for (std::size_t i = 0; i < out.size(); i += 2) {
        const double t = static_cast<double>(i / 2) / signal_rate;
        const double syllable = 0.5 + 0.5 * std::sin(2 * pi * 3.7 * t) * std::sin(2 * pi * 0.9 * t);
        const double gain = 1.6 * std::max(0.0, syllable - 0.1);
        out[i] *= gain;
        out[i + 1] *= gain;
    }
    return out;
}

// A's own voice in double talk: a tone, in phrases of 1.2 s with 0.3 s
// pauses, each of four syllables of 0.2 s with 0.1 s between them, as
// someone speaking on one note would. (A note held longer than about half a
// second is learnt as noise by the noise suppression, as music would be.)
constexpr double near_hz = 440;
std::vector<double> near_tone(double seconds) {
    std::vector<double> out;
    for (int i = 0; i < static_cast<int>(seconds * signal_rate); ++i) {
        const double t = static_cast<double>(i) / signal_rate;
        const bool on = std::fmod(t, 1.5) < 1.2 && std::fmod(t, 0.3) < 0.2;
        const double v = on ? 0.25 * 32767 * std::sin(2 * pi * near_hz * t) : 0;
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

// ---- measuring what A sent -------------------------------------------------------

// A's recordings in order: one file per capture stream, the file counter
// alternating between streams (the first stream's is 01, the next one's 00).
std::vector<Sound> recordings(const std::string& dir) {
    std::vector<Sound> out;
    for (const char* name : {"/callr01.wav", "/callr00.wav"}) {
        if (!fs::exists(dir + name)) break;
        if (std::optional<Sound> s = read_wav(dir + name)) out.push_back(*s);
    }
    return out;
}

std::vector<double> mono(const Sound& s) {
    std::vector<double> out;
    for (std::size_t i = 0; i + s.channels <= s.samples.size(); i += s.channels) {
        double sum = 0;
        for (int c = 0; c < s.channels; ++c)
            sum += s.samples[i + c];
        out.push_back(sum / s.channels);
    }
    return out;
}

double db(double power) {
    return 10 * std::log10(power + 1e-3);
}

// Mean power (dB on the 16-bit scale) of each 100 ms window.
std::vector<double> window_db(const Sound& s) {
    const std::vector<double> m = mono(s);
    const auto size = static_cast<std::size_t>(window_s * s.rate);
    std::vector<double> out;
    for (std::size_t at = 0; at + size <= m.size(); at += size) {
        double sum = 0;
        for (std::size_t i = at; i < at + size; ++i)
            sum += m[i] * m[i];
        out.push_back(db(sum / static_cast<double>(size)));
    }
    return out;
}

// Mean power over the windows from `from_s` seconds on.
double mean_db_from(const std::vector<double>& windows, double from_s) {
    double sum = 0;
    int n = 0;
    for (std::size_t w = static_cast<std::size_t>(from_s / window_s); w < windows.size(); ++w) {
        sum += std::pow(10, windows[w] / 10);
        ++n;
    }
    return n ? db(sum / n) : -1000;
}

// The level of `hz` and the strongest frequency of the sound from `from_s`
// on, by a DFT over one second (1 Hz bins).
// The power of `hz` in the Hann-windowed `n` samples of `m` from `begin`.
double power_in_window(const std::vector<double>& m, std::size_t begin, std::size_t n, double rate,
                       double hz) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / n);
        re += w * m[begin + i] * std::cos(2 * pi * hz * static_cast<double>(i) / rate);
        im += w * m[begin + i] * std::sin(2 * pi * hz * static_cast<double>(i) / rate);
    }
    return re * re + im * im;
}

struct Spectrum {
    double tone_db = 0;
    double peak_hz = 0;
};
Spectrum spectrum_from(const Sound& s, double from_s) {
    const std::vector<double> m = mono(s);
    const auto begin = static_cast<std::size_t>(from_s * s.rate);
    const auto n = static_cast<std::size_t>(s.rate);
    Spectrum out;
    if (begin + n > m.size()) return out;
    auto power_at = [&](double hz) { return power_in_window(m, begin, n, s.rate, hz); };
    double best = -1;
    for (double hz = 100; hz <= 3400; hz += 2) {
        const double p = power_at(hz);
        if (p > best) {
            best = p;
            out.peak_hz = hz;
        }
    }
    out.tone_db = db(power_at(near_hz));
    return out;
}

// spectrum_from() of the one-second window, starting between `first_s` and
// `last_s` (10 ms steps), that holds the most of `near_hz`.
Spectrum loudest_tone_second(const Sound& s, double first_s, double last_s) {
    const std::vector<double> m = mono(s);
    const auto n = static_cast<std::size_t>(s.rate);
    double best_s = first_s, best = -1;
    for (double from_s = first_s; from_s <= last_s + 1e-9; from_s += 0.01) {
        const auto begin = static_cast<std::size_t>(from_s * s.rate);
        if (begin + n > m.size()) break;
        const double p = power_in_window(m, begin, n, s.rate, near_hz);
        if (p > best) {
            best = p;
            best_s = from_s;
        }
    }
    return spectrum_from(s, best_s);
}

// ---- calls ------------------------------------------------------------------------

struct Side {
    std::string in; // "none", a WAV file
    std::string format;
    std::string play_format;
    std::string room; // "" none
    bool cancel = false;
    std::vector<std::string> extra;
};

struct Call {
    Side a, b;
    double seconds = 8;
};

class EchoCall : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelko-echo-call-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_dir = pattern;
        write_wav(file("noise.wav"), signal_rate, 2, noise(signal_seconds, 12345));
        write_wav(file("speech.wav"), signal_rate, 2, speech_like(signal_seconds, 777));
        write_wav(file("near.wav"), signal_rate, 2, near_tone(signal_seconds));
    }
    void TearDown() override {
        if (HasFailure())
            std::printf("files kept in %s\n", m_dir.c_str());
        else
            fs::remove_all(m_dir);
    }

    std::string file(const std::string& name) const { return m_dir + "/" + name; }

    static std::vector<std::string> args(const Side& s, const std::string& dir, const char* role,
                                         std::uint16_t port, double seconds) {
        std::vector<std::string> a = {peer_path(),
                                      role,
                                      std::to_string(port),
                                      "--format",
                                      s.format,
                                      "--play-format",
                                      s.play_format,
                                      "--in",
                                      s.in,
                                      "--out",
                                      dir + "/played.wav",
                                      "--record",
                                      dir,
                                      "--seconds",
                                      std::to_string(seconds),
                                      "--echo-cancel",
                                      s.cancel ? "1" : "0"};
        if (!s.room.empty()) a.insert(a.end(), {"--room", s.room});
        a.insert(a.end(), s.extra.begin(), s.extra.end());
        return a;
    }

    // Runs the call with A listening; returns A's directory. A port taken
    // by someone else between choosing and binding it is chosen again.
    static bool run(const Call& call, const std::string& dir, std::string* log) {
        fs::create_directories(dir + "/a");
        fs::create_directories(dir + "/b");
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::uint16_t port = free_port();
            if (port == 0) continue;
            Process a(args(call.a, dir + "/a", "--listen", port, call.seconds), dir + "/a.log");
            Process b(args(call.b, dir + "/b", "--connect", port, call.seconds), dir + "/b.log");
            if (!a.started() || !b.started()) return false;
            const Clock::time_point deadline = Clock::now() + peer_time_limit;
            const std::optional<int> a_status = a.wait_until(deadline);
            if (a_status == 2) continue;
            const std::optional<int> b_status = b.wait_until(deadline);
            *log = "A: " + a.log() + "B: " + b.log();
            return a_status == 0 && b_status == 0;
        }
        *log = "no free port in three attempts";
        return false;
    }

    // Several calls at once, each in its own directory.
    std::vector<std::vector<Sound>> run_all(const std::vector<Call>& calls) {
        std::vector<std::future<std::pair<bool, std::string>>> running;
        const std::size_t first = m_calls;
        m_calls += calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string dir = file("call" + std::to_string(first + i));
            running.push_back(std::async(std::launch::async, [&calls, i, dir] {
                std::string log;
                const bool ok = run(calls[i], dir, &log);
                return std::make_pair(ok, log);
            }));
        }
        std::vector<std::vector<Sound>> out;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const auto [ok, log] = running[i].get();
            EXPECT_TRUE(ok) << "call " << i << ":\n" << log;
            out.push_back(recordings(file("call" + std::to_string(first + i)) + "/a"));
        }
        return out;
    }

    std::string m_dir;
    std::size_t m_calls = 0; // each call has a directory of its own
};

// Six numbers of audio_peer's --format.
std::string format_text(int channels, int bits, int rate, int block_ms) {
    const int index = rate == 22050 ? 1 : rate == 44100 ? 2 : 0;
    return std::to_string(channels == 2 ? 1 : 0) + "," + std::to_string(bits == 16 ? 1 : 0) + "," +
           std::to_string(index) + "," + std::to_string(block_ms) + ",0,5";
}

struct RoomCase {
    const char* name;
    std::string capture, play; // A's formats; B captures in A's play format
    const char* room;
    const char* far; // B's signal file
};

// The canceller needs this long to learn the room (measured at most 2.8 s,
// for the speech-like signal in the reverberant room and for a stereo
// stream with a mono far end; 1.6 s for noise); the sound is compared from
// then on.
constexpr double converged_s = 4.5;
constexpr double call_s = 10;
constexpr double least_cancelled_db = 25;
// The noise suppression has learnt a steady noise by then.
constexpr double noise_learnt_s = 1.5;

// Off and on, the same room, at once.
std::vector<Call> off_and_on(const Side& a, const Side& b, double seconds) {
    std::vector<Call> calls;
    for (bool cancel : {false, true}) {
        Call call{a, b, seconds};
        call.a.cancel = cancel;
        calls.push_back(call);
    }
    return calls;
}

TEST_F(EchoCall, PeerSignalIsCancelledFromWhatTheRoomedPhoneSends) {
    const RoomCase cases[] = {
        {"noise, 16-bit mono 11025", format_text(1, 16, 11025, 100), format_text(1, 16, 11025, 100),
         "120ms:-6dB", "noise.wav"},
        {"speech-like, reverberant, 16-bit mono 22050 playing stereo 44100",
         format_text(1, 16, 22050, 200), format_text(2, 16, 44100, 500), "120ms:-6dB:80ms",
         "speech.wav"},
        {"noise, 16-bit stereo 22050 playing stereo 11025", format_text(2, 16, 22050, 250),
         format_text(2, 16, 11025, 100), "120ms:-6dB", "noise.wav"},
        // A mono far end: two equal reference channels, learnt from as one.
        {"noise, 16-bit stereo 11025 playing mono 22050", format_text(2, 16, 11025, 250),
         format_text(1, 16, 22050, 100), "60ms:-6dB", "noise.wav"},
        // An 8-bit device's own steps, captured and sent, set the floor.
        {"noise, 8-bit mono 11025 playing 16-bit mono 22050", format_text(1, 8, 11025, 250),
         format_text(1, 16, 22050, 100), "80ms:-1dB", "noise.wav"},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent =
            run_all(off_and_on({"none", c.capture, c.play, c.room, false, {}},
                               {file(c.far), c.play, c.capture, "", false, {}}, call_s));
        ASSERT_EQ(sent[0].size(), 1u);
        ASSERT_EQ(sent[1].size(), 1u);
        const std::vector<double> off = window_db(sent[0][0]), on = window_db(sent[1][0]);
        const double off_db = mean_db_from(off, converged_s);
        const double on_db = mean_db_from(on, converged_s);
        // Convergence, for the figures (time is not what is tested): the
        // first moment after which every window stays the least amount
        // below the echo's mean level.
        std::size_t settled = on.size();
        while (settled > 0 && on[settled - 1] < off_db - least_cancelled_db)
            --settled;
        std::printf("[ figures ] %s: echo %.1f dB, sent with the canceller %.1f dB: %.1f dB less; "
                    "%.0f dB below from %.1f s on\n",
                    c.name, off_db, on_db, off_db - on_db, least_cancelled_db,
                    static_cast<double>(settled) * window_s);
        EXPECT_GT(off_db, 50) << "the room brought no echo";
        EXPECT_GE(off_db - on_db, least_cancelled_db);
    }
}

// Double talk once the canceller has converged: A speaks (a tone in
// phrases) while B's noise or speech-like sound echoes in A's room. The tone
// A sends keeps its level and its place in the spectrum. (Earlier, while
// the canceller still learns a speech-like echo, the tone lost up to 5 dB
// on a loaded machine at 6 s; at 10.5 s it loses at most 1 dB.)
TEST_F(EchoCall, NearEndToneSurvivesDoubleTalk) {
    const std::string format = format_text(1, 16, 11025, 100);
    for (const char* far : {"noise.wav", "speech.wav"}) {
        SCOPED_TRACE(far);
        const auto sent =
            run_all(off_and_on({file("near.wav"), format, format, "120ms:-6dB", false, {}},
                               {file(far), format, format, "", false, {}}, call_s + 4));
        ASSERT_EQ(sent[0].size(), 1u);
        ASSERT_EQ(sent[1].size(), 1u);
        // Within the phrase from 10.5 s to 11.7 s of A's input, which its
        // recording starts with; the second that holds most of the tone, so
        // that a block the device dropped or the canceller's frame of delay
        // cannot move the window off the phrase.
        const Spectrum off = loudest_tone_second(sent[0][0], 10.4, 10.8),
                       on = loudest_tone_second(sent[1][0], 10.4, 10.8);
        std::printf("[ figures ] %s: near-end tone %.1f dB without, %.1f dB with the canceller; "
                    "peak at %.0f and %.0f Hz\n",
                    far, off.tone_db, on.tone_db, off.peak_hz, on.peak_hz);
        EXPECT_NEAR(off.peak_hz, near_hz, 2);
        EXPECT_NEAR(on.tone_db, off.tone_db, 3);
        EXPECT_EQ(on.peak_hz, off.peak_hz);
    }
}

// With the canceller off A sends its device's sound bit for bit: the
// recording is the input file converted to the stream's format from its
// first byte, as before the canceller existed. The room echoes only B's
// silence, so it adds nothing, yet it gives the canceller a path to work
// on: with it on, the noise suppression takes the same steady noise down.
TEST_F(EchoCall, CancellerOffSendsTheDeviceSoundUnchanged) {
    for (int bits : {16, 8}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit");
        const std::string format = format_text(1, bits, 22050, 200);
        const auto sent =
            run_all(off_and_on({file("noise.wav"), format, format, "120ms:-6dB", false, {}},
                               {"none", format, format, "", false, {}}, 3));
        ASSERT_EQ(sent[0].size(), 1u);
        ASSERT_EQ(sent[1].size(), 1u);
        const Bytes input = read_bytes(file("noise.wav"));
        const platform::WaveFormat from = platform::pcm_format(2, signal_rate, 16);
        const platform::WaveFormat to =
            platform::pcm_format(1, 22050, static_cast<std::uint16_t>(bits));
        // The data chunk of our own file starts at byte 44.
        const Bytes device = platform::convert_pcm(
            std::span<const std::uint8_t>(input.data() + 44, input.size() - 44), from, to);
        const Bytes& off = sent[0][0].data;
        const Bytes& on = sent[1][0].data;
        ASSERT_GT(off.size(), 22050u * bits / 8) << "less than a second sent";
        ASSERT_LE(off.size(), device.size());
        EXPECT_TRUE(std::equal(off.begin(), off.end(), device.begin()))
            << "canceller off: the sent sound is not the device's";
        const std::size_t n = std::min(on.size(), device.size());
        EXPECT_FALSE(std::equal(on.begin(), on.begin() + n, device.begin()))
            << "canceller on: nothing changed";
        // On, the same steady noise is taken down once it has been learnt.
        const double off_db = mean_db_from(window_db(sent[0][0]), noise_learnt_s);
        const double on_db = mean_db_from(window_db(sent[1][0]), noise_learnt_s);
        std::printf("[ figures ] %d-bit: steady noise %.1f dB off, %.1f dB on\n", bits, off_db,
                    on_db);
        EXPECT_GE(off_db - on_db, 10);
    }
}

struct ChangeCase {
    const char* name;
    std::vector<std::string> extra; // audio_peer's event
    std::string changed;            // the format after a change; "" none
    // Below the echo, every window from convergence on. A burst of echo
    // comes within a few dB of it (measured 0 dB before the canceller was
    // bridged over the gap); the loudest window measured 23 to 35 dB below.
    double least_db;
};

// A "CHNG" restarts the capture; one that keeps the rate and channels keeps
// the canceller, which goes on where it was; a pause leaves out a second of
// sound. Neither lets the echo through around it. A change of rate needs a
// new canceller, which learns the room again: that one's sound after the
// change only has to stay below the echo while it learns and be cancelled
// once it has.
TEST_F(EchoCall, FormatChangeAndPauseReAlignWithoutABurstOfEcho) {
    const std::string format = format_text(1, 16, 11025, 100);
    const ChangeCase cases[] = {
        {"format change keeping the rate",
         {"--change-at", "5:" + format_text(1, 16, 11025, 250)},
         format_text(1, 16, 11025, 250),
         20},
        {"pause of one second", {"--pause-at", "5:1000"}, "", 20},
        {"format change to another rate",
         {"--change-at", "5:" + format_text(1, 16, 22050, 100)},
         format_text(1, 16, 22050, 100),
         0},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Side b{file("noise.wav"), format, format, "", false, {}};
        Call off{{"none", format, format, "120ms:-6dB", false, {}}, b, call_s + 2};
        Call on = off;
        on.a.cancel = true;
        on.a.extra = c.extra;
        if (!c.changed.empty()) off.a.extra = c.extra;
        const auto sent = run_all({off, on});
        const std::size_t files = c.changed.empty() ? 1 : 2;
        ASSERT_EQ(sent[0].size(), files);
        ASSERT_EQ(sent[1].size(), files);
        const std::vector<double> echo = window_db(sent[0][0]);
        const double echo_db = mean_db_from(echo, converged_s);
        // The whole of what was sent from convergence on: across the pause,
        // or to the change and on from it.
        std::vector<double> after = window_db(sent[1][0]);
        after.erase(after.begin(),
                    after.begin() + static_cast<std::ptrdiff_t>(converged_s / window_s));
        std::vector<double> changed;
        if (files == 2) changed = window_db(sent[1][1]);
        if (c.least_db > 0) after.insert(after.end(), changed.begin(), changed.end());
        const double loudest = *std::max_element(after.begin(), after.end());
        std::printf("[ figures ] %s: echo %.1f dB, loudest 100 ms sent with the canceller %.1f dB",
                    c.name, echo_db, loudest);
        EXPECT_LE(loudest, echo_db - c.least_db);
        if (c.least_db == 0) {
            // The new canceller: never louder than the echo in the new
            // format, and cancelling it again once it has learnt the room.
            const double new_echo_db = mean_db_from(window_db(sent[0][1]), 0);
            const double loudest_new = *std::max_element(changed.begin(), changed.end());
            const double learnt_db = mean_db_from(changed, converged_s);
            std::size_t settled = changed.size();
            while (settled > 0 && changed[settled - 1] < new_echo_db - 20)
                --settled;
            std::printf("; after the change at most %.1f dB (echo %.1f dB), %.1f dB from %.1f s "
                        "on, 20 dB below from %.1f s on",
                        loudest_new, new_echo_db, learnt_db, converged_s,
                        static_cast<double>(settled) * window_s);
            EXPECT_LE(loudest_new, new_echo_db + 1);
            EXPECT_LE(learnt_db, new_echo_db - least_cancelled_db);
        }
        std::printf("\n");
    }
}

} // namespace
