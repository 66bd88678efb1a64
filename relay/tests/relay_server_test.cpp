// The relay's connections against scripted phones on 127.0.0.1: each peer
// speaks the wire form byte by byte, so the tests see exactly what the relay
// sends, what it passes on and what it keeps to itself.
#include "relay/core/command_thread.h"
#include "relay/core/relay_server.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::Bytes;
using test_support::WirePeer;

using test_support::bytes;
using test_support::text;

Bytes command(const std::string& sub, const std::string& body = "") {
    return test_support::control_command(sub, body);
}
Bytes ack(const std::string& sub, bool ok = true) {
    return test_support::control_ack(sub, ok);
}

// The view does nothing; the window commands run on a thread of their own
// (CommandThread), as the headless relay runs them.
class Quiet final : public relay::RelayView {
  public:
    void listening(bool) override {}
    void slot_lamp(int, bool) override {}
    void slot_peer(int, const std::string&, const std::string&) override {}
    void slot_format(int, const transport::FormatNumbers&) override {}
    void slot_active(int, bool) override {}
    void slot_disconnect_enabled(int, bool) override {}
    void slot_ended(int) override {}
    void slot_log(int, relay::LogMark, const std::string&) override {}
};

class RelayWire : public ::testing::Test {
  protected:
    void SetUp() override {
        commands.begin([this](int c) { server.run_command(c); });
        server.start_sessions();
        for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
            port = test_support::closed_port();
            listening = server.start("127.0.0.1", port);
        }
        ASSERT_TRUE(listening);
    }
    void TearDown() override {
        server.stop();
        server.end_sessions();
        commands.end(); // while the relay is still there to run them
    }

    // The next frame that is not keep-alive.
    static std::optional<Bytes> next(WirePeer& peer, std::chrono::milliseconds limit = 5s) {
        for (;;) {
            std::optional<Bytes> f = peer.read_frame(limit);
            if (!f || text(*f).compare(0, 4, "HELS") != 0) return f;
        }
    }
    // A phone calls in as the calling side does, up to its acknowledged
    // "STRT" and the greeting that follows.
    WirePeer call_in() {
        WirePeer p = WirePeer::connect_to(port);
        auto answer = [&p] { return text(next(p).value_or(Bytes())); };
        p.send_frame(command("UDP ", "127.0.0.1," + std::to_string(port) + ",1"));
        EXPECT_EQ(answer().substr(0, 14), "ACK 0044UDP OK");
        p.send_frame(command("WFMT", "01,01,00,0500,01,0005"));
        EXPECT_EQ(answer(), text(ack("WFMT")));
        p.send_frame(command("RING"));
        EXPECT_EQ(answer(), text(ack("RING")));
        p.send_frame(command("STRT"));
        EXPECT_EQ(answer(), text(ack("STRT")));
        std::optional<Bytes> greeting = next(p);
        EXPECT_TRUE(greeting && text(*greeting).compare(0, 4, "OGGH") == 0);
        return p;
    }
    // The relay's "WFMT" and "STRT" to a phone, acknowledged: the phone is
    // established and gets the other's frames from then on. Notices on the
    // way are passed over; a "WFMT" left from a partner that has gone since
    // is answered as well.
    void establish(WirePeer& p) {
        bool format = false;
        for (;;) {
            std::optional<Bytes> f = next(p);
            ASSERT_TRUE(f) << "no STRT from the relay";
            const std::string t = text(*f);
            if (t.compare(0, 4, "OGGH") == 0) continue;
            if (t.compare(0, 12, "CNTL0044WFMT") == 0) {
                format = true;
                p.send_frame(ack("WFMT"));
                continue;
            }
            ASSERT_EQ(t, text(command("STRT")));
            EXPECT_TRUE(format) << "STRT before any WFMT";
            p.send_frame(ack("STRT"));
            return;
        }
    }
    // Two phones called in and established with each other.
    std::pair<WirePeer, WirePeer> joined() {
        WirePeer a = call_in();
        WirePeer b = call_in();
        establish(a);
        establish(b);
        return {std::move(a), std::move(b)};
    }

    Quiet view;
    relay::CommandThread commands;
    relay::RelayServer server{view, commands};
    std::uint16_t port = 0;
    bool listening = false;
};

TEST_F(RelayWire, MediaAndTextsPassButServerNoticesFromPhonesDoNot) {
    auto [a, b] = joined();
    // Give the second establishment time to land before frames are sent.
    std::this_thread::sleep_for(200ms);
    const std::string wave = "WAVE0020" + std::string(12, 'w');
    const std::string notice = "OGGH0014forged";
    const std::string chat = "OGG 0011abc";
    const std::string mail = "MAIL0012mail";
    for (const std::string& f : {wave, notice, chat, mail})
        ASSERT_TRUE(a.send_frame(bytes(f)));
    for (const std::string& want : {wave, chat, mail}) {
        std::optional<Bytes> got = next(b);
        ASSERT_TRUE(got) << want;
        EXPECT_EQ(text(*got), want);
    }
    EXPECT_FALSE(next(b, 300ms)) << "something more reached the other phone";
}

