// What the headless tester's main loop waits for. The view and the signal
// thread push; only the main loop takes, and only it calls into the tester,
// since the tester calls its view under its own lock.
#pragma once

#include "tester/tester_view.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace tester_cli {

struct Event {
    enum class Kind {
        click, // a command lamp started to blink: click it
        line,  // the line changed to `line`
        quit,  // SIGTERM or SIGINT
    };
    Kind kind = Kind::quit;
    tester::PhoneCommand command = tester::PhoneCommand::strt;
    tester::Line line = tester::Line::idle;

    static Event click(tester::PhoneCommand which) { return {Kind::click, which, {}}; }
    static Event line_changed(tester::Line state) { return {Kind::line, {}, state}; }
    static Event quit() { return {Kind::quit, {}, {}}; }
    bool operator==(const Event&) const = default;
};

// Events in the order pushed. Any thread pushes; pushing never blocks on
// the taker, so a view may push while its caller holds the tester's lock.
class EventQueue {
  public:
    using Clock = std::chrono::steady_clock;

    void push(const Event& event);
    Event wait();
    // Nothing once the deadline passed without an event.
    std::optional<Event> wait_until(Clock::time_point deadline);
    std::size_t size() const;

  private:
    // Guards m_events; held only to push or pop. The innermost lock: it is
    // taken under the tester's and the view's, and no other under it.
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<Event> m_events;
};

} // namespace tester_cli
