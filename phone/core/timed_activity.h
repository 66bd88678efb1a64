// Something a call does for a while on a thread of its own: the ring of a
// caller, the bell of a peer, the wait for a caller's first command. The
// pipe readers start and cancel it without waiting, so they go on reading
// while it runs; it ends after its own time, or at its next wait once it has
// been cancelled (the call it belonged to ended, the window closes).
//
// One activity runs at a time. A start while a cancelled one is still
// winding down is kept and runs right after it; a start while a live one
// runs is refused.
#pragma once

#include "platform/event.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace phone {

class TimedActivity {
  public:
    using Body = std::function<void(TimedActivity& self)>;

    TimedActivity();
    ~TimedActivity();
    TimedActivity(const TimedActivity&) = delete;
    TimedActivity& operator=(const TimedActivity&) = delete;

    // False (nothing started) while a live activity runs or one waits to run.
    bool start(Body body);
    // Any thread, never blocks: the running activity (and one waiting to
    // run) is cancelled.
    void cancel();
    // Cancels and waits until nothing runs. The caller must not hold a lock
    // that an activity takes (the call lock).
    void stop();
    bool busy() const;

    // For the body: waits `ms` milliseconds; false once cancelled.
    bool wait(int ms);
    // For the body: true once cancelled. A body that acts on the call checks
    // it again under the call lock, which every canceller holds.
    bool cancelled() const { return m_cancelled.load(); }

  private:
    void run();
    void end();
    void cancel_locked(); // m_lock held

    mutable std::mutex m_lock; // guards the fields below up to m_thread
    std::condition_variable m_wake; // a start, or the end
    std::condition_variable m_idle; // an activity finished
    Body m_next;
    bool m_has_next = false;
    bool m_active = false;
    bool m_exit = false;
    std::atomic<bool> m_cancelled{false};
    platform::Event m_cancel{platform::Reset::manual};
    std::thread m_thread;
};

} // namespace phone
