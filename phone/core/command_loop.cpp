/*
 * Runs posted commands one at a time on a single thread, in the order they were queued. begin and
 * end may be repeated, and a loop that has ended can begin again.
 */
#include "phone/core/command_loop.h"

namespace phone {

void CommandLoop::begin(Runner runner) {
    if (m_running.exchange(true)) return;
    m_runner = std::move(runner);
    {
        std::lock_guard guard(m_lock);
        // Cleared before the thread starts, or run would return at once after a restart.
        m_ending = false;
    }
    m_thread = std::thread([this] { run(); });
}

void CommandLoop::end() {
    if (!m_running.exchange(false)) return;
    {
        std::lock_guard guard(m_lock);
        m_ending = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void CommandLoop::post(Command command) {
    {
        std::lock_guard guard(m_lock);
        if (m_ending || !m_running.load()) return;
        m_queue.push_back(std::move(command));
    }
    m_wake.notify_one();
}

void CommandLoop::run() {
    m_thread_id.store(std::this_thread::get_id());
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty()) return; // ending, and nothing left to run
        Command next = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // Runs unlocked so that the command itself can post further ones.
        m_runner(next);
        lock.lock();
    }
}

} // namespace phone
