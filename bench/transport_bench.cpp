// Throughput of a call's transport: frames pushed from a connecting session
// into a listening session on 127.0.0.1 and out of its notification pipe,
// against the same bytes over a bare loopback TCP connection. What is left
// between the two is the cost of the sessions themselves.
//
//   transport_bench [--frames N] [--rounds R]
#include "transport/sonorel.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Every wait of the benchmark ends by this time-out, so a stalled transport
// shows up as an error instead of a hung run.
constexpr auto wait_limit = std::chrono::seconds(120);
constexpr int frame_sizes[] = {44, 9502};
constexpr int phase_count = 2;
constexpr int sequence_offset = 8; // four bytes, little-endian, right after the header
constexpr int pipe_buffer = 1048576;

double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// A pipe-form "OGG " frame of `length` bytes; the body after the sequence
// number is a fixed pattern so a reader can tell a cut frame by its last byte.
std::uint8_t pattern_at(int offset) {
    return static_cast<std::uint8_t>('a' + offset % 26);
}

std::vector<std::uint8_t> make_frame(int length) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length));
    std::memcpy(frame.data(), "OGG ", 4);
    for (int i = 7, v = length; i >= 4; --i, v /= 10)
        frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('0' + v % 10);
    for (int i = sequence_offset; i < length; ++i)
        frame[static_cast<std::size_t>(i)] = pattern_at(i);
    return frame;
}

void put_sequence(std::uint8_t* frame, std::uint32_t sequence) {
    for (int i = 0; i < 4; ++i)
        frame[sequence_offset + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
}

std::uint32_t sequence_of(const std::uint8_t* frame) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(frame[sequence_offset + i]) << (8 * i);
    return v;
}

