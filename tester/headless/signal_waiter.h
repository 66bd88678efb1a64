// SIGTERM and SIGINT for the headless tester: blocked in every thread and
// taken by sigwait on a thread of its own, which turns the first into a
// "quit" event. A signal handler could do nearly nothing safely; a thread
// may lock the queue.
#pragma once

#include "tester/headless/event_queue.h"

#include <atomic>
#include <csignal>
#include <thread>

namespace tester_cli {

class SignalWaiter {
  public:
    // Blocks the signals in the calling thread, which every thread it
    // starts later inherits: make this before any other thread.
    explicit SignalWaiter(EventQueue& events);
    // Stops the thread (if no signal came) and restores the calling
    // thread's signal mask. Call on the thread that made it.
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

    // The signal that came, or 0.
    int received() const { return m_received.load(); }

  private:
    void wait_for_signal();

    EventQueue& m_events;
    sigset_t m_quit{};
    sigset_t m_previous{};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_received{0};
    std::thread m_thread;
};

} // namespace tester_cli
