// Time limits that a call keeps at once: the answer to each own command, the
// 2 s before a held command's lamp blinks. Each limit is a key armed with a
// period and fired once, on the deadline thread, unless disarmed first.
//
// An expiry reaches the owner with the key's serial number: the owner arms
// and disarms under its own lock, and checks is_current(key, serial) under
// that lock before acting, so an expiry that raced with a disarm or a new
// arming of the same key is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tester {

class Deadlines {
  public:
    using Expiry = std::function<void(int key, std::uint64_t serial)>;

    Deadlines(int keys, Expiry on_expiry);
    ~Deadlines() { end(); }
    Deadlines(const Deadlines&) = delete;
    Deadlines& operator=(const Deadlines&) = delete;

    void begin(); // starts the thread
    void end();   // no expiry runs after it returns; joins the thread

    void arm(int key, std::uint32_t period_ms);
    void disarm(int key);
    void disarm_all();
    bool armed(int key) const;
    // The expiry with this serial is still the key's latest arming, and the
    // key was not armed or disarmed since.
    bool is_current(int key, std::uint64_t serial) const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Limit {
        bool armed = false;
        bool fired = false;
        std::uint64_t serial = 0;
        Clock::time_point deadline{};
    };
    void run();

    Expiry m_on_expiry;
    mutable std::mutex m_lock; // guards the limits and m_exit; never held during an expiry
    std::condition_variable m_changed;
    std::vector<Limit> m_limits;
    std::uint64_t m_next_serial = 0;
    bool m_exit = false;
    std::thread m_thread;
};

} // namespace tester
