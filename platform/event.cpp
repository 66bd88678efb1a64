#include "platform/event.h"

#include "platform/clock.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// Remaining time of a deadline for poll(): -1 for no limit.
int remaining_ms(Millis timeout, std::int64_t deadline) {
    if (timeout.count() < 0) return -1;
    std::int64_t left = deadline - monotonic_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

int poll_retrying(pollfd* fds, nfds_t count, Millis timeout, std::int64_t deadline) {
    for (;;) {
        int n = ::poll(fds, count, remaining_ms(timeout, deadline));
        if (n >= 0 || errno != EINTR) return n;
    }
}

} // namespace

Event::Event(Reset mode) : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_mode(mode) {
    // Without an eventfd no thread of the transport could be stopped; this only
    // happens when the process has run out of descriptors.
    if (m_fd < 0) throw std::runtime_error("eventfd failed");
}

Event::~Event() {
    ::close(m_fd);
}

void Event::signal() {
    std::uint64_t one = 1;
    // EAGAIN means the counter is saturated: it is signalled either way.
    [[maybe_unused]] ssize_t n = ::write(m_fd, &one, sizeof one);
}

void Event::reset() {
    std::uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(m_fd, &value, sizeof value);
}

bool Event::consume() {
    if (m_mode == Reset::manual) return is_signalled();
    std::uint64_t value;
    return ::read(m_fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::is_signalled() const {
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

bool Event::wait(Millis timeout) {
    return wait_any({this}, timeout) == 0;
}

int wait_any(std::initializer_list<Event*> events, Millis timeout) {
    std::vector<pollfd> fds;
    fds.reserve(events.size());
    for (Event* e : events)
        fds.push_back({e->fd(), POLLIN, 0});
    const std::int64_t deadline = monotonic_ms() + timeout.count();
    for (;;) {
        int n = poll_retrying(fds.data(), fds.size(), timeout, deadline);
        if (n < 0) return -1;
        if (n == 0) return -1;
        int index = 0;
        for (Event* e : events) {
            // Another waiter on the same auto-reset event may have taken it
            // between poll() and here; then keep waiting.
            if ((fds[index].revents & POLLIN) && e->consume()) return index;
            ++index;
        }
    }
}

Ready wait_fd(int fd, short events, const Event* stop, Millis timeout) {
    pollfd fds[2] = {{fd, events, 0}, {stop ? stop->fd() : -1, POLLIN, 0}};
    const std::int64_t deadline = monotonic_ms() + timeout.count();
    int n = poll_retrying(fds, 2, timeout, deadline);
    if (n == 0) return Ready::timed_out;
    if (n < 0) return Ready::descriptor; // let the caller's next call report the error
    if (fds[1].revents & POLLIN) return Ready::stopped;
    return Ready::descriptor;
}

} // namespace platform