int length_field(const std::uint8_t* frame) {
    int v = 0;
    for (int i = 4; i < 8; ++i) {
        if (frame[i] < '0' || frame[i] > '9') return -1;
        v = v * 10 + (frame[i] - '0');
    }
    return v;
}

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Waits at most until the deadline, in short polls so that `stop` is seen.
bool wait_readable(int fd, Clock::time_point deadline, const std::atomic<bool>* stop = nullptr) {
    while (Clock::now() < deadline) {
        if (stop && stop->load()) return false;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

// Reads up to `size` bytes without waiting first; the poll only comes when
// nothing is there, so a busy stream costs one system call per read.
long read_some(int fd, void* into, std::size_t size, bool socket, Clock::time_point deadline,
               const std::atomic<bool>* stop) {
    for (;;) {
        ssize_t n = socket ? ::recv(fd, into, size, MSG_DONTWAIT) : ::read(fd, into, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait_readable(fd, deadline, stop)) return -2;
    }
}

// A port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

struct PhaseResult {
    bool ok = false;
    double seconds = 0;
};

// Reads the listening session's notification pipe and checks every "OGG "
// frame: the expected length for its phase and the next sequence number.
// Other frames (the connection notices) are passed over.
class PipeCollector {
  public:
    PipeCollector(int fd, long frames, std::function<void()> unblock_sender)
        : m_fd(fd), m_frames(frames), m_unblock(std::move(unblock_sender)),
          m_data(2 * 1024 * 1024) {
        set_nonblocking(fd);
        m_thread = std::thread([this] { run(); });
    }

    ~PipeCollector() {
        m_stop.store(true);
        m_thread.join();
    }

    // Sets the time by which the next phase must be complete; the sender
    // starts right after.
    void begin_phase(Clock::time_point deadline) {
        std::lock_guard guard(m_lock);
        m_deadline = deadline;
        ++m_begun;
    }

    bool wait_connected(Clock::time_point deadline) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_until(guard, deadline, [&] { return m_connected || failed(); }) &&
               m_connected;
    }

    // When the last frame of `phase` was read, or nothing on failure.
    bool wait_phase(int phase, Clock::time_point deadline, Clock::time_point* last) {
        std::unique_lock guard(m_lock);
        m_changed.wait_until(guard, deadline, [&] { return m_done > phase || failed(); });
        if (m_done <= phase) return false;
        *last = m_last[phase];
        return true;
    }

    std::string error() {
        std::lock_guard guard(m_lock);
        return m_error;
    }

  private:
    bool failed() const { return !m_error.empty(); }

    // Only a phase under way has a deadline; before the first and after the
    // last there is nothing to wait for.
    bool late() {
        std::lock_guard guard(m_lock);
        return m_begun > m_phase && Clock::now() >= m_deadline;
    }

    void fail(const std::string& why) {
        {
            std::lock_guard guard(m_lock);
            if (m_error.empty()) m_error = why;
        }
        m_changed.notify_all();
    }

    void run() {
        std::size_t have = 0;
        while (!m_stop.load()) {
            // Short reads, so that the stop flag and the deadline are seen. At
            // most 64 KiB, as the bare TCP reader takes: a pipe read holds the
            // pipe's lock for the whole copy, and a larger one stalls the
            // session's writes behind it, which no socket reader does.
            long n = read_some(m_fd, m_data.data() + have,
                               std::min<std::size_t>(m_data.size() - have, 65536), false,
                               Clock::now() + std::chrono::milliseconds(100), &m_stop);
            if (late()) {
                fail("timed out waiting for frames from the pipe");
                m_unblock();
                return;
            }
            if (n == -2) continue;
            if (n <= 0) {
                fail("the notification pipe closed or failed");
                m_unblock();
                return;
            }
            have += static_cast<std::size_t>(n);
            std::size_t at = 0;
            while (have - at >= 8) {
                const std::uint8_t* frame = m_data.data() + at;
                int length = length_field(frame);
                if (length < 8) {
                    fail("a pipe frame with a broken header");
                    m_unblock();
                    return;
                }
                if (have - at < static_cast<std::size_t>(length)) break;
                if (!take(frame, length)) {
                    m_unblock();
                    return;
                }
                at += static_cast<std::size_t>(length);
            }
            std::memmove(m_data.data(), m_data.data() + at, have - at);
            have -= at;
        }
    }

    bool take(const std::uint8_t* frame, int length) {
        if (std::memcmp(frame, "CNCT", 4) == 0) {
            {
                std::lock_guard guard(m_lock);
                m_connected = true;
            }
            m_changed.notify_all();
            return true;
        }
        if (std::memcmp(frame, "OGG ", 4) != 0) return true;
        if (m_phase >= phase_count) {
            fail("more frames than were sent");
            return false;
        }
        int want = frame_sizes[m_phase];
        if (length != want) {
            fail("frame " + std::to_string(m_next) + " of " + std::to_string(want) +
                 " bytes arrived with length " + std::to_string(length));
            return false;
        }
        if (length <= sequence_offset + 4 || sequence_of(frame) != m_next ||
            frame[length - 1] != pattern_at(length - 1)) {
            fail("frame " + std::to_string(m_next) + " of " + std::to_string(want) +
                 " bytes arrived out of order or cut");
            return false;
        }
        if (++m_next == static_cast<std::uint32_t>(m_frames)) {
            {
                std::lock_guard guard(m_lock);
                m_last[m_phase] = Clock::now();
                m_done = ++m_phase;
            }
            m_changed.notify_all();
            m_next = 0;
        }
        return true;
    }

    int m_fd;
    long m_frames;
    std::function<void()> m_unblock;
    std::vector<std::uint8_t> m_data;
    std::atomic<bool> m_stop{false};

    std::uint32_t m_next = 0; // the reader thread's own

    std::mutex m_lock; // guards what follows
    std::condition_variable m_changed;
    int m_phase = 0; // the phase being read; only the reader thread changes it
    int m_begun = 0; // phases whose sending has begun
    Clock::time_point m_deadline;
    bool m_connected = false;
    int m_done = 0; // phases complete
    Clock::time_point m_last[phase_count];
    std::string m_error;

    std::thread m_thread;
};

// Reads one notice from a pipe (its read end non-blocking).
bool read_notice(int fd, char* frame, Clock::time_point deadline) {
    int need = 8;
    int have = 0;
    while (have < need) {
        long n = read_some(fd, frame + have, static_cast<std::size_t>(need - have), false, deadline,
                           nullptr);
        if (n <= 0) return false;
        have += static_cast<int>(n);
        if (have == 8) {
            need = length_field(reinterpret_cast<std::uint8_t*>(frame));
            if (need < 8 || need > 64) return false;
        }
    }
    return true;
}

struct SessionResults {
    bool ok = false;
    PhaseResult phase[phase_count];
};

SessionResults run_sessions(long frames) {
    SessionResults out;
    Com_Pipe_Record server_pipe{-1, -1, pipe_buffer};
    Com_Pipe_Record client_pipe{-1, -1, 0};
    if (!Com_Pipe_Create(&server_pipe) || !Com_Pipe_Create(&client_pipe)) {
        std::fprintf(stderr, "sessions: Com_Pipe_Create failed\n");
        return out;
    }
    set_nonblocking(client_pipe.read_end);

    bool server_started = false;
    bool client_started = false;
    {
        PipeCollector collector(server_pipe.read_end, frames, [] { Cli_Wsock_DisConnect(); });

        std::uint16_t port = 0;
        for (int attempt = 0; attempt < 5 && !server_started; ++attempt) {
            port = free_port();
            Srv_Wsock_Params sp{server_pipe.write_end, "127.0.0.1", port, 0, 0, 0};
            server_started = port != 0 && Srv_Wsock_Start(&sp);
        }
        Cli_Wsock_Params cp{client_pipe.write_end, 0, 0, 0};
        client_started = server_started && Cli_Wsock_Start(&cp);

        bool connected = false;
        if (client_started && Srv_Wsock_Accept() &&
            Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port)) {
            // "GO" for each attempt, then "OK" or "NG" (the session retries).
            auto deadline = Clock::now() + std::chrono::seconds(10);
            char notice[65];
            while (!connected && read_notice(client_pipe.read_end, notice, deadline))
                connected = std::memcmp(notice, "CNCT0010OK", 10) == 0;
            connected = connected && collector.wait_connected(deadline);
        }
        if (!connected) {
            std::fprintf(stderr, "sessions: could not connect (%s)\n", collector.error().c_str());
        }

        bool ok = connected;
        for (int phase = 0; ok && phase < phase_count; ++phase) {
            std::vector<std::uint8_t> frame = make_frame(frame_sizes[phase]);
            auto deadline = Clock::now() + wait_limit;
            collector.begin_phase(deadline);
            Clock::time_point first = Clock::now();
            for (long i = 0; i < frames; ++i) {
                put_sequence(frame.data(), static_cast<std::uint32_t>(i));
                if (!Cli_Wsock_Send(reinterpret_cast<const char*>(frame.data()),
                                    frame_sizes[phase])) {
                    std::fprintf(stderr, "sessions: Cli_Wsock_Send failed at frame %ld\n", i);
                    ok = false;
                    break;
                }
            }
            Clock::time_point last;
            if (ok && collector.wait_phase(phase, deadline, &last)) {
                out.phase[phase] = {true, seconds_between(first, last)};
            } else {
                ok = false;
            }
            if (!ok) {
                std::string why = collector.error();
                std::fprintf(stderr, "sessions: %d-byte frames: %s\n", frame_sizes[phase],
                             why.empty() ? "not all frames arrived in time" : why.c_str());
            }
        }
        out.ok = ok;

        if (client_started) {
            Cli_Wsock_DisConnect();
            Cli_Wsock_End();
        }
        // Also lets a session thread that still waits on a full pipe go.
        if (server_started) Srv_Wsock_End();
    }
    for (int fd :
         {server_pipe.read_end, server_pipe.write_end, client_pipe.read_end, client_pipe.write_end})
        ::close(fd);
    if (!server_started) std::fprintf(stderr, "sessions: Srv_Wsock_Start failed\n");
    return out;
}

