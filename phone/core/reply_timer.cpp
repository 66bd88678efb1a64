#include "phone/core/reply_timer.h"

#include "transport/sonorel.h"

namespace phone {

void ReplyTimer::begin() {
    if (m_running.exchange(true)) return;
    m_exit.reset();
    m_start.reset();
    m_stop.reset();
    m_thread.start(platform::Priority::normal, [this](platform::Event& ready) { run(ready); });
}

void ReplyTimer::end() {
    if (!m_running.exchange(false)) return;
    m_exit.signal();
    m_thread.join();
}

void ReplyTimer::start(std::uint32_t period_ms, int command) {
    {
        std::lock_guard guard(m_lock);
        m_period_ms = period_ms;
        m_command = command;
    }
    m_start.signal();
}

void ReplyTimer::stop() {
    m_stop.signal();
}

void ReplyTimer::run(platform::Event& ready) {
    ready.signal();
    platform::Millis wait = platform::forever;
    for (;;) {
        int which = platform::wait_any({&m_exit, &m_start, &m_stop}, wait);
        if (which == 0) break;
        if (which == 1) {
            Wave_Log("[Timer_Thread] Timer Start", 0);
            std::lock_guard guard(m_lock);
            wait = platform::Millis(m_period_ms);
            m_waiting.store(true);
        } else if (which == 2) {
            Wave_Log("[Timer_Thread] Timer Stop", 0);
            wait = platform::forever;
            m_waiting.store(false);
        } else {
            int command;
            {
                std::lock_guard guard(m_lock);
                command = m_command;
            }
            // The wait stays: the expiry repeats every period until stopped.
            if (m_on_expiry) m_on_expiry(command);
        }
    }
    m_waiting.store(false);
}

} // namespace phone
