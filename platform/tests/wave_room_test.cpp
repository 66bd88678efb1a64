// The virtual device's time stamps and room: input buffers carry the time
// their first frame was taken, output streams put what they play into the
// output reference at its time (and take back what a reset or a pause keeps
// from playing), and a room brings the output back into the input later and
// quieter, whatever the two streams' formats.
#include "platform/clock.h"
#include "platform/output_reference.h"
#include "platform/tests/wave_test_buffers.h"
#include "platform/wave_device.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace platform;
using namespace wave_test;

namespace {

constexpr std::int64_t ms_ns = 1'000'000;

std::unique_ptr<WaveStream> open_stream(WaveDirection direction, const WaveFormat& format,
                                        Event* done) {
    std::string error;
    auto stream = wave_backend().open(direction, 0, format, done, &error);
    EXPECT_TRUE(stream) << error;
    return stream;
}

// 16-bit samples of a sine, `amplitude` of full scale, in every channel.
Bytes sine_bytes(const WaveFormat& f, double hz, double seconds, double amplitude) {
    Bytes out;
    const auto frames = static_cast<std::size_t>(seconds * f.samples_per_second);
    for (std::size_t i = 0; i < frames; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(
            amplitude * 32767 *
            std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / f.samples_per_second)));
        for (int c = 0; c < f.channels; ++c) {
            out.push_back(static_cast<std::uint8_t>(s & 0xFF));
            out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    return out;
}

std::vector<int> samples16(const Bytes& b) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
    return out;
}

// The largest sample of the reference over [from, from + ms) at 11025 Hz mono.
int reference_peak(std::int64_t from, int ms) {
    const std::size_t frames = static_cast<std::size_t>(11025 * ms / 1000);
    std::vector<std::int16_t> got(frames);
    output_reference().read(from, got.data(), frames, 11025, 1);
    int peak = 0;
    for (std::int16_t v : got)
        peak = std::max(peak, std::abs(int(v)));
    return peak;
}

TEST(VirtualTimes, CaptureBuffersCarryTheTimeTheirFirstFrameWasTaken) {
    ASSERT_TRUE(select_wave_devices("virtual:in=none"));
    const WaveFormat f = pcm_format(2, 22050, 16);
    Event done;
    Buffers buffers = make_buffers(4, 2205 * f.block_align, 1); // 100 ms each
    auto in = open_stream(WaveDirection::input, f, &done);
    ASSERT_TRUE(in);
    ASSERT_TRUE(queue_all(*in, buffers));
    const std::int64_t before = monotonic_ns();
    ASSERT_TRUE(in->start());
    const std::int64_t after = monotonic_ns();
    ASSERT_TRUE(wait_all_done(done, buffers));
    const std::int64_t first = buffers[0]->header.captured_ns.load();
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    for (std::size_t i = 1; i < buffers.size(); ++i)
        EXPECT_EQ(buffers[i]->header.captured_ns.load() - buffers[i - 1]->header.captured_ns.load(),
                  100 * ms_ns)
            << "buffer " << i;
    // "in=none" is silence: the buffers' own filling is overwritten.
    for (int v : samples16(joined(buffers)))
        ASSERT_EQ(v, 0);
}

TEST(VirtualTimes, SilentInputOfEightBitsIsTheMiddleLevel) {
    ASSERT_TRUE(select_wave_devices("virtual:in=none,out=none"));
    Event done;
    Buffers buffers = make_buffers(1, 500, 7);
    auto in = open_stream(WaveDirection::input, pcm_format(1, 11025, 8), &done);
    ASSERT_TRUE(in);
    ASSERT_TRUE(queue_all(*in, buffers));
    ASSERT_TRUE(in->start());
    ASSERT_TRUE(wait_all_done(done, buffers));
    EXPECT_EQ(joined(buffers), Bytes(500, 128));
}

TEST(VirtualReference, WhatPlaysIsInTheReferenceAtItsTime) {
    ASSERT_TRUE(select_wave_devices("virtual:in=none,out=none"));
    set_output_volume(0xFFFFFFFF);
    const WaveFormat f = pcm_format(1, 11025, 16);
    Event done;
    Buffers buffers; // before the stream: they outlive it
    buffers.push_back(std::make_unique<OwnedBuffer>(sine_bytes(f, 300, 0.2, 0.5)));
    auto out = open_stream(WaveDirection::output, f, &done);
    ASSERT_TRUE(out);
    const std::int64_t before = monotonic_ns();
    ASSERT_TRUE(queue_all(*out, buffers));
    const std::int64_t after = monotonic_ns();
    EXPECT_EQ(reference_peak(before - 100 * ms_ns, 99), 0) << "before it was queued";
    EXPECT_NEAR(reference_peak(after, 150), 0.5 * 32767, 400);
    EXPECT_EQ(reference_peak(after + 201 * ms_ns, 100), 0) << "after it ended";
    ASSERT_TRUE(wait_all_done(done, buffers));
}

