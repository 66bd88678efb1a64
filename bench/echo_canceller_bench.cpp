// The echo cancellers side by side on synthetic rooms: CPU time per second
// of sound beside the Vorbis encoder's at the same format, echo return loss
// enhancement after convergence (and how long convergence takes), the near
// end's tone in double talk (level change and peak shift) and the delay
// added, each with the noise suppression the capture path uses. Not a
// pass/fail test: it prints figures.
//
//   echo_canceller_bench                 the tables
//   echo_canceller_bench --curve KIND RATE CHANNELS DELAY_MS GAIN_DB noise|speech [HINT_MS]
//                                        echo reduction per half second in a
//                                        reverberant room, the canceller told
//                                        the room's delay unless HINT_MS says
//                                        otherwise
#include "audio/echo_canceller.h"
#include "audio/tests/echo_room.h"
#include "audio/vorbis_encoder.h"
#include "bench/measure.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using audio::CancellerKind;
using echo_room::Pcm;
using echo_room::Room;
using echo_room::Sound;

// Feeds cancellers a synthetic far end and a microphone signal built from its echo in a simulated
// room, then compares what comes out with what went in. main prints three tables in turn (CPU
// time, echo reduction, double talk with added delay), or hands over to curve() for a single room
// followed over time. Every measurement makes its own canceller, so nothing learnt in one carries
// into the next. All of them go through run(), which imitates the capture path by handing over the
// sound in short blocks.
constexpr double cpu_seconds = 20;
constexpr double room_seconds = 12;
// Capture blocks of the default format are far longer; 20 ms blocks are
// closer to the worst the canceller meets.
constexpr double block_seconds = 0.02;

// As the capture path makes them, told the room's delay.
audio::CancellerOptions options(int delay_ms) {
    return {audio::capture_noise_suppression_db, delay_ms};
}

const char* kind_name(CancellerKind kind) {
    return kind == CancellerKind::speex ? "speex" : "webrtc";
}

// The canceller works in place on a copy of near, so the caller's input stays intact for
// comparison. far must hold at least as many frames as near, because both are indexed by the same
// position.
Pcm run(audio::EchoCanceller& canceller, const Pcm& near, const Pcm& far, int rate, int channels) {
    Pcm out = near;
    const auto block = static_cast<std::size_t>(block_seconds * rate);
    const std::size_t frames = near.size() / channels;
    // The last block may be short: at 11025 Hz a block is 220 frames, so 132300 frames make 601
    // full blocks and one of 80.
    for (std::size_t at = 0; at < frames; at += block)
        canceller.process(&out[at * channels], &far[at * channels], std::min(block, frames - at));
    return out;
}

double canceller_cpu_ms(CancellerKind kind, int rate, int channels) {
    auto canceller = audio::make_echo_canceller(kind, rate, channels, options(120));
    // A negative time tells main to print a dash for a rate and channel count this kind does not
    // support.
    if (!canceller) return -1;
    const Pcm far = echo_room::far_sound(Sound::speech, rate, channels, cpu_seconds);
    // The microphone hears the echo and a 440 Hz tone together, so the cost is that of working in
    // double talk, not of an idle near end. The room's 120 ms matches the delay given to the
    // canceller.
    const Pcm near = echo_room::mix(echo_room::echo_of(far, rate, channels, {120, -6, true}),
                                    echo_room::tone(rate, channels, cpu_seconds, 440, 3000));
    // The clock is read after the sounds have been made, so only the canceller's work counts. It
    // covers this thread alone. Dividing by the length of the sound makes 40 ms spent on 20 s come
    // out as 2 ms per second.
    const double before = bench::thread_cpu_ms();
    run(*canceller, near, far, rate, channels);
    return (bench::thread_cpu_ms() - before) / cpu_seconds;
}

