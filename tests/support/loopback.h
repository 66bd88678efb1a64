// Test helpers on real loopback sockets and pipes, all bounded by time-outs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes bytes(const std::string& text);
std::string text(const Bytes& b);

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
  public:
    Listener();
    ~Listener();
    std::uint16_t port() const { return m_port; }
    // Accepts one connection; -1 after the time-out.
    int accept_one(std::chrono::milliseconds timeout = 5000ms);
    void close_now();

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed), below the
// range the system takes ports for outgoing connections from.
std::uint16_t closed_port();

// Two ends of one TCP connection on 127.0.0.1.
struct SocketPair {
    int a = -1;
    int b = -1;
    SocketPair();
    ~SocketPair();
    void close_a();
    void close_b();
};

// A peer that speaks raw wire bytes over one TCP connection.
class WirePeer {
  public:
    explicit WirePeer(int fd) : m_fd(fd) {}
    static WirePeer connect_to(std::uint16_t port);
    ~WirePeer();
    WirePeer(WirePeer&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

    int fd() const { return m_fd; }
    bool send_raw(const Bytes& b);
    // STX, frame, ETX.
    bool send_frame(const Bytes& frame);
    // The next wire frame in pipe form (by its length field), or nothing after
    // the time-out or when the connection closed.
    std::optional<Bytes> read_frame(std::chrono::milliseconds timeout = 5000ms);
    // True when the peer closed the connection within the time-out.
    bool closed_within(std::chrono::milliseconds timeout);
    void close_now();

  private:
    bool read_exact(std::uint8_t* into, std::size_t n, std::chrono::milliseconds timeout);
    int m_fd;
};

// Reads pipe-form frames from a pipe's read end.
std::optional<Bytes> read_pipe_frame(int fd, std::chrono::milliseconds timeout = 5000ms);
// True when nothing arrives in the pipe within the time.
bool pipe_stays_empty(int fd, std::chrono::milliseconds time);

// Builds a pipe-form frame: command, "%04d" of 8 + body, body.
Bytes frame(const std::string& command, const Bytes& body);
Bytes frame(const std::string& command, const std::string& body);
// A "CNTL" command of 44 bytes: the sub-command, then the body blank-filled.
Bytes control_command(const std::string& sub, const std::string& body = "");
// The acknowledgement a phone gives: "ACK " "0044", the sub-command, "OK" or
// "NG", zeros.
Bytes control_ack(const std::string& sub, bool ok = true);
// An "OGG " frame of `size` bytes (at least 14): six digits of `number`, then
// a pattern that depends on it, so that a cut or mixed-up frame shows.
Bytes numbered_frame(int number, int size);

// A fresh folder that is the current directory while the object lives, for
// code that writes files relative to it (the log file).
class CurrentDirectory {
  public:
    CurrentDirectory();
    ~CurrentDirectory();
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
    std::string m_previous;
};

int open_descriptor_count();
int thread_count();
// A joined thread can stay listed for a moment after join() returns (the
// kernel wakes the joiner before it removes the task), so the count is read
// once two readings a little apart agree. A leaked thread stays counted.
// The first call starts and joins a thread, so that a sanitizer's own
// thread, started with the first one, is in every count.
int settled_thread_count();

} // namespace test_support