// A phone that floods the relay with frames nobody asked for slows nobody
// down: what follows the flood still reaches the other phone, and the other
// phone's texts still reach it.
TEST_F(RelayWire, AFloodOfUnknownFramesLeavesBothWaysWorking) {
    auto [a, b] = joined();
    std::this_thread::sleep_for(200ms);
    Bytes flood;
    const std::string junk = "JUNK0012abcd";
    for (int i = 0; i < 20000; ++i) {
        flood.push_back(0x02);
        flood.insert(flood.end(), junk.begin(), junk.end());
        flood.push_back(0x03);
    }
    ASSERT_TRUE(a.send_raw(flood));
    ASSERT_TRUE(a.send_frame(bytes("OGG 0013after")));
    std::optional<Bytes> got = next(b, 10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "OGG 0013after");
    ASSERT_TRUE(b.send_frame(bytes("OGG 0012back")));
    got = next(a, 10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(text(*got), "OGG 0012back");
}

// Damaged input on one slot ends at most that slot's call; the other phone
// goes on, and the freed slot takes the next caller.
TEST_F(RelayWire, ADamagedPeerLeavesTheOtherCallAndItsSlotFree) {
    auto [a, b] = joined();
    std::this_thread::sleep_for(200ms);
    // Headers cut by ETX, a length that is not a number, a run of STX, and
    // last a frame that promises 9999 bytes and stops.
    const Bytes damage[] = {
        bytes("\x02XX\x03\x03\x02CNTL00A4garbage\x03"),
        bytes(std::string(20000, '\x02')),
        bytes("\x02OGG 9999half a frame and then nothing"),
    };
    for (const Bytes& d : damage)
        a.send_raw(d);
    a.close_now();
    std::optional<Bytes> left = next(b, 10s);
    ASSERT_TRUE(left);
    EXPECT_EQ(text(*left).substr(0, 4), "OGGH") << "the peer-left notice";
    // The other phone's commands are answered "NG" now: it has no partner.
    b.send_frame(command("BELL"));
    EXPECT_EQ(text(*next(b)), text(ack("BELL", false)));
    WirePeer c = call_in();
    establish(c);
    EXPECT_TRUE(c.send_frame(bytes("OGG 0011new")));
}

// A phone that leaves at any step of calling in frees its slot; the phone
// already in hears of it and is joined with the next caller.
TEST_F(RelayWire, APhoneLeavingAtAnyStepFreesItsSlot) {
    WirePeer b = call_in();
    const struct {
        const char* name;
        std::vector<std::string> steps; // commands sent before leaving
    } cases[] = {
        {"before greeting anything", {}},
        {"after UDP", {"UDP "}},
        {"between WFMT and STRT", {"UDP ", "WFMT", "RING"}},
        {"after its greeting", {"UDP ", "WFMT", "RING", "STRT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WirePeer a = WirePeer::connect_to(port);
        for (const std::string& sub : c.steps) {
            a.send_frame(command(sub, sub == "WFMT" ? "01,01,00,0500,01,0005" : ""));
            ASSERT_TRUE(next(a));
        }
        a.close_now();
        // Whatever the relay sent on the way (its "WFMT" after a greeting,
        // the peer-joined notice), the peer-left notice comes last.
        std::optional<Bytes> f;
        bool left = false;
        while (!left && (f = next(b, 5s)))
            left = text(*f).find("\x82\xa9\x82\xe7\x90\xda\x92\x66") != std::string::npos;
        EXPECT_TRUE(left) << "no peer-left notice";
    }
    WirePeer c = call_in();
    establish(c);
    establish(b);
}

// A call-control frame longer than any command is passed over whole: the
// commands after it are still read from their first byte.
TEST_F(RelayWire, AnOverlongCommandIsPassedOverWhole) {
    WirePeer p = WirePeer::connect_to(port);
    std::string overlong = "CNTL0300UDP ";
    overlong.resize(300, 'x');
    ASSERT_TRUE(p.send_frame(bytes(overlong)));
    p.send_frame(command("WFMT", "01,01,00,0500,01,0005"));
    std::optional<Bytes> f = next(p);
    ASSERT_TRUE(f);
    EXPECT_EQ(text(*f), text(ack("WFMT")));
}

TEST_F(RelayWire, ARefusedRelayFormatDisconnectsThatPhone) {
    WirePeer a = call_in();
    WirePeer b = call_in();
    std::optional<Bytes> f = next(b);
    while (f && text(*f).compare(0, 4, "OGGH") == 0)
        f = next(b);
    ASSERT_TRUE(f);
    ASSERT_EQ(text(*f).substr(0, 12), "CNTL0044WFMT");
    b.send_frame(ack("WFMT", false));
    EXPECT_TRUE(b.closed_within(5s));
}

// The third caller gets no frame and is closed after ten seconds.
TEST_F(RelayWire, AThirdCallerIsClosedAfterTenSeconds) {
    WirePeer a = call_in();
    WirePeer b = call_in();
    const auto before = std::chrono::steady_clock::now();
    WirePeer c = WirePeer::connect_to(port);
    EXPECT_TRUE(c.closed_within(15s));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 9s);
    EXPECT_FALSE(a.closed_within(10ms));
}

// Starting and stopping the relay, with and without phones, leaves no thread
// and no descriptor behind.
TEST(RelayLifecycle, StartAndStopRepeatWithoutLeaks) {
    Quiet view;
    auto cycle = [&](int round) {
        relay::CommandThread commands;
        relay::RelayServer server(view, commands);
        commands.begin([&server](int c) { server.run_command(c); });
        server.start_sessions();
        const std::uint16_t port = test_support::closed_port();
        ASSERT_TRUE(server.start("127.0.0.1", port)) << round;
        if (round % 3 == 0) {
            WirePeer p = WirePeer::connect_to(port);
            p.send_frame(command("UDP ", "127.0.0.1,1,1"));
            EXPECT_TRUE(p.read_frame(5s)) << round;
        }
        server.stop();
        server.end_sessions();
        commands.end();
    };
    cycle(1); // what lives for the whole process
    const int fds = test_support::open_descriptor_count();
    const int threads = test_support::settled_thread_count();
    for (int round = 0; round < 100; ++round)
        cycle(round);
    EXPECT_EQ(test_support::open_descriptor_count(), fds);
    EXPECT_EQ(test_support::settled_thread_count(), threads);
}

} // namespace