double vorbis_cpu_ms(int rate, int channels) {
    const Pcm pcm = echo_room::far_sound(Sound::speech, rate, channels, cpu_seconds);
    audio::VorbisEncoder encoder;
    if (!encoder.setup(channels, rate, audio::vorbis_quality(5))) return -1;
    std::vector<std::uint8_t> out(1 << 20);
    // Truncating before multiplying by channels keeps blocks on whole frames: stereo at 11025 Hz
    // gives 5512 frames, or 11024 samples, where the other order would give 11025 and split a
    // frame.
    const auto block = static_cast<std::size_t>(0.5 * rate) * channels;
    const double before = bench::thread_cpu_ms();
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        const std::size_t n = std::min(block, pcm.size() - at);
        // The length is in bytes, two for each 16-bit sample. Each call writes over the same
        // output buffer, since only the time is wanted.
        encoder.encode(reinterpret_cast<const std::uint8_t*>(&pcm[at]), n * 2, 16, out.data(),
                       out.size());
    }
    return (bench::thread_cpu_ms() - before) / cpu_seconds;
}

// Echo reduction in dB over one-second windows a quarter second apart.
std::vector<double> reductions(const Pcm& echo, const Pcm& out, int rate, int channels,
                               std::size_t lag) {
    std::vector<double> r;
    const auto hop = static_cast<std::size_t>(rate / 4), window = static_cast<std::size_t>(rate);
    // Output is read lag frames later than the echo, to line up a delayed signal. The bound adds
    // instead of subtracting, so sound shorter than a window gives an empty result and not an
    // unsigned wrap. Output power is floored at 1 so that complete silence does not divide by
    // zero.
    for (std::size_t at = 0; at + window + lag <= echo.size() / channels; at += hop)
        r.push_back(echo_room::db(
            echo_room::power(echo, channels, at, at + window) /
            std::max(1.0, echo_room::power(out, channels, at + lag, at + lag + window))));
    return r;
}

struct Erle {
    double converged_s = -1; // end of the first window from which all stay >= 25 dB
    double after_db = 0;     // over the last four seconds
};

// The near end is echo alone, so whatever is left in the output is echo that was not removed. The
// canceller is used without a null check: callers must first make sure that the kind supports this
// rate and channel count.
Erle measure_erle(CancellerKind kind, int rate, int channels, Sound sound, const Room& room) {
    auto canceller =
        audio::make_echo_canceller(kind, rate, channels, options(static_cast<int>(room.delay_ms)));
    const Pcm far = echo_room::far_sound(sound, rate, channels, room_seconds);
    const Pcm echo = echo_room::echo_of(far, rate, channels, room);
    const Pcm out = run(*canceller, echo, far, rate, channels);
    Erle e;
    const std::vector<double> r = reductions(echo, out, rate, channels, 0);
    // Any window under 25 dB cancels an earlier convergence, so only a run that lasts to the end
    // counts. Reductions of 10, 26, 20, 27 and 30 dB set 1.25 s at the second window, drop it at
    // the third and settle on 0.25 * 3 + 1 = 1.75 s.
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] < 25)
            e.converged_s = -1;
        else if (e.converged_s < 0)
            e.converged_s = 0.25 * i + 1;
    }
    const auto from = static_cast<std::size_t>((room_seconds - 4) * rate);
    const std::size_t to = far.size() / channels;
    e.after_db = echo_room::db(echo_room::power(echo, channels, from, to) /
                               std::max(1.0, echo_room::power(out, channels, from, to)));
    return e;
}

// Both fields keep their sign but are chosen by size: after -3 dB, a window at +2 dB leaves -3 in
// place.
struct DoubleTalk {
    double level_db = 0; // tone out against tone in, the worst window
    double peak_shift_hz = 0;
};

