#include "platform/worker.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

void set_current_thread_priority(Priority priority) {
    static constexpr int nice_of[] = {19, 10, 0, -5, -10, -15};
    // setpriority on a thread id changes that thread only (Linux).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice_of[static_cast<int>(priority)]);
}

Worker::~Worker() {
    // A joinable std::thread would terminate the process; every owner stops its
    // thread before this, so this is only a safety net.
    if (m_thread.joinable()) m_thread.join();
}

void Worker::start(Priority priority, std::function<void(Event& ready)> body) {
    m_ready.reset();
    m_done.reset();
    m_thread = std::thread([this, priority, body = std::move(body)] {
        set_current_thread_priority(priority);
        body(m_ready);
        m_ready.signal(); // a body that returned early must not leave start() waiting
        m_done.signal();
    });
    m_ready.wait();
}

bool Worker::join_for(Millis timeout) {
    if (!m_thread.joinable()) return true;
    if (!m_done.wait(timeout)) return false;
    m_thread.join();
    return true;
}

void Worker::join() {
    if (m_thread.joinable()) m_thread.join();
}

} // namespace platform
