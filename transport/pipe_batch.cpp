#include "transport/pipe_batch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace transport {

namespace {

// Unread bytes in the pipe, or -1 when it cannot tell.
long unread_bytes(int pipe) {
    int n = 0;
    return ::ioctl(pipe, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

void PipeBatch::attach(int pipe, const platform::Event* stop) {
    m_pipe = pipe;
    m_stop = stop;
    m_fill = 0;
    // What an earlier session lent may still sit unread in the same pipe.
    long unread = pipe >= 0 && ::fcntl(pipe, F_GETPIPE_SZ) > 0 ? unread_bytes(pipe) : -1;
    m_lend = unread >= 0;
    m_put = unread > 0 ? static_cast<std::uint64_t>(unread) : 0;
    for (std::uint64_t& until : m_lent_until)
        until = m_put;
    // Until those bytes are read, the copied buffer is filled.
    m_current = m_put > 0 ? lent_buffers : 0;
    m_data = m_buffers[m_current];
}

std::uint64_t PipeBatch::read_so_far() const {
    long unread = unread_bytes(m_pipe);
    if (unread < 0) return 0; // nothing is known to be read
    auto left = static_cast<std::uint64_t>(unread);
    return left >= m_put ? 0 : m_put - left;
}

void PipeBatch::change_buffer() {
    const std::uint64_t read = read_so_far();
    for (int step = 1; step <= lent_buffers; ++step) {
        int b = (m_current + step) % (lent_buffers + 1);
        if (b == lent_buffers || m_lent_until[b] > read) continue;
        m_current = b;
        m_data = m_buffers[b];
        return;
    }
    m_current = lent_buffers;
    m_data = m_buffers[lent_buffers];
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
    platform::PipeResult result =
        platform::pipe_write_kept(m_pipe, frame, static_cast<std::size_t>(length), m_stop);
    // Copied: it counts as put, as every byte that reaches the pipe does.
    if (result == platform::PipeResult::ok) m_put += static_cast<std::uint64_t>(length);
    return result;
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
    bool lend = m_lend && m_current < lent_buffers && size >= lend_size;
    bool lent = false;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n;
        if (lend) {
            iovec part{m_data + done, size - done};
            n = ::vmsplice(m_pipe, &part, 1, SPLICE_F_NONBLOCK);
        } else {
            n = ::write(m_pipe, m_data + done, size - done);
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            m_put += static_cast<std::uint64_t>(n);
            lent = lent || lend;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && lend && errno != EAGAIN) {
            m_lend = lend = false; // not a pipe that takes loans: copy from now on
            continue;
        }
        if (n < 0 && errno != EAGAIN) return platform::PipeResult::failed;
        if (platform::wait_fd(m_pipe, POLLOUT, m_stop) != platform::Ready::stopped) continue;
        // Copied from here: what the stop rules still write is not counted
        // as put, which can only make a lent buffer wait longer.
        if (lent) m_lent_until[m_current] = m_put;
        platform::PipeResult result = write_after_stop(done, size);
        if (lent || m_current == lent_buffers) change_buffer();
        return result;
    }
    if (lent) m_lent_until[m_current] = m_put;
    if (lent || m_current == lent_buffers) change_buffer();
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
