/*
 * Helpers that let tests talk over real TCP connections and pipes on the local machine, build the
 * frames they send and count the process's descriptors and threads. Reads wait in poll first, so a
 * silent peer ends them with a failure value instead of a hang. On the wire a frame travels
 * between 0x02 and 0x03; in a pipe it travels bare, and in both its length comes from digits in
 * its own header. Objects that open sockets own them and close them when destroyed.
 */
#include "tests/support/loopback.h"

#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A hang-up or socket error also makes poll return 1, so true means that the next read will not
// block, not that data is there. An interrupted wait starts again with the full time-out.
bool wait_readable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

int count_entries(const char* dir) {
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    int n = 0;
    // Skips "." and "..". With descriptors 0, 1 and 2 open, opendir adds a fourth, so four entries
    // are counted and 3 is returned.
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0); // the DIR itself
}

} // namespace

Bytes bytes(const std::string& t) { return Bytes(t.begin(), t.end()); }
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Listener::Listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname below reads back the number it chose.
    sockaddr_in a = loopback(0);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0)
        throw std::runtime_error("listener");
    socklen_t size = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size);
    m_port = ntohs(a.sin_port);
}

Listener::~Listener() { close_now(); }

// Setting -1 makes a second call harmless: the destructor after an early close cannot close a
// descriptor that has since been given the same number.
void Listener::close_now() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

