// A headless phone against peers that are unlucky or hostile: peers that
// fall silent after answering a step (the reply timer must still run out),
// call procedures that cross each other (between two phones and, hundreds
// of times, against a scripted peer), a peer that stops reading in a call,
// and a peer that floods the phone with mail.
#include "phone/headless/tests/peer_script.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <ostream>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace phone_test;
using std::chrono::milliseconds;
using test_support::Listener;
using test_support::WirePeer;

// The sanitizer builds run several times slower; the stress tests scale
// their rounds down there. ZELKO_RACE_ROUNDS sets them for a longer hunt.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

int rounds(int plain, int under_sanitizer) {
    if (const char* set = std::getenv("ZELKO_RACE_ROUNDS")) {
        int n = std::atoi(set);
        if (n > 0) return n;
    }
    return sanitized ? under_sanitizer : plain;
}

// ---------------------------------------------------------------------------
// The peer's side of the wire, beside the shared peer script.

// Reads for `time` (or until the phone closes) and counts the media frames.
std::size_t media_within(WirePeer& peer, milliseconds time) {
    std::size_t media = 0;
    const auto deadline = Clock::now() + time;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (!next_frame(peer, std::max(left, 1ms), &media)) break; // the time is up, or closed
    }
    return media;
}

// Reads until the phone closes the connection; false when the time is up first.
bool closed_by_phone(WirePeer& peer, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (!next_frame(peer, std::max(left, 1ms))) return peer.closed_within(200ms);
    }
    return false;
}

