// The echo cancellers on synthetic rooms, for every kind built, at each
// stream rate and channel count: how far they take the echo down and how
// soon, whether the near end's own sound survives double talk, that the
// block length does not matter, that reset() forgets, and the delay.
#include "audio/echo_canceller.h"
#include "audio/tests/echo_room.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>

namespace {

using audio::CancellerKind;
using echo_room::Pcm;
using echo_room::Room;
using echo_room::Sound;

struct Format {
    CancellerKind kind;
    int rate;
    int channels;
};

std::string format_name(const testing::TestParamInfo<Format>& info) {
    return std::string(info.param.kind == CancellerKind::speex ? "speex" : "webrtc") + "_" +
           std::to_string(info.param.rate) + (info.param.channels == 1 ? "_mono" : "_stereo");
}

// Whole sounds through a canceller, `block` frames at a time (the last
// block shorter); the blocks cycle through `blocks`.
Pcm run(audio::EchoCanceller& canceller, const Pcm& near, const Pcm& far, int channels,
        const std::vector<std::size_t>& blocks) {
    Pcm out = near;
    const std::size_t frames = near.size() / channels;
    std::size_t at = 0;
    for (std::size_t k = 0; at < frames; ++k) {
        const std::size_t n = std::min(blocks[k % blocks.size()], frames - at);
        canceller.process(&out[at * channels], &far[at * channels], n);
        at += n;
    }
    return out;
}

class EchoCancellerTest : public testing::TestWithParam<Format> {
  protected:
    void SetUp() override {
        m_canceller =
            audio::make_echo_canceller(GetParam().kind, GetParam().rate, GetParam().channels);
#ifndef ZELKO_HAVE_WEBRTC_APM
        if (GetParam().kind == CancellerKind::webrtc && !m_canceller)
            GTEST_SKIP() << "built without the WebRTC audio processing library";
#endif
        ASSERT_NE(m_canceller, nullptr);
    }
    int rate() const {
        return GetParam().rate;
    }
    int channels() const {
        return GetParam().channels;
    }
    std::unique_ptr<audio::EchoCanceller> make(const audio::CancellerOptions& options) const {
        return audio::make_echo_canceller(GetParam().kind, rate(), channels(), options);
    }
    std::size_t frames_at(double seconds) const {
        return static_cast<std::size_t>(seconds * rate());
    }
    Pcm run_frames(audio::EchoCanceller& c, const Pcm& near, const Pcm& far) {
        return run(c, near, far, channels(), {c.frame_frames()});
    }

    std::unique_ptr<audio::EchoCanceller> m_canceller;
};

// What each kind achieves on these rooms, measured (echo_canceller_bench
// prints the figures); the bounds below sit a few dB under them, so a
// canceller that stops cancelling, or cancels less, fails.
//
// The WebRTC module takes a speech-like echo 38-45 dB down in mono within a
// second; white noise, which never pauses, only 25-28 dB, and stereo about
// 20 dB. speexdsp reaches about 20 dB on speech (31 dB at 11025 Hz) and
// 20-58 dB on noise. Both are told the room's delay.
double required_reduction_db(CancellerKind kind, int channels, Sound far) {
    if (kind == CancellerKind::webrtc && channels == 1) return far == Sound::speech ? 25 : 20;
    return 15;
}

// Echo reduction, in every second of sound (windows a quarter second apart)
// after convergence. The time from the start to the end of the first of those
// windows is the convergence time, printed; it must stay within 9 s.
TEST_P(EchoCancellerTest, TakesTheEchoOfARoomDown) {
    struct Case {
        Sound far;
        Room room;
    };
    const Case cases[] = {
        {Sound::speech, {40, -6, false}}, {Sound::speech, {120, -3, true}},
        {Sound::noise, {120, -6, true}},  {Sound::speech, {200, -10, true}},
        {Sound::noise, {200, -6, false}},
    };
    constexpr double seconds = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room.delay_ms << " ms " << c.room.gain_db
                                        << " dB" << (c.room.reverberation ? " reverberant" : "")
                                        << (c.far == Sound::noise ? ", noise" : ", speech"));
        auto canceller = make({0, static_cast<int>(c.room.delay_ms)});
        ASSERT_NE(canceller, nullptr);
        const Pcm far = echo_room::far_sound(c.far, rate(), channels(), seconds);
        const Pcm near = echo_room::echo_of(far, rate(), channels(), c.room);
        const Pcm out = run_frames(*canceller, near, far);