// One loopback TCP connection: the listener's accepted end and the client end.
bool connect_pair(int* sender, int* receiver) {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bool ok = ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::listen(listener, 1) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    *sender = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    ok = ok && *sender >= 0 && ::connect(*sender, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    *receiver = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    ::close(listener);
    if (!ok || *receiver < 0) {
        if (*sender >= 0) ::close(*sender);
        return false;
    }
    int on = 1;
    ::setsockopt(*sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(*receiver, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A send blocked on a reader that gave up must see the deadline.
    timeval second{1, 0};
    ::setsockopt(*sender, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    return true;
}

// The same wire bytes as the sessions send (STX, frame, ETX), one send each.
PhaseResult run_bare(int frame_size, long frames) {
    PhaseResult out;
    int sender = -1, receiver = -1;
    if (!connect_pair(&sender, &receiver)) {
        std::fprintf(stderr, "bare TCP: no loopback connection\n");
        return out;
    }
    const int wire_size = frame_size + 2;
    const long long total = static_cast<long long>(wire_size) * frames;
    auto deadline = Clock::now() + wait_limit;

    std::atomic<bool> stop{false};
    bool received = false;
    Clock::time_point last;
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(65536);
        long long count = 0;
        while (count < total) {
            long n = read_some(receiver, buffer.data(), buffer.size(), true, deadline, &stop);
            if (n <= 0 || Clock::now() >= deadline) break;
            count += n;
        }
        last = Clock::now();
        received = count == total;
        if (!received) ::shutdown(sender, SHUT_RDWR); // lets a blocked send go
    });

    std::vector<std::uint8_t> wire(static_cast<std::size_t>(wire_size));
    std::vector<std::uint8_t> frame = make_frame(frame_size);
    wire[0] = 0x02;
    std::memcpy(wire.data() + 1, frame.data(), frame.size());
    wire[static_cast<std::size_t>(wire_size) - 1] = 0x03;

    bool sent = true;
    Clock::time_point first = Clock::now();
    for (long i = 0; sent && i < frames; ++i) {
        put_sequence(wire.data() + 1, static_cast<std::uint32_t>(i));
        std::size_t done = 0;
        while (done < wire.size()) {
            ssize_t n = ::send(sender, wire.data() + done, wire.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN) && Clock::now() < deadline) continue;
            sent = false;
            break;
        }
    }
    if (!sent) stop.store(true);
    reader.join();
    ::close(sender);
    ::close(receiver);
    if (!sent || !received) {
        std::fprintf(stderr, "bare TCP: %d-byte frames did not all arrive in time\n", frame_size);
        return out;
    }
    out = {true, seconds_between(first, last)};
    return out;
}

bool parse_count(const char* text, long limit, long* out) {
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 1 || n > limit) return false;
    *out = n;
    return true;
}

