/*
 * Runs up to three replaceable jobs on one worker thread, which waits for either an exit signal or
 * a request and takes the matching job from m_jobs.
 */
#include "phone/core/job_thread.h"

namespace phone {

void JobThread::set_job(std::size_t index, Job job) {
    if (index >= max_jobs) return;
    std::lock_guard guard(m_lock);
    m_jobs[index] = std::move(job);
}

void JobThread::begin() {
    if (m_running.exchange(true)) return;
    m_thread.join(); // a thread left behind by a timed-out end() finishes its job first
    // Signals left from an earlier run would otherwise end the new thread at once or start an old
    // request.
    m_exit.reset();
    for (platform::Event& e : m_requests)
        e.reset();
    m_thread.start(platform::Priority::normal, [this](platform::Event& ready) { run(ready); });
}

bool JobThread::end(platform::Millis timeout) {
    if (!m_running.exchange(false)) return true;
    m_exit.signal();
    return m_thread.join_for(timeout);
}

void JobThread::request(std::size_t index) {
    if (index < max_jobs) m_requests[index].signal();
}

void JobThread::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        int which = platform::wait_any(
            {&m_exit, &m_requests[0], &m_requests[1], &m_requests[2]}, platform::forever);
        if (which <= 0) return;
        Job job;
        {
            std::lock_guard guard(m_lock);
            // The job is copied so that it runs outside the lock, and set_job need not wait for
            // it.
            job = m_jobs[static_cast<std::size_t>(which - 1)];
        }
        if (!job) continue;
        job();
        m_jobs_run.fetch_add(1);
    }
}

} // namespace phone
