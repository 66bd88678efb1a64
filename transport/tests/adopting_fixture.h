// An adopting session as the relay runs one: its sockets come from a listener
// of the test's own, its notices and frames go to a pipe the test reads.
#pragma once

#include "platform/pipe.h"
#include "platform/socket.h"
#include "transport/adopting_session.h"
#include "transport/listening_session.h"

#include "tests/support/loopback.h"
#include "transport/tests/session_fixture.h"

#include <arpa/inet.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace adopting_test {

using namespace test_support;

inline const transport::AdoptingNames slot_names = {"Slot_Start", "Slot_End", "Slot_DisConnect"};

struct Pipe {
    platform::PipeEnds ends;
    explicit Pipe(int size = 4096) { EXPECT_TRUE(platform::create_pipe(size, &ends)); }
    ~Pipe() {
        ::close(ends.read_end);
        ::close(ends.write_end);
    }
    std::string next_text(std::chrono::milliseconds timeout = 5000ms) const {
        auto f = read_pipe_frame(ends.read_end, timeout);
        return f ? text(*f) : std::string("<nothing>");
    }
};

// The peer's port and the accept notice, as the listening session's tests
// build them.
using session_test::accept_notice;
using session_test::local_port_of;

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One session with the listening side's tag and texts, and the listener that
// stands in for the relay's accept thread.
struct Slot {
    Pipe pipe;
    Listener listener;
    transport::AdoptingSession session{transport::listening_texts(), slot_names};

    explicit Slot(int pipe_size = 4096) : pipe(pipe_size) {}
    ~Slot() { session.end(); }

    transport::AdoptParams params(bool keep_alive = false, std::uint32_t first = 10000,
                                  std::uint32_t answer = 5000, int retries = 3) const {
        transport::AdoptParams p;
        p.pipe = pipe.ends.write_end;
        p.keep_alive = keep_alive;
        p.first_interval = first;
        p.answer_interval = answer;
        p.retry_budget = retries;
        return p;
    }

    // Connects a raw peer, accepts it and hands the socket to the session,
    // which announces it.
    WirePeer adopted_peer() {
        WirePeer peer = WirePeer::connect_to(listener.port());
        int fd = listener.accept_one();
        EXPECT_GE(fd, 0);
        platform::PeerAddress from{"127.0.0.1", local_port_of(peer.fd())};
        EXPECT_EQ(session.adopt(fd, from), 1);
        EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", from.port));
        return peer;
    }
};

} // namespace adopting_test