        const double required = required_reduction_db(GetParam().kind, channels(), c.far);
        const std::size_t hop = frames_at(0.25), window = frames_at(1);
        double converged = -1, worst = 1e9;
        for (std::size_t at = 0; at + window <= near.size() / channels(); at += hop) {
            const double echo = echo_room::power(near, channels(), at, at + window);
            const double down = echo_room::db(
                echo / std::max(1.0, echo_room::power(out, channels(), at, at + window)));
            if (down < required) {
                converged = -1;
            } else if (converged < 0) {
                converged = static_cast<double>(at + window) / rate();
                worst = 1e9;
            }
            if (converged >= 0) worst = std::min(worst, down);
        }
        std::printf("[ room %3.0f ms %3.0f dB%s %-6s ] %.0f dB down after %.2f s, then at least "
                    "%.1f dB\n",
                    c.room.delay_ms, c.room.gain_db, c.room.reverberation ? " rev" : "    ",
                    c.far == Sound::noise ? "noise" : "speech", required, converged, worst);
        ASSERT_GE(converged, 0) << "the echo never stays " << required << " dB down";
        EXPECT_LE(converged, 9.0);
    }
}

// Double talk after convergence: the near end's tone comes out near its own
// level, its spectrum peaking in the same place, in every window while the
// far end keeps playing. speexdsp keeps it within 2 dB; the WebRTC module's
// suppressor takes 3-5.5 dB off where the far end's voice has harmonics
// (440 Hz is one of them).
TEST_P(EchoCancellerTest, KeepsTheNearEndInDoubleTalk) {
    constexpr double seconds = 9, talk_from = 4;
    const Pcm far = echo_room::far_sound(Sound::speech, rate(), channels(), seconds);
    const Pcm echo = echo_room::echo_of(far, rate(), channels(), {120, -6, true});
    Pcm voice = echo_room::tone(rate(), channels(), seconds, 440, 6000);
    std::fill(voice.begin(), voice.begin() + frames_at(talk_from) * channels(), 0);
    auto canceller = make({0, 120});
    const Pcm out = run_frames(*canceller, echo_room::mix(echo, voice), far);

    std::size_t window = 1;
    while (window * 2 <= frames_at(0.4))
        window *= 2;
    const std::size_t lag = canceller->frame_frames();
    for (std::size_t at = frames_at(talk_from + 0.5);
         at + window + lag <= voice.size() / channels(); at += window) {
        for (int ch = 0; ch < channels(); ++ch) {
            SCOPED_TRACE(testing::Message()
                         << "at " << static_cast<double>(at) / rate() << " s, channel " << ch);
            const auto in = echo_room::spectrum(voice, channels(), ch, at, window);
            const auto cleaned = echo_room::spectrum(out, channels(), ch, at + lag, window);
            const std::size_t peak = echo_room::peak_bin(in);
            EXPECT_NEAR(static_cast<double>(echo_room::peak_bin(cleaned)),
                        static_cast<double>(peak), 1.0);
            double tone_in = 0, tone_out = 0;
            for (std::size_t k = peak - 4; k <= peak + 4; ++k) {
                tone_in += in[k];
                tone_out += cleaned[k];
            }
            EXPECT_NEAR(echo_room::db(tone_out / tone_in), 0.0,
                        GetParam().kind == CancellerKind::speex ? 3.0 : 6.5);
        }
    }
}

