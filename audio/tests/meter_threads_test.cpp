// The level displays with real threads: Mixer_Dsp_Thread lights bars from
// what is fed, the end joins it and nothing reaches the surface afterwards,
// repeated starts leave no thread behind, and feeds through the sound paths'
// hooks race with the drawing thread, repaints and stops (run under TSan).
#include "audio/bar_meter.h"
#include "audio/envelope_view.h"
#include "audio/level_feeds.h"
#include "audio/tests/recording_canvas.h"

#include "tests/support/loopback.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace canvas_test;
using audio::BarMeter;
using audio::EnvelopeView;
using audio::Feed;
using audio::FormatRecord;
using audio::Side;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Long enough for a broken wait to show itself; a working one never needs it.
constexpr auto hang_bound = 10s;

bool eventually(const std::function<bool()>& holds) {
    const auto until = Clock::now() + hang_bound;
    while (!holds()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

using test_support::settled_thread_count;

// The threads of the process at rest. A sanitizer may start one of its own
// with the first thread the process creates: one is created first.
int baseline_thread_count() {
    std::thread([] {}).join();
    return settled_thread_count();
}

// 16-bit stereo, one pair per block: a loud block after a silent one moves
// every bar.
const FormatRecord stereo16{1, 1, 0, 0, 0, 0};
const Bytes loud{0x00, 0x40, 0x00, 0xC0};
const Bytes silent(4, 0);

void feed(BarMeter& meter, const Bytes& pcm) {
    meter.feed(stereo16, static_cast<std::uint32_t>(pcm.size()), pcm.data());
}

TEST(MixerDspThread, LightsBarsFromTheFeedAndStopsDrawingAtEnd) {
    RecordingCanvas canvas(100, 40);
    BarMeter meter(audio::mixer_wav_log, Side::playback);
    const int threads = baseline_thread_count();
    ASSERT_EQ(meter.thread_start({canvas.canvas(), 1, 0, 0, 5}), 1);
    EXPECT_EQ(test_support::thread_count(), threads + 1) << "the drawing thread runs";
    feed(meter, loud);
    EXPECT_TRUE(eventually([&] { return canvas.has_fill_in(red_lit); }));
    EXPECT_TRUE(canvas.has_fill_in(green_lit));
    EXPECT_EQ(meter.thread_end(), 1);
    canvas.release();
    // Whatever comes now finds the meter ended.
    feed(meter, loud);
    meter.draw_tick();
    EXPECT_EQ(meter.repaint(), 0);
    EXPECT_EQ(canvas.calls_after_release(), 0);
    EXPECT_EQ(settled_thread_count(), threads);
}

TEST(MixerDspThread, RepeatedStartsAndEndsLeaveNoThread) {
    RecordingCanvas canvas(100, 40);
    BarMeter meter(audio::mixer_win_log, Side::capture);
    const int threads = baseline_thread_count();
    for (int i = 0; i < 100; ++i) {
        // Periods of 0 and 1 ms keep the thread busy while it is told to stop.
        ASSERT_EQ(meter.thread_start({canvas.canvas(), static_cast<std::uint32_t>(i % 4), 0,
                                      static_cast<std::uint32_t>(i % 2),
                                      static_cast<std::uint32_t>(i % 3)}),
                  1);
        feed(meter, i % 2 ? loud : silent);
        ASSERT_EQ(meter.thread_end(), 1);
    }
    EXPECT_EQ(settled_thread_count(), threads);
}

// The sound paths reach these through their hooks, as in the library.
BarMeter g_meter(audio::mixer_wav_log, Side::playback,
                 audio::FeedHook{Feed::second_meter,
                                 [](const FormatRecord& f, std::uint32_t n, const std::uint8_t* p) {
                                     g_meter.feed(f, n, p);
                                 }});
EnvelopeView g_view(Side::capture,
                    audio::FeedHook{Feed::capture_envelope,
                                    [](const FormatRecord& f, std::uint32_t n,
                                       const std::uint8_t* p) { g_view.feed(f, n, p); }});

// Feeds blocks through one hook until stopped, as a capture or receiver
// thread would, counting them.
class Feeder {
  public:
    Feeder(Feed feed, FormatRecord format, std::vector<Bytes> blocks)
        : m_thread([this, feed, format, blocks = std::move(blocks)] {
              for (std::size_t i = 0; !m_stop.load(); ++i) {
                  const Bytes& b = blocks[i % blocks.size()];
                  audio::feed_level(feed, format, static_cast<std::uint32_t>(b.size()), b.data());
                  m_blocks.fetch_add(1);
                  std::this_thread::yield();
              }
          }) {}
    ~Feeder() {
        m_stop.store(true);
        m_thread.join();
    }
    long blocks() const { return m_blocks.load(); }
    // Waits until `count` more blocks have gone through.
    bool passes(long count) const {
        const long until = blocks() + count;
        return eventually([&] { return blocks() >= until; });
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_blocks{0};
    std::thread m_thread;
};

TEST(LevelDisplaysUnderLoad, MeterFedWhileItDrawsAndRepaints) {
    Feeder feeder(Feed::second_meter, stereo16, {loud, silent, loud, loud, silent});
    for (int round = 0; round < 3; ++round) {
        RecordingCanvas canvas(100, 40);
        ASSERT_EQ(g_meter.thread_start({canvas.canvas(), 2, 0, 1, 1}), 1);
        EXPECT_TRUE(eventually([&] {
            std::uint32_t c1 = 0, c2 = 0;
            g_meter.data_get(&c1, &c2); // the exported read, beside the thread's own
            g_meter.scale_change(static_cast<float>(1 + c1));
            g_meter.repaint();
            return canvas.has_fill_in(red_lit) && canvas.has_fill_in(green_lit);
        })) << "the fed samples light the bars";
        EXPECT_EQ(g_meter.thread_end(), 1);
        canvas.release();
        ASSERT_TRUE(feeder.passes(200));
        const std::vector<audio::LevelPair> left = g_meter.ring().contents();
        ASSERT_TRUE(feeder.passes(200));
        EXPECT_EQ(g_meter.ring().contents(), left) << "the hook is gone with the meter";
        EXPECT_EQ(canvas.calls_after_release(), 0);
    }
}

TEST(LevelDisplaysUnderLoad, EnvelopeDrawnOnTheFeedingThreadUntilStopped) {
    const FormatRecord mono8{0, 0, 0, 100, 0, 0};
    Bytes ramp(400);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::uint8_t>(i);
    Feeder feeder(Feed::capture_envelope, mono8, {ramp, Bytes(400, 128)});
    for (int round = 0; round < 3; ++round) {
        RecordingCanvas canvas(40, 30);
        ASSERT_EQ(g_view.start(canvas.canvas()), 1);
        EXPECT_TRUE(eventually([&] {
            g_view.vlvl(static_cast<std::uint32_t>(1 + round));
            g_view.hlvl(static_cast<std::uint32_t>(1 + round));
            return canvas.ops().size() > 1000;
        }));
        EXPECT_EQ(g_view.stop(), 1);
        canvas.release();
        ASSERT_TRUE(feeder.passes(200));
        EXPECT_EQ(canvas.calls_after_release(), 0);
        // Every block drawn whole: a clear, its columns, a flush.
        const std::vector<Op> ops = canvas.ops();
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.front().kind, Op::Kind::clear);
        EXPECT_EQ(ops.back(), flush());
    }
}

} // namespace
