// A headless phone against peers that break the call-control rules, on
// purpose or by bad luck: sound asked for before the call was answered, a
// "STRT" too many, the session's own notices forged on the wire, a hang-up
// while the phone rings or its bell sounds, connections that never speak.
#include "phone/headless/tests/peer_script.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <thread>

namespace {

using namespace phone_test;

enum class Side { calling, called };

const std::string bell_sounds = "blink tel 1212 blinking";
const std::string bell_silent = "blink tel 1212 off";
const std::string ring_sounds = "blink main 1130 blinking";
const std::string call_ended = "recv CMD_DISC 受信 ";
const std::string chat_received = "recv CHAT を受信";

// The deny list holds 127.0.0.1, registered and enabled, in deny mode.
void deny_loopback(phone::Settings& s) {
    s.allmode = 1;
    s.deny[0] = {1, {127, 0, 0, 1}, 0, 1};
}

// The longest chat a frame carries: 9500 CP932 bytes, far more than a
// call-control pipe holds at once.
struct LongChat {
    std::string cp932, utf8;
    LongChat() {
        for (int i = 0; i < 4750; ++i) {
            cp932 += "\x82\xa0";
            utf8 += "あ";
        }
    }
};

class HostilePeer : public WirePeerTest {
  protected:
    void TearDown() override {
        peer.reset();
        if (HasFailure() && phone) {
            std::ofstream out(folder.path() + "/output.txt");
            for (const std::string& line : phone->texts())
                out << line << "\n";
        }
        WirePeerTest::TearDown();
    }

    // Listening on its own port, dialling the callee's; the ring answered
    // after its first cycle.
    phone::Settings settings() const {
        phone::Settings s = loopback_settings(own_port, callee.port(), 440);
        s.recvtime = 0;
        return s;
    }
    // Another test's socket may have taken the port chosen for the phone
    // meanwhile; then the phone cannot listen and a new port is tried.
    void listen(phone::Settings s) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            s.port_no = std::to_string(own_port);
            ASSERT_NO_FATAL_FAILURE(start(s));
            const std::size_t from = phone->count();
            phone->send("listen");
            if (phone_listens(*phone, from)) return;
            EXPECT_EQ(phone->quit(), 0);
            phone.reset();
            own_port = test_support::closed_port();
        }
        FAIL() << "the phone could not listen";
    }
    // A new caller of the listening phone.
    std::unique_ptr<WirePeer> caller() {
        std::optional<WirePeer> c = connect_when_listening(own_port);
        EXPECT_TRUE(c) << "the phone does not listen on " << own_port;
        return c ? std::make_unique<WirePeer>(std::move(*c)) : nullptr;
    }
    // The phone's next call to the callee.
    std::unique_ptr<WirePeer> dialled(std::chrono::milliseconds timeout = 10s) {
        int fd = callee.accept_one(timeout);
        EXPECT_GE(fd, 0) << "the phone did not dial its destination";
        return fd >= 0 ? std::make_unique<WirePeer>(fd) : nullptr;
    }
    // A whole call with sound both ways, the phone on `side`; `peer` is the other end.
    void call_up(Side side) {
        if (side == Side::called) {
            ASSERT_NO_FATAL_FAILURE(listen(settings()));
            peer = caller();
            ASSERT_TRUE(peer);
            ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::udp, CallerStep::done));
        } else {
            ASSERT_NO_FATAL_FAILURE(start(settings()));
            phone->send("connect");
            peer = dialled();
            ASSERT_TRUE(peer);
            ASSERT_TRUE(callee_connect_sequence(*peer));
            ASSERT_TRUE(callee_requests(*peer));
        }
        // The call is up on the phone's side too.
        ASSERT_TRUE(phone->wait_for("blink main 1111 blinking", 5s));
    }
    // True when a line equal to `text` was printed at or after `from`.
    bool printed(const std::string& text, std::size_t from) const {
        for (const std::string& line : phone->texts(from))
            if (line == text) return true;
        return false;
    }

    std::uint16_t own_port = test_support::closed_port();
    Listener callee;
    std::unique_ptr<WirePeer> peer;
};

