// The connecting session through its exports, against raw listeners.
#include "session_fixture.h"

#include <fcntl.h>
#include <thread>

using namespace session_test;

namespace {

// Runs the process's one connecting session through its C exports against raw loopback listeners.
// A test starts it with the pipe's write end, places a connection, reads the GO and OK notices and
// takes the accepted side as its peer; from then on it compares frames at the peer with notices at
// the pipe. The session outlives each test, so TearDown ends it to let the next one start afresh.
struct Connecting : ::testing::Test {
    NotificationPipe pipe{256};
    Listener listener;

    // -2 selects the fixture's own pipe, because -1 is a real argument here: it starts the session
    // without a pipe.
    void start(bool keep_alive = false, int pipe_end = -2) {
        Cli_Wsock_Params p = connect_params(pipe_end == -2 ? pipe.write_end() : pipe_end,
                                            keep_alive, 1000, 1000);
        ASSERT_EQ(Cli_Wsock_Start(&p), 1);
    }
    // Connects to the listener and returns the accepted side.
    WirePeer connected_peer() {
        // A return of 1 only means the attempt has begun, as the hanging attempts below show; OK
        // reports the connection. It can come before accept_one(), since the kernel completes the
        // handshake from the listener's backlog.
        EXPECT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 1);
        EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
        EXPECT_EQ(pipe.next_text(), "CNCT0010OK");
        return WirePeer(listener.accept_one());
    }
    // Tests that have already ended the session are fine with this: a second end merely returns 0.
    void TearDown() override { Cli_Wsock_End(); }
};

TEST_F(Connecting, RefusesEverythingBeforeStartAndASecondStart) {
    EXPECT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 0);
    EXPECT_EQ(Cli_Wsock_DisConnect(), 0);
    EXPECT_EQ(Cli_Soket_Close_Rtn(), 0);
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009a", 9), 0);
    EXPECT_EQ(Cli_Wsock_End(), 0);
    start();
    Cli_Wsock_Params again = connect_params(pipe.write_end());
    EXPECT_EQ(Cli_Wsock_Start(&again), 0);
}

TEST_F(Connecting, ConnectsRoutesAndEchoesKeepAliveOfThePeer) {
    start(false);
    WirePeer peer = connected_peer();
    // The listening side's keep-alive comes back unchanged, also with ours off.
    Bytes hels = frame("HELS", "HSRV0123");
    ASSERT_TRUE(peer.send_frame(hels));
    EXPECT_EQ(peer.read_frame(), hels);
    // Our own tag is the echo of our keep-alive: neither echoed nor passed on.
    ASSERT_TRUE(peer.send_frame(frame("HELS", "HCLI0001")));
    Bytes cntl = frame("ACK ", std::string("UDP OK") + std::string(30, ' '));
    ASSERT_TRUE(peer.send_frame(cntl));
    // The HELS with our own tag was sent first, so reading this frame next proves it was not
    // passed on to the pipe.
    EXPECT_EQ(pipe.next(), cntl);
    EXPECT_FALSE(peer.read_frame(200ms));
    ASSERT_EQ(Cli_Wsock_Send("OGG 0012chat", 12), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0012chat");
    std::string picture(12000, 'p');
    ASSERT_EQ(Cli_Wsock_Send_Mpeg(picture.data(), 12000), 1);
    // The picture is sent in pieces: 9500 and 2500 bytes, each in a frame with 44 bytes besides,
    // which gives 9544 and 2544.
    EXPECT_EQ(peer.read_frame()->size(), 9544u);
    EXPECT_EQ(peer.read_frame()->size(), 2544u);
}

TEST_F(Connecting, PeerCannotForgeTheSessionsNotices) {
    start();
    WirePeer peer = connected_peer();
    expect_forgeries_dropped(peer, pipe, Cli_Wsock_Send);
}

TEST_F(Connecting, EtxFirstInAHeaderEndsTheConnection) {
    start();
    WirePeer peer = connected_peer();
    expect_etx_first_ends_connection(peer, pipe);
    // The bad header has cost the connection but not the session: sending is refused, yet a new
    // connection can be placed without another start.
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009a", 9), 0);
    WirePeer redial = connected_peer();
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009r", 9), 1);
    EXPECT_EQ(text(*redial.read_frame()), "OGG 0009r");
}

TEST_F(Connecting, PeerCloseWritesDiscOwnDisconnectWritesNothing) {
    start();
    {
        WirePeer peer = connected_peer();
    }
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009a", 9), 0);

    WirePeer again = connected_peer();
    ASSERT_EQ(Cli_Wsock_DisConnect(), 1);
    EXPECT_TRUE(again.closed_within(2000ms));
    // A DISC here would tell the application of a loss it caused itself; the notice is kept for
    // connections that end otherwise.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 300ms));
}

// Unlike Cli_Wsock_DisConnect, this call reports its cut with DISC, as if the peer had gone.
// Without a connection it returns 0.
TEST_F(Connecting, CloseRoutineEndsTheConnectionAsLost) {
    start();
    EXPECT_EQ(Cli_Soket_Close_Rtn(), 0);
    WirePeer peer = connected_peer();
    ASSERT_EQ(Cli_Soket_Close_Rtn(), 1);
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    EXPECT_TRUE(peer.closed_within(2000ms));
    // The connection can be placed again at once, as a redial does.
    WirePeer redial = connected_peer();
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009r", 9), 1);
    EXPECT_EQ(text(*redial.read_frame()), "OGG 0009r");
}

TEST_F(Connecting, RunsWithoutPipe) {
    start(true, -1);
    // Connects directly, since connected_peer() would wait for notices that are not written
    // without a pipe.
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 1);
    WirePeer peer(listener.accept_one());
    ASSERT_TRUE(peer.send_frame(frame("OGG ", "into no pipe")));
    ASSERT_TRUE(peer.send_frame(frame("HELS", "HSRV0001")));
    // The echo follows a frame that had no pipe to go to, which shows the session drops such a
    // frame and keeps reading.
    EXPECT_EQ(text(*peer.read_frame()), "HELS0016HSRV0001");
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009a", 9), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0009a");
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 100ms));
}

