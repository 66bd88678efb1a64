/*
 * One worker thread, started by the constructor, sleeps until start() hands it a body in m_next,
 * runs it with m_lock released, then sleeps again. cancel() drops a waiting body and flags the
 * running one, which sees it through wait() or cancelled(). The destructor ends the thread through
 * end().
 */
#include "phone/core/timed_activity.h"

namespace phone {

TimedActivity::TimedActivity() : m_thread([this] { run(); }) {}

TimedActivity::~TimedActivity() {
    end();
}

bool TimedActivity::start(Body body) {
    std::lock_guard guard(m_lock);
    if (m_exit || m_has_next || (m_active && !m_cancelled.load())) return false;
    m_next = std::move(body);
    m_has_next = true;
    m_wake.notify_one();
    return true;
}

void TimedActivity::cancel_locked() {
    m_has_next = false;
    m_next = nullptr;
    if (m_active) {
        m_cancelled.store(true);
        m_cancel.signal();
    }
}

void TimedActivity::cancel() {
    std::lock_guard guard(m_lock);
    cancel_locked();
}

void TimedActivity::stop() {
    std::unique_lock guard(m_lock);
    cancel_locked();
    m_idle.wait(guard, [this] { return !m_active; });
}

void TimedActivity::end() {
    {
        std::lock_guard guard(m_lock);
        if (m_exit) return;
        m_exit = true;
        cancel_locked();
        m_wake.notify_one();
    }
    // Joined after m_lock is released, because run() needs that lock to leave.
    m_thread.join();
}

bool TimedActivity::busy() const {
    std::lock_guard guard(m_lock);
    return m_has_next || m_active;
}

bool TimedActivity::wait(int ms) {
    return !m_cancel.wait(platform::Millis(ms));
}

void TimedActivity::run() {
    std::unique_lock guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_exit || m_has_next; });
        if (m_exit) return;
        Body body = std::move(m_next);
        m_next = nullptr;
        m_has_next = false;
        m_active = true;
        // Both marks of a cancel are cleared under the lock before the body runs, so the cancel
        // that ended the last body does not cut this one short.
        m_cancelled.store(false);
        m_cancel.reset();
        guard.unlock();
        body(*this);
        guard.lock();
        m_active = false;
        m_idle.notify_all();
    }
}

} // namespace phone
