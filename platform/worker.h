// A thread that reports when it runs and can be waited for with a time-out.
//
// The owner starts it, and the start returns once the thread has signalled
// its ready event; stopping is the owner's job (signal the thread's stop event,
// then join), as for every thread of the system.
#pragma once

#include "platform/event.h"

#include <functional>
#include <thread>

namespace platform {

// Only the order matters; failing to raise a priority is not an error.
enum class Priority { lowest, below_normal, normal, above_normal, highest, time_critical };

// Applies a priority to the calling thread (best effort).
void set_current_thread_priority(Priority priority);

class Worker {
  public:
    Worker() = default;
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs body(ready) on a new thread and waits until it signals ready (or
    // ends without doing so).
    void start(Priority priority, std::function<void(Event& ready)> body);

    // Waits at most `timeout` for the thread to end; true when it has ended
    // and was joined.
    bool join_for(Millis timeout);
    void join();
    bool joinable() const { return m_thread.joinable(); }

  private:
    std::thread m_thread;
    Event m_ready;
    Event m_done{Reset::manual};
};

} // namespace platform