TEST_F(Connecting, RefusesASecondConnectionWhileOneIsUp) {
    start();
    WirePeer peer = connected_peer();
    EXPECT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", listener.port()), 0);
    // The refused attempt must not disturb the connection that is already up.
    EXPECT_EQ(Cli_Wsock_Send("OGG 0009s", 9), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0009s");
}

// A listener that never accepts and whose queue is full: a connection
// attempt to it hangs until it is cut short.
struct FullBacklog {
    Listener listener;
    std::vector<int> queued;
    FullBacklog() {
        // The listener above has a backlog of 8; fill it and then some.
        for (int i = 0; i < 12; ++i) {
            // Non-blocking, so that filling the queue does not itself hang once the queue is full.
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(listener.port());
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
            // The sockets are kept open until the destructor, so that they go on holding their
            // places in the queue.
            queued.push_back(fd);
        }
        std::this_thread::sleep_for(100ms);
    }
    ~FullBacklog() {
        for (int fd : queued) ::close(fd);
    }
};

TEST_F(Connecting, DisconnectCutsAHangingAttemptShort) {
    FullBacklog hanging;
    start();
    ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", hanging.listener.port()), 1);
    EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
    // Neither OK nor NG within half a second confirms that the attempt really hangs; otherwise the
    // disconnect below would prove nothing.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 500ms)); // the attempt hangs
    ASSERT_EQ(Cli_Wsock_DisConnect(), 1);
    // Cancelled by the application: no "NG" and no retry.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 2500ms));
}

TEST_F(Connecting, EndCutsAHangingAttemptAndAConnectionShort) {
    {
        FullBacklog hanging;
        start();
        ASSERT_EQ(Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", hanging.listener.port()), 1);
        EXPECT_EQ(pipe.next_text(), "CNCT0010GO");
        std::int64_t before = now_ms();
        ASSERT_EQ(Cli_Wsock_End(), 1);
        // The end must cancel the pending connect and not wait for the system's own, much longer
        // timeout.
        EXPECT_LT(now_ms() - before, 2000);
    }
    // Starting again right after that end also shows that the cancelled attempt left nothing
    // behind to block a new session.
    start(true);
    WirePeer peer = connected_peer();
    std::int64_t before = now_ms();
    ASSERT_EQ(Cli_Wsock_End(), 1);
    EXPECT_LT(now_ms() - before, 2000);
    EXPECT_TRUE(peer.closed_within(2000ms));
}

TEST_F(Connecting, StartConnectEndRepeatWithoutLeaks) {
    start();
    { WirePeer warm = connected_peer(); }
    // The warm-up peer closed its side, so its DISC has to be taken out of the pipe before
    // connected_peer() next expects GO.
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    Cli_Wsock_End();
    int fds = open_descriptor_count();
    int threads = thread_count();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        start(i % 2 == 0);
        // Every third turn makes a connection and cuts it itself. That writes no notice, so unlike
        // the warm-up these turns leave nothing to drain.
        if (i % 3 == 0) {
            WirePeer peer = connected_peer();
            ASSERT_EQ(Cli_Wsock_DisConnect(), 1);
        }
        ASSERT_EQ(Cli_Wsock_End(), 1);
    }
    // Equal counts after 100 turns mean that neither the idle nor the connected ones left a socket
    // or a thread behind.
    EXPECT_EQ(open_descriptor_count(), fds);
    EXPECT_EQ(thread_count(), threads);
}

} // namespace
