// The listening session through its exports, against raw wire peers.
#include "session_fixture.h"

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

using namespace session_test;

namespace {

using Listening = ListeningFixture;

// With no session running, each of these calls must return 0 instead of blocking or touching a
// socket.
TEST_F(Listening, RefusesEverythingBeforeStart) {
    EXPECT_EQ(Srv_Wsock_Accept(), 0);
    EXPECT_EQ(Srv_Wsock_DisConnect(), 0);
    EXPECT_EQ(Srv_Wsock_Send("OGG 0009a", 9), 0);
    EXPECT_EQ(Srv_Wsock_Send_Mpeg("x", 1), 0);
    EXPECT_EQ(Srv_Wsock_End(), 0);
}

TEST_F(Listening, SecondStartIsRefusedAndFirstKeepsRunning) {
    start();
    // The second start asks for another port, so the peer that connects below can only be served
    // by the first session.
    Srv_Wsock_Params other = listen_params(pipe.write_end(), closed_port());
    EXPECT_EQ(Srv_Wsock_Start(&other), 0);
    WirePeer peer = accepted_peer();
    EXPECT_EQ(Srv_Wsock_Send("OGG 0009a", 9), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0009a");
}

TEST_F(Listening, StartFailsOnBadAddressOrBusyPort) {
    Srv_Wsock_Params bad = listen_params(pipe.write_end(), port);
    bad.address = "not.an.address";
    EXPECT_EQ(Srv_Wsock_Start(&bad), 0);
    // The listener holds its port for the rest of the test, which makes the second start fail at
    // binding and not at parsing the address.
    Listener busy;
    Srv_Wsock_Params taken = listen_params(pipe.write_end(), busy.port());
    EXPECT_EQ(Srv_Wsock_Start(&taken), 0);
    EXPECT_EQ(Srv_Wsock_Accept(), 0); // nothing was started
}

TEST_F(Listening, PeerWaitsInBacklogUntilAcceptIsAllowed) {
    start();
    // The kernel completes the TCP connection from the listen backlog, so connecting succeeds
    // although the session has not accepted yet. Only the notice in the pipe shows that it has.
    WirePeer peer = WirePeer::connect_to(port);
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 300ms));
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", local_port_of(peer.fd())));
}

TEST_F(Listening, AcceptNoticePadsAddressAndPort) {
    // The layout for a five-character address and a four-digit port.
    EXPECT_EQ(accept_notice("192.168.1.5", 3000),
              std::string("CNCT0033") + "192.168.1.5         " + "3000 ");
    EXPECT_EQ(accept_notice("192.168.1.5", 3000).size(), 33u);
}

// Checks both ways out for each kind of frame: the pipe to the owner of the session and the echo
// to the peer. One connection serves all the cases, so a stray frame from one case would upset the
// checks of a later one.
TEST_F(Listening, RoutesEachKindOfFrame) {
    start();
    WirePeer peer = accepted_peer();
    struct Case {
        Bytes frame;
        bool to_pipe;
        bool echoed;
    };
    Bytes cntl = frame("CNTL", std::string("UDP ") + std::string(32, ' '));
    // The body holds STX, ETX and a zero byte, which must pass through unchanged because the
    // length field, not the content, marks the end of the frame.
    Bytes binary = frame("OGG ", Bytes{0x02, 0x03, 0x00, 0xFF, 0x02});
    const Case cases[] = {
        {frame("OGG ", "chat line"), true, false},
        {frame("MAIL", "mail text"), true, false},
        {frame("OGGH", "server notice"), true, false},
        {cntl, true, false},
        {binary, true, false},
        {frame("WAVE", std::string(40, 'w')), false, false},
        {frame("MPEG", std::string(40, 'm')), false, false},
        {frame("HELS", "HCLI0042"), false, true},
        {frame("HELS", "HSRV0007"), false, false}, // our own tag: the echo of our keep-alive
        {frame("HELS", ""), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text(c.frame));
        ASSERT_TRUE(peer.send_frame(c.frame));
        // A marker after each frame shows that nothing else arrived before it.
        ASSERT_TRUE(peer.send_frame(frame("OGG ", "marker")));
        // A frame that belongs in the pipe must come out ahead of the marker. For the other kinds
        // the marker must be the very next thing read.
        if (c.to_pipe) {
            EXPECT_EQ(pipe.next(), c.frame);
        }
        EXPECT_EQ(pipe.next_text(), "OGG 0014marker");
        // Only echoes that are due are read here. One that was not due would stay in the socket
        // and show up at the next read or at the final check.
        if (c.echoed) {
            EXPECT_EQ(peer.read_frame(), c.frame);
        }
    }
    EXPECT_FALSE(peer.read_frame(200ms)); // nothing else came back
}

