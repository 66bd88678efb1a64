// Events that a thread can wait on together with sockets and pipes.
//
// An Event is an eventfd. An auto-reset event wakes one waiter and is reset by
// the wait that returns it; a manual-reset event stays signalled until reset(),
// which is what a stop request needs: every wait after it wakes at once.
#pragma once

#include <chrono>
#include <initializer_list>

namespace platform {

enum class Reset { automatic, manual };

// A time-out for the waits below; negative means no limit.
using Millis = std::chrono::milliseconds;
inline constexpr Millis forever{-1};

class Event {
  public:
    explicit Event(Reset mode = Reset::automatic);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void signal();
    void reset();
    // True when the event was signalled within the time-out.
    bool wait(Millis timeout = forever);
    bool is_signalled() const;

    // The descriptor becomes readable while the event is signalled, so it can
    // sit in a poll() beside a socket.
    int fd() const { return m_fd; }
    // Resets an auto-reset event after poll() saw it readable. False when
    // another waiter took the signal first.
    bool consume();

  private:
    int m_fd;
    Reset m_mode;
};

// Waits for the first of several events, in the order given. Returns the index
// of the event that was taken (an auto-reset one is reset; the others are left
// as they are), or -1 when the time-out passed.
int wait_any(std::initializer_list<Event*> events, Millis timeout = forever);

// What a poll for one descriptor and a stop event found.
enum class Ready { descriptor, stopped, timed_out };

// Waits until fd is ready for `events` (POLLIN, POLLOUT) or `stop` is
// signalled. A stop event is not reset here: stop requests are manual-reset.
Ready wait_fd(int fd, short events, const Event* stop, Millis timeout = forever);

} // namespace platform
