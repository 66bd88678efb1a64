// The adopting session on the transport classes: sockets accepted by the
// test, handed over one at a time, as the relay's accept thread does.
#include "adopting_fixture.h"

#include "transport/media_routes.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>

using namespace adopting_test;

namespace {

// Drives an adopting session through its whole life over real loopback sockets: start, adopt,
// traffic, disconnect, end. The tests build a Slot, start it, hand it an accepted socket and watch
// two outlets, the peer's connection and the notification pipe. Notices come out of the pipe in
// the order written, so one left unread would be taken for the next expected one. The routing
// tests also share process-wide media handlers and the g_media list, guarded by g_lock because
// frames arrive on a session thread. Waiting for a slot to become free is a poll of at most 200
// steps of 5 ms.
bool becomes_free(const transport::AdoptingSession& s) {
    for (int i = 0; i < 200 && s.is_occupied(); ++i)
        std::this_thread::sleep_for(5ms);
    return !s.is_occupied();
}

// F_GETFD fails on a closed descriptor, so this tells whether a refusing session left the socket
// open. It only holds while nothing else has opened a descriptor that reuses the number.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(AdoptingSession, RefusesEverythingBeforeStartAndLeavesTheSocketToTheCaller) {
    Slot slot;
    WirePeer peer = WirePeer::connect_to(slot.listener.port());
    int fd = slot.listener.accept_one();
    ASSERT_GE(fd, 0);
    // A return of 0 means ownership did not pass: the descriptor must still be open afterwards,
    // and the test closes it itself at the end.
    EXPECT_EQ(slot.session.adopt(fd, {"127.0.0.1", 1}), 0);
    EXPECT_TRUE(is_open(fd));
    EXPECT_EQ(slot.session.send("OGG 0009a", 9), 0);
    EXPECT_EQ(slot.session.send_echo("HELS0016HCLI0001", 16), 0);
    EXPECT_EQ(slot.session.disconnect(), 0);
    EXPECT_EQ(slot.session.end(), 0);
    ::close(fd);
}

using Adopted = ::testing::Test;

// Three turns on one started session, so that state left over from one connection would show up in
// the next.
TEST(Adopted, EachSocketIsAnnouncedServedAndEndedWithOneDisc) {
    Slot slot;
    ASSERT_EQ(slot.session.start(slot.params()), 1);
    // A running session refuses another start and carries on with the first one's parameters.
    EXPECT_EQ(slot.session.start(slot.params()), 0);
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        WirePeer peer = slot.adopted_peer();
        EXPECT_TRUE(slot.session.is_connected());
        // A second socket while the first is served stays with the caller.
        WirePeer other = WirePeer::connect_to(slot.listener.port());
        int other_fd = slot.listener.accept_one();
        EXPECT_EQ(slot.session.adopt(other_fd, {"127.0.0.1", 2}), 0);
        EXPECT_TRUE(is_open(other_fd));
        ::close(other_fd);

        // "turn 0" makes the 14-byte frame "OGG 0014turn 0": the four digits count the eight
        // header bytes as well as the body.
        Bytes chat = frame("OGG ", "turn " + std::to_string(turn));
        ASSERT_TRUE(peer.send_frame(chat));
        EXPECT_EQ(text(*read_pipe_frame(slot.pipe.ends.read_end)), text(chat));
        EXPECT_EQ(slot.session.send("ACK 0009b", 9), 1);
        EXPECT_EQ(text(*peer.read_frame()), "ACK 0009b");
        peer.close_now();
        EXPECT_EQ(slot.pipe.next_text(), "DISC0008");
        // The notice can be read before the slot is released, so the test polls here; an adopt
        // made too early would be refused.
        EXPECT_TRUE(becomes_free(slot.session));
        EXPECT_EQ(slot.session.send("ACK 0009b", 9), 0);
        // Silence after the first DISC shows that the failed send above did not add a second one.
        EXPECT_TRUE(pipe_stays_empty(slot.pipe.ends.read_end, 50ms));
    }
}

