#include "transport/frame_reader.h"

#include "platform/socket.h"
#include "transport/frame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace transport {

namespace {
// At most this much more wait for bytes that arrive right behind a burst.
constexpr std::chrono::microseconds gather_pause{20};
} // namespace

bool SocketSource::read_exact(void* into, long n) {
    if (n <= 0) return false;
    auto* next = static_cast<std::uint8_t*>(into);
    while (n > 0) {
        long got = platform::recv_some(m_fd, next, static_cast<std::size_t>(n));
        if (got <= 0) return false;
        next += got;
        n -= got;
    }
    return true;
}

// What has arrived already is taken without a word to the listener; a
// receive that would wait is announced first. A receive that did not fill
// the buffer emptied the socket, so the next one is announced at once rather
// than tried first: a stream of small frames costs no extra system call.
long BufferedSocketSource::receive() {
    if (!m_listener) return platform::recv_some(m_fd, m_data, capacity);
    long got = -1;
    if (m_last_full) got = platform::recv_ready(m_fd, m_data, capacity);
    if (got < 0 && (!m_last_full || errno == EAGAIN)) {
        m_listener->before_receive();
        // Once what arrived is in the pipe, a short pause lets the next bytes
        // of a busy stream gather: the sender then does not have to wake this
        // thread for each of its frames, which costs it more than the frames.
        std::this_thread::sleep_for(gather_pause);
        got = platform::recv_some(m_fd, m_data, capacity);
    }
    m_last_full = got == capacity;
    return got;
}

bool BufferedSocketSource::read_exact(void* into, long n) {
    if (n <= 0) return false;
    auto* next = static_cast<std::uint8_t*>(into);
    while (n > 0) {
        if (m_begin == m_end) {
            long got = receive();
            if (got <= 0) return false;
            m_begin = 0;
            m_end = got;
        }
        long take = std::min(n, m_end - m_begin);
        std::memcpy(next, m_data + m_begin, static_cast<std::size_t>(take));
        m_begin += take;
        next += take;
        n -= take;
    }
    return true;
}

FrameRead read_frame(ByteSource& source, std::uint8_t* buffer, int capacity) {
    std::uint8_t byte = 0;
    do {
        if (!source.read_exact(&byte, 1)) return {};
    } while (byte != stx);

    std::uint8_t header[frame_header_size];
    if (!source.read_exact(header, frame_header_size)) return {};
    for (int i = 0; i < frame_header_size; ++i) {
        // ETX inside the header: the frame ends here, shorter than a header.
        if (header[i] == etx) return {i > 0, i, false};
        buffer[i] = header[i];
    }

    int length = declared_length(header);
    int count = frame_header_size;
    if (length > frame_header_size && length < capacity) {
        if (!source.read_exact(buffer + frame_header_size, length - frame_header_size)) return {};
        count = length;
    }
    // A header-only frame ("XXXX0008") has no body to read.
    if (!source.read_exact(&byte, 1)) return {};
    return {true, count, count == length};
}

} // namespace transport
