// The headless tester's main loop: it starts the call or the listening,
// takes the queued events, clicks the lamps the view asks for, and decides
// when the program ends and with which exit status (see usage_text()). It
// is the only one that calls the tester, from the thread that runs it.
#pragma once

#include "tester/headless/event_queue.h"
#include "tester/headless/options.h"
#include "tester/tester_view.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tester_cli {

using namespace std::chrono_literals;

class LineFollower {
  public:
    using Say = std::function<void(const std::string&)>;

    // `say` prints one line of the program's own; `recall_delay` is how long
    // a connecting tester waits before it calls again.
    LineFollower(tester::TesterControls& controls, EventQueue& events, Options options, Say say,
                 Say complain, std::chrono::milliseconds recall_delay = 5s);

    // The first call or listen; false when the tester could not start it.
    bool begin();
    // Follows the line until the program should end; its exit status. On
    // "quit" it hangs up first.
    int run();

    bool call_came_up() const { return m_came_up; }

  private:
    bool attempt();
    // Calls or listens; when that fails, tries again after the delay.
    void attempt_or_retry();
    // The line went back to idle: nothing, or the exit status.
    std::optional<int> line_ended();
    int quit();
    // "call ADDR port PORT" or "listen on ADDR port PORT".
    std::string what() const;

    tester::TesterControls& m_controls;
    EventQueue& m_events;
    Options m_options;
    Say m_say;
    Say m_complain;
    std::chrono::milliseconds m_recall_delay;
    std::optional<EventQueue::Clock::time_point> m_next_attempt;
    bool m_came_up = false;
};

} // namespace tester_cli