// Here the session's own disconnect does write DISC, unlike Cli_Wsock_DisConnect on the connecting
// side, which writes nothing.
TEST(Adopted, DisconnectCutsThePeerWritesDiscAndTheNextSocketIsServed) {
    Slot slot;
    ASSERT_EQ(slot.session.start(slot.params(true, 1000, 1000)), 1);
    WirePeer peer = slot.adopted_peer();
    ASSERT_EQ(slot.session.disconnect(), 1);
    EXPECT_TRUE(peer.closed_within(2000ms));
    EXPECT_EQ(slot.pipe.next_text(), "DISC0008");
    EXPECT_TRUE(becomes_free(slot.session));
    WirePeer next = slot.adopted_peer();
    ASSERT_TRUE(next.send_frame(frame("MAIL", "second")));
    EXPECT_EQ(slot.pipe.next_text(), "MAIL0014second");
}

TEST(Adopted, EndWithAPeerConnectedWritesDiscAndClosesIt) {
    Slot slot;
    ASSERT_EQ(slot.session.start(slot.params(true)), 1);
    WirePeer peer = slot.adopted_peer();
    std::int64_t before = now_ms();
    ASSERT_EQ(slot.session.end(), 1);
    // The first keep-alive interval is 10000 ms here, so finishing within one second shows that
    // end() does not wait for that timer to run out.
    EXPECT_LT(now_ms() - before, 1000);
    EXPECT_EQ(slot.pipe.next_text(), "DISC0008");
    EXPECT_TRUE(peer.closed_within(1000ms));
    // Checked without polling: once end() has returned, the slot must already be free.
    EXPECT_FALSE(slot.session.is_occupied());
    WirePeer late = WirePeer::connect_to(slot.listener.port());
    int fd = slot.listener.accept_one();
    // An ended session refuses sockets just as one that was never started does, and the descriptor
    // again stays with the test.
    EXPECT_EQ(slot.session.adopt(fd, {"127.0.0.1", 3}), 0);
    ::close(fd);
}

// --- Routing -------------------------------------------------------------

std::mutex g_lock;
std::vector<std::string> g_media; // what the process-wide handlers got

// Copies the frame under the lock, because the test thread reads the list's size while the session
// is running.
void on_media(const std::uint8_t* f, int n) {
    std::lock_guard guard(g_lock);
    g_media.emplace_back(f, f + n);
}

// What the relay does with a slot's frames: media, mail and chat go to the
// other phone, Ogg headers and server notices from a phone nowhere.
struct RelayLikeRouter {
    std::mutex lock;
    std::vector<std::string> taken;
    std::vector<std::string> seen; // the command of every frame offered
    // True means the frame is taken and goes no further; false hands it back to the session's
    // usual routing. An OGGH frame is taken without being recorded, which is how it ends up
    // nowhere.
    bool operator()(const std::uint8_t* f, int n) {
        std::string command(f, f + 4);
        {
            // This guard has a block of its own because the same non-recursive mutex is locked
            // again further down.
            std::lock_guard guard(lock);
            seen.push_back(command);
        }
        if (command == "OGGH") return true;
        if (command != "WAVE" && command != "MPEG" && command != "MAIL" && command != "OGG ")
            return false;
        std::lock_guard guard(lock);
        taken.emplace_back(f, f + n);
        return true;
    }
};

// Where a frame ends up. The value nowhere covers both a frame the router swallows and one the
// session deals with by itself.
enum class Goes { pipe, media_handler, router, echoed, nowhere };

struct RouteCase {
    Bytes frame;
    Goes with_router;
    Goes by_default;
};

std::vector<RouteCase> route_cases() {
    // Four bytes of sub-command and 32 blanks give a 36-byte body, so the whole frame is 44 bytes.
    Bytes cntl = frame("CNTL", std::string("STRT") + std::string(32, ' '));
    return {
        {frame("WAVE", std::string(40, 'w')), Goes::router, Goes::media_handler},
        {frame("MPEG", std::string(40, 'm')), Goes::router, Goes::media_handler},
        {frame("MAIL", "mail text"), Goes::router, Goes::pipe},
        {frame("OGG ", "chat line"), Goes::router, Goes::pipe},
        {frame("OGGH", "server notice"), Goes::nowhere, Goes::pipe},
        {cntl, Goes::pipe, Goes::pipe},
        {frame("HELS", "HCLI0042"), Goes::echoed, Goes::echoed},
        {frame("HELS", "HSRV0007"), Goes::nowhere, Goes::nowhere}, // the echo of our own
        {frame("CNCT", "OK"), Goes::nowhere, Goes::nowhere},
        {frame("DISC", ""), Goes::nowhere, Goes::nowhere},
        {frame("KILL", ""), Goes::nowhere, Goes::nowhere},
    };
}

