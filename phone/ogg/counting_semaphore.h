// A counting semaphore with a ceiling, as the platform's semaphores have: a
// release that would pass the ceiling is refused and changes nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace phone::ogg {

class CountingSemaphore {
  public:
    CountingSemaphore(int initial, int maximum) : m_count(initial), m_maximum(maximum) {}

    void acquire() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }
    // False when no count came within the time-out.
    bool try_acquire_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_count > 0; })) return false;
        --m_count;
        return true;
    }
    bool release() {
        {
            std::lock_guard lock(m_lock);
            if (m_count >= m_maximum) return false;
            ++m_count;
        }
        m_changed.notify_one();
        return true;
    }
    int count() const {
        std::lock_guard lock(m_lock);
        return m_count;
    }

  private:
    mutable std::mutex m_lock; // guards m_count; taken alone
    std::condition_variable m_changed;
    int m_count;
    const int m_maximum;
};

} // namespace phone::ogg
