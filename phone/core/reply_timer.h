// The reply timer of call control (Timer_Thread): started with a period and
// the command to post when the peer's answer is late, stopped when the
// answer comes. Once expired it posts again every period until stopped or
// started anew; the commands it posts are harmless when repeated.
//
// Start and stop change one armed state under a lock and wake the thread,
// which waits by that state alone: a stop followed at once by a start (an
// answer that sends the next step) always leaves the new step timed.
#pragma once

#include "platform/event.h"
#include "platform/worker.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace phone {

class ReplyTimer {
  public:
    // Called on the timer's thread at each expiry with the stored command;
    // the phone posts it, or not, according to the side its call is on.
    using Expiry = std::function<void(int command)>;

    explicit ReplyTimer(Expiry on_expiry) : m_on_expiry(std::move(on_expiry)) {}
    ~ReplyTimer() { end(); }

    void begin(); // starts the thread
    void end();   // exit, then join
    void start(std::uint32_t period_ms, int command);
    void stop();
    bool is_waiting() const { return m_waiting.load(); }

  private:
    using Clock = std::chrono::steady_clock;
    void run(platform::Event& ready);
    // How long the thread waits from now: until the deadline, or forever.
    platform::Millis wait_time();

    Expiry m_on_expiry;
    std::mutex m_lock; // guards the armed state below between the callers and the thread
    bool m_armed = false;
    std::uint32_t m_period_ms = 10000;
    int m_command = 0;
    Clock::time_point m_deadline{};
    std::atomic<bool> m_waiting{false};
    std::atomic<bool> m_running{false};
    platform::Event m_exit, m_changed;
    platform::Worker m_thread;
};

} // namespace phone