TEST_F(Listening, DamagedFramesAreDroppedAndTheConnectionStays) {
    start();
    WirePeer peer = accepted_peer();
    ASSERT_TRUE(peer.send_raw(bytes("\x02OGG 00A8abc\x03"       // letter in the length
                                    "\x02" "OGG 0005\x03")));   // length below the header
    // ETX at every header position after the first: the 8 bytes after STX
    // are still the header, so 8 - position bytes after the ETX are lost.
    for (int position = 1; position < 8; ++position) {
        // The padding fills the header up to 8 bytes. At position 3 that is "OGG", the ETX and
        // four x: 3 + 1 + 4. With fewer, the header would swallow the start of the next frame.
        // Position 0 is left out because it ends the connection.
        std::string damaged = "\x02" + std::string("OGG 0009").substr(0, position) + "\x03" +
                              std::string(static_cast<std::size_t>(7 - position), 'x');
        ASSERT_TRUE(peer.send_raw(bytes(damaged)));
    }
    ASSERT_TRUE(peer.send_frame(frame("OGG ", "after")));
    EXPECT_EQ(pipe.next_text(), "OGG 0013after");
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 100ms));
    EXPECT_EQ(Srv_Wsock_Send("OGG 0009a", 9), 1);
    EXPECT_EQ(text(*peer.read_frame()), "OGG 0009a");
}

// Notices and forwarded frames share one pipe, so its reader could not tell a peer's imitation of
// a notice from a real one.
TEST_F(Listening, PeerCannotForgeTheSessionsNotices) {
    start();
    WirePeer peer = accepted_peer();
    expect_forgeries_dropped(peer, pipe, Srv_Wsock_Send);
}

TEST_F(Listening, EtxFirstInAHeaderEndsTheConnection) {
    start();
    WirePeer peer = accepted_peer();
    expect_etx_first_ends_connection(peer, pipe);
    // With the connection ended there is nobody to send to, so the call reports 0 until another
    // peer has been accepted.
    EXPECT_EQ(Srv_Wsock_Send("OGG 0009a", 9), 0);
    // The session takes the next caller as after any lost connection.
    WirePeer second = WirePeer::connect_to(port);
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", local_port_of(second.fd())));
}

TEST_F(Listening, SendRefusesOversizedFrameAndStaysConnected) {
    start();
    WirePeer peer = accepted_peer();
    std::string big(10001, 'x');
    EXPECT_EQ(Srv_Wsock_Send(big.data(), 10001), 0);
    // 8 header bytes and 9991 of body make 9999, the highest length four digits can state. It is
    // also the first frame the peer sees, which proves that nothing of the refused one went out.
    std::string largest = "OGG 9999" + std::string(9991, 'y');
    EXPECT_EQ(Srv_Wsock_Send(largest.data(), 9999), 1);
    EXPECT_EQ(text(*peer.read_frame()), largest);
}

// Reads the chunked frames of one message and checks every header field.
void expect_chunks(WirePeer& peer, const std::string& command, const char* label,
                   const Bytes& message, const std::vector<int>& sizes) {
    // Position in the message where the next chunk must continue; it grows by the expected sizes,
    // so a gap, an overlap or a swap fails the comparison of the bytes.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("chunk " + std::to_string(i + 1));
        auto f = peer.read_frame();
        ASSERT_TRUE(f);
        const std::uint8_t* p = f->data();
        int size = sizes[i];
        char length[16];
        std::snprintf(length, sizeof length, "%04d", size + 44);
        EXPECT_EQ(std::string(p, p + 4), command);
        EXPECT_EQ(std::string(p + 4, p + 8), length);
        // The record size covers what follows the 8 command and length bytes: 36 bytes of prefix
        // and the data, so 9536 for a full chunk of 9500.
        EXPECT_EQ(p[8] | p[9] << 8, size + 36);
        EXPECT_EQ(p[10] | p[11] << 8, 1);
        EXPECT_EQ(static_cast<std::size_t>(p[12] | p[13] << 8 | p[14] << 16 | p[15] << 24),
                  message.size());
        EXPECT_EQ(static_cast<std::size_t>(p[16] | p[17] << 8), sizes.size());
        EXPECT_EQ(static_cast<std::size_t>(p[18] | p[19] << 8), i + 1);
        EXPECT_EQ(p[20] | p[21] << 8, size);
        EXPECT_EQ(p[24] | p[25] | p[26] | p[27], 0);
        // Ten bytes take in the terminating zero, since both labels used here have nine
        // characters.
        EXPECT_EQ(std::memcmp(p + 30, label, 10), 0);
        // This has to hold before the comparison below, which walks the message for as many bytes
        // as the frame carries and would run past its end if the frame were too long.
        ASSERT_EQ(f->size(), static_cast<std::size_t>(size + 44));
        EXPECT_TRUE(std::equal(f->begin() + 44, f->end(), message.begin() + offset));
        offset += static_cast<std::size_t>(size);
    }
}