std::size_t count(std::mutex& lock, const std::vector<std::string>& v) {
    std::lock_guard guard(lock);
    return v.size();
}

// Sends each case followed by a marker. Frames of one connection are handled in order, so once the
// marker comes out of the pipe the case before it has been dealt with, and the counters can be
// compared without sleeping.
void expect_routing(bool with_router) {
    {
        std::lock_guard guard(g_lock);
        g_media.clear();
    }
    transport::set_media_handlers(on_media, on_media);
    Slot slot;
    RelayLikeRouter router;
    if (with_router) {
        // The lambda refers to the router instead of copying it: its mutex makes it uncopyable,
        // and the test has to read the very lists the session fills.
        ASSERT_TRUE(slot.session.set_router(
            [&router](const std::uint8_t* f, int n) { return router(f, n); }));
    }
    ASSERT_EQ(slot.session.start(slot.params(true)), 1);
    EXPECT_FALSE(slot.session.set_router(nullptr)); // too late once started
    WirePeer peer = slot.adopted_peer();
    // A frame that goes to the pipe either way marks where each case ends.
    const Bytes marker = frame("ACK ", "marker");
    for (const RouteCase& c : route_cases()) {
        SCOPED_TRACE(text(c.frame));
        Goes expected = with_router ? c.with_router : c.by_default;
        std::size_t media_before = count(g_lock, g_media);
        std::size_t taken_before = count(router.lock, router.taken);
        ASSERT_TRUE(peer.send_frame(c.frame));
        ASSERT_TRUE(peer.send_frame(marker));
        if (expected == Goes::pipe) {
            // A case bound for the pipe comes out ahead of its marker; for the other cases the
            // marker must be the next thing read.
            EXPECT_EQ(slot.pipe.next_text(), text(c.frame));
        }
        EXPECT_EQ(slot.pipe.next_text(), text(marker));
        if (expected == Goes::echoed) {
            EXPECT_EQ(peer.read_frame(), c.frame);
        }
        // Comparing the exact difference also catches a frame delivered twice, or delivered to the
        // handlers in addition to its proper place.
        EXPECT_EQ(count(g_lock, g_media) - media_before, expected == Goes::media_handler ? 1u : 0u);
        // An ASSERT, because back() below must not be called on an empty list.
        ASSERT_EQ(count(router.lock, router.taken) - taken_before,
                  expected == Goes::router ? 1u : 0u);
        if (expected == Goes::router) {
            std::lock_guard guard(router.lock);
            EXPECT_EQ(router.taken.back(), text(c.frame));
        }
    }
    EXPECT_FALSE(peer.read_frame(200ms)); // nothing else came back
    // The handlers belong to the process, so they are cleared to keep later tests from feeding
    // g_media.
    transport::set_media_handlers(nullptr, nullptr);
    // Keep-alive frames and forged notices are the session's own business.
    std::lock_guard guard(router.lock);
    for (const char* own : {"HELS", "CNCT", "DISC", "KILL"})
        EXPECT_EQ(std::count(router.seen.begin(), router.seen.end(), own), 0) << own;
    if (with_router) {
        // Every other frame is offered: six of the cases and each marker.
        EXPECT_EQ(router.seen.size(), 6u + route_cases().size());
    }
}

TEST(Routing, TheRouterTakesWhatItWantsAndTheRestIsRoutedAsUsual) {
    expect_routing(true);
}

TEST(Routing, WithoutARouterMediaGoesToTheHandlersAndTheRestToThePipe) {
    expect_routing(false);
}