const char* side_name(Side side) {
    return side == Side::calling ? "CallingPhone" : "CalledPhone";
}

// ---------------------------------------------------------------------------
// Sound asked for before anyone answered.

struct UnansweredCase {
    const char* name;
    int autorecv;
    bool sends_udp;
    bool sends_ring; // and asks while the phone still rings
};

void PrintTo(const UnansweredCase& c, std::ostream* out) {
    *out << c.name;
}

class StartBeforeAnswer : public HostilePeer,
                          public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(StartBeforeAnswer, IsRefusedAndNoSoundLeaves) {
    const UnansweredCase& c = GetParam();
    phone::Settings s = settings();
    s.autorecv = c.autorecv; // the handset starts lowered
    ASSERT_NO_FATAL_FAILURE(listen(s));
    peer = caller();
    ASSERT_TRUE(peer);
    std::size_t media = 0;
    if (c.sends_udp) {
        ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::udp, CallerStep::wfmt, &media));
    }
    ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::wfmt, CallerStep::ring, &media));
    if (c.sends_ring) {
        const std::size_t from = phone->count();
        ASSERT_TRUE(send(*peer, control("RING")));
        ASSERT_TRUE(phone->wait_for(ring_sounds, 5s, from)) << "the phone does not ring";
        std::this_thread::sleep_for(500ms);
    }
    // Manual answering with the handset down rings for a minute; the answer
    // to "STRT" must not wait for it. Whether the ring goes on is not asked.
    ASSERT_TRUE(send(*peer, control("STRT")));
    Watched w = watch_until(*peer, "ACK 0044STRT", 3s);
    std::optional<std::string> reply = w.starting_with("ACK 0044STRT");
    ASSERT_TRUE(reply) << "no answer to STRT within 3 s";
    EXPECT_EQ(*reply, answer("STRT", false));
    const Watched after = watch(*peer, 3s);
    EXPECT_EQ(media + w.media() + after.media(), 0u) << "sound went to a caller nobody answered";
}

const UnansweredCase unanswered_cases[] = {
    {"FormatThenStart", 1, false, false},
    {"UdpFormatThenStart", 1, true, false},
    {"StartWhileRingingManually", 0, true, true},
};

INSTANTIATE_TEST_SUITE_P(HostilePeer, StartBeforeAnswer, ::testing::ValuesIn(unanswered_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A "STRT" too many while the phone already sends.

TEST_F(HostilePeer, SecondStartFromCallerIsRefusedAndTheNextCallerGetsNoSoundUnasked) {
    ASSERT_NO_FATAL_FAILURE(call_up(Side::called));
    EXPECT_GT(watch(*peer, 2s).media(), 0u) << "no sound in the call";
    ASSERT_TRUE(exchange(*peer, control("STRT"), answer("STRT", false), 5s));
    EXPECT_GT(watch(*peer, 2s).media(), 0u) << "the extra STRT stopped the sound";

    const std::size_t from = phone->count();
    peer->close_now();
    ASSERT_TRUE(phone->wait_for(call_ended, 5s, from));

    // Automatic answering takes the next caller; it has asked for nothing yet.
    peer = caller();
    ASSERT_TRUE(peer);
    std::size_t media = 0;
    ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::udp, CallerStep::ring, &media));
    media += watch(*peer, 3s).media();
    ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::ring, CallerStep::strt, &media));
    EXPECT_EQ(media, 0u) << "sound went to a caller that had not asked for it";
    ASSERT_TRUE(caller_steps(*peer, own_port, CallerStep::strt, CallerStep::done));
    EXPECT_GT(watch(*peer, 3s).media(), 0u) << "no sound once the next caller asked";
}

