/*
 * Runs one worker thread that sleeps until a deadline and then hands the stored command to the
 * expiry callback. start() and stop() rewrite the armed state under the lock and signal m_changed,
 * and run() works out its wait afresh from that state. begin() and end() bracket the thread;
 * m_running makes a repeated call of either return at once.
 */
#include "phone/core/reply_timer.h"

#include "transport/sonorel.h"

namespace phone {

void ReplyTimer::begin() {
    if (m_running.exchange(true)) return;
    m_exit.reset();
    m_changed.reset();
    m_thread.start(platform::Priority::normal, [this](platform::Event& ready) { run(ready); });
}

void ReplyTimer::end() {
    if (!m_running.exchange(false)) return;
    m_exit.signal();
    m_thread.join();
}

void ReplyTimer::start(std::uint32_t period_ms, int command) {
    Wave_Log("[Timer_Thread] Timer Start", 0);
    {
        std::lock_guard guard(m_lock);
        m_armed = true;
        m_period_ms = period_ms;
        m_command = command;
        m_deadline = Clock::now() + std::chrono::milliseconds(period_ms);
        m_waiting.store(true);
    }
    m_changed.signal();
}

void ReplyTimer::stop() {
    Wave_Log("[Timer_Thread] Timer Stop", 0);
    {
        std::lock_guard guard(m_lock);
        m_armed = false;
        m_waiting.store(false);
    }
    m_changed.signal();
}

platform::Millis ReplyTimer::wait_time() {
    std::lock_guard guard(m_lock);
    if (!m_armed) return platform::forever;
    // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down would give 0 and spin
    // until the deadline passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
    return left.count() > 0 ? left : platform::Millis(0);
}

void ReplyTimer::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        int which = platform::wait_any({&m_exit, &m_changed}, wait_time());
        if (which == 0) break;
        if (which == 1) continue; // started, stopped or restarted: wait anew
        int command;
        {
            std::lock_guard guard(m_lock);
            // A stop or a restart that came while the wait ended wins.
            if (!m_armed || Clock::now() < m_deadline) continue;
            command = m_command;
            // The expiry repeats every period until stopped.
            m_deadline += std::chrono::milliseconds(m_period_ms);
        }
        // Called with m_lock released, so the callback may itself call start() or stop(). A stop()
        // arriving after the release no longer holds back this call.
        if (m_on_expiry) m_on_expiry(command);
    }
    m_waiting.store(false);
}

} // namespace phone