// A connection to the called phone, which binds its port a moment after it
// shows that it listens. `receive_buffer` and `segment` shrink what the
// phone may have in flight towards this peer (0 keeps the system's sizes).
std::optional<WirePeer> dial(std::uint16_t port, milliseconds patience, int receive_buffer = 0,
                             int segment = 0) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        if (segment > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            return WirePeer(fd);
        }
        ::close(fd);
        if (Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

// What the stress peers ask for: PCM in 100 ms blocks, so that each stop of
// the capture, which finishes the block being filled, is short.
const std::string stress_format = "01,01,00,0100,00,0005";
const std::string own_start_acknowledged = "recv 接続 ACK STRT OK 受信";
const std::string peer_start_acknowledged = "send ACK 0044STRTOK";
const std::string peer_start_refused = "send ACK 0044STRTNG";

// The callee's side of the calling phone's connect sequence: the first
// `steps` commands, each answered OK as soon as it is in. Empty when all
// went as expected, else what went wrong.
std::string answer_connect_steps(WirePeer& peer, int steps, milliseconds each = 10s) {
    static const char* const subs[] = {"UDP ", "WFMT", "RING", "STRT"};
    for (int step = 0; step < steps; ++step) {
        std::optional<std::string> command = next_frame(peer, each);
        if (!command) return std::string("no ") + subs[step];
        if (!command->starts_with(std::string("CNTL0044") + subs[step]))
            return std::string("expected ") + subs[step] + ", got " + command->substr(0, 12);
        const std::string reply =
            step == 0 ? udp_answer(true, "127.0.0.1", echoed_port) : answer(subs[step], true);
        if (!send(peer, reply)) return std::string("the phone closed at ") + subs[step];
    }
    return {};
}

// The caller's side of the called phone's connect sequence, up to the
// phone's own "STRT", which is answered OK only when `answer_own_start`.
// Empty when all went as expected, else what went wrong. With `any_answer`
// an "NG" counts as an answer too.
std::string walk_called_phone(WirePeer& peer, std::uint16_t phone_port, const std::string& format,
                              bool answer_own_start, milliseconds each = 10s,
                              bool any_answer = false) {
    struct Exchange {
        std::string sent;     // empty: nothing sent, only the phone's next frame read
        std::string expected; // the start of the phone's frame
        std::string reply;    // sent after it, when not empty
    };
    const Exchange exchanges[] = {
        {control("UDP ", "127.0.0.1," + std::to_string(phone_port) + ",1"), "ACK 0044UDP OK", ""},
        {control("WFMT", format), answer("WFMT", true), ""},
        {control("RING"), answer("RING", true), ""},
        {control("STRT"), answer("STRT", true), ""},
        {"", "CNTL0044WFMT", answer("WFMT", true)},
        {"", "CNTL0044STRT", answer_own_start ? answer("STRT", true) : ""},
    };
    for (const Exchange& e : exchanges) {
        if (!e.sent.empty() && !send(peer, e.sent))
            return "the phone closed before " + e.sent.substr(8, 4);
        std::optional<std::string> reply = next_frame(peer, each);
        if (!reply) return "no answer after " + (e.sent.empty() ? e.expected : e.sent.substr(8, 4));
        if (!reply->starts_with(any_answer ? e.expected.substr(0, 12) : e.expected))
            return "expected " + e.expected.substr(0, 14) + ", got " + reply->substr(0, 14);
        if (!e.reply.empty() && !send(peer, e.reply)) return "the phone closed at " + e.expected;
    }
    return {};
}

// ---------------------------------------------------------------------------
// The phone in its process.

class PhoneTest : public WirePeerTest {
  protected:
    // The answer comes after the first ring cycle.
    phone::Settings quick_answering(std::uint16_t own_port, std::uint16_t destination_port) {
        phone::Settings s = loopback_settings(own_port, destination_port, 440);
        s.recvtime = 0;
        return s;
    }
    // For the stress rounds: the phone also receives in 100 ms blocks, so
    // that ending its playback at each hang-up is short.
    phone::Settings stress_settings(std::uint16_t own_port, std::uint16_t destination_port) {
        phone::Settings s = quick_answering(own_port, destination_port);
        s.rectime = 100;
        return s;
    }
};

// ---------------------------------------------------------------------------
// 1. A reply timer stopped for one step and started for the next must run
// for the next: a peer that answers a step and then falls silent is timed
// out. Whether the start is lost depends on how the timer thread's wake-up
// falls between the reader's stop and start, so each case runs as several
// phones at once, each against its own silent peer.

// What one round saw: empty `failure` and the time from the silent step's
// send status to the end, or why the round failed.
struct SilentRound {
    std::string failure;
    milliseconds waited{0};
};

// The peer's part of a round, run against a started phone.
using SilentScript = std::function<std::string(PhoneProcess& phone)>;

// Runs `script` against a phone of its own; it must leave the phone's end
// of the call shown as `ended`, after `shown_when_sent`.
SilentRound silent_round(const phone::Settings& settings, const SilentScript& script,
                         const std::string& shown_when_sent, const std::string& ended) {
    Folder folder("reply-timer");
    PhoneProcess phone(ZELKO_PHONE_PROGRAM, folder.path(), &settings);
    SilentRound r;
    if (!phone.wait_for("event ready", 10s))
        r.failure = "the phone did not start";
    else
        r.failure = script(phone);
    if (r.failure.empty()) {
        std::optional<std::size_t> sent = phone.wait_for(shown_when_sent, 1s);
        std::optional<std::size_t> end = sent ? phone.wait_for(ended, 1s, *sent) : std::nullopt;
        if (!end)
            r.failure = "no \"" + ended + "\" after \"" + shown_when_sent + "\"";
        else
            r.waited = std::chrono::duration_cast<milliseconds>(phone.line(*end).at -
                                                                phone.line(*sent).at);
    }
    if (phone.quit() != 0 && r.failure.empty()) r.failure = "the phone did not end cleanly";
    if (!r.failure.empty()) {
        keep_for_a_look(folder, &phone);
        r.failure += " (kept " + folder.path() + ")";
    }
    return r;
}

// Runs `count` rounds at once and holds each to the time window.
void expect_timed_out(int count, const std::function<SilentRound()>& round, milliseconds earliest,
                      milliseconds latest) {
    std::vector<std::future<SilentRound>> running;
    for (int i = 0; i < count; ++i)
        running.push_back(std::async(std::launch::async, round));
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        SilentRound r = running[static_cast<std::size_t>(i)].get();
        SCOPED_TRACE("round " + std::to_string(i));
        EXPECT_EQ(r.failure, "");
        if (!r.failure.empty()) {
            ++lost;
            continue;
        }
        EXPECT_GE(r.waited, earliest);
        EXPECT_LE(r.waited, latest);
    }
    EXPECT_EQ(lost, 0) << "the peer was not timed out in " << lost << " of " << count << " rounds";
}

