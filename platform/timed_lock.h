// A lock whose acquisition can give up after a time-out.
//
// std::timed_mutex would do, but its timed acquire goes through a call the
// thread sanitizer does not follow, which hides real races behind false
// reports; a mutex and a condition variable say the same thing plainly.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class TimedLock {
  public:
    void lock() {
        std::unique_lock guard(m_state);
        m_free.wait(guard, [this] { return !m_held; });
        m_held = true;
    }
    bool try_lock_for(std::chrono::milliseconds timeout) {
        std::unique_lock guard(m_state);
        // The system clock keeps the wait on a call the sanitizers know; a
        // clock step only changes how long this bounded wait lasts.
        auto until = std::chrono::system_clock::now() + timeout;
        if (!m_free.wait_until(guard, until, [this] { return !m_held; })) return false;
        m_held = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard guard(m_state);
            m_held = false;
        }
        m_free.notify_one();
    }

  private:
    std::mutex m_state;
    std::condition_variable m_free;
    bool m_held = false;
};

} // namespace platform
