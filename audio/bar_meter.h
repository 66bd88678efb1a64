// Bar meters: two rows of lamp-like bars, one per channel, lit by how fast
// the sampled sound level changes. The sound path feeds a small ring of level
// samples; the meter's drawing thread, Mixer_Dsp_Thread, turns them into
// bar counts every period and repaints the bars that changed.
//
// Threads and locks:
// - the feed (capture or receiver thread) writes the ring and its write
//   index; the reader (drawing thread or an exported Data_Get) its read
//   index. Both are atomics without a lock: a lost or repeated pair only
//   changes the display.
// - m_control_lock serializes start and end.
// - m_level_lock guards the previous values and counts of the bar count.
// - m_draw_lock guards the surface pointer and the bars; it is held while
//   the surface is drawn on, so that end cannot release the surface
//   mid-drawing. The surface never waits for the GUI thread, so this cannot
//   deadlock with it. Never taken together with m_level_lock.
#pragma once

#include "audio/format.h"
#include "audio/level_feeds.h"
#include "audio/sonorel_audio.h"
#include "platform/event.h"
#include "platform/worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace audio {

inline constexpr int level_ring_size = 100;
inline constexpr int max_bars = 32;
inline constexpr float default_meter_scale = 10.0f;

struct LevelPair {
    float channel1 = 0, channel2 = 0;
    bool operator==(const LevelPair&) const = default;
};

// The level samples between the feed and the reader. It holds at most
// level_ring_size - 1 pairs: equal indexes mean empty.
class LevelRing {
  public:
    LevelRing() { clear(); }
    void clear();
    // Feed side. When the ring is full the oldest pair is dropped.
    void push(LevelPair pair);
    // Reader side: the pair at the read index, {0, 0} when empty; the read
    // index then moves on by `step` entries, stopping at the write index.
    LevelPair take(int step);
    bool empty() const;
    // The pairs waiting, oldest first (for tests and diagnostics).
    std::vector<LevelPair> contents() const;

  private:
    std::atomic<float> m_values[level_ring_size][2];
    std::atomic<int> m_write{0}, m_read{0};
};

// Takes the level samples of one block of PCM into the ring: about one pair
// per 50 ms of sound. The sample layout is the feeding side's device format.
void sample_levels(const FormatRecord& format, Side side, std::uint32_t bytes,
                   const std::uint8_t* pcm, LevelRing& ring);

// |value| truncated to four decimals: the value a count is computed from.
float truncated_level(float value);
// The lit bars for a level change, before smoothing: at most `bars`.
int raw_bar_count(float level, float previous_level, float scale, int bars);
// Softens a jump against the previous count; the result may exceed the
// number of bars (the drawing clamps it).
int smoothed_bar_count(int count, int previous);

// Rectangles are as the surface takes them: right and bottom exclusive.
struct BarRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const BarRect&) const = default;
};
// Bar k of channel c is at [c * bars + k]; bar 0 is nearest the edge the row
// grows from. An orientation outside 0..3 is taken as 0.
std::vector<BarRect> bar_layout(std::uint32_t orientation, int width, int height, int bars);
// The brush of bar `index` in a row of `bars` (16 or 32).
std::uint32_t bar_colour(int index, int bars, bool lit);

// The log records of one meter's start and end; MixerWav2 writes MixerWav's.
struct BarMeterLog {
    const char* start_begin;
    const char* start_refused;
    const char* start_done_without_window;
    const char* thread_starting;
    const char* thread_started;
    const char* start_done;
    const char* end_begin;
    const char* end_refused;
    const char* thread_stopping;
    const char* thread_late; // the thread outlived the bounded wait
    const char* thread_stopped;
    const char* end_done;
};
extern const BarMeterLog mixer_wav_log;
extern const BarMeterLog mixer_win_log;

class BarMeter {
  public:
    BarMeter(const BarMeterLog& log, Side fed_by, std::optional<FeedHook> hook = std::nullopt)
        : m_log(log), m_side(fed_by), m_hook(hook) {}
    ~BarMeter();
    BarMeter(const BarMeter&) = delete;
    BarMeter& operator=(const BarMeter&) = delete;

    // The exported operations, with their results (1 or 0).
    int thread_start(const Mixer_Params& params);
    int thread_end();
    int scale_change(float scale);
    int data_get(std::uint32_t* count1, std::uint32_t* count2);
    int repaint();

    // The sound path's block; any thread.
    void feed(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm);

    // What Mixer_Dsp_Thread does at each period: new counts, and the bars
    // between the old and the new count repainted. Public so that a test can
    // step it without waiting for the period.
    void draw_tick();

    bool is_started() const { return m_started.load(); }
    float scale() const { return m_scale.load(std::memory_order_relaxed); }
    const LevelRing& ring() const { return m_ring; }

  private:
    struct Bar {
        BarRect rect;
        std::uint32_t lit_brush = 0, unlit_brush = 0;
        bool lit = false;
    };
    struct ChannelLevel {
        float previous_value = 0;
        int previous_count = 0;
    };

    void run(platform::Event& started);
    void lay_out(const Mixer_Params& params, int bars); // m_draw_lock held
    void paint(const Bar& bar);                         // m_draw_lock held

    const BarMeterLog& m_log;
    const Side m_side;
    const std::optional<FeedHook> m_hook;

    std::mutex m_control_lock;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_drawing{false};
    std::atomic<int> m_bar_count{16};
    std::atomic<std::uint32_t> m_period_ms{250};
    std::atomic<float> m_scale{default_meter_scale};

    LevelRing m_ring;

    std::mutex m_level_lock;
    ChannelLevel m_level[2]; // guarded by m_level_lock

    std::mutex m_draw_lock;
    Audio_Canvas* m_canvas = nullptr;     // guarded by m_draw_lock
    std::array<Bar, 2 * max_bars> m_bars; // guarded by m_draw_lock
    int m_drawn_bars = 0;                 // bars per row laid out; guarded by m_draw_lock
    int m_shown[2] = {0, 0};              // lit bars as drawn; guarded by m_draw_lock

    platform::Event m_stop{platform::Reset::manual};
    platform::Worker m_thread;
};

} // namespace audio
