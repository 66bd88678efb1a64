/*
 * Turns blocks of PCM sound into two rows of lit bars. A feeding thread samples each block into a
 * ring; a reader takes one pair per tick, compares it with the previous one and converts the
 * change into a bar count. With a usable surface, a drawing thread does this periodically and
 * repaints the bars that differ; without one, counts are still available through data_get. Every
 * reader advances the same ring and the same per-channel history, so a second reader alters what
 * the drawing shows. Start fills in the state before raising the started flag, and end joins the
 * thread before letting go of the surface.
 */
#include "audio/bar_meter.h"

#include "audio/canvas.h"
#include "transport/log_writer.h"

#include <algorithm>
#include <cmath>

namespace audio {

using transport::log_main;
using transport::log_printf;
using namespace std::chrono_literals;

// The initializers are positional, so the strings must stay in the order of BarMeterLog's fields.
const BarMeterLog mixer_wav_log = {
    "[RUVELIN:MixerWav_Thread_Start] START ",
    "[RUVELIN:MixerWav_Thread_Start] ★★★ ERROR END ",
    "[RUVELIN:MixerWav_Thread_Start] END",
    "[RUVELIN:MixerWav_Thread_Start] Mixer_Dsp_Thread 起動",
    "[RUVELIN:MixerWav_Thread_Start] Mixer_Dsp_Thread 起動完了",
    "[RUVELIN:MixerWav_Thread_Start] END",
    "[RUVELIN:MixerWav_Thread_End] START ",
    "[RUVELIN:MixerWav_Thread_End] ★★★ ERROR END",
    "[RUVELIN:MixerWav_Thread_End] Mixer_Dsp_Thread 停止要求",
    "[RUVELIN:MixerWav_Thread_End] ★★★ Mixer_Dsp_Thread still running after 2000 ms",
    "[RUVELIN:MixerWav_Thread_End] Mixer_Dsp_Thread 停止完了",
    "[RUVELIN:MixerWav_Thread_End] END OK",
};

const BarMeterLog mixer_win_log = {
    "[RUVELIN:MixerWin_Thread_Start] START ",
    "[RUVELIN:MixerWin_Thread_Start] ★★★ ERROR ",
    "[RUVELIN:MixerWin_Thread_Start] END OK",
    "[RUVELIN:MixerWin_Thread_Start] Mixer_Dsp_Thread 起動",
    "[RUVELIN:MixerWin_Thread_Start] Mixer_Dsp_Thread 起動完了",
    "[RUVELIN:MixerWin_Thread_Start] END OK",
    "[RUVELIN:MixerWin_Thread_End] START",
    "[RUVELIN:MixerWin_Thread_End] ★★★ ERROR END",
    "[RUVELIN:MixerWin_Thread_End] Mixer_Dsp_Thread 停止要求",
    "[RUVELIN:MixerWin_Thread_End] ★★★ Mixer_Dsp_Thread still running after 2000 ms",
    "[RUVELIN:MixerWin_Thread_End] Mixer_Dsp_Thread 停止完了",
    "[RUVELIN:MixerWin_Thread_End] END OK",
};

namespace {

// The text goes in as an argument rather than as the format, so a percent sign in a message would
// be printed as it stands.
void log_text(const char* text) {
    log_printf(log_main, "%s", text);
}

int next_index(int index) {
    return (index + 1) % level_ring_size;
}

// Joins two little-endian bytes; the cast to 16 bits restores the sign. Bytes 00 80 become -32768,
// which gives -1.0, and 00 40 become 16384, which gives 0.5.
float sample16(const std::uint8_t* p) {
    const auto s = static_cast<std::int16_t>(p[0] | p[1] << 8);
    return static_cast<float>(s / 32768.0);
}

} // namespace

// The two indexes are not reset in one step. thread_start calls this before it sets m_started,
// while new calls to feed and data_get still return early.
void LevelRing::clear() {
    for (auto& pair : m_values) {
        pair[0].store(0, std::memory_order_relaxed);
        pair[1].store(0, std::memory_order_relaxed);
    }
    m_read.store(0, std::memory_order_release);
    m_write.store(0, std::memory_order_release);
}

void LevelRing::push(LevelPair pair) {
    const int at = m_write.load(std::memory_order_relaxed);
    m_values[at][0].store(pair.channel1, std::memory_order_relaxed);
    m_values[at][1].store(pair.channel2, std::memory_order_relaxed);
    const int next = next_index(at);
    // Released only after both values are stored, so a reader that acquires this index also sees
    // the pair behind it.
    m_write.store(next, std::memory_order_release);
    // Full: the oldest pair goes. Only if the reader has not moved on meanwhile.
    int read = next;
    // With the write index going from 99 to 0 and the read index at 0, equal indexes would make a
    // full ring look empty, so the read index moves to 1. The exchange does nothing when the ring
    // is not full or the reader has already moved.
    m_read.compare_exchange_strong(read, next_index(next), std::memory_order_acq_rel);
}

LevelPair LevelRing::take(int step) {
    int read = m_read.load(std::memory_order_acquire);
    const int write = m_write.load(std::memory_order_acquire);
    if (read == write) return {};
    const LevelPair pair{m_values[read][0].load(std::memory_order_relaxed),
                         m_values[read][1].load(std::memory_order_relaxed)};
    // Skipped pairs are discarded unseen: with 3 pairs waiting and a step of 5, the oldest is
    // returned and the ring ends up empty.
    for (int i = 0; i < step && read != write; ++i)
        read = next_index(read);
    m_read.store(read, std::memory_order_release);
    return pair;
}

bool LevelRing::empty() const {
    return m_read.load(std::memory_order_acquire) == m_write.load(std::memory_order_acquire);
}

std::vector<LevelPair> LevelRing::contents() const {
    std::vector<LevelPair> pairs;
    const int write = m_write.load(std::memory_order_acquire);
    for (int i = m_read.load(std::memory_order_acquire); i != write; i = next_index(i))
        pairs.push_back({m_values[i][0].load(std::memory_order_relaxed),
                         m_values[i][1].load(std::memory_order_relaxed)});
    return pairs;
}

void sample_levels(const FormatRecord& format, Side side, std::uint32_t bytes,
                   const std::uint8_t* pcm, LevelRing& ring) {
    const platform::WaveFormat layout = device_format(format, side);
    const bool stereo = layout.channels == 2;
    const std::uint32_t frame_bytes = layout.block_align;
    const std::uint32_t frames = bytes / frame_bytes;
    // Also protects the 8-bit path below, which reads the first bytes of pcm before its loop.
    if (frames == 0) return;
    // About one pair per 50 ms of the block's sound.
    const auto pairs = static_cast<std::uint32_t>(std::max(1, (format.buffer_time - 1) / 50));
    // Rounding down can yield an extra pair: 1102 frames for 4 pairs give a spacing of 275, and
    // frames 0, 275, 550, 825 and 1100 are all taken.
    const std::uint32_t spacing = frames / pairs;
    if (layout.bits_per_sample == 16) {
        // A block too short for its pairs gives only its first frame.
        const std::uint32_t step = spacing == 0 ? frames : spacing;
        for (std::uint32_t i = 0; i < frames; i += step) {
            const std::uint8_t* p = pcm + i * frame_bytes;
            const float left = sample16(p);
            ring.push({left, stereo ? sample16(p + 2) : left});
        }
        return;
    }
    // The 8-bit level starts at the channel's first byte / 1024 and moves by
    // each byte's difference from the one before / 128; those steps add up
    // to the difference from the first byte.
    const std::uint32_t step = spacing == 0 ? 1 : spacing;
    const int first[2] = {pcm[0], pcm[stereo ? 1 : 0]};
    for (std::uint32_t i = 0; i < frames; i += step) {
        float level[2];
        for (int c = 0; c < 2; ++c) {
            const int byte = pcm[i * frame_bytes + (stereo ? c : 0)];
            // With a first byte of 128, a byte of 192 gives 0.125 + 0.5 = 0.625. A steady signal
            // stays at one level, so it produces no change later on.
            level[c] = static_cast<float>(first[c] / 1024.0 + (byte - first[c]) / 128.0);
        }
        ring.push({level[0], level[1]});
    }
}

// The sign is dropped as well: -0.12349 becomes 0.1234, and a swing from 0.5 to -0.5 counts as no
// change.
float truncated_level(float value) {
    return static_cast<float>(std::trunc(std::fabs(static_cast<double>(value)) * 10000.0) /
                              10000.0);
}

// A change of 0.0005 at scale 10 gives 10 bars of 16 (10.24 truncated) but 5 of 32, because the
// bar count is the divisor. The limit is applied before the cast, so a large product never has to
// fit an int.
int raw_bar_count(float level, float previous_level, float scale, int bars) {
    const double change = std::fabs(static_cast<double>(level) - previous_level);
    const double count = std::trunc(change * scale * 32768.0 / bars);
    return count >= bars ? bars : static_cast<int>(count);
}

// Changes of up to 2 pass unchanged; beyond that the size of the jump sets the result. From 5 to
// 10 gives 7, from 10 down to 2 also gives 7, and from 0 to 16 gives 18.
int smoothed_bar_count(int count, int previous) {
    if (count > previous && count - previous > 2) return count - previous + 2;
    if (count <= previous && previous - count > 2) return previous - count - 1;
    return count;
}

std::vector<BarRect> bar_layout(std::uint32_t orientation, int width, int height, int bars) {
    std::vector<BarRect> rects(2 * static_cast<std::size_t>(bars));
    if (orientation > 3) orientation = 0;
    if (orientation == 0 || orientation == 3) {
        // Rows side by side, bars stacked vertically.
        const int h = std::max(1, height / bars - 2);
        const int w = std::max(1, width / 2 - 2);
        for (int k = 0; k < bars; ++k) {
            // Orientation 0 grows up from the bottom and 3 down from the top: with height 100 and
            // h 4, bar 0 spans 95 to 99 or 1 to 5.
            const int top = orientation == 0 ? height - 1 - k * (h + 2) - h : 1 + k * (h + 2);
            rects[k] = {1, top, w + 1, top + h};
            rects[bars + k] = {w + 2, top, 2 * w + 2, top + h};
        }
    } else {
        // Rows one above the other, bars side by side.
        const int w = std::max(1, width / bars - 2);
        const int h = std::max(1, height / 2 - 2);
        for (int k = 0; k < bars; ++k) {
            // Orientation 1 grows from the left edge, 2 from the right.
            const int left = orientation == 1 ? 1 + k * (w + 2) : width - 1 - k * (w + 2) - w;
            rects[k] = {left, 1, left + w, h + 1};
            rects[bars + k] = {left, h + 2, left + w, 2 * h + 2};
        }
    }
    return rects;
}

std::uint32_t bar_colour(int index, int bars, bool lit) {
    // A row of 16 has 10 green bars and 6 red; a row of 32 has 22 green and 10 red.
    const int green = bars == 32 ? 22 : 10;
    const std::uint32_t shade = lit ? 200 : 100;
    return index < green ? AUDIO_RGB(0, shade, 0) : AUDIO_RGB(shade, 0, 0);
}

// The drawing thread runs on this object, so it has to be joined before the members go.
BarMeter::~BarMeter() {
    if (m_started.load()) thread_end();
}

int BarMeter::thread_start(const Mixer_Params& params) {
    std::lock_guard control(m_control_lock);
    log_text(m_log.start_begin);
    if (m_started.load()) {
        log_text(m_log.start_refused);
        return 0;
    }
    const int bars = params.bars32 ? 32 : 16;
    m_bar_count.store(bars);
    m_period_ms.store(params.period_ms);
    m_ring.clear();
    {
        std::lock_guard level(m_level_lock);
        m_level[0] = m_level[1] = {};
    }
    // Without a window the meter still counts, with the same scale.
    m_scale.store(default_meter_scale, std::memory_order_relaxed);
    Audio_Canvas* canvas = canvas_complete(params.window) ? params.window : nullptr;
    m_drawing.store(canvas != nullptr);
    // Pairs with the acquire load in feed: a feeding thread that sees the flag also sees the
    // cleared ring.
    m_started.store(true, std::memory_order_release);
    // Hooked up after the flag is set, since feed drops blocks until then.
    if (m_hook) set_level_feed(m_hook->feed, m_hook->function);
    if (!canvas) {
        log_text(m_log.start_done_without_window);
        return 1;
    }
    {
        // m_drawing is already true, so a concurrent repaint can get this far; the lock keeps it
        // from seeing a half-built layout.
        std::lock_guard draw(m_draw_lock);
        m_canvas = canvas;
        lay_out(params, bars);
        for (int i = 0; i < 2 * bars; ++i)
            paint(m_bars[i]);
        m_canvas->flush(m_canvas->context);
    }
    log_text(m_log.thread_starting);
    // The event is manual-reset and stays signalled after an earlier end; without this a restarted
    // thread would leave its loop at the first wait.
    m_stop.reset();
    m_thread.start(platform::Priority::normal, [this](platform::Event& started) { run(started); });
    log_text(m_log.thread_started);
    log_text(m_log.start_done);
    return 1;
}

// m_canvas must already be set. Every bar starts unlit, in agreement with the zeroed m_shown, and
// thread_start then paints them all so that draw_tick need only paint differences.
void BarMeter::lay_out(const Mixer_Params& params, int bars) {
    const std::vector<BarRect> rects =
        bar_layout(params.orientation, m_canvas->width(m_canvas->context),
                   m_canvas->height(m_canvas->context), bars);
    for (int i = 0; i < 2 * bars; ++i) {
        const int k = i % bars;
        m_bars[i] = {rects[i], bar_colour(k, bars, true), bar_colour(k, bars, false), false};
    }
    m_drawn_bars = bars;
    m_shown[0] = m_shown[1] = 0;
}

// Does not flush; callers paint a batch and flush once.
void BarMeter::paint(const Bar& bar) {
    const BarRect& r = bar.rect;
    m_canvas->fill_rect(m_canvas->context, r.left, r.top, r.right, r.bottom,
                        bar.lit ? bar.lit_brush : bar.unlit_brush);
}

// Mixer_Dsp_Thread.
void BarMeter::run(platform::Event& started) {
    started.signal();
    // A period of 0 would spin: the thread waits at least a millisecond.
    const platform::Millis period{std::max<std::uint32_t>(1, m_period_ms.load())};
    while (!m_stop.wait(period))
        draw_tick();
}

void BarMeter::draw_tick() {
    if (!m_drawing.load()) return;
    std::uint32_t counts[2];
    // data_get releases m_level_lock before returning, so the draw lock below is never nested with
    // it.
    if (!data_get(&counts[0], &counts[1])) return;
    std::lock_guard draw(m_draw_lock);
    if (!m_canvas) return;
    const int bars = m_drawn_bars;
    bool painted = false;
    for (int c = 0; c < 2; ++c) {
        const int target = static_cast<int>(std::min<std::uint32_t>(counts[c], bars));
        const int shown = m_shown[c];
        // Going from 3 lit bars to 7 lights bars 3 to 6, going back unlights the same ones, and an
        // equal count paints nothing.
        for (int k = std::min(shown, target); k < std::max(shown, target); ++k) {
            Bar& bar = m_bars[c * bars + k];
            bar.lit = k < target;
            paint(bar);
            painted = true;
        }
        m_shown[c] = target;
    }
    if (painted) m_canvas->flush(m_canvas->context);
}

int BarMeter::thread_end() {
    // Held through the join below, which is possible because the drawing thread never takes this
    // lock.
    std::lock_guard control(m_control_lock);
    log_text(m_log.end_begin);
    if (!m_started.load()) {
        log_text(m_log.end_refused);
        return 0;
    }
    if (m_hook) set_level_feed(m_hook->feed, nullptr);
    if (m_drawing.load()) {
        if (m_thread.joinable()) {
            log_text(m_log.thread_stopping);
            m_stop.signal();
            // The thread may be drawing on the surface the caller releases
            // once this returns, so a late thread is still waited for.
            if (!m_thread.join_for(2000ms)) {
                log_text(m_log.thread_late);
                m_thread.join();
            }
            log_text(m_log.thread_stopped);
        }
        // Taken only after the join, since draw_tick needs this lock to finish. A repaint in
        // progress completes first, and a later one finds no surface.
        std::lock_guard draw(m_draw_lock);
        m_canvas = nullptr;
    }
    m_drawing.store(false);
    m_started.store(false);
    log_text(m_log.end_done);
    return 1;
}

int BarMeter::scale_change(float scale) {
    if (!m_started.load()) return 0;
    // NaN is tested first because clamp's comparisons would let it through. A scale of 0 becomes
    // 1, and 5000 becomes 1000.
    m_scale.store(std::isnan(scale) ? 1.0f : std::clamp(scale, 1.0f, 1000.0f),
                  std::memory_order_relaxed);
    return 1;
}

int BarMeter::data_get(std::uint32_t* count1, std::uint32_t* count2) {
    if (!m_started.load()) return 0;
    const int bars = m_bar_count.load();
    // Keeps the reader in pace with about one pair per 50 ms: a period of 250 moves 5 pairs, 30
    // moves 1, and very long periods stop at the ring size.
    const auto step =
        static_cast<int>(std::clamp<std::uint32_t>(m_period_ms.load() / 50, 1, level_ring_size));
    // An empty ring reads as level 0, so the first tick after sound stops can still show a change.
    const LevelPair pair = m_ring.take(step);
    const float scale = m_scale.load(std::memory_order_relaxed);
    const float values[2] = {pair.channel1, pair.channel2};
    int counts[2];
    {
        std::lock_guard level(m_level_lock);
        for (int c = 0; c < 2; ++c) {
            ChannelLevel& channel = m_level[c];
            const float v = truncated_level(values[c]);
            const int raw = raw_bar_count(v, channel.previous_value, scale, bars);
            counts[c] = smoothed_bar_count(raw, channel.previous_count);
            // The smoothed count is kept without clamping to the row, so 18 of 16 bars is what the
            // next call is smoothed against.
            channel = {v, counts[c]};
        }
    }
    if (count1) *count1 = static_cast<std::uint32_t>(counts[0]);
    if (count2) *count2 = static_cast<std::uint32_t>(counts[1]);
    return 1;
}

// Redraws the stored lit state without taking a pair, so the counts and history are untouched.
int BarMeter::repaint() {
    if (!m_drawing.load()) return 0;
    std::lock_guard draw(m_draw_lock);
    if (!m_canvas) return 0;
    for (int i = 0; i < 2 * m_drawn_bars; ++i)
        paint(m_bars[i]);
    m_canvas->flush(m_canvas->context);
    return 1;
}

void BarMeter::feed(const FormatRecord& format, std::uint32_t bytes, const std::uint8_t* pcm) {
    if (!m_started.load(std::memory_order_acquire) || format.rate_index > 2 || !pcm) return;
    sample_levels(format, m_side, bytes, pcm, m_ring);
}

} // namespace audio
