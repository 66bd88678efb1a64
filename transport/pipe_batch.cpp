#include "transport/pipe_batch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace transport {

void PipeBatch::attach(int pipe, const platform::Event* stop) {
    m_pipe = pipe;
    m_stop = stop;
    m_fill = 0;
}

namespace {

// The flush finds the frame boundaries by the length fields.
bool is_whole(const void* frame, int length) {
    return length >= frame_header_size && length <= max_frame_size &&
           declared_length(frame) == length;
}

} // namespace

bool PipeBatch::add(const void* frame, int length) {
    if (!is_whole(frame, length)) return false;
    if (m_pipe < 0) return true;
    std::memcpy(m_data + m_fill, frame, static_cast<std::size_t>(length));
    commit(length);
    return true;
}

bool PipeBatch::add_received(const std::uint8_t* frame, int length) {
    if (!is_whole(frame, length)) return false;
    if (m_pipe < 0) return true;
    if (frame != m_data + m_fill)
        std::memmove(m_data + m_fill, frame, static_cast<std::size_t>(length));
    commit(length);
    return true;
}

void PipeBatch::commit(int length) {
    m_fill += static_cast<std::size_t>(length);
    if (m_fill >= flush_size) flush();
}

platform::PipeResult PipeBatch::write_notice(const void* frame, int length) {
    if (m_pipe < 0 || !is_whole(frame, length)) return platform::PipeResult::failed;
    platform::PipeResult held = flush();
    if (held == platform::PipeResult::failed) return held;
    return platform::pipe_write_kept(m_pipe, frame, static_cast<std::size_t>(length), m_stop);
}

// Where the frame that holds byte `offset` ends; `offset` itself when a frame
// begins there.
std::size_t PipeBatch::end_of_frame_at(std::size_t offset) const {
    std::size_t begin = 0;
    while (begin < offset) {
        std::size_t end = begin + static_cast<std::size_t>(declared_length(m_data + begin));
        if (end > offset) return end;
        begin = end;
    }
    return offset;
}

platform::PipeResult PipeBatch::flush() {
    const std::size_t size = m_fill;
    m_fill = 0;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(m_pipe, m_data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return platform::PipeResult::failed;
        if (platform::wait_fd(m_pipe, POLLOUT, m_stop) != platform::Ready::stopped) continue;
        return write_after_stop(done, size);
    }
    return platform::PipeResult::ok;
}

// Stopped with bytes [done, size) not yet in the pipe. A frame begun gets the
// grace; the frames after it go one by one under the rules a single frame
// follows after a stop: written if the pipe takes them, dropped whole if not.
platform::PipeResult PipeBatch::write_after_stop(std::size_t done, std::size_t size) {
    std::size_t end = end_of_frame_at(done);
    if (end > done) {
        platform::PipeResult rest = platform::pipe_write_rest(m_pipe, m_data + done, end - done);
        if (rest != platform::PipeResult::ok) return rest;
    }
    for (std::size_t at = end; at < size;) {
        auto length = static_cast<std::size_t>(declared_length(m_data + at));
        if (platform::pipe_write_all(m_pipe, m_data + at, length, m_stop) ==
            platform::PipeResult::failed)
            return platform::PipeResult::failed;
        at += length;
    }
    return platform::PipeResult::stopped;
}

} // namespace transport
