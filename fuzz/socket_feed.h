// A byte stream on the far end of a socket pair, for fuzz targets whose code
// under test reads from a socket.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fuzz_support {

[[noreturn]] inline void feed_failed() {
    __builtin_trap();
}

// The stream on the far end of a socket pair, written and then closed.
class Feed {
  public:
    Feed(const std::uint8_t* bytes, std::size_t size) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) feed_failed();
        m_read = fds[0];
        int writer = fds[1];
        int room = 1 << 20;
        ::setsockopt(writer, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(m_read, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);

        // Most inputs fit in the socket buffer; only the rest needs a thread,
        // which saves a thread start on nearly every run.
        int flags = ::fcntl(writer, F_GETFL);
        ::fcntl(writer, F_SETFL, flags | O_NONBLOCK);
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = ::send(writer, bytes + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                break;
            } else {
                feed_failed();
            }
        }
        if (done == size) {
            ::close(writer);
            return;
        }
        ::fcntl(writer, F_SETFL, flags);
        m_writer = std::thread([writer, rest = bytes + done, left = size - done]() mutable {
            while (left > 0) {
                ssize_t n = ::send(writer, rest, left, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break; // the reader is gone
                rest += n;
                left -= static_cast<std::size_t>(n);
            }
            ::close(writer);
        });
    }

    ~Feed() {
        // Closing first wakes a writer still blocked on a full socket.
        ::close(m_read);
        if (m_writer.joinable()) m_writer.join();
    }

    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;

    int fd() const { return m_read; }

  private:
    int m_read = -1;
    std::thread m_writer;
};

} // namespace fuzz_support
