/*
 * Reads notification frames on a worker thread, so that the polling side does not block on the
 * pipe itself. get() hands the thread one request; run() reads one frame into m_frame and clears
 * m_reading, and that or a later get() copies the frame out and frees the slot. The two sides
 * share m_frame and m_count without a lock: m_reading decides who may touch them. create() comes
 * first, and remove() ends the thread before it closes both ends.
 */
#include "transport/pipe_reader.h"

#include "platform/pipe.h"
#include "transport/frame.h"

#include <cstring>
#include <unistd.h>

namespace transport {

int read_pipe_frame(int fd, std::uint8_t* buffer, const platform::Event* stop) {
    using platform::PipeResult;
    if (platform::pipe_read_exact(fd, buffer, frame_header_size, stop) != PipeResult::ok)
        return 0;
    int length = declared_length(buffer);
    if (length <= frame_header_size) return frame_header_size;
    int body = length - frame_header_size;
    if (length < pipe_reader_frame_limit) {
        if (platform::pipe_read_exact(fd, buffer + frame_header_size,
                                      static_cast<std::size_t>(body), stop) != PipeResult::ok)
            return 0;
        return length;
    }
    // Too long to deliver: drop the body rather than read it as headers.
    std::uint8_t scratch[1024];
    // A declared length of 3000 leaves a body of 2992, dropped in pieces of 1024, 1024 and 944.
    while (body > 0) {
        int piece = body < static_cast<int>(sizeof scratch) ? body : static_cast<int>(sizeof scratch);
        if (platform::pipe_read_exact(fd, scratch, static_cast<std::size_t>(piece), stop) !=
            PipeResult::ok)
            return 0;
        body -= piece;
    }
    return frame_header_size;
}

PipeReader::~PipeReader() { remove(); }

int PipeReader::create(int buffer_size, int* read_end, int* write_end) {
    if (m_created.load() || m_failed) return 0;
    platform::PipeEnds ends;
    if (!platform::create_pipe(buffer_size, &ends)) {
        m_failed = true;
        return 0;
    }
    *read_end = m_read_end = ends.read_end;
    *write_end = m_write_end = ends.write_end;
    m_count = 0;
    m_outstanding = false;
    m_reading.store(false);
    m_end.reset();
    m_request.reset();
    m_taken.reset();
    m_thread.start(platform::Priority::normal, [this](platform::Event& ready) { run(ready); });
    m_created.store(true);
    return 1;
}

void PipeReader::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        if (platform::wait_any({&m_end, &m_request}) != 1) break;
        m_reading.store(true);
        m_requests.fetch_add(1);
        // Signalled only once m_reading is true; otherwise get() could find it still false and
        // take the slot before the read has begun.
        m_taken.signal();
        m_count = read_pipe_frame(m_read_end, m_frame, &m_end);
        m_reading.store(false); // publishes m_frame and m_count
    }
}

int PipeReader::get(PipeRequest* request) {
    if (!m_created.load()) {
        request->length = 0;
        return 1;
    }
    if (!m_outstanding) {
        m_request.signal();
        m_taken.wait();
        m_outstanding = true;
    }
    if (m_reading.load()) {
        request->length = 0;
        return 1;
    }
    // A failed read leaves m_count at 0, so length 0 is delivered and the next call makes a new
    // request.
    std::memcpy(request->buffer, m_frame, static_cast<std::size_t>(m_count));
    request->length = m_count;
    m_count = 0;
    m_outstanding = false;
    return 1;
}

int PipeReader::stop(int write_end) {
    if (!m_reading.load()) return 0;
    ::write(write_end, "KILL0008", 8);
    return 1;
}

int PipeReader::remove() {
    m_failed = false;
    if (!m_created.exchange(false)) return 0;
    if (m_reading.load()) stop(m_write_end);
    // The read itself also waits for this event, so a frame whose body never
    // comes cannot hold the thread.
    m_end.signal();
    // Joined before the ends are closed, so the thread cannot read from a descriptor number
    // already closed or reused.
    m_thread.join();
    ::close(m_read_end);
    ::close(m_write_end);
    m_read_end = m_write_end = -1;
    return 1;
}

} // namespace transport
