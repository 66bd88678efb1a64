// A worker that runs one job at a time when asked: the thread behind the
// tool dialogs and the tool jobs, which keeps the window responsive while
// a modal tool or a long copy runs. A request for a job that has no work
// set yet is ignored.
#pragma once

#include "platform/event.h"
#include "platform/worker.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace phone {

class JobThread {
  public:
    static constexpr std::size_t max_jobs = 3;
    using Job = std::function<void()>;

    ~JobThread() { end(platform::forever); }

    void set_job(std::size_t index, Job job);
    void begin();
    // Signals exit and waits at most `timeout`; false when the thread was
    // still busy with a job (it is then left to end on its own).
    bool end(platform::Millis timeout);
    void request(std::size_t index);
    std::size_t jobs_run() const { return m_jobs_run.load(); }

  private:
    void run(platform::Event& ready);

    std::mutex m_lock; // guards m_jobs
    std::array<Job, max_jobs> m_jobs;
    platform::Event m_exit;
    std::array<platform::Event, max_jobs> m_requests;
    std::atomic<bool> m_running{false};
    std::atomic<std::size_t> m_jobs_run{0};
    platform::Worker m_thread;
};

} // namespace phone
