// The window commands of a relay without a window: run on a thread of their
// own, one at a time, in the order they were posted. end() runs what is
// still queued, then joins the thread; it is the thread's stop path.
#pragma once

#include "relay/relay_view.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace relay {

class CommandThread final : public RelayDispatcher {
  public:
    CommandThread() = default;
    ~CommandThread() override { end(); }
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    // Starts the thread that hands each posted command to `run`.
    void begin(std::function<void(int)> run);
    void end();
    void post(int command) override;

  private:
    void loop();

    std::function<void(int)> m_run;
    std::mutex m_lock; // guards the two fields below
    std::deque<int> m_queue;
    bool m_ending = false;
    std::condition_variable m_changed;
    std::thread m_thread;
};

} // namespace relay