bool parse_options(int argc, char** argv, long* frames, long* rounds) {
    for (int i = 1; i < argc; ++i) {
        // The sequence number has 32 bits; the limits keep runs sane.
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            if (!parse_count(argv[++i], 100000000, frames)) return false;
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            if (!parse_count(argv[++i], 1000, rounds)) return false;
        } else {
            return false;
        }
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// What the rounds of one frame size gave, in frames per second.
struct Rates {
    std::vector<double> sessions, bare, ratios;
};

void print_rates(int size, const Rates& r) {
    auto line = [&](const char* what, const std::vector<double>& v) {
        const double mb = (size + 2) / 1e6;
        auto [low, high] = std::minmax_element(v.begin(), v.end());
        std::printf("  %-17s: %10.0f frames/s %8.1f MB/s  (rounds %.0f .. %.0f)\n", what,
                    median(v), median(v) * mb, *low, *high);
    };
    std::printf("\nframe size %d bytes (%d on the wire)\n", size, size + 2);
    line("sessions -> pipe", r.sessions);
    line("bare TCP", r.bare);
    auto [low, high] = std::minmax_element(r.ratios.begin(), r.ratios.end());
    std::printf("  ratio sessions / bare TCP: %.3f  (median of %zu rounds, %.3f .. %.3f)\n",
                median(r.ratios), r.ratios.size(), *low, *high);
}

} // namespace

int main(int argc, char** argv) {
    long frames = 100000, rounds = 5;
    if (!parse_options(argc, argv, &frames, &rounds)) {
        std::fprintf(stderr,
                     "usage: %s [--frames N] [--rounds R]   (N frames of each size per round, "
                     "default 100000; R rounds, default 5)\n",
                     argv[0]);
        return 2;
    }
    std::printf("transport_bench: %ld rounds of %ld frames of each size, 127.0.0.1, keep-alive "
                "off\n",
                rounds, frames);
    std::fflush(stdout);

    // The two paths take turns, round after round: a machine whose speed
    // drifts (other work, a virtual CPU moved) then weighs on both alike,
    // and the median of the rounds' ratios leaves single outliers aside.
    Rates rates[phase_count];
    bool ok = true;
    for (long round = 0; ok && round < rounds; ++round) {
        SessionResults sessions = run_sessions(frames);
        ok = sessions.ok;
        for (int phase = 0; ok && phase < phase_count; ++phase) {
            PhaseResult bare = run_bare(frame_sizes[phase], frames);
            ok = bare.ok;
            if (!ok) break;
            const double s = static_cast<double>(frames) / sessions.phase[phase].seconds;
            const double b = static_cast<double>(frames) / bare.seconds;
            rates[phase].sessions.push_back(s);
            rates[phase].bare.push_back(b);
            rates[phase].ratios.push_back(s / b);
        }
    }
    if (!ok) {
        std::fprintf(stderr, "transport_bench: a round failed\n");
        return 1;
    }
    for (int phase = 0; phase < phase_count; ++phase)
        print_rates(frame_sizes[phase], rates[phase]);
    std::printf("\n(MB/s counts wire bytes, STX and ETX included; 1 MB = 10^6 bytes)\n");
    return 0;
}