struct SilentCallee {
    const char* name;
    int answered;                // connect steps answered before the silent one
    const char* shown_when_sent; // the silent step's send status
    milliseconds earliest, latest;
    int rounds;
};

class CallingPhoneReplyTimer : public ::testing::TestWithParam<SilentCallee> {};

TEST_P(CallingPhoneReplyTimer, HangsUpWhenTheCalleeFallsSilentAfterAnAnswer) {
    const SilentCallee& c = GetParam();
    auto round = [&c] {
        Listener callee;
        SilentScript script = [&](PhoneProcess& phone) {
            phone.send("connect");
            int fd = callee.accept_one(10s);
            if (fd < 0) return std::string("the phone did not dial");
            WirePeer peer(fd);
            std::string failed = answer_connect_steps(peer, c.answered);
            if (failed.empty() && !closed_by_phone(peer, c.latest + 5s))
                failed = "the phone kept waiting for its answer";
            return failed;
        };
        return silent_round(loopback_settings(test_support::closed_port(), callee.port(), 440),
                            script, c.shown_when_sent, hang_up);
    };
    expect_timed_out(c.rounds, round, c.earliest, c.latest);
}

void PrintTo(const SilentCallee& c, std::ostream* out) {
    *out << c.name;
}

const SilentCallee silent_callees[] = {
    {"SilentToWfmt", 1, "send 音声形式送信", 9s, 20s, rounds(10, 4)},
    // The ring's reply time is a minute.
    {"SilentToRing", 2, "send 呼出しコマンド送信", 55s, 75s, rounds(8, 2)},
};

INSTANTIATE_TEST_SUITE_P(Callee, CallingPhoneReplyTimer, ::testing::ValuesIn(silent_callees),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalledPhoneReplyTimer, EndsTheListeningPeriodWhenTheCallerFallsSilentAfterAnAnswer) {
    static const std::string port_taken = "its port was taken";
    auto attempt = [] {
        const std::uint16_t own_port = test_support::closed_port();
        phone::Settings s = loopback_settings(own_port, test_support::closed_port(), 440);
        s.recvtime = 0; // answered after the first ring cycle
        SilentScript script = [&](PhoneProcess& phone) {
            const std::size_t from = phone.count();
            phone.send("listen");
            if (!phone_listens(phone, from)) return port_taken;
            std::optional<WirePeer> caller = dial(own_port, 10s);
            if (!caller) return "nothing listens on " + std::to_string(own_port);
            // The phone's own format is answered OK; its "STRT" is not.
            std::string failed = walk_called_phone(*caller, own_port, default_format, false);
            if (failed.empty() && !closed_by_phone(*caller, 25s))
                failed = "the phone kept waiting for its answer";
            return failed;
        };
        return silent_round(s, script, "send 音声送信開始要求送信", listening_ended);
    };
    // Another test's socket may take the port chosen meanwhile: a new one then.
    auto round = [attempt] {
        SilentRound r;
        for (int i = 0; i < 3; ++i) {
            r = attempt();
            if (!r.failure.starts_with(port_taken)) break;
        }
        return r;
    };
    expect_timed_out(rounds(10, 4), round, 9s, 20s);
}

// ---------------------------------------------------------------------------
// 2. Call procedures that cross each other leave nothing behind: the next
// call starts sound both ways.

