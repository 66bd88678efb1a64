/*
 * Hands events from the pushing threads to the taker in first-in, first-out order, using a mutex
 * and a condition variable.
 */
#include "tester/headless/event_queue.h"

namespace tester_cli {

void EventQueue::push(const Event& event) {
    {
        std::lock_guard lock(m_lock);
        m_events.push_back(event);
    }
    m_ready.notify_one();
}

Event EventQueue::wait() {
    std::unique_lock lock(m_lock);
    m_ready.wait(lock, [this] { return !m_events.empty(); });
    const Event e = m_events.front();
    m_events.pop_front();
    return e;
}

std::optional<Event> EventQueue::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(m_lock);
    // The queue is checked before the clock, so an event already waiting is returned even when the
    // deadline has passed.
    if (!m_ready.wait_until(lock, deadline, [this] { return !m_events.empty(); }))
        return std::nullopt;
    const Event e = m_events.front();
    m_events.pop_front();
    return e;
}

std::size_t EventQueue::size() const {
    std::lock_guard lock(m_lock);
    return m_events.size();
}

} // namespace tester_cli
