/*
 * Wraps IPv4 TCP calls so that a stop event can release a thread waiting in them. Accepting,
 * connecting and sending wait in wait_fd for the descriptor and the event together, and make the
 * socket call itself without blocking. A connected socket is handed back in blocking mode, which
 * recv_some relies on to wait for data; it takes no stop event, so shutdown_both from another
 * thread is what wakes it. A server calls tcp_socket, bind_to, listen_on and then
 * accept_interruptible; a client calls tcp_socket and connect_interruptible.
 */
#include "platform/socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

bool make_address(const char* text, std::uint16_t port, sockaddr_in* out) {
    *out = {};
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    // Only dotted-decimal text passes; null or a host name such as "localhost" gives false, which
    // the callers turn into EINVAL.
    return text && ::inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

void set_blocking(int fd, bool blocking) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return;
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

void set_linger_off(int fd) {
    // Graceful close in the background: frames already handed to the kernel
    // still reach the peer.
    linger off{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

} // namespace

int tcp_socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) set_linger_off(fd);
    return fd;
}

SysError bind_to(int fd, const char* address, std::uint16_t port) {
    sockaddr_in where;
    if (!make_address(address, port, &where)) return EINVAL;
    // Without it a listener cannot be started again on its port while the last
    // connection lingers in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) return errno;
    return 0;
}

SysError listen_on(int fd, int backlog) {
    if (::listen(fd, backlog) != 0) return errno;
    // accept() below runs only after poll() said a peer waits; non-blocking
    // keeps it from hanging when that peer has gone again.
    set_blocking(fd, false);
    return 0;
}

void set_connection_options(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    set_linger_off(fd);
}

int accept_interruptible(int listen_fd, const Event* stop, PeerAddress* peer, SysError* error) {
    for (;;) {
        Ready r = wait_fd(listen_fd, POLLIN, stop);
        if (r == Ready::stopped) {
            *error = ECANCELED;
            return -1;
        }
        sockaddr_in from{};
        socklen_t size = sizeof from;
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // The connection may have gone away between poll() and accept().
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            *error = errno;
            return -1;
        }
        set_blocking(fd, true);
        set_connection_options(fd);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        peer->address = text;
        peer->port = ntohs(from.sin_port);
        *error = 0;
        return fd;
    }
}

SysError connect_interruptible(int fd, const char* address, std::uint16_t port, const Event* stop) {
    sockaddr_in where;
    if (!make_address(address, port, &where)) return EINVAL;
    set_blocking(fd, false);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    SysError result = rc == 0 ? 0 : errno;
    if (result == EINPROGRESS) {
        Ready r = wait_fd(fd, POLLOUT, stop);
        if (r == Ready::stopped) {
            result = ECANCELED;
        } else {
            socklen_t size = sizeof result;
            // Writable only means the attempt is over. SO_ERROR tells how it ended and goes
            // straight into result: 0 when connected, or for instance ECONNREFUSED.
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
        }
    }
    // Reached after a cancelled or failed attempt too; the descriptor is still open then, and
    // closing it is left to the caller.
    set_blocking(fd, true);
    if (result == 0) set_connection_options(fd);
    return result;
}

SysError send_all(int fd, iovec* parts, int count, const Event* stop) {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_DONTWAIT makes a full send buffer return EAGAIN although the socket is blocking, so
        // the waiting happens where the stop event is heard. MSG_NOSIGNAL turns a closed peer into
        // EPIPE instead of a SIGPIPE, which by default ends the process.
        ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return errno;
            Ready r = wait_fd(fd, POLLOUT, stop);
            if (r == Ready::stopped) return ECANCELED;
            continue;
        }
        // Skip what went out; a part sent in half is trimmed in place.
        auto left = static_cast<std::size_t>(sent);
        // With parts of 4 and 100 bytes and 50 sent, the first is skipped, left becomes 46, and
        // the second moves on by 46 with 54 to go. This changes the caller's array. The >= also
        // passes over empty parts, so a trailing one cannot keep the outer loop running.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return 0;
}

long recv_some(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0 || errno != EINTR) return n;
    }
}

long recv_ready(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// The descriptor stays open, so its number cannot be reused under a thread still working with it;
// close_socket belongs after such threads are done.
void shutdown_both(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

SysError close_socket(int fd) {
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit one that another thread just opened.
    return ::close(fd) == 0 ? 0 : errno;
}

std::uint16_t local_port(int fd) {
    sockaddr_in here{};
    socklen_t size = sizeof here;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&here), &size) != 0) return 0;
    return ntohs(here.sin_port);
}

std::vector<std::string> own_ipv4_addresses() {
    std::vector<std::string> found, loopback;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address, hence the null test before the family.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        std::vector<std::string>& into =
            (ntohl(in->sin_addr.s_addr) >> 24) == 127 ? loopback : found;
        if (std::find(into.begin(), into.end(), text) == into.end()) into.emplace_back(text);
    }
    ::freeifaddrs(list);
    found.insert(found.end(), loopback.begin(), loopback.end());
    return found;
}

} // namespace platform
