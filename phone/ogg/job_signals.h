// The events by which the mixer's job meets its input 2 and encoder threads
// (the semaphores are counting_semaphore.h's). They are built on a mutex and
// a condition variable rather than on platform::Event: none of them ever
// sits in a poll() beside a descriptor, a wait allocates nothing, and the
// hand-over of a block's buffer is then visible to the thread sanitizer (a
// manual-reset eventfd is only polled, never read, so it shows no ordering).
#pragma once

#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace phone::ogg {

class JobEvent {
  public:
    explicit JobEvent(platform::Reset mode) : m_manual(mode == platform::Reset::manual) {}

    void signal() {
        {
            std::lock_guard guard(m_lock);
            m_set = true;
        }
        if (m_manual)
            m_changed.notify_all();
        else
            m_changed.notify_one();
    }
    void reset() {
        std::lock_guard guard(m_lock);
        m_set = false;
    }
    bool is_signalled() const {
        std::lock_guard guard(m_lock);
        return m_set;
    }
    // True when signalled within the time-out (negative: no limit); an
    // auto-reset event is reset by the wait that returns it.
    bool wait(platform::Millis timeout = platform::forever) {
        std::unique_lock guard(m_lock);
        if (timeout.count() < 0)
            m_changed.wait(guard, [this] { return m_set; });
        else if (!m_changed.wait_for(guard, timeout, [this] { return m_set; }))
            return false;
        if (!m_manual) m_set = false;
        return true;
    }

  private:
    const bool m_manual;
    mutable std::mutex m_lock; // guards m_set
    std::condition_variable m_changed;
    bool m_set = false;
};

} // namespace phone::ogg