TEST_F(HostilePeer, SecondStartFromCalleeLeavesNoSoundForTheRedial) {
    ASSERT_NO_FATAL_FAILURE(call_up(Side::calling));
    // The callee's format and request once more.
    ASSERT_TRUE(exchange(*peer, control("WFMT", default_format), answer("WFMT", true)));
    ASSERT_TRUE(send(*peer, control("STRT")));
    std::optional<std::string> reply = next_frame(*peer, 5s);
    ASSERT_TRUE(reply && reply->starts_with("ACK 0044STRT")) << "no answer to the second STRT";

    // The phone places the call again on its own.
    peer->close_now();
    peer = dialled(15s);
    ASSERT_TRUE(peer);
    std::size_t media = 0;
    ASSERT_TRUE(callee_connect_sequence(*peer, &media));
    ASSERT_TRUE(
        exchange(*peer, control("WFMT", default_format), answer("WFMT", true), 10s, &media));
    media += watch(*peer, 3s).media();
    EXPECT_EQ(media, 0u) << "sound went to the callee before it asked for it";
    ASSERT_TRUE(exchange(*peer, control("STRT"), answer("STRT", true)));
    EXPECT_GT(watch(*peer, 3s).media(), 0u) << "no sound once the callee asked";
}

// ---------------------------------------------------------------------------
// The session's own notices sent by a peer.

enum class ForgedCheck {
    next_caller_answered, // the forging caller hangs up; the next one is served
    caller_still_refused, // the denied caller stays refused
    call_stays_up,        // the calling phone neither hangs up nor dials again
    no_second_udp,        // the connect sequence is not started again
};

struct ForgedCase {
    const char* name;
    std::string notice;
    bool deny_loopback;
    ForgedCheck check;
};

void PrintTo(const ForgedCase& c, std::ostream* out) {
    *out << c.name;
}

class ForgedNotice : public HostilePeer, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(ForgedNotice, FromTheWireIsIgnored) {
    const ForgedCase& c = GetParam();
    phone::Settings s = settings();
    if (c.deny_loopback) deny_loopback(s);

    switch (c.check) {
    case ForgedCheck::next_caller_answered: {
        ASSERT_NO_FATAL_FAILURE(listen(s));
        peer = caller();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(send(*peer, c.notice));
        std::this_thread::sleep_for(500ms);
        peer->close_now();
        peer = caller();
        ASSERT_TRUE(peer);
        EXPECT_TRUE(caller_steps(*peer, own_port, CallerStep::udp, CallerStep::wfmt));
        break;
    }
    case ForgedCheck::caller_still_refused: {
        ASSERT_NO_FATAL_FAILURE(listen(s));
        peer = caller();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(phone->wait_for("send 127.0.0.1接続拒否", 5s)) << "the caller was not refused";
        const std::size_t from = phone->count();
        ASSERT_TRUE(send(*peer, c.notice));
        ASSERT_TRUE(send(*peer, udp_command(own_port)));
        const Watched w = watch(*peer, 3s);
        EXPECT_TRUE(w.frames.empty()) << "a refused caller got " << w.frames.front().substr(0, 14);
        EXPECT_FALSE(printed("send 10.0.0.1接続", from)) << "the forged address was let in";
        break;
    }
    case ForgedCheck::call_stays_up: {
        ASSERT_NO_FATAL_FAILURE(call_up(Side::calling));
        const std::size_t from = phone->count();
        ASSERT_TRUE(send(*peer, c.notice));
        EXPECT_TRUE(phone->stays_without(hang_up, 3s, from)) << "the phone hung up";
        int again = callee.accept_one(3s);
        EXPECT_LT(again, 0) << "the phone dialled again";
        if (again >= 0) WirePeer closing(again);
        EXPECT_FALSE(watch(*peer, 500ms).closed) << "the phone closed the call";
        break;
    }
    case ForgedCheck::no_second_udp: {
        ASSERT_NO_FATAL_FAILURE(start(s));
        phone->send("connect");
        peer = dialled();
        ASSERT_TRUE(peer);
        std::optional<std::string> udp = next_frame(*peer, 10s);
        ASSERT_TRUE(udp && udp->starts_with("CNTL0044UDP ")) << "no UDP";
        ASSERT_TRUE(send(*peer, c.notice));
        ASSERT_TRUE(send(*peer, udp_answer(true, "127.0.0.1", echoed_port)));
        const Watched w = watch(*peer, 3s);
        EXPECT_FALSE(w.starting_with("CNTL0044UDP ")) << "the phone sent UDP again";
        EXPECT_TRUE(w.starting_with(control("WFMT", default_format)))
            << "the connect sequence did not go on";
        break;
    }
    }
}