// Two slots joined as the relay joins them: what slot A's router takes goes
// out on slot B's connection from A's session thread, while B's own sender
// uses the same connection.
TEST(Routing, ARouterSendsWholeFramesOnAnotherSessionsConnection) {
    Slot a, b;
    std::atomic<int> dropped{0};
    ASSERT_TRUE(a.session.set_router([&](const std::uint8_t* f, int n) {
        std::string command(f, f + 4);
        // CNTL is left to A's usual routing, so it can serve as a marker in A's pipe.
        if (command == "CNTL") return false;
        // A failed send still counts as taken: a frame for an absent phone is dropped and does not
        // turn up in A's pipe.
        if (b.session.send(f, n) == 0) ++dropped;
        return true;
    }));
    ASSERT_EQ(a.session.start(a.params()), 1);
    ASSERT_EQ(b.session.start(b.params()), 1);
    WirePeer peer_a = a.adopted_peer();

    // B has no phone yet: the frame is dropped.
    ASSERT_TRUE(peer_a.send_frame(frame("MAIL", "too early")));
    ASSERT_TRUE(peer_a.send_frame(frame("CNTL", "marker")));
    // The marker was sent after the mail, so reading it proves the router has already counted the
    // dropped frame.
    EXPECT_EQ(a.pipe.next_text(), "CNTL0014marker");
    EXPECT_EQ(dropped.load(), 1);

    WirePeer peer_b = b.adopted_peer();
    constexpr int count = 400;
    std::atomic<bool> done{false};
    // Keeps B's connection busy from a second thread. If sends were not kept whole, bytes of the
    // two senders would mix and the peer would read broken frames.
    std::thread own_sends([&] {
        while (!done)
            b.session.send("ACK 0009b", 9);
    });
    std::vector<Bytes> sent;
    // Sizes run from 14 to at most 9998 bytes, which still fits four length digits. Frame 0 has 14
    // bytes, frame 76 has 14 + 9956 = 9970, and frame 77 wraps round to 14 + 102 = 116.
    for (int i = 0; i < count; ++i)
        sent.push_back(numbered_frame(i, 14 + (i * 131) % 9985));
    // Sending needs its own thread: this one has to drain peer B meanwhile, or full socket buffers
    // could block the whole chain.
    std::thread sender([&] {
        for (const Bytes& f : sent)
            ASSERT_TRUE(peer_a.send_frame(f));
    });
    int next = 0;
    while (next < count) {
        auto f = peer_b.read_frame();
        ASSERT_TRUE(f) << "after frame " << next;
        // B's own frames may fall anywhere in between; with them skipped, the relayed ones must
        // arrive complete, in order and without a gap.
        if (text(*f) == "ACK 0009b") continue;
        ASSERT_EQ(*f, sent[static_cast<std::size_t>(next)]) << "frame " << next;
        ++next;
    }
    done = true;
    own_sends.join();
    sender.join();
    // Still the one frame from before B had a peer: none was lost under load.
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_TRUE(pipe_stays_empty(b.pipe.ends.read_end, 100ms));
    // A's thread sends on B: it ends before B goes away.
    a.session.end();
}

// --- Ending and leaks ----------------------------------------------------

// Sends until the connection fails: a peer that floods the session.
std::thread flood(int fd, Bytes wire) {
    // The thread outlives this call, so it owns its copy of the bytes. The descriptor stays the
    // caller's and must remain open until the join.
    return std::thread([fd, wire = std::move(wire)] {
        for (;;) {
            // With MSG_NOSIGNAL a cut connection shows as an error return; otherwise SIGPIPE could
            // kill the test process. The call blocks once the session stops reading.
            ssize_t n = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
        }
    });
}