// Blocks of any length give what frame-sized blocks give, sample for sample.
TEST_P(EchoCancellerTest, AnyBlockLengthGivesTheSameSound) {
    const std::size_t frame = m_canceller->frame_frames();
    const Pcm far = echo_room::far_sound(Sound::speech, rate(), channels(), 2.5);
    const Pcm near = echo_room::mix(echo_room::echo_of(far, rate(), channels(), {80, -6, true}),
                                    echo_room::tone(rate(), channels(), 2.5, 700, 3000));
    const Pcm expected = run_frames(*m_canceller, near, far);
    const std::vector<std::vector<std::size_t>> patterns = {
        {1}, {7, 13, 1, 160}, {frame - 1, frame + 1}, {5 * frame + 3}, {frames_at(1)},
    };
    for (const auto& blocks : patterns) {
        SCOPED_TRACE(testing::Message() << "first block " << blocks[0] << " frames");
        m_canceller->reset();
        const Pcm out = run(*m_canceller, near, far, channels(), blocks);
        ASSERT_EQ(out.size(), expected.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            differing += out[i] != expected[i];
        EXPECT_EQ(differing, 0u);
    }
}

// After reset() a canceller that learnt another room gives what a new one
// gives.
TEST_P(EchoCancellerTest, ResetForgetsTheRoom) {
    const Pcm far = echo_room::far_sound(Sound::noise, rate(), channels(), 1.5, 2);
    const Pcm near = echo_room::echo_of(far, rate(), channels(), {60, -6, false});
    const Pcm fresh = run_frames(*m_canceller, near, far);

    const Pcm other_far = echo_room::far_sound(Sound::speech, rate(), channels(), 3, 3);
    const Pcm other = echo_room::echo_of(other_far, rate(), channels(), {150, -3, true});
    run_frames(*m_canceller, other, other_far);
    EXPECT_NE(run_frames(*m_canceller, near, far), fresh) << "the other room taught it nothing";

    run_frames(*m_canceller, other, other_far);
    m_canceller->reset();
    EXPECT_EQ(run_frames(*m_canceller, near, far), fresh);
}

// Asked to, the canceller takes steady background noise down; by default it
// leaves it be.
TEST_P(EchoCancellerTest, SuppressesNoiseWhenAsked) {
    const Pcm noise = echo_room::far_sound(Sound::noise, rate(), channels(), 6, 9);
    const Pcm silence(noise.size());
    for (int depth : {0, 15}) {
        SCOPED_TRACE(testing::Message() << "suppression " << depth << " dB");
        auto canceller = audio::make_echo_canceller(GetParam().kind, rate(), channels(), {depth});
        ASSERT_NE(canceller, nullptr);
        const Pcm out = run_frames(*canceller, noise, silence);
        const std::size_t from = frames_at(4), to = frames_at(6) - canceller->frame_frames();
        const double down = echo_room::db(echo_room::power(noise, channels(), from, to) /
                                          echo_room::power(out, channels(), from, to));
        std::printf("[ %d Hz %d ch ] suppression %d dB: steady noise %.1f dB down\n", rate(),
                    channels(), depth, down);
        if (depth == 0)
            EXPECT_LT(down, 3.0);
        else
            EXPECT_GT(down, 0.6 * depth);
    }
}

// With nothing played, the near end comes through, later by less than
// frame_frames().
TEST_P(EchoCancellerTest, DelaysByLessThanAFrame) {
    // Noise, not speech: a voice's periodic sound correlates nearly as well
    // one pitch period off.
    const Pcm voice = echo_room::far_sound(Sound::noise, rate(), channels(), 2, 5);
    const Pcm silence(voice.size());
    const Pcm out = run_frames(*m_canceller, voice, silence);
    const std::size_t frame = m_canceller->frame_frames();
    const echo_room::Lag lag = echo_room::best_lag(voice, out, channels(), 3 * frame);
    std::printf("[ %d Hz %d ch ] delay %zu frames (%.1f ms), frame %zu frames, correlation %.2f\n",
                rate(), channels(), lag.frames, 1000.0 * lag.frames / rate(), frame,
                lag.correlation);
    // The WebRTC module treats the band above 8 kHz apart, so at 32 kHz the
    // waveform correlates less (about 0.5) while its level is kept.
    EXPECT_GT(lag.correlation, 0.4) << "the near end did not come through";
    EXPECT_LT(lag.frames, frame);
}

std::vector<Format> all_formats() {
    std::vector<Format> formats;
    for (CancellerKind kind : {CancellerKind::speex, CancellerKind::webrtc})
        for (int rate : {11025, 22050, 44100})
            for (int channels : {1, 2})
                formats.push_back({kind, rate, channels});
    return formats;
}

INSTANTIATE_TEST_SUITE_P(Formats, EchoCancellerTest, testing::ValuesIn(all_formats()), format_name);

// Each of `channels` interleaved channels a copy of mono `pcm`.
Pcm copies(const Pcm& pcm, int channels) {
    Pcm out(pcm.size() * channels);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = pcm[i / channels];
    return out;
}

// How far speexdsp takes down the echo of mono `sound`, played on every
// channel, over a direct path `frames` long that every microphone hears, in
// the last second but one, 100 ms blocks at a time.
double speex_reduction_db(int rate, int channels, const Pcm& sound, std::size_t frames) {
    auto canceller = audio::make_echo_canceller(CancellerKind::speex, rate, channels);
    // Half a frame more, so that the room's whole frames come to `frames`.
    const double delay_ms = 1000.0 * (static_cast<double>(frames) + 0.5) / rate;
    const Pcm far = copies(sound, channels);
    const Pcm near = copies(echo_room::echo_of(sound, rate, 1, {delay_ms, -6, false}), channels);
    const Pcm out = run(*canceller, near, far, channels, {static_cast<std::size_t>(rate / 10)});
    const std::size_t lag = canceller->frame_frames();
    const std::size_t from = far.size() / channels - 2 * static_cast<std::size_t>(rate);
    const auto second = static_cast<std::size_t>(rate);
    return echo_room::db(
        echo_room::power(near, channels, from, from + second) /
        std::max(1.0, echo_room::power(out, channels, from + lag, from + lag + second)));
}

// One of speexdsp's filter blocks: half of what the canceller gathers.
std::size_t speex_block(int rate) {
    return audio::make_echo_canceller(CancellerKind::speex, rate, 1)->frame_frames() / 2;
}

// speexdsp learns an echo whose path lies at the edge of one of its filter
// blocks only to about 15 dB; the canceller moves such a path to the middle
// of a block once it has found it, so an echo there is taken as far down as
// any other. Mono white noise, the path just after and just before an edge,
// and in the middle of a block.
TEST(SpeexEchoCanceller, TakesAnEchoAtAFilterBlockEdgeDownToo) {
    for (int rate : {11025, 22050, 44100}) {
        const std::size_t block = speex_block(rate);
        const Pcm far = echo_room::far_sound(Sound::noise, rate, 1, 12, 4);
        for (std::size_t frames : {5 * block + block / 16, 7 * block - block / 16, 9 * block / 2}) {
            const double down = speex_reduction_db(rate, 1, far, frames);
            std::printf("[ %d Hz, path at %zu frames ] %.1f dB down\n", rate, frames, down);
            EXPECT_GE(down, 35) << rate << " Hz, path at " << frames << " frames";
        }
    }
}

// A stereo stream whose far end is mono (two equal channels, both
// microphones hearing it alike): the filters, which then learn from one
// speaker, take it as far down as a mono stream's, at the edges too. (In
// calls through a virtual room the filters for two speakers had left 33 to
// 46 dB less of such a far end; these ones 43 to 45 dB.)
TEST(SpeexEchoCanceller, TakesAMonoFarEndInAStereoStreamAsOneSpeaker) {
    for (int rate : {11025, 22050, 44100}) {
        const std::size_t block = speex_block(rate);
        const Pcm far = echo_room::far_sound(Sound::noise, rate, 1, 12, 6);
        for (std::size_t frames : {5 * block + block / 8, 11 * block / 2, 10 * block - block / 8}) {
            const double down = speex_reduction_db(rate, 2, far, frames);
            std::printf("[ %d Hz stereo, mono far end, path at %zu frames ] %.1f dB down\n", rate,
                        frames, down);
            EXPECT_GE(down, 35) << rate << " Hz, path at " << frames << " frames";
        }
    }
}

TEST(EchoCancellerFactory, DefaultKindIsBuiltIn) {
    EXPECT_NE(audio::make_echo_canceller(audio::default_canceller_kind(), 22050, 1), nullptr);
    EXPECT_EQ(audio::default_canceller_kind(), CancellerKind::speex);
}

TEST(EchoCancellerFactory, RefusesFormatsItCannotClean) {
    for (CancellerKind kind : {CancellerKind::speex, CancellerKind::webrtc}) {
        EXPECT_EQ(audio::make_echo_canceller(kind, 22050, 0), nullptr);
        EXPECT_EQ(audio::make_echo_canceller(kind, 22050, 3), nullptr);
        EXPECT_EQ(audio::make_echo_canceller(kind, 0, 1), nullptr);
        EXPECT_EQ(audio::make_echo_canceller(kind, 22050, 1, {-3}), nullptr);
        EXPECT_EQ(audio::make_echo_canceller(kind, 22050, 1, {0, -1}), nullptr);
    }
}

} // namespace
