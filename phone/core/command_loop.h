// The window thread of a phone without a window: a queue of commands that
// one thread runs in order. The headless phone and the tests use it where
// the windowed phone uses its event loop.
#pragma once

#include "phone/core/commands.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace phone {

class CommandLoop final : public Dispatcher {
  public:
    using Runner = std::function<void(const Command&)>;

    CommandLoop() = default;
    ~CommandLoop() override { end(); }

    void begin(Runner runner);
    // Runs what is queued, then ends the thread; later posts are dropped.
    void end();
    void post(Command command) override;
    // True when called on the loop's own thread.
    bool on_loop_thread() const { return std::this_thread::get_id() == m_thread_id.load(); }

  private:
    void run();

    Runner m_runner;
    std::mutex m_lock; // guards the queue and the ending flag
    std::condition_variable m_wake;
    std::deque<Command> m_queue;
    bool m_ending = false;
    std::atomic<bool> m_running{false};
    std::atomic<std::thread::id> m_thread_id{};
    std::thread m_thread;
};

} // namespace phone
