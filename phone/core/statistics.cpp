/*
 * Turns the counters of the receive and send paths into texts for the statistics page, and runs
 * the thread that paces periodic work through hooks. The show functions copy the counters into
 * zeroed locals, pass them to the text builders and set each returned text on the control whose id
 * is paired with it. StatisticsThread calls on_start when it finds m_starts changed and on_tick
 * whenever its wait runs out.
 */
#include "phone/core/statistics.h"

#include "audio/sonorel_audio.h"
#include "audio/statistics_layout.h"

#include <cstdio>

namespace phone {

namespace {

using R = audio::ReceiveStatistics;
using S = audio::SendStatistics;

// Gives 0 while nothing has been counted, which avoids a division by zero; otherwise the fraction
// is dropped, so 100 over 3 gives 33.
std::uint32_t average(std::uint32_t sum, std::uint32_t count) {
    return count ? sum / count : 0;
}

// The result is cut at 255 bytes. Each argument must have exactly the type its conversion names,
// hence the ul{...} and unsigned{...} at the calls.
template <class... Values> std::string text(const char* format, Values... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// Bytes as megabits per second in 32-bit arithmetic, as it was always shown.
std::pair<unsigned long, unsigned long> megabits(std::uint32_t bytes) {
    // 1234567 bytes are 9876536 bits, so 9876 kilobits, returned as 9 and 876 and shown as 9.876.
    // The product wraps from 536870912 bytes on.
    std::uint32_t kilobits = bytes * 8u / 1000u;
    return {kilobits / 1000u, kilobits % 1000u};
}

} // namespace

// r is indexed by the names in ReceiveStatistics, p by bare position in the playback words; only
// words 0, 1, 5, 6 and 7 of p are shown.
ControlTexts receive_statistics_texts(const std::array<std::uint32_t, 12>& r,
                                      const std::array<std::uint32_t, 8>& p) {
    auto [mbps, fraction] = megabits(r[R::media_bytes]);
    using ul = unsigned long;
    return {
        {1127,
         text("%3lu ﾊﾟｹｯﾄ %4lu msec %8lu Byte", ul{r[R::audio_messages]},
              ul{average(r[R::audio_interval], r[R::audio_messages])}, ul{r[R::audio_bytes]})},
        {1151,
         text("%3lu ﾊﾟｹｯﾄ %4lu msec %8lu Byte", ul{r[R::video_pictures]},
              ul{average(r[R::video_interval], r[R::video_pictures])}, ul{r[R::video_bytes]})},
        {1129, text("%3lu ﾊﾟｹｯﾄ %4lu msec %3lu.%03lu M/Bps", ul{r[R::media_count]},
                    ul{average(r[R::media_interval], r[R::media_count])}, mbps, fraction)},
        {1131, text("音声 %6lu 受信 %6lu SOCK %6lu", ul{r[R::serial_gaps]},
                    ul{r[R::incomplete_messages]}, ul{r[R::reserved]})},
        {1133, text("ﾋﾞｯﾄｴﾗｰ %6lu ｻﾝﾌﾟﾙｴﾗｰ %6lu", ul{p[6]}, ul{p[7]})},
        {1125, text(" 再生間隔 (%4lu msec)\n PCM長  (%8lu ﾊﾞｲﾄ)\n MPEG長 (%8lu ﾊﾞｲﾄ) ", ul{p[0]},
                    ul{p[1]}, ul{p[5]})},
    };
}

ControlTexts send_statistics_texts(const std::array<std::uint32_t, 11>& s,
                                   const std::array<std::uint32_t, 4>& c) {
    auto [mbps, fraction] = megabits(s[S::media_bytes]);
    using ul = unsigned long;
    // The last text takes c out of order, the encoding pair c[2] and c[3] before the sound pair
    // c[0] and c[1], so it depends on the order in which show_send_statistics fills the array.
    return {
        {1137,
         text("%3lu ﾊﾟｹｯﾄ %3lu msec %8lu Byte", ul{s[S::audio_messages]},
              ul{average(s[S::audio_interval], s[S::audio_messages])}, ul{s[S::audio_bytes]})},
        {1159, text("%3lu ﾊﾟｹｯﾄ %3lu msec %8lu Byte", ul{s[S::video_chunks]},
                    ul{average(s[S::video_interval], s[S::video_chunks])}, ul{s[S::video_bytes]})},
        {1140, text("%3lu 回 平均 %3lu msec %3lu.%03lu M/Bps", ul{s[S::media_count]},
                    ul{average(s[S::media_time], s[S::media_count])}, mbps, fraction)},
        {1143,
         text("音声=%8lu  OVER FLOW=%8lu", ul{s[S::send_failures]}, ul{s[S::ring_overflows]})},
        {1126, text("圧縮時間 (%4lu Msec) [%6u Byte] \n音声時間 (%4lu Msec) [%6u Byte]", ul{c[2]},
                    unsigned{c[3]}, ul{c[0]}, unsigned{c[1]})},
    };
}

void StatisticsThread::begin(platform::Priority priority) {
    // While the thread runs, a further call changes nothing, not even the priority.
    if (m_running.exchange(true)) return;
    m_exit.reset();
    m_changed.reset();
    m_thread.start(priority, [this](platform::Event& ready) { run(ready); });
}

void StatisticsThread::end() {
    if (!m_running.exchange(false)) return;
    m_exit.signal();
    m_thread.join();
}

void StatisticsThread::run(platform::Event& ready) {
    ready.signal();
    platform::Millis wait = platform::forever;
    unsigned starts_seen = m_starts.load();
    for (;;) {
        int which = platform::wait_any({&m_exit, &m_changed}, wait);
        if (which == 0) return;
        if (which == 1) {
            if (!m_wanted.load()) {
                wait = platform::forever;
                continue;
            }
            // Several starts made before the thread wakes lead to one on_start, since the counter
            // is only compared with the last value seen. A signal without a new start just takes
            // up the current period.
            wait = platform::Millis(m_period_ms);
            if (unsigned starts = m_starts.load(); starts != starts_seen) {
                starts_seen = starts;
                if (m_hooks.on_start) m_hooks.on_start();
            }
        } else if (m_hooks.on_tick) {
            // The wait stays as it was, so ticks repeat until a change or the exit. Each period
            // begins after on_tick returns, so a slow hook spaces the ticks further apart.
            m_hooks.on_tick();
        }
    }
}

void show_receive_statistics(View& view) {
    std::array<std::uint32_t, 12> receive{};
    Audio_Ot_Info playback{};
    Recv_mesg_read_Wsock(receive.data());
    Audio_Ot_Get_Inf(&playback);
    std::array<std::uint32_t, 8> words{};
    for (int i = 0; i < 8; ++i)
        words[i] = playback.words[i];
    for (const auto& [id, t] : receive_statistics_texts(receive, words))
        view.set_text(Page::statistics, id, t);
}

void show_send_statistics(View& view, bool clear_only) {
    std::array<std::uint32_t, 11> send{};
    Audio_In_Info capture{};
    if (!Send_mesg_read_Wsock(send.data())) return; // the sender is not running
    Audio_In_Get_Inf(&capture);
    // With clear_only both reads have been made by now, but the page keeps its present texts.
    if (clear_only) return;
    std::array<std::uint32_t, 4> c{capture.block_interval, capture.block_bytes, capture.encode_time,
                                   capture.encoded_bytes};
    for (const auto& [id, t] : send_statistics_texts(send, c))
        view.set_text(Page::statistics, id, t);
}

} // namespace phone
