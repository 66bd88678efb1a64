/*
 * Runs a timer loop on its own time-critical thread that sends numbered frames over a link and
 * cuts the link when no answer comes. The session's events reach it only as signals: run() turns
 * each one into a new wait and phase, and a wait that runs out is what sends, retries or gives up.
 * start() sets the intervals and the retry count before the thread exists, and after that the
 * count belongs to the thread.
 */
#include "transport/keep_alive.h"

#include "transport/frame.h"
#include "transport/log_writer.h"

#include <cstdio>
#include <cstring>

namespace transport {

namespace {
enum class Phase { idle, due, awaiting };
} // namespace

void KeepAlive::start(std::uint32_t first_interval, std::uint32_t answer_interval,
                      KeepAliveLink& link, int retry_budget) {
    m_link = &link;
    m_budget = retry_budget < 0 ? 0 : retry_budget;
    m_first = first_interval;
    m_answer = answer_interval;
    m_retries = m_budget;
    m_counter.store(0);
    // Clears signals left from an earlier run, so a connection_up() counts only when it comes
    // after this point.
    m_stop.reset();
    m_sta.reset();
    m_stp.reset();
    m_running.store(true);
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
}

void KeepAlive::stop() {
    if (!m_running.load()) return;
    m_stop.signal();
    m_thread.join();
    m_running.store(false);
}

void KeepAlive::send_next() {
    std::uint32_t n = m_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    // Past 9999 the counter field holds the first four digits of the number.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", n);
    std::uint8_t frame[16];
    put_frame_header(frame, "HELS", 16);
    std::memcpy(frame + 8, m_tag, 4);
    std::memcpy(frame + 12, digits, 4);
    log_printf(log_keepalive, "%s", m_texts.sent);
    m_link->send_keep_alive(frame, sizeof frame, static_cast<int>(m_answer));
}

void KeepAlive::run(platform::Event& ready) {
    log_printf(log_main, "%s", m_texts.start);
    ready.signal();
    platform::Millis wait = platform::forever;
    Phase phase = Phase::idle;
    for (;;) {
        int which = platform::wait_any({&m_stop, &m_sta, &m_stp}, wait);
        if (which == 0) {
            log_printf(log_main, "%s", m_texts.stop_received);
            break;
        }
        if (which == 1) {
            log_printf(log_detail, "%s", m_texts.sta_received);
            wait = platform::Millis(m_first);
            phase = Phase::due;
            m_retries = m_budget;
            continue;
        }
        if (which == 2) {
            log_printf(log_detail, "%s", m_texts.stp_received);
            wait = platform::forever;
            phase = Phase::idle;
            continue;
        }
        // None of the three events came, so the wait ran out. Waiting forever is the default, and
        // after a cut it holds until the next sta or stop signal.
        wait = platform::forever;
        if (phase == Phase::awaiting) {
            phase = Phase::idle;
            // With a budget of 3, four unanswered frames go out: the count falls 3, 2, 1, 0 with a
            // resend at each step, and the timeout that finds 0 cuts the link.
            if (m_retries > 0) {
                --m_retries;
                phase = Phase::due;
                log_printf(log_main, "%s", m_texts.retry);
            } else {
                m_link->cut_for_keep_alive();
                m_retries = m_budget;
                log_printf(log_main, "%s", m_texts.give_up);
            }
        }
        if (phase == Phase::due) {
            wait = platform::Millis(m_answer);
            send_next();
            phase = Phase::awaiting;
        }
    }
    log_printf(log_main, "%s", m_texts.end);
}

} // namespace transport