DoubleTalk measure_double_talk(CancellerKind kind, int rate, int channels) {
    auto canceller = audio::make_echo_canceller(kind, rate, channels, options(120));
    // For the first four seconds the canceller hears only echo, so it can adapt before the voice
    // starts.
    const double talk_from = 4;
    const Pcm far = echo_room::far_sound(Sound::speech, rate, channels, room_seconds);
    const Pcm echo = echo_room::echo_of(far, rate, channels, {120, -6, true});
    // Spoken on one note in syllables of 0.2 s with 0.1 s between them: a
    // held note would be learnt as noise.
    Pcm voice = echo_room::tone(rate, channels, room_seconds, 440, 6000);
    for (std::size_t i = 0; i < voice.size() / channels; ++i) {
        const double t = static_cast<double>(i) / rate;
        // At 4.35 s the remainder is 0.15 and the tone stays; at 4.45 s it is 0.25 and the sample
        // is silenced.
        if (t < talk_from || std::fmod(t, 0.3) >= 0.2)
            std::fill_n(voice.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, 0);
    }
    const Pcm out = run(*canceller, echo_room::mix(echo, voice), far, rate, channels);
    // The largest power of two within 0.4 s: 4096 frames at 11025 Hz, 16384 at 44100. Either way
    // it lasts about 0.37 s, longer than the 0.3 s syllable period, so each window holds some
    // tone, and one bin is about 2.7 Hz wide.
    std::size_t window = 1;
    while (window * 2 <= static_cast<std::size_t>(0.4 * rate))
        window *= 2;
    // The output is compared one canceller frame late, taking that as its delay.
    const std::size_t lag = canceller->frame_frames();
    DoubleTalk d;
    // Starts half a second into the talk, past its onset.
    for (auto at = static_cast<std::size_t>((talk_from + 0.5) * rate);
         at + window + lag <= voice.size() / channels; at += window) {
        const auto in = echo_room::spectrum(voice, channels, 0, at, window);
        const auto cleaned = echo_room::spectrum(out, channels, 0, at + lag, window);
        const std::size_t peak = echo_room::peak_bin(in);
        double a = 0, b = 0;
        // Summing nine bins takes in the tone's energy that spreads beside the peak. The unsigned
        // subtraction needs a peak of at least 4; 440 Hz lies near bin 163.
        for (std::size_t k = peak - 4; k <= peak + 4; ++k) {
            a += in[k];
            b += cleaned[k];
        }
        const double level = echo_room::db(b / a);
        if (std::abs(level) > std::abs(d.level_db)) d.level_db = level;
        // The cast comes before the subtraction so that a peak that moved down gives a negative
        // shift instead of wrapping. Shifts come in steps of one bin.
        const double shift = (static_cast<double>(echo_room::peak_bin(cleaned)) - peak) * rate /
                             static_cast<double>(window);
        if (std::abs(shift) > std::abs(d.peak_shift_hz)) d.peak_shift_hz = shift;
    }
    return d;
}

// With a silent far end there is no echo to remove, so the output is the near sound as the
// canceller passes it on, and the lag that matches best is the added delay. Also hands back the
// canceller's frame length through frame.
double measure_delay_ms(CancellerKind kind, int rate, int channels, std::size_t* frame) {
    auto canceller = audio::make_echo_canceller(kind, rate, channels, options(120));
    const Pcm voice = echo_room::far_sound(Sound::noise, rate, channels, 2, 5);
    const Pcm silence(voice.size());
    const Pcm out = run(*canceller, voice, silence, rate, channels);
    *frame = canceller->frame_frames();
    return 1000.0 * echo_room::best_lag(voice, out, channels, 3 * *frame).frames / rate;
}

