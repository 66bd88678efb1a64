// A headless phone against a peer scripted byte by byte on the wire: the
// calling phone against a callee that answers OK, NG or nothing; the called
// phone against a caller that walks it through the connect sequence; and
// chat and mail in CP932 both ways once a call is up.
#include "phone/headless/tests/peer_script.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <ostream>

namespace {

using namespace phone_test;

// ---------------------------------------------------------------------------
// (a) The calling phone against a scripted callee.

enum class Reply { ng, nothing };
enum class Outcome {
    ends_at_once,          // the call ends as soon as the answer is in
    ends_after_reply_time, // the call ends when the 10 s reply time is over
    up_without_receiving,  // the call is up, the own receiving refused
};

struct CalleeCase {
    const char* name;
    int answered; // connect steps answered OK before the one that fails
    Reply reply;
    Outcome outcome;
};

class CallingPhoneVsWirePeer : public WirePeerTest,
                               public ::testing::WithParamInterface<CalleeCase> {
  protected:
    std::string expected_command(int step) const {
        const std::string sub = connect_steps[step].sub;
        if (sub == "UDP ") return control(sub, "127.0.0.1," + std::to_string(callee.port()) + ",1");
        if (sub == "WFMT") return control(sub, default_format);
        return control(sub);
    }
    std::string answer_for(int step, bool ok) const {
        const std::string sub = connect_steps[step].sub;
        return sub == "UDP " ? udp_answer(ok, "127.0.0.1", echoed_port) : answer(sub, ok);
    }

    Listener callee;
};

TEST_P(CallingPhoneVsWirePeer, EndsOrKeepsTheCallAsTheAnswersSay) {
    const CalleeCase& c = GetParam();
    start(loopback_settings(test_support::closed_port(), callee.port(), 440));
    phone->send("connect");
    int fd = callee.accept_one(10s);
    ASSERT_GE(fd, 0) << "the phone did not dial its destination";
    WirePeer peer(fd);

    for (int step = 0; step < c.answered; ++step) {
        std::optional<std::string> command = next_frame(peer, 10s);
        ASSERT_TRUE(command) << "no " << connect_steps[step].sub;
        EXPECT_EQ(*command, expected_command(step));
        ASSERT_TRUE(send(peer, answer_for(step, true)));
    }
    std::optional<std::string> failing = next_frame(peer, 10s);
    ASSERT_TRUE(failing) << "no " << connect_steps[c.answered].sub;
    EXPECT_EQ(*failing, expected_command(c.answered));
    const std::size_t before_reply = phone->count();
    if (c.reply == Reply::ng) {
        ASSERT_TRUE(send(peer, answer_for(c.answered, false)));
    }

    if (c.answered > 0) {
        // What the callee echoed of the caller is what the phone shows.
        expect_line("text tel 1009 127.0.0.1", 0, 5s);
        expect_line("text tel 1023 " + echoed_port, 0, 5s);
    }

    switch (c.outcome) {
    case Outcome::ends_at_once: {
        Drained d = drain_until_closed(peer, 5s);
        EXPECT_TRUE(d.closed) << "the phone kept the connection";
        EXPECT_TRUE(d.frames.empty()) << "sent after the NG: " << d.frames.front();
        expect_line(hang_up, before_reply, 5s);
        EXPECT_LT(callee.accept_one(3s), 0) << "a refused call was dialled again";
        break;
    }
    case Outcome::ends_after_reply_time: {
        Drained d = drain_until_closed(peer, 30s);
        EXPECT_TRUE(d.closed) << "the phone kept the connection";
        EXPECT_TRUE(d.frames.empty()) << "sent without an answer: " << d.frames.front();
        std::optional<std::size_t> sent =
            phone->wait_for(connect_steps[c.answered].shown_when_sent, 1s);
        std::optional<std::size_t> ended = expect_line(hang_up, before_reply, 1s);
        ASSERT_TRUE(sent && ended);
        EXPECT_GE(between(*sent, *ended), 9s);
        EXPECT_LE(between(*sent, *ended), 20s);
        EXPECT_LT(callee.accept_one(3s), 0) << "an unanswered call was dialled again";
        break;
    }
    case Outcome::up_without_receiving: {
        std::optional<std::size_t> up = expect_line(listening, before_reply, 5s);
        ASSERT_TRUE(up);
        expect_line("lamp tel 1134 red", *up, 5s);
        expect_line("blink tel 1134 blinking", *up, 5s);
        EXPECT_TRUE(phone->stays_without(hang_up, 2s, before_reply)) << "the call was ended";
        const std::size_t before_hang_up = phone->count();
        phone->send("disconnect");
        expect_line(hang_up, before_hang_up, 5s);
        EXPECT_TRUE(drain_until_closed(peer, 5s).closed);
        break;
    }
    }
}

// Named, so that the discovered test names stay the same from build to build.
void PrintTo(const CalleeCase& c, std::ostream* out) {
    *out << c.name;
}

const CalleeCase callee_cases[] = {
    {"AnswersNothingToUdp", 0, Reply::nothing, Outcome::ends_after_reply_time},
    {"AnswersNgToUdp", 0, Reply::ng, Outcome::ends_at_once},
    {"AnswersNgToWfmt", 1, Reply::ng, Outcome::ends_at_once},
    {"AnswersNgToRing", 2, Reply::ng, Outcome::ends_at_once},
    {"AnswersNgToStrt", 3, Reply::ng, Outcome::up_without_receiving},
};

INSTANTIATE_TEST_SUITE_P(Callee, CallingPhoneVsWirePeer, ::testing::ValuesIn(callee_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// (b) The called phone against a scripted caller.

struct CallerCase {
    const char* name;
    Reply reply_to_own_format;
    bool listens_again;
};

class CalledPhoneVsWirePeer : public WirePeerTest,
                              public ::testing::WithParamInterface<CallerCase> {
  protected:
    void SetUp() override {
        own_port = test_support::closed_port();
        start(loopback_settings(own_port, test_support::closed_port(), 440));
    }
    std::uint16_t own_port = 0;
};

TEST_P(CalledPhoneVsWirePeer, ListeningPeriodEndsWhenOwnFormatFails) {
    const CallerCase& c = GetParam();
    phone->send("listen");
    ASSERT_TRUE(phone->wait_for(listening, 10s));
    std::optional<WirePeer> caller = connect_when_listening(own_port);
    ASSERT_TRUE(caller) << "the phone does not listen on " << own_port;
    WirePeer& peer = *caller;

    // The echo carries the caller's address and port as the phone saw them.
    ASSERT_TRUE(send(peer, control("UDP ", "127.0.0.1," + std::to_string(own_port) + ",1")));
    std::optional<std::string> reply = next_frame(peer, 10s);
    ASSERT_TRUE(reply) << "no answer to UDP";
    EXPECT_EQ(*reply, udp_answer(true, "127.0.0.1", std::to_string(local_port(peer.fd()))));

    ASSERT_TRUE(send(peer, control("WFMT", default_format)));
    reply = next_frame(peer, 10s);
    ASSERT_TRUE(reply) << "no answer to WFMT";
    EXPECT_EQ(*reply, answer("WFMT", true));

    // In automatic mode the phone answers after its third ring cycle, about
    // 3 s; the caller would wait 60 s.
    const auto rang = Clock::now();
    ASSERT_TRUE(send(peer, control("RING")));
    reply = next_frame(peer, 60s);
    ASSERT_TRUE(reply) << "no answer to RING";
    EXPECT_EQ(*reply, answer("RING", true));
    EXPECT_GE(Clock::now() - rang, 2s) << "answered before it rang";

    ASSERT_TRUE(send(peer, control("STRT")));
    reply = next_frame(peer, 10s);
    ASSERT_TRUE(reply) << "no answer to STRT";
    EXPECT_EQ(*reply, answer("STRT", true));

    // Now the phone announces its own format and waits for the caller's OK.
    std::optional<std::string> own_format = next_frame(peer, 10s);
    ASSERT_TRUE(own_format) << "no WFMT of the phone";
    EXPECT_EQ(*own_format, control("WFMT", default_format));
    if (c.reply_to_own_format == Reply::ng) {
        ASSERT_TRUE(send(peer, answer("WFMT", false)));
    }

    Drained d = drain_until_closed(peer, 30s);
    EXPECT_TRUE(d.closed) << "the phone kept the connection";
    EXPECT_TRUE(d.frames.empty()) << "sent after its WFMT failed: " << d.frames.front();

    std::optional<std::size_t> sent = phone->wait_for("send 音声形式送信", 1s);
    ASSERT_TRUE(sent);
    std::optional<std::size_t> ended = expect_line(listening_ended, *sent, 5s);
    ASSERT_TRUE(ended);
    if (c.reply_to_own_format == Reply::nothing) {
        EXPECT_GE(between(*sent, *ended), 9s);
        EXPECT_LE(between(*sent, *ended), 20s);
    }
    if (!c.listens_again) {
        EXPECT_TRUE(phone->stays_without(listening, 4s, *ended)) << "it listened again";
        return;
    }
    std::optional<std::size_t> again = expect_line(listening, *ended, 5s);
    ASSERT_TRUE(again);
    // And it takes the next caller.
    std::optional<WirePeer> next_caller = connect_when_listening(own_port);
    ASSERT_TRUE(next_caller);
    expect_line("recv CMD_CONNECT 受信 ", *again, 5s);
}

void PrintTo(const CallerCase& c, std::ostream* out) {
    *out << c.name;
}

const CallerCase caller_cases[] = {
    {"AnswersNgToOwnFormat", Reply::ng, true},
    {"AnswersNothingToOwnFormat", Reply::nothing, false},
};

INSTANTIATE_TEST_SUITE_P(Caller, CalledPhoneVsWirePeer, ::testing::ValuesIn(caller_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// (c) Chat and mail in a call the phone placed.

// CP932 bytes of the texts below, from the JIS X 0208 table and Microsoft's
// additions: 0x8160 is the fullwidth tilde U+FF5E where plain Shift-JIS has
// the wave dash, and ① is one of NEC's special characters.
const std::string banner = std::string(42, '*') + "\r\n";
const std::string cp932_sender_word = "\x91\x97\x90\x4d\x8e\xd2"; // 送信者
const std::string cp932_ideographic_space = "\x81\x40";
const std::string cp932_yamada = "\x8e\x52\x93\x63";               // 山田
const std::string cp932_sato = "\x8d\xb2\x93\xa1";                 // 佐藤
const std::string cp932_body = "\x96\x7b\x95\xb6\x82\xc5\x82\xb7"; // 本文です
const std::string cp932_halfwidth_test = "\xc3\xbd\xc4";           // ﾃｽﾄ
const std::string cp932_tilde_circled_one = "\x81\x60\x87\x40";    // ～①
const std::string cp932_two_lines =                                // 一行目 CR LF 二行目
    "\x88\xea\x8d\x73\x96\xda\r\n\x93\xf1\x8d\x73\x96\xda";

class CallUpVsWirePeer : public WirePeerTest {
  protected:
    void SetUp() override {
        start(loopback_settings(test_support::closed_port(), callee.port(), 440));
        phone->send("connect");
        int fd = callee.accept_one(10s);
        ASSERT_GE(fd, 0) << "the phone did not dial";
        peer = std::make_unique<WirePeer>(fd);
        for (const ConnectStep& step : connect_steps) {
            std::optional<std::string> command = next_frame(*peer, 10s);
            ASSERT_TRUE(command && command->substr(8, 4) == step.sub) << "expected " << step.sub;
            ASSERT_TRUE(send(*peer, step.sub == std::string("UDP ")
                                        ? udp_answer(true, "127.0.0.1", echoed_port)
                                        : answer(step.sub, true)));
        }
        // The callee's half: its format, then its request for the phone's sound.
        const std::pair<std::string, std::string> callee_half[] = {{"WFMT", default_format},
                                                                   {"STRT", ""}};
        for (const auto& [sub, body] : callee_half) {
            ASSERT_TRUE(send(*peer, control(sub, body)));
            std::optional<std::string> ack = next_frame(*peer, 10s);
            ASSERT_TRUE(ack) << "no answer to " << sub;
            ASSERT_EQ(*ack, answer(sub, true));
        }
    }
    void TearDown() override {
        peer.reset();
        WirePeerTest::TearDown();
    }

    Listener callee;
    std::unique_ptr<WirePeer> peer;
};

struct ChatCase {
    const char* typed; // as the headless command takes it, "\n" a line break
    std::string cp932;
};

TEST_F(CallUpVsWirePeer, ChatFromThePhoneIsCp932OnTheWire) {
    const ChatCase cases[] = {
        {"こんにちは、世界", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\x90\xa2\x8a\x45"},
        {"ﾃｽﾄ abc～①", cp932_halfwidth_test + " abc" + cp932_tilde_circled_one},
        {"一行目\\n二行目", cp932_two_lines},
    };
    for (const ChatCase& c : cases) {
        SCOPED_TRACE(c.typed);
        phone->send(std::string("chat ") + c.typed);
        std::optional<std::string> chat = next_frame(*peer, 10s);
        ASSERT_TRUE(chat) << "no chat frame";
        EXPECT_EQ(*chat, text_frame("OGG ", c.cp932));
    }
}

TEST_F(CallUpVsWirePeer, MailFromThePhoneCarriesSenderDateAndBody) {
    phone->send("mail 山田|本文です");
    std::optional<std::string> mail = next_frame(*peer, 10s);
    ASSERT_TRUE(mail) << "no mail frame";
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(mail->starts_with("MAIL"));
    ASSERT_GT(mail->size(), 8u);
    const std::string body = mail->substr(8);
    EXPECT_EQ(mail->substr(0, 8), text_frame("MAIL", body).substr(0, 8));

    // The date is the only part the test cannot know; take it from the
    // sender line and hold the rest to the exact bytes.
    const std::string date_open = "Date [";
    const std::size_t open = body.find(date_open);
    ASSERT_NE(open, std::string::npos) << body;
    const std::size_t close = body.find("]\r\n", open);
    ASSERT_NE(close, std::string::npos) << body;
    const std::string date = body.substr(open + date_open.size(), close - open - date_open.size());
    EXPECT_EQ(body, banner + cp932_sender_word + " [" + cp932_yamada + "]" +
                        cp932_ideographic_space + date_open + date + "]\r\n" + banner + cp932_body +
                        "\r\n");

    std::tm t{};
    ASSERT_EQ(std::sscanf(date.c_str(), "%d/%d/%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                          &t.tm_hour, &t.tm_min, &t.tm_sec),
              6)
        << date;
    char widths[64];
    std::snprintf(widths, sizeof widths, "%4d/%2d/%2d %2d:%2d:%2d", t.tm_year, t.tm_mon, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    EXPECT_EQ(date, widths) << "each field is %2d, the year four digits";
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    t.tm_isdst = -1;
    const std::time_t stamped = std::mktime(&t);
    EXPECT_LE(std::abs(std::difftime(now, stamped)), 60.0)
        << "local time " << std::ctime(&now) << "mail dated " << date;
}

struct IncomingCase {
    const char* command;
    std::string cp932;
    const char* status;
    std::string shown;
};

TEST_F(CallUpVsWirePeer, TextsFromThePeerAreShownInUtf8) {
    const std::string stars(42, '*');
    // The longest text a frame carries: 9500 bytes, far more than the
    // calling side's 256-byte pipe holds at once.
    std::string long_cp932, long_utf8;
    for (int i = 0; i < 4750; ++i) {
        long_cp932 += "\x82\xa0";
        long_utf8 += "あ";
    }
    const IncomingCase cases[] = {
        {"OGG ", long_cp932, "recv CHAT を受信", "text tel 1189 " + long_utf8},
        {"OGG ", "\x82\xa8\x8c\xb3\x8b\x43\x82\xc5\x82\xb7\x82\xa9" + cp932_tilde_circled_one,
         "recv CHAT を受信", "text tel 1189 お元気ですか～①"},
        {"MAIL",
         banner + cp932_sender_word + " [" + cp932_sato + "]" + cp932_ideographic_space +
             "Date [2024/ 5/ 6  7: 8: 9]\r\n" + banner + cp932_two_lines + "\r\n",
         "recv メールを受信",
         "append mail 1021 " +
             on_one_line(stars + "\r\n送信者 [佐藤]　Date [2024/ 5/ 6  7: 8: 9]\r\n" + stars +
                         "\r\n一行目\r\n二行目\r\n")},
    };
    for (const IncomingCase& c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t from = phone->count();
        ASSERT_TRUE(send(*peer, text_frame(c.command, c.cp932)));
        std::optional<std::size_t> status = expect_line(c.status, from, 10s);
        ASSERT_TRUE(status);
        expect_line(c.shown, *status, 5s);
    }
}

} // namespace
