/*
 * Posters append to the queue under the lock and wake the loop, which takes one command at a time
 * and returns once the end flag is set and the queue is empty.
 */
#include "relay/core/command_thread.h"

namespace relay {

void CommandThread::begin(std::function<void(int)> run) {
    m_run = std::move(run);
    m_thread = std::thread([this] { loop(); });
}

void CommandThread::end() {
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CommandThread::post(int command) {
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(command);
    }
    m_changed.notify_all();
}

void CommandThread::loop() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_changed.wait(guard, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty()) return; // ending, and nothing is left to run
        const int command = m_queue.front();
        m_queue.pop_front();
        // The lock is released while the command runs, so that the command itself may post another
        // without a deadlock.
        guard.unlock();
        m_run(command);
        guard.lock();
    }
}

} // namespace relay