// A reset takes back what would have played after it; a pause what would
// have played while paused, and the restart puts that back later.
TEST(VirtualReference, ResetAndPauseTakeBackWhatDoesNotPlayThen) {
    ASSERT_TRUE(select_wave_devices("virtual:in=none,out=none"));
    set_output_volume(0xFFFFFFFF);
    const WaveFormat f = pcm_format(2, 22050, 16);
    Event done;
    Buffers buffers;
    for (int i = 0; i < 4; ++i)
        buffers.push_back(std::make_unique<OwnedBuffer>(sine_bytes(f, 500, 0.1, 0.5)));
    auto out = open_stream(WaveDirection::output, f, &done);
    ASSERT_TRUE(out);
    const std::int64_t queued = monotonic_ns();
    ASSERT_TRUE(queue_all(*out, buffers));
    std::this_thread::sleep_for(150ms);
    const std::int64_t paused = monotonic_ns();
    ASSERT_TRUE(out->pause());
    std::this_thread::sleep_for(300ms);
    const std::int64_t restarted = monotonic_ns();
    ASSERT_TRUE(out->restart());
    std::this_thread::sleep_for(100ms);
    const std::int64_t reset = monotonic_ns();
    ASSERT_TRUE(out->reset());
    EXPECT_TRUE(all_done(buffers));

    EXPECT_GT(reference_peak(queued + 10 * ms_ns, 100), 15000) << "played before the pause";
    EXPECT_EQ(reference_peak(paused + 2 * ms_ns, 290), 0) << "while paused";
    EXPECT_GT(reference_peak(restarted + 5 * ms_ns, 60), 15000) << "after the restart";
    EXPECT_EQ(reference_peak(reset + 2 * ms_ns, 400), 0) << "after the reset";
}

struct RoomCase {
    const char* room;
    WaveFormat played, captured;
    double delay_ms, gain;
};

// The echo's onset and level: a burst played on silence comes back in the
// input the room's delay after it began, at the room's gain.
TEST(VirtualRoom, InputHearsTheOutputLaterAndQuieter) {
    const RoomCase cases[] = {
        {"120ms:-6dB", pcm_format(1, 11025, 16), pcm_format(1, 11025, 16), 120, 0.501},
        {"50ms:-20dB", pcm_format(2, 44100, 16), pcm_format(1, 22050, 16), 50, 0.1},
        {"200ms:0dB", pcm_format(1, 22050, 16), pcm_format(2, 11025, 16), 200, 1.0},
    };
    set_output_volume(0xFFFFFFFF);
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.room);
        ASSERT_TRUE(select_wave_devices(std::string("virtual:in=none,out=none,room=") + c.room));
        // The reference is the process's: what earlier cases played must be
        // further back than the room reaches.
        std::this_thread::sleep_for(300ms);
        Event in_done, out_done;
        const WaveFormat& f = c.captured;
        Buffers captured = make_buffers(6, f.samples_per_second / 10 * f.block_align); // 600 ms
        Buffers played;
        played.push_back(std::make_unique<OwnedBuffer>(sine_bytes(c.played, 400, 0.15, 0.5)));
        auto in = open_stream(WaveDirection::input, f, &in_done);
        auto out = open_stream(WaveDirection::output, c.played, &out_done);
        ASSERT_TRUE(in && out);
        ASSERT_TRUE(queue_all(*in, captured));
        ASSERT_TRUE(in->start());
        std::this_thread::sleep_for(100ms);
        const std::int64_t queued = monotonic_ns();
        ASSERT_TRUE(queue_all(*out, played));
        ASSERT_TRUE(wait_all_done(in_done, captured));

        const std::vector<int> got = samples16(joined(captured));
        const std::int64_t start = captured[0]->header.captured_ns.load();
        std::size_t onset = got.size();
        int peak = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (std::abs(got[i]) > 300 && onset == got.size()) onset = i;
            peak = std::max(peak, std::abs(got[i]));
        }
        ASSERT_LT(onset, got.size()) << "no echo";
        const double onset_ms =
            (static_cast<double>(start - queued) / ms_ns) +
            1000.0 * static_cast<double>(onset / f.channels) / f.samples_per_second;
        // The burst starts at a sine's zero: the onset shows within a
        // quarter period (0.6 ms) of where it is.
        EXPECT_NEAR(onset_ms, c.delay_ms, 2.0);
        EXPECT_NEAR(peak, c.gain * 0.5 * 32767, 0.03 * c.gain * 0.5 * 32767 + 300);
    }
}

// A tail goes on after the direct echo ends, dying away over its length.
TEST(VirtualRoom, TailLingersAfterTheDirectEcho) {
    set_output_volume(0xFFFFFFFF);
    const WaveFormat f = pcm_format(1, 11025, 16);
    std::vector<double> lingering;
    for (const char* room : {"50ms:-6dB", "50ms:-6dB:100ms"}) {
        SCOPED_TRACE(room);
        ASSERT_TRUE(select_wave_devices(std::string("virtual:in=none,out=none,room=") + room));
        std::this_thread::sleep_for(300ms);
        Event in_done, out_done;
        Buffers captured = make_buffers(4, 1103 * 2); // 400 ms
        Buffers played;
        played.push_back(std::make_unique<OwnedBuffer>(sine_bytes(f, 400, 0.1, 0.5)));
        auto in = open_stream(WaveDirection::input, f, &in_done);
        auto out = open_stream(WaveDirection::output, f, &out_done);
        ASSERT_TRUE(in && out);
        ASSERT_TRUE(queue_all(*in, captured));
        ASSERT_TRUE(in->start());
        const std::int64_t queued = monotonic_ns();
        ASSERT_TRUE(queue_all(*out, played));
        ASSERT_TRUE(wait_all_done(in_done, captured));
        const std::vector<int> got = samples16(joined(captured));
        // From 20 ms after the direct echo ends (50 + 100 ms after the
        // burst began) for 50 ms.
        const std::int64_t start = captured[0]->header.captured_ns.load();
        const auto from = static_cast<std::size_t>(
            static_cast<double>(queued + 170 * ms_ns - start) / 1e9 * f.samples_per_second);
        double energy = 0;
        for (std::size_t i = from; i < from + 551 && i < got.size(); ++i)
            energy += double(got[i]) * got[i];
        lingering.push_back(energy);
    }
    EXPECT_EQ(lingering[0], 0) << "no tail: silence once the echo ended";
    EXPECT_GT(lingering[1], 0) << "a tail: the room still rings";
}

} // namespace