const ForgedCase forged_cases[] = {
    {"KillFromCaller", "KILL0008", false, ForgedCheck::next_caller_answered},
    {"ConnectFromDeniedCaller", "CNCT0033" + blank_filled("10.0.0.1", 20) + "5000 ", true,
     ForgedCheck::caller_still_refused},
    {"DisconnectFromCallee", "DISC0008", false, ForgedCheck::call_stays_up},
    {"ConnectFromCallee", "CNCT0010OK", false, ForgedCheck::no_second_udp},
};

INSTANTIATE_TEST_SUITE_P(HostilePeer, ForgedNotice, ::testing::ValuesIn(forged_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The ring and the bell while the peer goes on.

TEST_F(HostilePeer, BellStopsAndThePhoneRedialsWhenTheCalleeHangsUp) {
    ASSERT_NO_FATAL_FAILURE(call_up(Side::calling));
    std::size_t from = phone->count();
    ASSERT_TRUE(send(*peer, control("BELL")));
    ASSERT_TRUE(expect_line(bell_sounds, from, 5s));
    std::this_thread::sleep_for(1s);

    from = phone->count();
    peer->close_now();
    EXPECT_TRUE(phone->wait_for(bell_silent, 2s, from)) << "the bell went on after the hang-up";
    peer = dialled(5s);
    EXPECT_TRUE(peer) << "no redial within 5 s of the hang-up";
}

TEST_F(HostilePeer, RingForAGoneCallerDoesNotHoldUpTheNext) {
    phone::Settings s = settings();
    s.recvtime = 2; // answered after the third cycle, about 3 s
    ASSERT_NO_FATAL_FAILURE(listen(s));
    std::unique_ptr<WirePeer> first = caller();
    ASSERT_TRUE(first);
    ASSERT_TRUE(caller_steps(*first, own_port, CallerStep::udp, CallerStep::ring));
    ASSERT_TRUE(send(*first, control("RING")));
    ASSERT_TRUE(phone->wait_for(ring_sounds, 5s)) << "the phone does not ring";
    std::this_thread::sleep_for(1s);
    first->close_now();

    peer = caller();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(exchange(*peer, udp_command(own_port),
                         udp_answer(true, "127.0.0.1", std::to_string(local_port(peer->fd()))), 2s))
        << "the next caller waited for the ring";
    const Watched w = watch(*peer, 4s);
    EXPECT_FALSE(w.starting_with("ACK 0044RING")) << "the next caller got the gone caller's ring";
    for (const std::string& line : phone->texts())
        EXPECT_FALSE(line.starts_with("send ACK 0044RING")) << "the ring was answered: " << line;
}

// Named for the discovered test names.
void PrintTo(Side side, std::ostream* out) {
    *out << side_name(side);
}

class DuringTheBell : public HostilePeer, public ::testing::WithParamInterface<Side> {
  protected:
    // The peer rings the phone's bell; the index of the line that shows it.
    std::optional<std::size_t> ring_the_bell() {
        const std::size_t from = phone->count();
        EXPECT_TRUE(send(*peer, control("BELL")));
        return expect_line(bell_sounds, from, 5s);
    }
};

TEST_P(DuringTheBell, ALongChatIsShownAndTheCallStaysUp) {
    ASSERT_NO_FATAL_FAILURE(call_up(GetParam()));
    std::optional<std::size_t> bell = ring_the_bell();
    ASSERT_TRUE(bell);
    const LongChat chat;
    ASSERT_TRUE(send(*peer, text_frame("OGG ", chat.cp932)));

    std::optional<std::size_t> shown = phone->wait_for(chat_received, 2s, *bell);
    ASSERT_TRUE(shown) << "the chat was not shown while the bell sounds";
    std::optional<std::size_t> silent = phone->wait_for(bell_silent, 0ms, *bell);
    EXPECT_FALSE(silent && *silent < *shown) << "the chat waited for the bell to end";
    expect_line("text tel 1189 " + chat.utf8, *shown, 2s);

    const Watched w = watch(*peer, 1s);
    EXPECT_FALSE(w.closed) << "the phone closed the call";
    for (const std::string& gone : {hang_up, call_ended, listening_ended})
        EXPECT_FALSE(printed(gone, *bell)) << gone;
}

TEST_P(DuringTheBell, StoppedByTheUserAfterTheFifthCycleIsAnsweredOk) {
    ASSERT_NO_FATAL_FAILURE(call_up(GetParam()));
    std::optional<std::size_t> bell = ring_the_bell();
    ASSERT_TRUE(bell);
    std::this_thread::sleep_until(phone->line(*bell).at + 5500ms);
    phone->send("bell");
    EXPECT_TRUE(exchange(*peer, "", answer("BELL", true), 3s));
    expect_line(bell_silent, *bell, 3s);
}

INSTANTIATE_TEST_SUITE_P(HostilePeer, DuringTheBell, ::testing::Values(Side::calling, Side::called),
                         [](const auto& info) { return std::string(side_name(info.param)); });

// ---------------------------------------------------------------------------
// Connections that never start a call.

struct SilentCase {
    const char* name;
    Echo echo;
    bool denied;    // the caller's address is on the deny list
    bool sends_udp; // and it sends "UDP ", never answered
    bool next_served;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
    *out << c.name;
}

class SilentConnection : public HostilePeer, public ::testing::WithParamInterface<SilentCase> {};

// A caller that sends no "UDP " is cut after the first step's reply time; a
// refused one only after twice that time, since an honest refused caller
// gives up after its own 10 s and must not see a hang-up it would redial.
TEST_P(SilentConnection, IsClosedAfterItsTime) {
    const SilentCase& c = GetParam();
    phone::Settings s = settings();
    if (c.denied) deny_loopback(s);
    ASSERT_NO_FATAL_FAILURE(listen(s));
    peer = caller();
    ASSERT_TRUE(peer);
    const auto connected = Clock::now();
    if (c.sends_udp) {
        ASSERT_TRUE(send(*peer, udp_command(own_port)));
    }

    const auto limit = c.denied ? 20s : 10s;
    const Watched w = watch(*peer, limit + 10s, c.echo);
    ASSERT_TRUE(w.closed) << "the connection is still open";
    EXPECT_GE(w.closed_at - connected, limit - 1s);
    EXPECT_LE(w.closed_at - connected, limit + 5s);
    EXPECT_FALSE(w.starting_with("ACK ")) << "the silent caller was answered";
    if (!c.next_served) return;

    peer = caller();
    ASSERT_TRUE(peer);
    EXPECT_TRUE(caller_steps(*peer, own_port, CallerStep::udp, CallerStep::wfmt))
        << "the next caller was not served";
}

const SilentCase silent_cases[] = {
    {"SendsNothing", Echo::nothing, false, false, true},
    {"EchoesKeepAliveOnly", Echo::keep_alive, false, false, true},
    {"DeniedCallerSendsUdp", Echo::keep_alive, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(HostilePeer, SilentConnection, ::testing::ValuesIn(silent_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