// The number before `unit` in a statistics line ("  3 ﾊﾟｹｯﾄ ...").
std::optional<unsigned long> number_before(const std::string& line, const std::string& unit) {
    std::size_t end = line.rfind(" " + unit);
    if (end == std::string::npos) return std::nullopt;
    std::size_t begin = line.find_last_not_of("0123456789", end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (begin >= end) return std::nullopt;
    return std::stoul(line.substr(begin, end - begin));
}

// True when a line of the receive statistics within `time` after line
// `from` counts packets: sound comes in.
bool sound_arrives(PhoneProcess& phone, std::size_t from, milliseconds time) {
    const std::string line = "text stat 1129 ";
    const auto deadline = Clock::now() + time;
    for (std::size_t next = from; Clock::now() < deadline;) {
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        std::optional<std::size_t> at = phone.wait_for_prefix(line, std::max(left, 1ms), next);
        if (!at) return false;
        std::optional<unsigned long> packets = number_before(phone.line(*at).text, "ﾊﾟｹｯﾄ");
        if (packets && *packets > 0) return true;
        next = *at + 1;
    }
    return false;
}

struct CrossingCase {
    const char* name;
    bool caller_switches; // else the called phone announces its format
};

class TwoPhonesCrossing : public ::testing::Test,
                          public ::testing::WithParamInterface<CrossingCase> {
  protected:
    void SetUp() override {
        port_a = test_support::closed_port();
        phone::Settings sa = loopback_settings(port_a, test_support::closed_port(), 440);
        sa.recvtime = 0;
        phone::Settings sb = loopback_settings(test_support::closed_port(), port_a, 1000);
        a = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_a.path(), &sa);
        b = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_b.path(), &sb);
        ASSERT_TRUE(a->wait_for("event ready", 10s));
        ASSERT_TRUE(b->wait_for("event ready", 10s));
    }
    void TearDown() override {
        for (auto [phone, name] : {std::pair{a.get(), "called"}, std::pair{b.get(), "calling"}}) {
            if (phone) {
                EXPECT_EQ(phone->quit(), 0) << "the " << name << " phone did not end cleanly";
            }
        }
        if (!HasFailure()) return;
        for (auto [phone, folder] : {std::pair{a.get(), &folder_a}, std::pair{b.get(), &folder_b}})
            if (phone) keep_for_a_look(*folder, phone);
    }

    // B dials A; true once each side's "STRT" is acknowledged OK by the
    // other and neither refused one.
    bool call_comes_up(std::size_t from_a, std::size_t from_b) {
        b->send("connect");
        const std::tuple<PhoneProcess*, std::size_t, const char*> sides[] = {
            {a.get(), from_a, "A"}, {b.get(), from_b, "B"}};
        bool up = true;
        for (auto [phone, from, name] : sides) {
            for (const std::string& line : {own_start_acknowledged, peer_start_acknowledged}) {
                bool shown = phone->wait_for(line, 10s, from).has_value();
                EXPECT_TRUE(shown) << name << " missing \"" << line << "\" after line " << from;
                up = up && shown;
            }
        }
        for (auto [phone, from, name] : sides) {
            bool refused = phone->wait_for(peer_start_refused, 1ms, from).has_value();
            EXPECT_FALSE(refused) << name << " sent \"" << peer_start_refused << "\"";
            up = up && !refused;
        }
        return up;
    }

    Folder folder_a{"crossing-a"}, folder_b{"crossing-b"};
    std::uint16_t port_a = 0;
    std::unique_ptr<PhoneProcess> a, b; // a is called, b calls
};

TEST_P(TwoPhonesCrossing, FormatSwitchCrossedByTheHangUpLeavesTheNextCallWhole) {
    const CrossingCase& c = GetParam();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始", 10s));
    PhoneProcess& switching = c.caller_switches ? *b : *a;
    const std::string switch_sent =
        c.caller_switches ? "send 音声形式変更要求送信" : "send 音声変更要求送信";
    // From the hang-up at once to the answer well on its way.
    const milliseconds gaps[] = {0ms, 10ms, 30ms, 60ms, 120ms, 250ms, 450ms};
    for (milliseconds gap : gaps) {
        SCOPED_TRACE("hang-up " + std::to_string(gap.count()) + " ms after the switch");
        const std::size_t from_a = a->count(), from_b = b->count();
        ASSERT_TRUE(call_comes_up(from_a, from_b));
        // Both directions' sound has started.
        std::this_thread::sleep_for(500ms);
        const std::size_t before_switch = switching.count();
        switching.send("switch");
        std::this_thread::sleep_for(gap);
        b->send("disconnect");
        // With a short gap the hang-up may reach A before its own switch
        // does (a loaded machine takes a while over a command line), and
        // then A has no call left to switch.
        const bool switched = switching.wait_for(switch_sent, 5s, before_switch).has_value();
        if (gap >= 250ms) {
            EXPECT_TRUE(switched) << "no CHNG went out";
        }
        ASSERT_TRUE(b->wait_for(hang_up, 5s, from_b));
        ASSERT_TRUE(a->wait_for("recv CMD_DISC 受信 ", 5s, from_a));
        // A listens on for the next caller by itself.
        std::this_thread::sleep_for(300ms);
    }
    const std::size_t from_a = a->count(), from_b = b->count();
    ASSERT_TRUE(call_comes_up(from_a, from_b));
    EXPECT_TRUE(sound_arrives(*a, from_a, 4s)) << "A receives no sound";
    EXPECT_TRUE(sound_arrives(*b, from_b, 4s)) << "B receives no sound";
}

