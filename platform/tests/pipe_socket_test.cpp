// Pipes and sockets whose blocking calls a stop event interrupts.
#include "platform/event.h"
#include "platform/pipe.h"
#include "platform/socket.h"

#include "tests/support/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::Event;
using platform::PipeResult;
using platform::Reset;

namespace {

// How long a call must stay blocked to count as waiting, and how long a call
// that was stopped may take to return (generous: only a hang fails).
constexpr auto still_waiting = 200ms;
constexpr auto hang_bound = 5000ms;

// O_NONBLOCK is a file status flag, read with F_GETFL. Close-on-exec below is a flag of the
// descriptor itself and needs F_GETFD.
bool is_nonblocking(int fd) {
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}
bool is_cloexec(int fd) {
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

// True when the call behind `call` returned within the bound. If not, `unblock`
// releases it, so that the test fails instead of hanging.
template <class T, class Unblock> bool returned(std::future<T>& call, Unblock unblock) {
    if (call.wait_for(hang_bound) == std::future_status::ready) return true;
    // `unblock` has to make the call return: the destructor of a future from std::async waits for
    // its thread, so a call left blocked would hang the test there.
    unblock();
    return false;
}

// A failed query counts as "not set".
bool has_nodelay(int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
}

// Byte i is (i * 31 + seed) % 251, so with seed 1 the data begins 1, 32, 63. The values repeat
// only every 251 bytes, which divides none of the usual block sizes, so a lost, repeated or
// swapped block shows up in a comparison. Different seeds keep several pieces apart.
std::vector<char> pattern(std::size_t size, int seed) {
    std::vector<char> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 31 + seed) % 251);
    return data;
}

// Owns both ends of a pipe and closes whichever are still open. Calls running on other threads use
// the descriptors in `ends`, so they must be over before this object goes.
struct Pipe {
    platform::PipeEnds ends;
    explicit Pipe(int size) { EXPECT_TRUE(platform::create_pipe(size, &ends)); }
    ~Pipe() {
        close_write();
        if (ends.read_end >= 0) ::close(ends.read_end);
    }
    // The -1 makes a second call do nothing, so a test may close the end early and the destructor
    // can still call this.
    void close_write() {
        if (ends.write_end >= 0) ::close(ends.write_end);
        ends.write_end = -1;
    }
    // Keeps the pipe empty until a writer waiting for room has returned.
    void drain_until(std::future<PipeResult>& write) {
        ::fcntl(ends.read_end, F_SETFL, ::fcntl(ends.read_end, F_GETFL) | O_NONBLOCK);
        char block[65536];
        // Each round waits up to 10 ms for the writer, then empties the pipe. The read end was
        // made non-blocking above, so the inner loop stops when nothing is left instead of
        // blocking.
        while (write.wait_for(10ms) != std::future_status::ready) {
            while (::read(ends.read_end, block, sizeof block) > 0) {
            }
        }
    }
    // Writes until the pipe has no room left (the write end is non-blocking).
    void fill() {
        // On a blocking end the loops below would wait for ever once the pipe is full.
        if (!is_nonblocking(ends.write_end)) {
            ADD_FAILURE() << "blocking write end: cannot fill the pipe";
            return;
        }
        char block[4096] = {};
        // Linux writes blocks of up to 4096 bytes to a pipe whole or not at all, so this loop can
        // stop while some room is left. The loop of single bytes takes up that rest.
        while (::write(ends.write_end, block, sizeof block) > 0) {
        }
        while (::write(ends.write_end, block, 1) > 0) {
        }
    }
};

class CreatePipe : public ::testing::TestWithParam<int> {};

