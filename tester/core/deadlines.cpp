/*
 * Keeps one time limit per key and reports those that run out from a single thread. arm() stores a
 * deadline and wakes run(), which sleeps until the earliest one, marks it fired and calls the
 * owner with the lock released. Each arming and disarming takes a new serial number, so the owner
 * can tell a stale expiry with is_current().
 */
#include "tester/core/deadlines.h"

namespace tester {

Deadlines::Deadlines(int keys, Expiry on_expiry)
    : m_on_expiry(std::move(on_expiry)), m_limits(static_cast<std::size_t>(keys)) {}

void Deadlines::begin() {
    std::lock_guard guard(m_lock);
    if (m_thread.joinable()) return;
    m_exit = false;
    m_thread = std::thread([this] { run(); });
}

void Deadlines::end() {
    {
        // The join below comes after this lock is released, because run() needs it to see m_exit
        // and return.
        std::lock_guard guard(m_lock);
        if (!m_thread.joinable()) return;
        m_exit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void Deadlines::arm(int key, std::uint32_t period_ms) {
    {
        std::lock_guard guard(m_lock);
        Limit& limit = m_limits.at(static_cast<std::size_t>(key));
        limit.armed = true;
        limit.fired = false;
        limit.serial = ++m_next_serial;
        limit.deadline = Clock::now() + std::chrono::milliseconds(period_ms);
    }
    m_changed.notify_all();
}

void Deadlines::disarm(int key) {
    std::lock_guard guard(m_lock);
    Limit& limit = m_limits.at(static_cast<std::size_t>(key));
    // No wake-up is needed: a thread sleeping towards this deadline wakes, looks again and finds
    // the key disarmed.
    limit.armed = false;
    limit.serial = ++m_next_serial;
}

void Deadlines::disarm_all() {
    std::lock_guard guard(m_lock);
    for (Limit& limit : m_limits) {
        limit.armed = false;
        limit.serial = ++m_next_serial;
    }
}

bool Deadlines::armed(int key) const {
    std::lock_guard guard(m_lock);
    const Limit& limit = m_limits.at(static_cast<std::size_t>(key));
    return limit.armed && !limit.fired;
}

bool Deadlines::is_current(int key, std::uint64_t serial) const {
    std::lock_guard guard(m_lock);
    const Limit& limit = m_limits.at(static_cast<std::size_t>(key));
    return limit.armed && limit.fired && limit.serial == serial;
}

void Deadlines::run() {
    std::unique_lock lock(m_lock);
    while (!m_exit) {
        auto next = Clock::time_point::max();
        int due = -1;
        for (std::size_t k = 0; k < m_limits.size(); ++k) {
            const Limit& limit = m_limits[k];
            // The strict comparison lets the lowest key go first when deadlines are equal.
            if (limit.armed && !limit.fired && limit.deadline < next) {
                next = limit.deadline;
                due = static_cast<int>(k);
            }
        }
        if (due < 0) {
            m_changed.wait(lock);
            continue;
        }
        if (Clock::now() < next) {
            m_changed.wait_until(lock, next);
            continue; // something may have changed: look again
        }
        Limit& limit = m_limits[static_cast<std::size_t>(due)];
        limit.fired = true;
        const std::uint64_t serial = limit.serial;
        // The owner's expiry may arm or disarm keys, which takes m_lock; holding it here would
        // deadlock.
        lock.unlock();
        if (m_on_expiry) m_on_expiry(due, serial);
        lock.lock();
    }
}

} // namespace tester