void PrintTo(const CrossingCase& c, std::ostream* out) {
    *out << c.name;
}

const CrossingCase crossing_cases[] = {
    {"CallerSwitchesAndHangsUp", true},
    {"CalledSwitchesCallerHangsUp", false},
};

INSTANTIATE_TEST_SUITE_P(Crossing, TwoPhonesCrossing, ::testing::ValuesIn(crossing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sends a random command from `choices` at random moments on its own
// thread, while the test plays the peer.
class RandomUser {
  public:
    RandomUser(PhoneProcess& phone, std::vector<std::string> choices, milliseconds longest_pause,
               unsigned seed)
        : m_thread([this, &phone, choices = std::move(choices), longest_pause, seed] {
              std::mt19937 random(seed);
              std::uniform_int_distribution<int> pause(0, static_cast<int>(longest_pause.count()));
              std::uniform_int_distribution<std::size_t> pick(0, choices.size() - 1);
              while (!m_done.load()) {
                  std::this_thread::sleep_for(milliseconds(pause(random)));
                  if (!m_done.load()) phone.send(choices[pick(random)]);
              }
          }) {}
    ~RandomUser() { stop(); }
    void stop() {
        m_done.store(true);
        if (m_thread.joinable()) m_thread.join();
    }

  private:
    std::atomic<bool> m_done{false};
    std::thread m_thread; // last: it starts once the flag exists
};

unsigned announced_seed() {
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    return seed;
}

const std::string peer_commands[] = {"CHNG", "STRT", "STOP"};

// Sends a random one to three of the in-call commands at once.
void cross_commands(WirePeer& peer, std::mt19937& random) {
    const int n = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < n; ++i) {
        const std::string& sub = peer_commands[std::uniform_int_distribution<int>(0, 2)(random)];
        send(peer, control(sub, sub == "CHNG" ? stress_format : ""));
    }
}

class CallingPhoneStress : public PhoneTest {
  protected:
    // Ends whatever call is up and waits until the phone dials no more.
    void settle() {
        for (int tries = 0; tries < 20; ++tries) {
            phone->send("disconnect");
            int fd = callee.accept_one(1500ms);
            if (fd < 0) return;
            leftovers.emplace_back(fd); // kept open: a close would be a hang-up that redials
        }
        ADD_FAILURE() << "the phone kept dialling";
    }

    Listener callee;
    std::vector<WirePeer> leftovers;
};

TEST_F(CallingPhoneStress, CalleeCrossingCommandsWithHangUpsLeavesTheNextCallWhole) {
    start(stress_settings(test_support::closed_port(), callee.port()));
    const unsigned seed = announced_seed();
    std::mt19937 random(seed);
    const int total = rounds(200, 200);
    int crossed = 0; // rounds in which the call came up before the crossing
    {
        phone->send("connect");
        RandomUser user(*phone, {"disconnect", "connect", "connect"}, 200ms, seed + 1);
        int misses = 0;
        for (int round = 0; round < total;) {
            int fd = callee.accept_one(1500ms);
            if (fd < 0) {
                // The user hung up; the phone only redials after the callee's hang-up.
                ASSERT_LT(++misses, 50) << "the phone stopped dialling after round " << round;
                phone->send("connect");
                continue;
            }
            ++round;
            WirePeer peer(fd);
            if (!answer_connect_steps(peer, 4, 1s).empty()) continue; // the user came between
            ++crossed;
            send(peer, control("WFMT", stress_format));
            send(peer, control("STRT"));
            cross_commands(peer, random);
            std::this_thread::sleep_for(
                milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
        }
    }
    settle();
    std::printf("%d of %d calls were up when the callee crossed and hung up\n", crossed, total);
    EXPECT_GE(crossed, total / 4) << "the stress hardly reached a call";

    // A clean call: the phone's "STRT" and the callee's are both answered
    // OK, and sound comes.
    const std::size_t from = phone->count();
    phone->send("connect");
    int fd = callee.accept_one(10s);
    ASSERT_GE(fd, 0) << "the phone did not dial";
    {
        WirePeer peer(fd);
        ASSERT_EQ(answer_connect_steps(peer, 4), "");
        expect_line(own_start_acknowledged, from, 5s);
        ASSERT_TRUE(send(peer, control("WFMT", default_format)));
        EXPECT_EQ(next_frame(peer, 5s), answer("WFMT", true));
        ASSERT_TRUE(send(peer, control("STRT")));
        EXPECT_EQ(next_frame(peer, 5s), answer("STRT", true));
        EXPECT_GT(media_within(peer, 2s), 0u) << "no sound in the clean call";
    } // the callee hangs up; the phone redials by itself

    // The next callee has not asked for sound and gets none.
    fd = callee.accept_one(10s);
    ASSERT_GE(fd, 0) << "the phone did not redial";
    WirePeer next(fd);
    ASSERT_EQ(answer_connect_steps(next, 4), "");
    ASSERT_TRUE(send(next, control("WFMT", default_format)));
    std::size_t media = 0;
    EXPECT_EQ(next_frame(next, 5s, &media), answer("WFMT", true));
    media += media_within(next, 2s);
    EXPECT_EQ(media, 0u) << "sound went out before the callee asked for it";
    phone->send("disconnect");
    EXPECT_TRUE(closed_by_phone(next, 5s));
}

class CalledPhoneStress : public PhoneTest {};

TEST_F(CalledPhoneStress, CallerCrossingCommandsWithHangUpsLeavesTheNextCallWhole) {
    const std::uint16_t own_port = test_support::closed_port();
    start(stress_settings(own_port, test_support::closed_port()));
    const unsigned seed = announced_seed();
    std::mt19937 random(seed);
    const int total = rounds(50, 40);
    int crossed = 0; // rounds in which the call came up before the crossing
    phone->send("listen");
    ASSERT_TRUE(phone->wait_for("recv 受信待ち開始", 10s));
    {
        RandomUser user(*phone, {"stop", "listen", "listen", "listen"}, 2000ms, seed + 1);
        int misses = 0;
        for (int round = 0; round < total;) {
            std::optional<WirePeer> caller = dial(own_port, 2s);
            if (!caller) {
                ASSERT_LT(++misses, 30) << "the phone stopped listening after round " << round;
                phone->send("listen");
                continue;
            }
            ++round;
            const bool answer_own_start = std::uniform_int_distribution<int>(0, 3)(random) != 0;
            if (!walk_called_phone(*caller, own_port, stress_format, answer_own_start, 3s, true)
                     .empty())
                continue; // the user came between
            ++crossed;
            cross_commands(*caller, random);
            std::this_thread::sleep_for(
                milliseconds(std::uniform_int_distribution<int>(0, 20)(random)));
        }
    }
    std::printf("%d of %d calls were up when the caller crossed and hung up\n", crossed, total);
    EXPECT_GE(crossed, total / 4) << "the stress hardly reached a call";
    phone->send("listen");
    std::this_thread::sleep_for(500ms);

    const std::size_t from = phone->count();
    std::optional<WirePeer> caller = dial(own_port, 10s);
    ASSERT_TRUE(caller);
    ASSERT_EQ(walk_called_phone(*caller, own_port, default_format, true), "");
    expect_line(own_start_acknowledged, from, 5s);
    EXPECT_GT(media_within(*caller, 2s), 0u) << "no sound in the clean call";
    caller.reset(); // the caller hangs up; the phone listens on

    // The next caller walks through the ring but does not ask for sound.
    std::optional<WirePeer> next = dial(own_port, 10s);
    ASSERT_TRUE(next);
    std::size_t media = 0;
    const std::pair<std::string, std::string> steps[] = {
        {control("UDP ", "127.0.0.1," + std::to_string(own_port) + ",1"), "ACK 0044UDP OK"},
        {control("WFMT", default_format), answer("WFMT", true)},
        {control("RING"), answer("RING", true)},
    };
    for (const auto& [command, reply] : steps) {
        ASSERT_TRUE(send(*next, command));
        std::optional<std::string> got = next_frame(*next, 10s, &media);
        ASSERT_TRUE(got && got->starts_with(reply)) << "no answer to " << command.substr(8, 4);
    }
    media += media_within(*next, 2s);
    EXPECT_EQ(media, 0u) << "sound went out before the caller asked for it";
}

// ---------------------------------------------------------------------------
// 3. A peer that stops reading stalls the phone's sending; the user's
// receive stop must still end the listening period at once, not when the
// keep-alive gives up on the peer.

// The "OVER FLOW" count of a send statistics line.
std::optional<unsigned long> overflows(const std::string& line) {
    const std::string key = "OVER FLOW=";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::stoul(line.substr(at + key.size()));
}

class StalledCall : public PhoneTest {};

TEST_F(StalledCall, ReceiveStopEndsTheListeningPeriodAtOnce) {
    const std::uint16_t own_port = test_support::closed_port();
    start(quick_answering(own_port, test_support::closed_port()));
    phone->send("listen");
    ASSERT_TRUE(phone->wait_for("recv 受信待ち開始", 10s));
    // A small window and small segments keep what the phone can have in
    // flight small, and 44 kHz stereo PCM fills it fast.
    std::optional<WirePeer> caller = dial(own_port, 10s, 4096, 536);
    ASSERT_TRUE(caller);
    const std::string high_rate = "01,01,02,0100,00,0005";
    ASSERT_EQ(walk_called_phone(*caller, own_port, high_rate, true), "");

    // From here the caller reads nothing; the sender's ring overflows once
    // the socket is full.
    // The keep-alive would give up on the caller after about 30 s.
    const auto deadline = Clock::now() + 25s;
    bool overflowing = false;
    for (std::size_t next = phone->count(); !overflowing && Clock::now() < deadline;) {
        std::optional<std::size_t> at = phone->wait_for_prefix("text stat 1143 ", 5s, next);
        ASSERT_TRUE(at) << "no send statistics";
        std::optional<unsigned long> n = overflows(phone->line(*at).text);
        overflowing = n && *n > 0;
        next = *at + 1;
    }
    ASSERT_TRUE(overflowing) << "the sender's ring did not overflow";

    const std::size_t before_stop = phone->count();
    const auto stop_sent = Clock::now();
    phone->send("stop");
    std::optional<std::size_t> ended = phone->wait_for(listening_ended, 3s, before_stop);
    EXPECT_TRUE(ended) << "the receive stop did not start";
    std::optional<std::size_t> done = phone->wait_for("enable tel 1201 1", 3s, before_stop);
    EXPECT_TRUE(done) << "the receive stop did not finish within 3 s";
    if (!done) {
        done = phone->wait_for("enable tel 1201 1", 60s, before_stop);
        if (done)
            std::printf("the receive stop took %lld ms\n",
                        static_cast<long long>(std::chrono::duration_cast<milliseconds>(
                                                   phone->line(*done).at - stop_sent)
                                                   .count()));
    }
}

// ---------------------------------------------------------------------------
// 4. A mail flood: the phone's work per received mail is bounded by the
// mail's own size, so it keeps up and answers the next chat at once.

// A received text as the headless phone prints it: CR dropped, LF as "\n".

// The phone's resident memory in kB, from /proc.
std::optional<long> resident_kb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    return std::nullopt;
}

class MailFlood : public PhoneTest {};

TEST_F(MailFlood, MailsAreAppendedAndTheNextChatIsTaken) {
    Listener callee;
    start(loopback_settings(test_support::closed_port(), callee.port(), 440));
    phone->send("connect");
    int fd = callee.accept_one(10s);
    ASSERT_GE(fd, 0);
    WirePeer peer(fd);
    ASSERT_EQ(answer_connect_steps(peer, 4), "");
    // The callee's format but no "STRT": no sound comes to fill its socket.
    ASSERT_TRUE(send(peer, control("WFMT", default_format)));
    ASSERT_EQ(next_frame(peer, 5s), answer("WFMT", true));
    // The flood prints many lines; what the test keeps of each is cut.
    phone->limit_stored_lines(1024);

    const std::string banner = std::string(42, '*') + "\r\n";
    auto mail = [&](int n, bool cp932) {
        char body[32];
        std::snprintf(body, sizeof body, "flood %05d\r\n", n);
        return banner + (cp932 ? std::string("\x91\x97\x90\x4d\x8e\xd2") : "送信者") + " [peer]" +
               (cp932 ? std::string("\x81\x40") : "　") + "Date [2024/ 5/ 6  7: 8: 9]\r\n" +
               banner + body;
    };
    // Fewer under the sanitizers, which slow each mail's work several times.
    const int mails = sanitized ? 5000 : 20000;
    std::mutex send_lock; // the flood and the keep-alive echo share the socket
    std::atomic<bool> flooding{true};
    std::atomic<long> most_kb{0};
    std::thread echo([&] {
        while (flooding.load()) {
            std::optional<test_support::Bytes> f = peer.read_frame(200ms);
            if (f && test_support::text(*f).starts_with("HELS")) {
                std::lock_guard guard(send_lock);
                peer.send_frame(*f);
            }
            if (std::optional<long> kb = resident_kb(phone->pid()))
                most_kb.store(std::max(most_kb.load(), *kb));
        }
    });
    const std::size_t before = phone->count();
    std::size_t mail_bytes = 0;
    int sent = 0;
    for (bool open = true; open && sent <= mails; ++sent) {
        const std::string frame = sent < mails ? text_frame("MAIL", mail(sent, true))
                                               : text_frame("OGG ", "after the flood");
        if (sent < mails) mail_bytes += frame.size() - 8;
        std::lock_guard guard(send_lock);
        open = send(peer, frame);
    }
    // Everything before the chat went through the same pipe first.
    std::optional<std::size_t> chat;
    if (sent > mails) {
        chat = phone->wait_for("recv CHAT を受信", 10s, before);
        EXPECT_TRUE(chat) << "the chat after the flood was not taken within 10 s";
        if (!chat) chat = phone->wait_for("recv CHAT を受信", 120s, before);
    }
    flooding.store(false);
    echo.join();
    ASSERT_GT(sent, mails) << "the phone closed at mail " << sent - 1;
    ASSERT_TRUE(chat) << "the chat after the flood was never taken";

    std::size_t printed = 0;
    bool last_appended = false;
    const std::string appended_last = "append mail 1021 " + on_one_line(mail(mails - 1, false));
    for (std::size_t i = before; i < *chat; ++i) {
        Line line = phone->line(i);
        if (line.text.starts_with("text mail 1021 ") || line.text.starts_with("append mail 1021 "))
            printed += line.bytes;
        last_appended = last_appended || line.text == appended_last;
    }
    EXPECT_TRUE(last_appended) << "the last mail was not appended on its own";
    EXPECT_LE(printed, 3 * mail_bytes)
        << "the mail log printed for " << mail_bytes << " bytes of mail";
    // A sanitizer keeps freed memory in quarantine and maps shadow memory,
    // so its phone's size says nothing about the phone's own.
    if (!sanitized) {
        EXPECT_LT(most_kb.load(), 100 * 1024) << "the phone grew during the flood";
    }
}

} // namespace
