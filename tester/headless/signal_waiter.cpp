#include "tester/headless/signal_waiter.h"

#include <pthread.h>

namespace tester_cli {

SignalWaiter::SignalWaiter(EventQueue& events) : m_events(events) {
    sigemptyset(&m_quit);
    sigaddset(&m_quit, SIGINT);
    sigaddset(&m_quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &m_quit, &m_previous);
    m_thread = std::thread([this] { wait_for_signal(); });
}

SignalWaiter::~SignalWaiter() {
    // A SIGTERM meant for the waiting thread alone wakes its sigwait; the
    // flag tells it that this one is not the operator's.
    m_stopping.store(true);
    if (m_received.load() == 0) pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

void SignalWaiter::wait_for_signal() {
    int signal = 0;
    if (sigwait(&m_quit, &signal) != 0 || m_stopping.load()) return;
    m_received.store(signal);
    m_events.push(Event::quit());
}

} // namespace tester_cli