Bytes pattern(std::size_t size) {
    Bytes b(size);
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0 and
    // byte 256 is 1. Data taken from the wrong offset is therefore likely to differ.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

// A message size and the data sizes of the chunks it must be split into, in order.
struct ChunkCase {
    std::size_t size;
    std::vector<int> chunks;
};

TEST_F(Listening, ChunkedSendersSplitMessages) {
    start();
    WirePeer peer = accepted_peer();
    // The sizes lie around the 9500-byte limit: an exact fit must not add an empty chunk, and one
    // byte more must add a chunk of 1. The longest, 49999, is five full chunks and 2499.
    const ChunkCase cases[] = {
        {2 * 9500 + 1000, {9500, 9500, 1000}},
        {9500, {9500}},
        {9501, {9500, 1}},
        {1, {1}},
        {49999, {9500, 9500, 9500, 9500, 9500, 2499}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.size);
        Bytes message = pattern(c.size);
        const char* data = reinterpret_cast<const char*>(message.data());
        auto length = static_cast<int32_t>(c.size);
        ASSERT_EQ(Srv_Wsock_Send_Mpeg(data, length), 1);
        expect_chunks(peer, "MPEG", "MPG VIDEO", message, c.chunks);
        ASSERT_EQ(Srv_Wsock_Send_Wave(data, length), 1);
        expect_chunks(peer, "WAVE", "MP3 AUDIO", message, c.chunks);
    }
    // An empty message is refused without sending a chunk, which the final read confirms.
    EXPECT_EQ(Srv_Wsock_Send_Mpeg("x", 0), 0);
    EXPECT_EQ(Srv_Wsock_Send_Wave("x", 0), 0);
    EXPECT_FALSE(peer.read_frame(200ms));
}

TEST_F(Listening, AudioMessagesNeverInterleaveWithOtherFrames) {
    start();
    WirePeer peer = accepted_peer();
    Bytes message = pattern(3 * 9500);
    std::atomic<bool> done{false};
    // Competes for the connection for as long as the audio messages are being sent, giving small
    // frames a chance to slip in between chunks.
    std::thread chatter([&] {
        while (!done) Srv_Wsock_Send("OGG 0009c", 9);
    });
    for (int i = 0; i < 20; ++i)
        Srv_Wsock_Send_Wave(reinterpret_cast<const char*>(message.data()), 3 * 9500);
    // Both senders have finished after the join, so the reading loop below can take 300 ms of
    // silence as the end of the data.
    done = true;
    chatter.join();
    int expected_chunk = 1, waves = 0;
    while (auto f = peer.read_frame(300ms)) {
        if (text(Bytes(f->begin(), f->begin() + 4)) != "WAVE") {
            // Other frames are allowed only where the next chunk due is number 1, which means
            // between two messages.
            EXPECT_EQ(expected_chunk, 1) << "a frame came between the chunks of one message";
            continue;
        }
        EXPECT_EQ((*f)[18], expected_chunk);
        // Runs 1, 2, 3 and back to 1, as each message of 3 * 9500 bytes makes three chunks; twenty
        // messages give the 60 counted at the end.
        expected_chunk = expected_chunk % 3 + 1;
        ++waves;
    }
    EXPECT_EQ(waves, 60);
}

TEST_F(Listening, PeerCloseWritesOneDiscAndNextCallerWaitsForAccept) {
    start();
    {
        // The peer lives only in this block, and leaving it closes the connection.
        WirePeer peer = accepted_peer();
    }
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    WirePeer second = WirePeer::connect_to(port);
    // Silence here proves two things: the lost peer gave no second notice, and the waiting caller
    // was not taken on the earlier permission.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 300ms));
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", local_port_of(second.fd())));
}

TEST_F(Listening, DisconnectClosesPeerAndWritesOneDisc) {
    start(true, 1000, 1000);
    WirePeer peer = accepted_peer();
    ASSERT_EQ(Srv_Wsock_DisConnect(), 1);
    EXPECT_TRUE(peer.closed_within(2000ms));
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    // The session closing the peer itself must not be reported again as a connection lost by the
    // peer.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 300ms));
    EXPECT_EQ(Srv_Wsock_Send("OGG 0009a", 9), 0);
    // The next caller is taken only after the next permission.
    WirePeer second = WirePeer::connect_to(port);
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 300ms));
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    EXPECT_EQ(pipe.next_text(), accept_notice("127.0.0.1", local_port_of(second.fd())));
}

