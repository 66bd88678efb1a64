#include "transport/pipe_batch.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace transport {

namespace {

std::size_t whole_pages(std::size_t size) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

std::uint8_t* map_buffers(std::size_t size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
}

// Unread bytes in the pipe, or -1 when it cannot tell.
long unread_bytes(int pipe) {
    int n = 0;
    return ::ioctl(pipe, FIONREAD, &n) == 0 ? n : -1;
}

// The flush finds the frame boundaries by the length fields.
bool is_whole(const void* frame, int length) {
    return length >= frame_header_size && length <= max_frame_size &&
           declared_length(frame) == length;
}

} // namespace

PipeBatch::PipeBatch() : m_stride(whole_pages(buffer_size)) {
    m_buffers = map_buffers(m_stride * (lent_buffers + 1));
    if (!m_buffers) throw std::bad_alloc();
    use_buffer(0);
}

// Unmapping leaves the pages a pipe holds to the pipe.
PipeBatch::~PipeBatch() { ::munmap(m_buffers, m_stride * (lent_buffers + 1)); }

bool PipeBatch::map_fresh_buffers() {
    const std::size_t size = m_stride * (lent_buffers + 1);
    std::uint8_t* fresh = map_buffers(size);
    if (!fresh) return false;
    ::munmap(m_buffers, size);
    m_buffers = fresh;
    m_lent_any = false;
    return true;
}

void PipeBatch::use_buffer(int index) {
    m_current = index;
    m_data = m_buffers + m_stride * static_cast<std::size_t>(index);
}

void PipeBatch::attach(int pipe, const platform::Event* stop) {
    m_pipe = pipe;
    m_stop = stop;
    m_fill = 0;
    // An earlier attachment's loans may still be unread, in this pipe or in
    // another one; they are never filled again.
    bool fresh = !m_lent_any || map_fresh_buffers();
    m_lend = fresh && pipe >= 0 && ::fcntl(pipe, F_GETPIPE_SZ) > 0 && unread_bytes(pipe) >= 0;
    m_put = 0;
    for (std::uint64_t& until : m_lent_until)
        until = 0;
    use_buffer(m_lend ? 0 : copied_buffer);
}

// Bytes in the pipe that this batch did not count, an earlier attachment's
// or another writer's, only make the position seem earlier than it is.
std::uint64_t PipeBatch::read_so_far() const {
    long unread = unread_bytes(m_pipe);
    if (unread < 0) return 0; // nothing is known to be read
    auto left = static_cast<std::uint64_t>(unread);
    return left >= m_put ? 0 : m_put - left;
}

void PipeBatch::change_buffer() {
    if (!m_lend) return;
    const std::uint64_t read = read_so_far();
    for (int step = 1; step <= lent_buffers; ++step) {
        int b = (m_current + step) % (lent_buffers + 1);
        if (b == copied_buffer || m_lent_until[b] > read) continue;
        use_buffer(b);
        return;
    }
    use_buffer(copied_buffer);
}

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
    bool lend = m_lend && m_current != copied_buffer && size >= lend_size;
    bool lent = false;
    std::size_t done = 0;
    platform::PipeResult result = platform::PipeResult::ok;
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
        if (n < 0 && errno != EAGAIN) {
            result = platform::PipeResult::failed;
            break;
        }
        if (platform::wait_fd(m_pipe, POLLOUT, m_stop) != platform::Ready::stopped) continue;
        // What the stop rules still write is not counted as put, which can
        // only make a lent buffer wait longer.
        result = write_after_stop(done, size);
        break;
    }
    if (lent) {
        m_lent_until[m_current] = m_put;
        m_lent_any = true;
    }
    if (lent || m_current == copied_buffer) change_buffer();
    return result;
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