// Gives -1 for a failed accept as well as for the time-out. The caller owns the returned
// descriptor.
int Listener::accept_one(std::chrono::milliseconds timeout) {
    if (!wait_readable(m_fd, timeout)) return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A port the system chose would come from its range for outgoing
// connections, and another test's connection could take it between this
// choice and the phone's bind. Ports below that range are never handed out
// that way; one that binds now is free.
std::uint16_t closed_port() {
    // The generator is shared by all callers and is not thread-safe, so each draw holds the lock.
    static std::mutex lock;
    // Mixing in the process id helps test processes running side by side to draw different ports.
    static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<int> below_outgoing(20000, 32767);
    for (int tries = 0; tries < 200; ++tries) {
        std::uint16_t port;
        {
            std::lock_guard guard(lock);
            port = static_cast<std::uint16_t>(below_outgoing(random));
        }
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        sockaddr_in where = loopback(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        ::close(fd);
        if (free) return port;
    }
    // Reached when no try succeeded: takes a port of the system's choice, which is closed again as
    // the listener goes out of scope.
    Listener l;
    return l.port();
}

SocketPair::SocketPair() {
    Listener l;
    a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where = loopback(l.port());
    if (::connect(a, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        throw std::runtime_error("connect");
    // The connect above completes through the listen backlog, so one thread can connect first and
    // accept afterwards. The listener closes at the end of the constructor; the accepted
    // connection lives on.
    b = l.accept_one();
    int on = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

SocketPair::~SocketPair() {
    close_a();
    close_b();
}

void SocketPair::close_a() {
    if (a >= 0) ::close(a);
    a = -1;
}

void SocketPair::close_b() {
    if (b >= 0) ::close(b);
    b = -1;
}

WirePeer WirePeer::connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        throw std::runtime_error("connect_to");
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return WirePeer(fd);
}

WirePeer::~WirePeer() { close_now(); }

void WirePeer::close_now() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool WirePeer::send_raw(const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test process. A short send continues from where it stopped.
        ssize_t n = ::send(m_fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool WirePeer::send_frame(const Bytes& f) {
    Bytes wire;
    wire.reserve(f.size() + 2);
    wire.push_back(0x02);
    wire.insert(wire.end(), f.begin(), f.end());
    wire.push_back(0x03);
    return send_raw(wire);
}

// The time-out applies to each wait, not to the whole read, so a peer that sends in pieces can
// stretch the total.
bool WirePeer::read_exact(std::uint8_t* into, std::size_t n, std::chrono::milliseconds timeout) {
    while (n > 0) {
        if (!wait_readable(m_fd, timeout)) return false;
        ssize_t got = ::recv(m_fd, into, n, 0);
        if (got <= 0) return false;
        into += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<Bytes> WirePeer::read_frame(std::chrono::milliseconds timeout) {
    std::uint8_t b = 0;
    // Bytes before the start mark are skipped.
    do {
        if (!read_exact(&b, 1, timeout)) return std::nullopt;
    } while (b != 0x02);
    Bytes f(8);
    if (!read_exact(f.data(), 8, timeout)) return std::nullopt;
    // The length counts the 8 header bytes too: "OGG 0020" gives 20, so 12 more bytes are read
    // before the end mark.
    int length = std::stoi(std::string(f.begin() + 4, f.end()));
    f.resize(static_cast<std::size_t>(length));
    if (length > 8 && !read_exact(f.data() + 8, f.size() - 8, timeout)) return std::nullopt;
    if (!read_exact(&b, 1, timeout) || b != 0x03) return std::nullopt;
    return f;
}

bool WirePeer::closed_within(std::chrono::milliseconds timeout) {
    // One deadline covers the whole loop, so a peer that keeps sending cannot extend it. Data
    // still arriving is discarded; end of stream or a receive error counts as closed.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t scratch[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(m_fd, left)) return false;
        ssize_t n = ::recv(m_fd, scratch, sizeof scratch, 0);
        if (n <= 0) return true;
    }
}

std::optional<Bytes> read_pipe_frame(int fd, std::chrono::milliseconds timeout) {
    Bytes f(8);
    std::size_t have = 0;
    // The argument is the total wanted, not an increment: after the header, asking for 20 reads 12
    // more bytes.
    auto fill = [&](std::size_t want) {
        while (have < want) {
            if (!wait_readable(fd, timeout)) return false;
            ssize_t n = ::read(fd, f.data() + have, want - have);
            if (n <= 0) return false;
            have += static_cast<std::size_t>(n);
        }
        return true;
    };
    if (!fill(8)) return std::nullopt;
    int length = std::stoi(std::string(f.begin() + 4, f.end()));
    if (length > 8) {
        f.resize(static_cast<std::size_t>(length));
        if (!fill(f.size())) return std::nullopt;
    }
    return f;
}

// A closed write end also wakes poll, so it gives false just as data does.
bool pipe_stays_empty(int fd, std::chrono::milliseconds time) { return !wait_readable(fd, time); }

Bytes frame(const std::string& command, const Bytes& body) {
    char header[16];
    // A 12-byte body gives "0020". Four digits reach 9999, so a body may have at most 9991 bytes.
    std::snprintf(header, sizeof header, "%.4s%04d", command.c_str(),
                  static_cast<int>(body.size() + 8));
    Bytes f(header, header + 8);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes frame(const std::string& command, const std::string& body) {
    return frame(command, bytes(body));
}

Bytes control_command(const std::string& sub, const std::string& body) {
    std::string f = "CNTL0044" + sub + body;
    // Pads with blanks to the 44 bytes the header announces, and would cut anything longer.
    f.resize(44, ' ');
    return bytes(f);
}

Bytes control_ack(const std::string& sub, bool ok) {
    std::string f = "ACK 0044" + sub + (ok ? "OK" : "NG");
    f.resize(44, '\0');
    return bytes(f);
}

// Number 27 with size 20 gives the body "000027hijklm": at index 6 the letter is (27 + 6) % 26 =
// 7, an "h".
Bytes numbered_frame(int number, int size) {
    Bytes body(static_cast<std::size_t>(size - 8));
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06d", number % 1000000);
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] =
            i < 6 ? static_cast<std::uint8_t>(digits[i])
                  : static_cast<std::uint8_t>('a' + (static_cast<std::size_t>(number) + i) % 26);
    return frame("OGG ", body);
}

CurrentDirectory::CurrentDirectory() {
    char name[] = "/tmp/zelko-test-XXXXXX";
    char previous[4096];
    // The order matters: mkdtemp fills in the name in place, and the old folder must be read
    // before chdir leaves it.
    if (!::mkdtemp(name) || !::getcwd(previous, sizeof previous) || ::chdir(name) != 0)
        throw std::runtime_error("temporary directory");
    m_path = name;
    m_previous = previous;
}

CurrentDirectory::~CurrentDirectory() {
    if (::chdir(m_previous.c_str()) != 0) std::perror("chdir");
}

int open_descriptor_count() { return count_entries("/proc/self/fd"); }
int thread_count() { return count_entries("/proc/self/task"); }

int settled_thread_count() {
    // The thread sanitizer starts a thread of its own with the process's
    // first thread; one started and joined here makes it part of every
    // count.
    static const bool warmed = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed;
    int count = thread_count();
    // Readings are 20 ms apart, so a count that never settles ends the loop after about two
    // seconds with the latest reading.
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(20ms);
        const int now = thread_count();
        if (now == count) return count;
        count = now;
    }
    return count;
}

} // namespace test_support