TEST_F(Listening, EndWithPeerConnectedWritesDiscAndReturnsQuickly) {
    start(true, 10000, 5000);
    WirePeer peer = accepted_peer();
    std::int64_t before = now_ms();
    ASSERT_EQ(Srv_Wsock_End(), 1);
    EXPECT_LT(now_ms() - before, 4500);
    // Read after the session has ended: the notice was written before End returned and stays in
    // the pipe until somebody takes it.
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    EXPECT_TRUE(peer.closed_within(1000ms));
    EXPECT_EQ(Srv_Wsock_Accept(), 0);
}

} // namespace

namespace {

// Sends until the connection fails: a peer that floods the session.
std::thread flood(int fd, Bytes wire) {
    // The thread has its own copy of the bytes but only borrows the descriptor. The caller must
    // shut the socket down before joining, or a send that waits for room may never return.
    return std::thread([fd, wire = std::move(wire)] {
        for (;;) {
            // MSG_NOSIGNAL turns a broken connection into an error result; otherwise SIGPIPE would
            // end the whole test process.
            ssize_t n = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
        }
    });
}

// Nothing in the body is escaped; STX and ETX only go around the frame.
Bytes wire_form(const Bytes& f) {
    Bytes w{0x02};
    w.insert(w.end(), f.begin(), f.end());
    w.push_back(0x03);
    return w;
}

using ListeningFaults = ListeningFixture;

TEST_F(ListeningFaults, EndCompletesWhileThePipeReaderNeverReads) {
    start(true, 1000, 1000);
    WirePeer peer = accepted_peer();
    std::thread sender = flood(peer.fd(), wire_form(frame("OGG ", std::string(900, 'f'))));
    // The wait makes End meet a session that is already stuck on the pipe, which is the situation
    // under test.
    std::this_thread::sleep_for(500ms); // the pipe is full and the session thread waits on it
    std::int64_t before = now_ms();
    ASSERT_EQ(Srv_Wsock_End(), 1);
    EXPECT_LT(now_ms() - before, 4500);
    ::shutdown(peer.fd(), SHUT_RDWR);
    sender.join();
}

struct StallCase {
    const char* name;
    std::string wire;
    bool endless; // keeps sending these bytes
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ListeningStalls : public ListeningFixture, public ::testing::WithParamInterface<StallCase> {};

TEST_P(ListeningStalls, EndCompletesWhateverThePeerSends) {
    start();
    WirePeer peer = accepted_peer();
    // With the pipe kept empty, only the peer's bytes can hold the session up, not a slow reader.
    PipeDrain drain(pipe.read_end());
    std::thread sender;
    if (GetParam().endless)
        sender = flood(peer.fd(), bytes(GetParam().wire));
    else
        ASSERT_TRUE(peer.send_raw(bytes(GetParam().wire)));
    // Gives the session time to get into the unfinished input before End is called.
    std::this_thread::sleep_for(200ms);
    std::int64_t before = now_ms();
    ASSERT_EQ(Srv_Wsock_End(), 1);
    EXPECT_LT(now_ms() - before, 4500);
    // Every frame that reached the pipe is whole, and the last is the notice.
    const std::vector<Bytes>& frames = drain.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(text(frames.back()), "DISC0008");
    // 8 is the notice and 9999 the length stated in the wires above. Any other size would mean a
    // frame cut off by the ending.
    for (const Bytes& f : frames) EXPECT_EQ(f.size() == 8 || f.size() == 9999, true);
    ::shutdown(peer.fd(), SHUT_RDWR);
    if (sender.joinable()) sender.join();
}

// Each case leaves the reader waiting at another point: in a body with 100 of 9991 bytes there, in
// a header with 6 of 8, in an endless search for an STX, and in an endless run of long frames.
INSTANTIATE_TEST_SUITE_P(
    Peer, ListeningStalls,
    ::testing::Values(StallCase{"longest_frame_cut_short", "\x02OGG 9999" + std::string(100, 'b'),
                                false},
                      StallCase{"header_cut_short", "\x02OGG 00", false},
                      StallCase{"bytes_without_stx", std::string(4096, 'x'), true},
                      StallCase{"frames_without_end", "\x02" "OGG 9999" + std::string(4000, 'c'),
                                true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListeningFaults, FramesArriveWholeAtAPeerThatReadsSlowly) {
    start();
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before connecting, since TCP settles its receive window from then on. The small window
    // makes the session's sends fill up and wait in the middle of a frame.
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    WirePeer peer(fd);
    // Accepts and drops the notice by hand, because this peer was connected with its own socket
    // options.
    ASSERT_EQ(Srv_Wsock_Accept(), 1);
    pipe.next();

    constexpr int count = 150;
    std::thread sender([] {
        std::string f = "OGG 9999" + std::string(9991, ' ');
        for (int i = 0; i < count; ++i) {
            // Puts six digits at offsets 8 to 13, such as 000007. The terminating zero lands on
            // offset 14, where the next line replaces it with a dash.
            std::snprintf(f.data() + 8, 16, "%06d", i);
            f[14] = '-';
            // The letter depends on frame and position together, so neighbouring frames differ at
            // each of these offsets and mixed frames are noticed.
            for (std::size_t j = 15; j < f.size(); ++j) f[j] = static_cast<char>('a' + (i + j) % 26);
            EXPECT_EQ(Srv_Wsock_Send(f.data(), 9999), 1);
        }
    });
    for (int i = 0; i < count; ++i) {
        auto f = peer.read_frame();
        ASSERT_TRUE(f) << "frame " << i;
        ASSERT_EQ(f->size(), 9999u);
        EXPECT_EQ(std::stoi(std::string(f->begin() + 8, f->begin() + 14)), i);
        // Gathers the result for the whole frame, so that damage gives one failure and not
        // thousands.
        bool intact = true;
        for (std::size_t j = 15; j < f->size(); ++j)
            intact &= (*f)[j] == static_cast<std::uint8_t>('a' + (i + j) % 26);
        EXPECT_TRUE(intact) << "frame " << i;
        if (i % 10 == 0) std::this_thread::sleep_for(5ms);
    }
    sender.join();
}

// The wire form of a run of frames, sent with one call.
Bytes wire_of(const std::vector<Bytes>& frames) {
    Bytes w;
    for (const Bytes& f : frames) {
        w.push_back(0x02);
        w.insert(w.end(), f.begin(), f.end());
        w.push_back(0x03);
    }
    return w;
}

TEST_F(ListeningFaults, ABurstOfFramesArrivesWholeAndInOrderBeforeTheNotice) {
    start();
    WirePeer peer = accepted_peer();
    PipeDrain drain(pipe.read_end());
    // Sizes from the smallest to the largest, most of them small: many frames
    // per receive, and frames that straddle two receives.
    std::vector<Bytes> sent;
    for (int i = 0; i < 3000; ++i)
        sent.push_back(numbered_frame(i, i % 100 == 99 ? 9999 : 14 + (i * 37) % 400));
    std::vector<Bytes> burst = sent;
    // Keep-alive and media frames in between are not passed on.
    burst.insert(burst.begin() + 1500, frame("HELS", "HCLI0001"));
    burst.insert(burst.begin() + 700, frame("WAVE", std::string(40, 'w')));
    ASSERT_TRUE(peer.send_raw(wire_of(burst)));
    // The echo has to be read before closing: a socket closed with unread input resets the
    // connection, and a reset may throw away frames that the session has not received yet.
    EXPECT_EQ(text(*peer.read_frame()), "HELS0016HCLI0001");
    peer.close_now();
    const std::vector<Bytes>& got = drain.frames();
    // The two extra frames are missing from the pipe and the closing notice is added, hence one
    // more than was sent.
    ASSERT_EQ(got.size(), sent.size() + 1);
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(got[i], sent[i]) << "frame " << i;
    EXPECT_EQ(text(got.back()), "DISC0008");
}

TEST_F(ListeningFaults, FramesStayWholeForAReaderThatReadsSlowly) {
    start();
    WirePeer peer = accepted_peer();
    std::vector<Bytes> sent;
    for (int i = 0; i < 300; ++i)
        sent.push_back(numbered_frame(i, 1500 + i % 7));
    ASSERT_TRUE(peer.send_raw(wire_of(sent)));
    // The one-page pipe is full most of the time: the session waits for room
    // with a batch half written.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        auto f = pipe.next();
        ASSERT_TRUE(f) << "frame " << i;
        ASSERT_EQ(*f, sent[i]) << "frame " << i;
        if (i % 25 == 0) std::this_thread::sleep_for(10ms);
    }
    // The peer is still connected, so neither a notice nor a repeated frame may follow.
    EXPECT_TRUE(pipe_stays_empty(pipe.read_end(), 100ms));
}

TEST_F(ListeningFaults, EndWhileABatchWaitsDropsOnlyWholeFramesNotBegun) {
    start();
    WirePeer peer = accepted_peer();
    std::vector<Bytes> sent;
    for (int i = 0; i < 100; ++i)
        sent.push_back(numbered_frame(i, 3000));
    ASSERT_TRUE(peer.send_raw(wire_of(sent)));
    std::this_thread::sleep_for(200ms); // the pipe is full and the session waits on it
    // End runs on another thread so that this one can go on emptying the pipe while the session is
    // shutting down.
    auto ending = std::async(std::launch::async, [] { return Srv_Wsock_End(); });
    // A reader that goes on reading gets the frame that was begun whole; of
    // the rest, only whole frames, in their order, then at most the notice.
    std::vector<Bytes> got;
    while (auto f = pipe.next(500ms))
        got.push_back(*f);
    ASSERT_EQ(ending.get(), 1);
    ASSERT_GE(got.size(), 2u);
    // The notice may be missing when the pipe had no room for it, so it is taken off if present
    // and not demanded.
    if (text(got.back()) == "DISC0008") got.pop_back();
    EXPECT_EQ(got[0], sent[0]);
    // With a 4096-byte page, the first write holds the 3000 bytes of frame 0 and the first 1096 of
    // frame 1, so frame 1 has to be completed.
    EXPECT_EQ(got[1], sent[1]); // begun in the first write to the page-sized pipe
    // Walks both lists once, so frames may be left out but not reordered. If 0, 1 and 5 arrive,
    // next goes to 1, 2 and then 6; a late 3, a repeat or a cut frame finds no match and runs to
    // the end.
    std::size_t next = 0;
    for (const Bytes& f : got) {
        while (next < sent.size() && sent[next] != f)
            ++next;
        ASSERT_LT(next, sent.size()) << "a cut frame, or one out of order";
        ++next;
    }
}

TEST_F(ListeningFaults, StartAndEndRepeatWithoutLeaks) {
    // One warm-up turn creates what lives for the whole process.
    start();
    { WirePeer warm = accepted_peer(); }
    EXPECT_EQ(pipe.next_text(), "DISC0008");
    Srv_Wsock_End();
    // The baseline is taken after a complete start and end, so anything the loop adds to it was
    // left behind by a turn.
    int fds = open_descriptor_count();
    int threads = thread_count();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        start(i % 2 == 0);
        // Combined with the alternating start argument, this ends sessions both with and without a
        // peer under either setting. The notice is read in the same turn so that it cannot be
        // taken for one of a later turn.
        if (i % 3 == 0) {
            WirePeer peer = accepted_peer();
            ASSERT_EQ(Srv_Wsock_End(), 1);
            EXPECT_EQ(pipe.next_text(), "DISC0008");
        } else {
            ASSERT_EQ(Srv_Wsock_End(), 1);
        }
    }
    EXPECT_EQ(open_descriptor_count(), fds);
    EXPECT_EQ(thread_count(), threads);
}

} // namespace