struct StallCase {
    const char* name;
    // Sent over and over exactly as it stands, so any STX and ETX must already be in it.
    Bytes wire;
    bool reader; // the pipe is read; otherwise it fills and stays full
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class AdoptedStalls : public ::testing::TestWithParam<StallCase> {};

TEST_P(AdoptedStalls, EndFinishesWithinTheGraceWhileThePeerFloods) {
    Slot slot;
    ASSERT_EQ(slot.session.start(slot.params(true, 1000, 1000)), 1);
    WirePeer peer = slot.adopted_peer();
    std::vector<Bytes> got;
    std::thread reader;
    if (GetParam().reader)
        reader = std::thread([&] {
            // The timeout lets the reader finish, and the test fail, even if the closing notice
            // never comes.
            while (auto f = read_pipe_frame(slot.pipe.ends.read_end, 8000ms)) {
                got.push_back(*f);
                if (text(*f) == "DISC0008") break;
            }
        });
    std::thread sender = flood(peer.fd(), GetParam().wire);
    // Time for the flood to back up. Of the 908-byte frames, four (3632 bytes) fit the 4096 bytes
    // asked for and a fifth does not, so without a reader the session soon faces a full pipe.
    std::this_thread::sleep_for(300ms);
    std::int64_t before = now_ms();
    ASSERT_EQ(slot.session.end(), 1);
    EXPECT_LT(now_ms() - before, 5500);
    ::shutdown(peer.fd(), SHUT_RDWR);
    // The shutdown before this wakes a flood thread blocked in send; without it the join could
    // hang.
    sender.join();
    if (reader.joinable()) {
        // The join comes before any look at the list, which is why it needs no lock.
        reader.join();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(text(got.back()), "DISC0008");
        // Each frame ahead of the notice must have its full 8 + 900 bytes, so ending never leaves
        // a partial one in the pipe. Writing i + 1 < size avoids unsigned wrap-around.
        for (std::size_t i = 0; i + 1 < got.size(); ++i)
            EXPECT_EQ(got[i].size(), 908u) << "frame " << i;
    }
}

// Puts STX in front and ETX behind, as frames travel on the socket; a 908-byte frame becomes 910
// bytes.
Bytes wire_form(const Bytes& f) {
    Bytes w(f.size() + 2);
    w.front() = 0x02;
    std::copy(f.begin(), f.end(), w.begin() + 1);
    w.back() = 0x03;
    return w;
}

// The last case never offers an STX, so the end has to reach a session that is still looking for
// the start of a frame.
INSTANTIATE_TEST_SUITE_P(
    Peer, AdoptedStalls,
    ::testing::Values(StallCase{"frames_to_a_reader",
                                wire_form(frame("OGG ", std::string(900, 'f'))), true},
                      StallCase{"frames_into_a_full_pipe",
                                wire_form(frame("OGG ", std::string(900, 'f'))), false},
                      StallCase{"bytes_without_stx", bytes(std::string(4096, 'x')), false}),
    [](const auto& info) { return std::string(info.param.name); });

// An end that comes while the session is still taking the socket over must
// not leave it reading a connection nobody cuts.
TEST(AdoptedEnd, EndRightAfterAnAdoptFinishesAndClosesThePeer) {
    Slot slot;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(slot.session.start(slot.params(i % 2 == 0)), 1);
        WirePeer peer = WirePeer::connect_to(slot.listener.port());
        int fd = slot.listener.accept_one();
        // The accept notice is deliberately not awaited, so over 300 turns end() can hit the
        // takeover at different points.
        ASSERT_EQ(slot.session.adopt(fd, {"127.0.0.1", local_port_of(peer.fd())}), 1);
        std::int64_t before = now_ms();
        ASSERT_EQ(slot.session.end(), 1);
        ASSERT_LT(now_ms() - before, 1000);
        EXPECT_TRUE(peer.closed_within(1000ms));
        // Whatever the session announced, it ended with the notice.
        std::string last;
        while (auto f = read_pipe_frame(slot.pipe.ends.read_end, 20ms)) last = text(*f);
        // An empty pipe is allowed, since the end may come before the announcement. The loop above
        // also drains the pipe for the next turn.
        if (!last.empty()) {
            EXPECT_EQ(last, "DISC0008");
        }
    }
}

TEST(AdoptedLeaks, StartAndEndRepeatWithoutLeavingThreadsOrDescriptors) {
    Slot slot;
    // One warm-up turn creates what lives for the whole process.
    ASSERT_EQ(slot.session.start(slot.params(true)), 1);
    { WirePeer warm = slot.adopted_peer(); }
    EXPECT_EQ(slot.pipe.next_text(), "DISC0008");
    slot.session.end();
    // The baseline is taken with the session ended, the same state in which the counts are
    // compared after the loop.
    int fds = open_descriptor_count();
    int threads = settled_thread_count();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(slot.session.start(slot.params(i % 2 == 0)), 1);
        // Every third turn serves a peer and the others end an idle session. Together with the
        // alternating keep-alive, all four combinations come up within six turns.
        if (i % 3 == 0) {
            WirePeer peer = slot.adopted_peer();
            ASSERT_EQ(slot.session.end(), 1);
            // The notice must be read here, or the next adopted_peer() would find it in place of
            // its accept notice.
            EXPECT_EQ(slot.pipe.next_text(), "DISC0008");
        } else {
            ASSERT_EQ(slot.session.end(), 1);
        }
    }
    EXPECT_EQ(open_descriptor_count(), fds);
    EXPECT_EQ(settled_thread_count(), threads);
}

} // namespace