// argv starts at KIND, as main has skipped the program name and --curve. Any kind other than
// webrtc means speex, and any sound other than speech means noise.
int curve(char** argv) {
    const CancellerKind kind =
        std::strcmp(argv[0], "webrtc") == 0 ? CancellerKind::webrtc : CancellerKind::speex;
    const int rate = std::atoi(argv[1]), channels = std::atoi(argv[2]);
    const Room room{std::atof(argv[3]), std::atof(argv[4]), true};
    const Sound sound = std::strcmp(argv[5], "speech") == 0 ? Sound::speech : Sound::noise;
    // Without HINT_MS this slot is the null pointer that ends argv, so the test is valid for both
    // argument counts main lets through.
    const int hint = argv[6] ? std::atoi(argv[6]) : static_cast<int>(room.delay_ms);
    auto canceller = audio::make_echo_canceller(kind, rate, channels, options(hint));
    if (!canceller) return 1;
    const Pcm far = echo_room::far_sound(sound, rate, channels, room_seconds);
    const Pcm echo = echo_room::echo_of(far, rate, channels, room);
    const Pcm out = run(*canceller, echo, far, rate, channels);
    const std::vector<double> r = reductions(echo, out, rate, channels, 0);
    // Windows lie a quarter second apart, so every second one gives a line per half second. The
    // time shown is the window's end: 1.00 s, then 1.50 s.
    for (std::size_t i = 0; i < r.size(); i += 2)
        std::printf("%5.2f s  %5.1f dB\n", 0.25 * i + 1, r[i]);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Six or seven values must follow --curve; with any other count the tables are printed
    // instead.
    if ((argc == 8 || argc == 9) && std::strcmp(argv[1], "--curve") == 0) return curve(argv + 2);
    const CancellerKind kinds[] = {CancellerKind::speex, CancellerKind::webrtc};
    const int rates[] = {11025, 22050, 44100};

    std::printf("echo_canceller_bench: CPU time of one thread per second of sound, %.0f ms "
                "blocks; Vorbis q0.5 beside it\n\n",
                block_seconds * 1000);
    std::printf("%-8s %-7s %10s %10s %10s\n", "rate", "", "speex", "webrtc", "vorbis");
    for (int rate : rates)
        for (int channels : {1, 2}) {
            std::printf("%-8d %-7s", rate, channels == 1 ? "mono" : "stereo");
            for (CancellerKind kind : kinds) {
                const double ms = canceller_cpu_ms(kind, rate, channels);
                if (ms < 0)
                    std::printf(" %10s", "-");
                else
                    std::printf(" %7.2f ms", ms);
            }
            std::printf(" %7.2f ms\n", vorbis_cpu_ms(rate, channels));
        }

    std::printf("\nEcho reduction, room 120 ms -6 dB reverberant, %.0f s: converged after (s, "
                "-: never stays 25 dB down), then dB over the last 4 s\n",
                room_seconds);
    std::printf("%-8s %-7s %-7s %18s %18s\n", "rate", "", "far", "speex", "webrtc");
    for (int rate : rates)
        for (int channels : {1, 2})
            for (Sound sound : {Sound::noise, Sound::speech}) {
                std::printf("%-8d %-7s %-7s", rate, channels == 1 ? "mono" : "stereo",
                            sound == Sound::noise ? "noise" : "speech");
                for (CancellerKind kind : kinds) {
                    // This canceller is made only to see whether the combination is supported, and
                    // is dropped at once. It keeps measure_erle from meeting a null one.
                    if (!audio::make_echo_canceller(kind, rate, channels)) {
                        std::printf(" %18s", "-");
                        continue;
                    }
                    const Erle e = measure_erle(kind, rate, channels, sound, {120, -6, true});
                    if (e.converged_s < 0)
                        std::printf("      -    %5.1f dB", e.after_db);
                    else
                        std::printf("  %5.2f s  %5.1f dB", e.converged_s, e.after_db);
                }
                std::printf("\n");
            }

    std::printf("\nDouble talk (440 Hz tone in syllables over speech-like echo) and added delay\n");
    std::printf("%-8s %-7s %-7s %9s %11s %10s %10s\n", "rate", "", "kind", "tone", "peak shift",
                "delay", "frame");
    for (int rate : rates)
        for (int channels : {1, 2})
            for (CancellerKind kind : kinds) {
                if (!audio::make_echo_canceller(kind, rate, channels)) continue;
                const DoubleTalk d = measure_double_talk(kind, rate, channels);
                std::size_t frame = 0;
                // Called before the printf and not inside it, because it fills frame and the order
                // in which arguments are evaluated is not fixed.
                const double delay = measure_delay_ms(kind, rate, channels, &frame);
                std::printf("%-8d %-7s %-7s %+6.1f dB %+8.1f Hz %7.1f ms %7.1f ms\n", rate,
                            channels == 1 ? "mono" : "stereo", kind_name(kind), d.level_db,
                            d.peak_shift_hz, delay, 1000.0 * frame / rate);
            }
    return 0;
}
