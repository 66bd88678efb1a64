/*
 * Moves whole frames through a pipe while a stop event can cut the waiting short. Writers try the
 * write first and wait only when the pipe is full, so a set stop event does not keep out a frame
 * that fits. When the stop ends such a wait, a frame already begun goes on to pipe_write_rest,
 * which has its own time limit. The reader instead looks at the stop event before each read and
 * may give up inside a frame.
 */
#include "platform/pipe.h"

#include "platform/clock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace platform {

bool create_pipe(int buffer_size, PipeEnds* ends) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (buffer_size > 0) ::fcntl(fds[1], F_SETPIPE_SZ, buffer_size);
    int flags = ::fcntl(fds[1], F_GETFL);
    ::fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    ends->read_end = fds[0];
    ends->write_end = fds[1];
    return true;
}

namespace {

PipeResult write_frame(int fd, const void* data, std::size_t size, const Event* stop,
                       bool keep_unbegun) {
    auto* next = static_cast<const char*>(data);
    bool started = false;
    while (size > 0) {
        ssize_t n = ::write(fd, next, size);
        if (n > 0) {
            next += n;
            size -= static_cast<std::size_t>(n);
            started = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return PipeResult::failed;
        if (wait_fd(fd, POLLOUT, stop) != Ready::stopped) continue;
        // Nothing of this frame is in the pipe yet: drop it whole.
        if (!started && !keep_unbegun) return PipeResult::stopped;
        // Half a frame would split every frame the reader takes after it,
        // so a reader that still reads gets the rest.
        return pipe_write_rest(fd, next, size);
    }
    return PipeResult::ok;
}

} // namespace

PipeResult pipe_write_all(int fd, const void* data, std::size_t size, const Event* stop) {
    return write_frame(fd, data, size, stop, false);
}

PipeResult pipe_write_kept(int fd, const void* data, std::size_t size, const Event* stop) {
    return write_frame(fd, data, size, stop, true);
}

PipeResult pipe_write_rest(int fd, const void* data, std::size_t size) {
    auto* next = static_cast<const char*>(data);
    // One deadline covers the whole remainder: if room first comes after 700 ms, all later waits
    // share the 300 ms left.
    const std::int64_t deadline = monotonic_ms() + stop_grace_ms;
    while (size > 0) {
        ssize_t n = ::write(fd, next, size);
        if (n > 0) {
            next += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return PipeResult::failed;
        std::int64_t left = deadline - monotonic_ms();
        // No stop event is passed: the writer's has already fired and would end the wait at once.
        // A stopped result from here can leave part of a frame in the pipe.
        if (left <= 0 || wait_fd(fd, POLLOUT, nullptr, Millis(left)) == Ready::timed_out)
            return PipeResult::stopped;
    }
    return PipeResult::ok;
}

PipeResult pipe_read_exact(int fd, void* data, std::size_t size, const Event* stop) {
    auto* next = static_cast<char*>(data);
    while (size > 0) {
        // Without a stop event the read itself does the waiting, since create_pipe leaves the read
        // end blocking.
        if (stop && wait_fd(fd, POLLIN, stop) == Ready::stopped) return PipeResult::stopped;
        ssize_t n = ::read(fd, next, size);
        if (n > 0) {
            next += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return PipeResult::failed;
    }
    return PipeResult::ok;
}

} // namespace platform