TEST_P(CreatePipe, GivesCloseOnExecEndsAndTheAskedSize) {
    const int asked = GetParam();
    Pipe p(asked);
    ASSERT_GE(p.ends.read_end, 0);
    ASSERT_GE(p.ends.write_end, 0);
    EXPECT_TRUE(is_cloexec(p.ends.read_end));
    EXPECT_TRUE(is_cloexec(p.ends.write_end));
    EXPECT_TRUE(is_nonblocking(p.ends.write_end));
    // The kernel rounds a pipe's size up, so it may be larger than asked but not smaller.
    EXPECT_GE(::fcntl(p.ends.write_end, F_GETPIPE_SZ), asked);

    // A short round trip shows that the two ends are connected and not swapped.
    ASSERT_EQ(::write(p.ends.write_end, "abc", 3), 3);
    char got[3];
    ASSERT_EQ(::read(p.ends.read_end, got, 3), 3);
    EXPECT_EQ(std::string(got, 3), "abc");
}

INSTANTIATE_TEST_SUITE_P(Sizes, CreatePipe, ::testing::Values(4096, 65536, 262144));

TEST(PipeWriteAll, IntoAFullPipeReturnsStoppedOnceStopIsSignalled) {
    Pipe p(4096);
    p.fill();
    Event stop(Reset::manual);
    const auto data = pattern(1000, 1);
    // The call runs on its own thread so that the test can watch it block. The lambda captures by
    // reference, and the future is declared last: its destructor waits for the thread before the
    // data, the event and the pipe are destroyed.
    auto write = std::async(std::launch::async, [&] {
        return platform::pipe_write_all(p.ends.write_end, data.data(), data.size(), &stop);
    });
    EXPECT_EQ(write.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    // Nothing of it is in the pipe, so it is dropped without the grace wait.
    EXPECT_EQ(write.wait_for(platform::Millis(platform::stop_grace_ms / 2)),
              std::future_status::ready);
    // Waits again with the longer bound, so that a late return only fails the check above and
    // get() cannot hang.
    ASSERT_TRUE(returned(write, [&] { p.drain_until(write); }));
    EXPECT_EQ(write.get(), PipeResult::stopped);
}

// A frame bigger than the pipe, so that the stop comes after its first part.
constexpr std::size_t frame_beyond_pipe = 100000;

TEST(PipeWriteAll, StoppedMidFrameFinishesTheFrameForAReaderThatReads) {
    Pipe p(4096);
    Event stop(Reset::manual);
    const auto data = pattern(frame_beyond_pipe, 9);
    auto write = std::async(std::launch::async, [&] {
        PipeResult r = platform::pipe_write_all(p.ends.write_end, data.data(), data.size(), &stop);
        p.close_write(); // a writer that gave up ends the read below
        return r;
    });
    // Nobody reads yet: the first part of the frame fills the pipe and the writer waits with the
    // rest, so the stop arrives in the middle of the frame.
    EXPECT_EQ(write.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    std::vector<char> got(data.size());
    // Reads without a stop event, since `stop` is already signalled and is meant for the writer
    // alone.
    EXPECT_EQ(platform::pipe_read_exact(p.ends.read_end, got.data(), got.size(), nullptr),
              PipeResult::ok);
    ASSERT_TRUE(returned(write, [&] { p.drain_until(write); }));
    // The stop came first, yet the result is ok, because the whole frame went out within the grace
    // time. A frame cut short would leave the reader without its end.
    EXPECT_EQ(write.get(), PipeResult::ok);
    EXPECT_TRUE(got == data);
}

TEST(PipeWriteAll, StoppedMidFrameGivesUpAfterTheGraceWithoutAReader) {
    Pipe p(4096);
    Event stop(Reset::manual);
    const auto data = pattern(frame_beyond_pipe, 10);
    auto write = std::async(std::launch::async, [&] {
        return platform::pipe_write_all(p.ends.write_end, data.data(), data.size(), &stop);
    });
    EXPECT_EQ(write.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    // A fifth of the grace time after the stop, the writer must still be waiting for a reader.
    // Compare the full pipe above, where no byte of the data had gone in and the writer has to be
    // back within half of it.
    EXPECT_EQ(write.wait_for(platform::Millis(platform::stop_grace_ms / 5)),
              std::future_status::timeout);
    ASSERT_TRUE(returned(write, [&] { p.drain_until(write); }));
    EXPECT_EQ(write.get(), PipeResult::stopped);
}

TEST(PipeWriteAll, WaitsForRoomUntilEveryByteIsWritten) {
    Pipe p(4096);
    Event stop(Reset::manual);
    // More than 73 times the size asked for the pipe, so the writer has to wait for room again and
    // again.
    const auto data = pattern(300000, 2);
    auto write = std::async(std::launch::async, [&] {
        return platform::pipe_write_all(p.ends.write_end, data.data(), data.size(), &stop);
    });
    std::vector<char> got(data.size());
    EXPECT_EQ(platform::pipe_read_exact(p.ends.read_end, got.data(), got.size(), &stop),
              PipeResult::ok);
    // `stop` is not signalled before this point. It only releases the writer if the read above
    // ended early.
    ASSERT_TRUE(returned(write, [&] { stop.signal(); }));
    EXPECT_EQ(write.get(), PipeResult::ok);
    EXPECT_EQ(got, data);
}

TEST(PipeReadExact, RepeatsPartialReadsWithAndWithoutAStopEvent) {
    Event stop(Reset::manual);
    for (const Event* with :
         {static_cast<const Event*>(&stop), static_cast<const Event*>(nullptr)}) {
        SCOPED_TRACE(with ? "with stop event" : "without stop event");
        Pipe p(65536);
        std::thread writer([&] {
            // The pieces have 3, 5 and 4 bytes, together the 12 that `got` holds. The pauses
            // between them make a read find only part of the data, so the call has to go on
            // reading at the right place.
            for (const char* piece : {"abc", "defgh", "ijkl"}) {
                std::this_thread::sleep_for(20ms);
                ASSERT_GT(::write(p.ends.write_end, piece, std::strlen(piece)), 0);
            }
        });
        char got[12];
        EXPECT_EQ(platform::pipe_read_exact(p.ends.read_end, got, sizeof got, with),
                  PipeResult::ok);
        // Joined within each round, because the thread uses the pipe that is closed at the end of
        // it.
        writer.join();
        EXPECT_EQ(std::string(got, sizeof got), "abcdefghijkl");
    }
}

TEST(PipeReadExact, ReturnsStoppedWhileTheRestIsMissing) {
    Pipe p(65536);
    Event stop(Reset::manual);
    // Only 4 of the 10 bytes wanted, so the read has begun but cannot finish.
    ASSERT_EQ(::write(p.ends.write_end, "abcd", 4), 4);
    char got[10];
    auto read = std::async(std::launch::async, [&] {
        return platform::pipe_read_exact(p.ends.read_end, got, sizeof got, &stop);
    });
    EXPECT_EQ(read.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    // Closing the write end makes the read see the end of the pipe, which releases it if the stop
    // did not.
    ASSERT_TRUE(returned(read, [&] { p.close_write(); }));
    EXPECT_EQ(read.get(), PipeResult::stopped);
}

TEST(PipeReadExact, EndOfPipeBeforeTheLastByteFails) {
    Event stop(Reset::manual);
    for (const Event* with :
         {static_cast<const Event*>(&stop), static_cast<const Event*>(nullptr)}) {
        SCOPED_TRACE(with ? "with stop event" : "without stop event");
        Pipe p(65536);
        ASSERT_EQ(::write(p.ends.write_end, "abc", 3), 3);
        // With the write end closed, the reader gets 3 of its 4 bytes and then the end. `stop` is
        // never signalled here, so the result has to be failed and not stopped.
        p.close_write();
        char got[4];
        EXPECT_EQ(platform::pipe_read_exact(p.ends.read_end, got, sizeof got, with),
                  PipeResult::failed);
    }
}

// A listening socket made with the calls under test.
struct PlatformListener {
    int fd = platform::tcp_socket();
    std::uint16_t port = 0;
    // Port 0 lets the system choose a free port, which local_port() then reads back for the
    // clients.
    explicit PlatformListener(int backlog) {
        EXPECT_EQ(platform::bind_to(fd, "127.0.0.1", 0), 0);
        EXPECT_EQ(platform::listen_on(fd, backlog), 0);
        port = platform::local_port(fd);
    }
    ~PlatformListener() { ::close(fd); }
};

// Port and address have to be in network byte order, hence htons and htonl.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Non-blocking connects that nobody accepts, until one stays pending: then the
// accept queue is full and the listener drops every further SYN.
struct FullBacklog {
    // Kept open until the destructor, so that the queue stays full while a test runs.
    std::vector<int> fillers;
    bool full = false;
    explicit FullBacklog(std::uint16_t port) {
        // Even a backlog of 0 lets Linux queue a connection, so it takes more than one try. The
        // limit of 16 ends the loop if the queue never fills.
        for (int i = 0; i < 16 && !full; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers.push_back(fd);
            sockaddr_in where = loopback(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) continue;
            pollfd p{fd, POLLOUT, 0};
            // The order matters: errno still holds the result of connect() and must be read before
            // poll() can change it. A poll() result of 0 means that the connection was still
            // pending after 200 ms. One that completes makes the socket writable, and the loop
            // tries another.
            full = errno == EINPROGRESS && ::poll(&p, 1, 200) == 0;
        }
    }
    ~FullBacklog() {
        for (int fd : fillers)
            ::close(fd);
    }
};

TEST(ConnectInterruptible, StaysPendingOnAFullBacklogUntilStopped) {
    PlatformListener listener(0);
    FullBacklog backlog(listener.port);
    // With room left in the queue, the connect below would succeed at once and the test would say
    // nothing about stopping.
    ASSERT_TRUE(backlog.full) << "the accept queue never filled up";

    int fd = platform::tcp_socket();
    Event stop(Reset::manual);
    auto connect = std::async(std::launch::async, [&] {
        return platform::connect_interruptible(fd, "127.0.0.1", listener.port, &stop);
    });
    EXPECT_EQ(connect.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    ASSERT_TRUE(returned(connect, [&] { ::shutdown(fd, SHUT_RDWR); }));
    EXPECT_EQ(connect.get(), ECANCELED);
    // The caller gets a blocking socket back even when the attempt was cancelled.
    EXPECT_FALSE(is_nonblocking(fd));
    ::close(fd);
}

// Chooses the port for a case. `no_port` is for addresses that are refused themselves, where the
// port should not matter.
enum class Target { listener, closed_port, no_port };

struct ConnectCase {
    const char* name;
    const char* address;
    Target target;
    // 0 for a connection made, otherwise the errno value expected.
    platform::SysError result;
};

void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectInterruptibleCases : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectInterruptibleCases, ReturnsTheOutcomeAndLeavesTheSocketBlocking) {
    const ConnectCase& c = GetParam();
    test_support::Listener listener;
    // The test's listener exists in every case, but only Target::listener uses its port. The 1
    // merely fills the argument for `no_port`.
    std::uint16_t port = c.target == Target::listener      ? listener.port()
                         : c.target == Target::closed_port ? test_support::closed_port()
                                                           : 1;
    int fd = platform::tcp_socket();
    ASSERT_GE(fd, 0);
    Event stop(Reset::manual);
    EXPECT_EQ(platform::connect_interruptible(fd, c.address, port, &stop), c.result);
    EXPECT_FALSE(is_nonblocking(fd));
    // TCP_NODELAY is expected only on a socket that got its connection.
    if (c.result == 0) {
        EXPECT_TRUE(has_nodelay(fd));
    }
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ConnectInterruptibleCases,
    ::testing::Values(ConnectCase{"listening", "127.0.0.1", Target::listener, 0},
                      ConnectCase{"closed_port", "127.0.0.1", Target::closed_port, ECONNREFUSED},
                      ConnectCase{"not_an_address", "127.0.0.300", Target::no_port, EINVAL},
                      ConnectCase{"no_address", nullptr, Target::no_port, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// Socket buffers small enough that a few hundred kilobytes fill them.
void shrink_buffers(const test_support::SocketPair& pair) {
    int size = 16384;
    ::setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair.b, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

TEST(SendAll, ToAPeerThatDoesNotReadReturnsCancelledOnStop) {
    test_support::SocketPair pair;
    shrink_buffers(pair);
    // 4 << 20 is 4194304 bytes, far more than the shrunken buffers take, so the call has to block
    // while nobody reads.
    auto data = pattern(4 << 20, 3);
    // An iovec only points at the bytes, so `data` has to live until the send has returned.
    iovec part{data.data(), data.size()};
    Event stop(Reset::manual);
    auto send =
        std::async(std::launch::async, [&] { return platform::send_all(pair.a, &part, 1, &stop); });
    EXPECT_EQ(send.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    ASSERT_TRUE(returned(send, [&] { ::shutdown(pair.a, SHUT_RDWR); }));
    EXPECT_EQ(send.get(), ECANCELED);
}

TEST(SendAll, DeliversEveryPartInOrderThroughPartialSends) {
    test_support::SocketPair pair;
    shrink_buffers(pair);
    // Very small parts stand next to large ones, 1000005 bytes in all. One send may cover the end
    // of a part and the start of the next, or stop inside one, and send_all() must go on from
    // exactly there.
    std::vector<std::vector<char>> pieces = {pattern(5, 4), pattern(700000, 5), pattern(1, 6),
                                             pattern(300000, 7)};
    std::vector<char> expected;
    std::vector<iovec> parts;
    for (auto& piece : pieces) {
        expected.insert(expected.end(), piece.begin(), piece.end());
        parts.push_back({piece.data(), piece.size()});
    }
    std::vector<char> received;
    // Has to run during send_all(): without a reader the buffers would fill and the call would not
    // return.
    std::thread reader([&] {
        char buffer[8192];
        long n;
        while ((n = platform::recv_some(pair.b, buffer, sizeof buffer)) > 0)
            received.insert(received.end(), buffer, buffer + n);
    });
    Event stop(Reset::manual);
    EXPECT_EQ(platform::send_all(pair.a, parts.data(), static_cast<int>(parts.size()), &stop), 0);
    ::shutdown(pair.a, SHUT_WR); // the reader stops at the end of the data
    // After the join no other thread touches `received`, so it can be compared without a lock.
    reader.join();
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(SendAll, ToAClosedPeerReturnsTheError) {
    test_support::SocketPair pair;
    pair.close_b();
    auto data = pattern(4 << 20, 8);
    iovec part{data.data(), data.size()};
    Event stop(Reset::manual);
    auto send =
        std::async(std::launch::async, [&] { return platform::send_all(pair.a, &part, 1, &stop); });
    // A send that blocks instead of failing is released by the stop. It would then return another
    // error, and the check below would fail too.
    ASSERT_TRUE(returned(send, [&] { stop.signal(); }));
    int error = send.get();
    // Which error comes depends on timing: whether the peer's reset is reported directly or the
    // connection is already known to be gone.
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "errno " << error;
}

TEST(AcceptInterruptible, ReturnsCancelledOnStop) {
    PlatformListener listener(8);
    Event stop(Reset::manual);
    platform::PeerAddress peer;
    // Starts at 0, so the ECANCELED checked below must come from the call.
    platform::SysError error = 0;
    auto accept = std::async(std::launch::async, [&] {
        return platform::accept_interruptible(listener.fd, &stop, &peer, &error);
    });
    EXPECT_EQ(accept.wait_for(still_waiting), std::future_status::timeout);
    stop.signal();
    // If the stop does not end the call, a real connection does.
    ASSERT_TRUE(returned(accept, [&] { test_support::WirePeer::connect_to(listener.port); }));
    EXPECT_EQ(accept.get(), -1);
    EXPECT_EQ(error, ECANCELED);
}

TEST(AcceptInterruptible, FillsThePeerAddressOfARealConnection) {
    PlatformListener listener(8);
    Event stop(Reset::manual);
    platform::PeerAddress peer;
    // Starts at -1, so the check below shows that success stores a 0.
    platform::SysError error = -1;
    auto accept = std::async(std::launch::async, [&] {
        return platform::accept_interruptible(listener.fd, &stop, &peer, &error);
    });
    // Gives the accept time to start waiting. If it is late, the connection waits in the
    // listener's queue and the test passes all the same.
    std::this_thread::sleep_for(20ms);
    auto client = test_support::WirePeer::connect_to(listener.port);
    ASSERT_TRUE(returned(accept, [&] { stop.signal(); }));
    int fd = accept.get();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(peer.address, "127.0.0.1");
    // The port seen by the accepting side is the client's own local port, not the port being
    // listened on.
    EXPECT_EQ(peer.port, platform::local_port(client.fd()));
    EXPECT_FALSE(is_nonblocking(fd));
    EXPECT_TRUE(is_cloexec(fd));
    EXPECT_TRUE(has_nodelay(fd));

    ASSERT_TRUE(client.send_raw(test_support::bytes("hi")));
    char got[2];
    EXPECT_EQ(platform::recv_some(fd, got, sizeof got), 2);
    ::close(fd);
}

TEST(RecvSome, ReturnsDataThenZeroAtAnOrderlyClose) {
    test_support::SocketPair pair;
    ASSERT_EQ(::send(pair.a, "abc", 3, MSG_NOSIGNAL), 3);
    // Bytes sent before an orderly close still arrive. The first call therefore returns 3, without
    // waiting to fill all 16, and only the next returns 0 for the end.
    pair.close_a();
    char got[16];
    EXPECT_EQ(platform::recv_some(pair.b, got, sizeof got), 3);
    EXPECT_EQ(platform::recv_some(pair.b, got, sizeof got), 0);
}

TEST(ShutdownBoth, WakesAThreadBlockedInReceive) {
    test_support::SocketPair pair;
    char got[16];
    auto receive = std::async(std::launch::async,
                              [&] { return platform::recv_some(pair.b, got, sizeof got); });
    EXPECT_EQ(receive.wait_for(still_waiting), std::future_status::timeout);
    // Shuts the connection down without closing the descriptor, so its number stays valid for the
    // thread that is using it.
    platform::shutdown_both(pair.b);
    ASSERT_TRUE(returned(receive, [&] { pair.close_a(); }));
    // To the receiving thread this looks like an orderly close by the peer: 0, not an error.
    EXPECT_EQ(receive.get(), 0);
}

TEST(BindTo, ReportsBadAddressesAndPortsInUse) {
    test_support::Listener taken;
    int fd = platform::tcp_socket();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_cloexec(fd));
    // Only numeric addresses are accepted; a host name is not looked up.
    EXPECT_EQ(platform::bind_to(fd, "localhost", 0), EINVAL);
    EXPECT_EQ(platform::bind_to(fd, "127.0.0.1", taken.port()), EADDRINUSE);
    // Uses the same socket again: the two failed attempts must leave it unbound and fit for use.
    EXPECT_EQ(platform::bind_to(fd, "127.0.0.1", 0), 0);
    EXPECT_NE(platform::local_port(fd), 0);
    ::close(fd);
}

} // namespace

// What the line page offers a person to read out: every address once, the
// machine's own before loopback, each a dotted IPv4 address.
TEST(OwnAddresses, ListEachOnceWithLoopbackLast) {
    const std::vector<std::string> all = platform::own_ipv4_addresses();
    ASSERT_NE(std::find(all.begin(), all.end(), "127.0.0.1"), all.end());
    bool in_loopback = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        in_addr a{};
        ASSERT_EQ(::inet_pton(AF_INET, all[i].c_str(), &a), 1) << all[i];
        const bool loopback = (ntohl(a.s_addr) >> 24) == 127;
        // Once a loopback address has been seen, every later one must be loopback too. A list of
        // own, loopback, own fails at its third entry.
        EXPECT_TRUE(loopback || !in_loopback) << all[i] << " after a loopback address";
        in_loopback = in_loopback || loopback;
        EXPECT_EQ(std::count(all.begin(), all.end(), all[i]), 1) << all[i];
    }
}
