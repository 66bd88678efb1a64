// Pieces the session tests share: a notification pipe and expected notices.
#pragma once

#include "transport/sonorel.h"

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace session_test {

using namespace test_support;

struct NotificationPipe {
    Com_Pipe_Record record{-1, -1, 4096};
    explicit NotificationPipe(int size = 4096) {
        record.buffer_size = size;
        EXPECT_EQ(Com_Pipe_Create(&record), 1);
    }
    ~NotificationPipe() {
        ::close(record.read_end);
        ::close(record.write_end);
    }
    int read_end() const { return record.read_end; }
    int write_end() const { return record.write_end; }
    std::optional<Bytes> next(std::chrono::milliseconds timeout = 5000ms) const {
        return read_pipe_frame(record.read_end, timeout);
    }
    std::string next_text(std::chrono::milliseconds timeout = 5000ms) const {
        auto f = next(timeout);
        return f ? text(*f) : std::string("<nothing>");
    }
};

// Reads a pipe on its own thread, as the phone's pipe reader does, until a
// "DISC0008" arrives or the time runs out.
class PipeDrain {
  public:
    explicit PipeDrain(int fd)
        : m_thread([this, fd] {
              while (auto f = read_pipe_frame(fd, 10000ms)) {
                  m_frames.push_back(*f);
                  if (text(*f) == "DISC0008") break;
              }
          }) {}
    // The frames read, once the reader has stopped.
    const std::vector<Bytes>& frames() {
        if (m_thread.joinable()) m_thread.join();
        return m_frames;
    }
    ~PipeDrain() {
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    std::vector<Bytes> m_frames;
    std::thread m_thread;
};

inline std::uint16_t local_port_of(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// "CNCT" "0033", the address in 20 characters and the port in 5.
inline std::string accept_notice(const std::string& address, std::uint16_t port) {
    char text[64];
    std::snprintf(text, sizeof text, "CNCT0033%-20s%-5u", address.c_str(), port);
    return text;
}

// A peer's copies of the notices that only the session or the program may
// put into a pipe: connect, connection ended, reader stop, peer accepted.
inline std::vector<Bytes> forged_notices() {
    return {bytes("KILL0008"), bytes("DISC0008"), bytes("CNCT0010OK"),
            bytes(accept_notice("10.66.66.66", 6666))};
}

// The peer sends the forgeries and then a chat line: only the chat line
// reaches the pipe, and the connection stays up for both directions.
inline void expect_forgeries_dropped(WirePeer& peer, const NotificationPipe& pipe,
                                     int (*send)(const char*, int32_t)) {
    for (const Bytes& f : forged_notices()) ASSERT_TRUE(peer.send_frame(f));
    Bytes chat = frame("OGG ", "after the forgeries");
    ASSERT_TRUE(peer.send_frame(chat));
    EXPECT_EQ(pipe.next(), chat);
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 200ms));
    EXPECT_EQ(send("OGG 0010up", 10), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0010up");
    ASSERT_TRUE(peer.send_frame(chat));
    EXPECT_EQ(pipe.next(), chat);
}

// STX and then ETX where the header should begin: the session takes it as a
// lost connection, closes the socket and says so.
inline void expect_etx_first_ends_connection(WirePeer& peer, const NotificationPipe& pipe) {
    ASSERT_TRUE(peer.send_raw(bytes(std::string("\x02\x03") + "1234567")));
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    EXPECT_TRUE(peer.closed_within(2000ms));
}

inline Srv_Wsock_Params listen_params(int pipe, std::uint16_t port, bool keep_alive = false,
                                      std::uint32_t first = 10000, std::uint32_t answer = 5000) {
    return {pipe, "127.0.0.1", port, keep_alive ? 1u : 0u, first, answer};
}

inline Cli_Wsock_Params connect_params(int pipe, bool keep_alive = false,
                                       std::uint32_t first = 10000, std::uint32_t answer = 5000) {
    return {pipe, keep_alive ? 1u : 0u, first, answer};
}

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A listening session started on a free port, ended by the destructor.
struct ListeningFixture : ::testing::Test {
    NotificationPipe pipe;
    std::uint16_t port = closed_port();

    void start(bool keep_alive = false, std::uint32_t first = 10000, std::uint32_t answer = 5000) {
        Srv_Wsock_Params p = listen_params(pipe.write_end(), port, keep_alive, first, answer);
        ASSERT_EQ(Srv_Wsock_Start(&p), 1);
    }
    // Connects a raw peer and lets the session take it.
    WirePeer accepted_peer() {
        WirePeer peer = WirePeer::connect_to(port);
        EXPECT_EQ(Srv_Wsock_Accept(), 1);
        EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", local_port_of(peer.fd())));
        return peer;
    }
    void TearDown() override { Srv_Wsock_End(); }
};

} // namespace session_test
