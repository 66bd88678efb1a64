// Two headless phones, each in its own process and folder with its own
// zelko.ini, on 127.0.0.1 with the virtual sound device: A takes calls (a
// 440 Hz tone in), B places them (a 1000 Hz tone in). Each phone's
// play.wav holds what it played of the other's sound.
#include "phone/headless/phone_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include "platform/wave_file.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace {

using namespace phone_test;

constexpr int tone_a = 440, tone_b = 1000;
const std::string blanks32(32, ' ');

// A command body as it travels: blank-filled to 32 bytes.
std::string padded(const std::string& body) {
    return body + std::string(32 - body.size(), ' ');
}

class TwoPhones : public ::testing::Test {
  protected:
    void SetUp() override {
        port_a = test_support::closed_port();
        sa = loopback_settings(port_a, 6001, tone_a);
        sb = loopback_settings(test_support::closed_port(), port_a, tone_b);
    }
    void start() {
        a = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_a.path(), &sa);
        b = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder_b.path(), &sb);
        ASSERT_TRUE(a->wait_for("event ready", 10s));
        ASSERT_TRUE(b->wait_for("event ready", 10s));
    }
    void TearDown() override {
        if (HasFailure()) {
            // The folders and what each phone printed stay for a look.
            for (auto [phone, folder] : {std::pair{a.get(), &folder_a}, std::pair{b.get(), &folder_b}}) {
                folder->keep();
                if (!phone) continue;
                std::ofstream out(folder->path() + "/output.txt");
                for (const std::string& line : phone->texts())
                    out << line << "\n";
            }
            std::printf("kept %s and %s\n", folder_a.path().c_str(), folder_b.path().c_str());
        }
    }

    // Each line in order, each after the one before; the index of the last.
    static std::size_t expect_in_order(PhoneProcess& phone, const std::vector<std::string>& lines,
                                       std::size_t from, std::chrono::milliseconds each = 15s) {
        for (const std::string& line : lines) {
            std::optional<std::size_t> at = phone.wait_for(line, each, from);
            EXPECT_TRUE(at) << "missing \"" << line << "\" after line " << from;
            if (!at) return from;
            from = *at + 1;
        }
        return from;
    }

    // A listens; B dials it; both ends come up. Returns the line counts of
    // A and B once both sides sent "STRT".
    std::pair<std::size_t, std::size_t> call(std::size_t from_a, std::size_t from_b) {
        b->send("connect");
        std::size_t at_a = expect_in_order(*a, {"recv CMD_CONNECT 受信 ", "send 127.0.0.1接続",
                                                "recv 接続 CNTL UDP 受信 ",
                                                "recv 接続 CNTL RING 受信 ", "send ACK 0044RINGOK",
                                                "send ACK 0044STRTOK", "recv 接続 ACK STRT OK 受信",
                                                "blink main 1111 blinking"},
                                           from_a);
        std::size_t at_b = expect_in_order(*b, {"recv 受信待ち開始", "send ACK 0044STRTOK"}, from_b);
        return {at_a, at_b};
    }

    Folder folder_a{"phone-a"}, folder_b{"phone-b"};
    std::uint16_t port_a = 0;
    phone::Settings sa, sb;
    std::unique_ptr<PhoneProcess> a, b;
};

TEST_F(TwoPhones, FullCallHangUpFromEachSideRedialAndReaccept) {
    start();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
    b->send("connect");

    // The calling side's connect sequence, step by step.
    std::size_t at_b = expect_in_order(
        *b,
        {"recv Cli_Wsock_Start 開始", "recv 接続開始", "recv CNCT0010OK", "send UDP コマンド送信",
         "recv 接続 ACK UDP OK 受信", "text tel 1009 127.0.0.1", "send 音声形式送信",
         "recv ACK 0044WFMTOK", "recv 接続 ACK WFMT OK 受信", "send 呼出しコマンド送信",
         "recv ACK 0044RINGOK", "recv 接続 ACK RINGT OK 受信", "send 音声送信開始要求送信",
         "recv ACK 0044STRTOK", "recv 接続 ACK STRT OK 受信", "recv 受信待ち開始",
         "recv CNTL0044WFMT01,01,00,0500,01,0005           ", "recv 音声形式受信",
         "send ACK 0044WFMTOK", "recv CNTL0044STRT" + blanks32, "recv 音声送信開始要求受信 ",
         "send ACK 0044STRTOK"},
        0);
    // The echo carries the address as the callee saw it, blank-filled.
    EXPECT_TRUE(b->wait_for_prefix("recv ACK 0044UDP OK127.0.0.1           ", 1s));

    // The called side's half, with the dialled address in "UDP ".
    std::size_t at_a = expect_in_order(
        *a,
        {"recv CMD_CONNECT 受信 ", "send 127.0.0.1接続",
         "recv CNTL0044UDP " + padded("127.0.0.1," + std::to_string(port_a) + ",1"),
         "recv 接続 CNTL UDP 受信 ",
         "recv CNTL0044WFMT01,01,00,0500,01,0005           ", "recv 接続 CNTL WFMT 受信 ",
         "send ACK 0044WFMTOK", "recv CNTL0044RING" + blanks32, "recv 接続 CNTL RING 受信 ",
         "send ACK 0044RINGOK", "recv 接続 CNTL STRT 受信 ",
         "send ACK 0044STRTOK", "send 音声形式送信", "recv 接続 ACK FMT OK 受信",
         "send 音声送信開始要求送信", "recv 接続 ACK STRT OK 受信"},
        0);
    // Automatic answering with RECVTIME 2 comes after the third ring cycle.
    {
        auto ring = a->wait_for("recv 接続 CNTL RING 受信 ", 1s);
        auto answer = a->wait_for("send ACK 0044RINGOK", 1s);
        ASSERT_TRUE(ring && answer);
        EXPECT_GE(a->line(*answer).at - a->line(*ring).at, 2900ms);
        // The phone lifted the handset itself.
        EXPECT_TRUE(a->wait_for("text tel 1053 オン", 1s, *ring));
    }

    // Hang-up from the calling side: A takes the next caller by itself.
    std::this_thread::sleep_for(2s);
    b->send("disconnect");
    at_b = expect_in_order(*b, {"recv 切断開始", "text tel 1053 オフ"}, at_b);
    at_a = expect_in_order(*a, {"recv CMD_DISC 受信 "}, at_a);
    std::tie(at_a, at_b) = call(at_a, at_b);

    // Hang-up from the called side ends its listening period; B redials
    // on its own and gets through once A listens again.
    a->send("stop");
    at_a = expect_in_order(*a, {"recv 受信待ち終了"}, at_a);
    at_b = expect_in_order(*b, {"recv DISC0008", "recv 受信待ち終了", "recv 切断開始",
                                "recv Cli_Wsock_Start 開始"},
                           at_b);
    a->send("listen");
    at_a = expect_in_order(*a, {"recv 受信待ち開始", "recv CMD_CONNECT 受信 ",
                                "send ACK 0044STRTOK", "recv 接続 ACK STRT OK 受信"},
                           at_a, 20s);
    at_b = expect_in_order(*b, {"recv 受信待ち開始", "send ACK 0044STRTOK"}, at_b);
    std::this_thread::sleep_for(3s);

    // In manual mode the end of the call also ends the listening period.
    a->send("mode");
    ASSERT_TRUE(a->wait_for("text tel 1132 手動", 5s, at_a));
    // The lamp asks the line settings page, which checks "手動接続".
    ASSERT_TRUE(a->wait_for("check line 1015 1", 5s, at_a));
    b->send("disconnect");
    at_a = expect_in_order(*a, {"recv CMD_DISC 受信 ", "recv 受信待ち終了"}, at_a);
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);

    // Sound crossed both ways in the last call.
    std::optional<double> heard_by_a = main_frequency(folder_a.path() + "/play.wav");
    std::optional<double> heard_by_b = main_frequency(folder_b.path() + "/play.wav");
    ASSERT_TRUE(heard_by_a && heard_by_b);
    EXPECT_NEAR(*heard_by_a, tone_b, tone_b * 0.05);
    EXPECT_NEAR(*heard_by_b, tone_a, tone_a * 0.05);
}

TEST_F(TwoPhones, ManualAnsweringWaitsForTheHandsetAndTheRingCycles) {
    sa.autorecv = 0;
    start();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
    b->send("connect");
    auto ring = a->wait_for("recv 接続 CNTL RING 受信 ", 20s);
    ASSERT_TRUE(ring);
    // With the handset down nobody answers, past the RECVTIME cycles too.
    EXPECT_TRUE(a->stays_without("send ACK 0044RINGOK", 4500ms, *ring));
    a->send("handset");
    ASSERT_TRUE(a->wait_for("text tel 1053 オン", 5s, *ring));
    // Lifted: the answer comes at the end of the cycle that is ringing.
    auto answer = a->wait_for("send ACK 0044RINGOK", 3s, *ring);
    ASSERT_TRUE(answer);
    expect_in_order(*b, {"recv 接続 ACK RINGT OK 受信", "recv 受信待ち開始"}, 0);
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

TEST_F(TwoPhones, InCallCommandsPauseAndBell) {
    start();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
    auto [at_a, at_b] = call(0, 0);

    // B asks A to stop, then to start sending again.
    b->send("receive-stop");
    at_a = expect_in_order(*a, {"recv CNTL STOP 受信 ", "send ACK 0044STOPOK"}, at_a);
    at_b = expect_in_order(*b, {"send 音声送信停止要求送信", "recv ACK  STOP OK 受信",
                                "lamp tel 1135 green"},
                           at_b);
    b->send("receive-start");
    at_a = expect_in_order(*a, {"send ACK 0044STRTOK"}, at_a);
    at_b = expect_in_order(*b, {"send 音声送信開始要求送信", "recv ACK STRT OK 受信",
                                "lamp tel 1134 green"},
                           at_b);

    // B switches its own receive format to mono 8-bit PCM: A sends in it,
    // and B plays it.
    b->send("format 0,0,0,500,0,5");
    at_b = expect_in_order(*b, {"text tel 1117 MONO", "text tel 1120 PCM"}, at_b);
    b->send("switch");
    at_a = expect_in_order(*a, {"recv CNTL CHNG 受信 ", "text tel 1121 MONO", "text tel 1124 PCM",
                                "send ACK 0044CHNGOK"},
                           at_a);
    at_b = expect_in_order(*b, {"send 音声形式変更要求送信", "recv ACK CHNG OK 受信",
                                "lamp tel 1138 green"},
                           at_b);
    std::this_thread::sleep_for(3s);
    {
        auto sound = platform::read_wav_file(folder_b.path() + "/play.wav", nullptr);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->format.channels, 1);
        EXPECT_EQ(sound->format.bits_per_sample, 8);
        std::optional<double> heard = main_frequency(folder_b.path() + "/play.wav");
        ASSERT_TRUE(heard);
        EXPECT_NEAR(*heard, tone_a, tone_a * 0.05);
    }

    // While A's user has paused sending, A refuses B's requests.
    a->send("pause");
    at_a = expect_in_order(*a, {"lamp tel 1128 green"}, at_a);
    b->send("receive-stop");
    at_a = expect_in_order(*a, {"send ACK 0044STOPNG"}, at_a);
    at_b = expect_in_order(*b, {"recv ACK  STOP NG 受信", "lamp tel 1135 red"}, at_b);
    a->send("resume");
    at_a = expect_in_order(*a, {"lamp tel 1115 green"}, at_a);

    // The bell, stopped by A's user: answered once the fifth cycle is over.
    b->send("call-bell");
    at_a = expect_in_order(*a, {"recv CNTL BELL 受信 ", "enable tel 1212 1"}, at_a);
    a->send("bell");
    at_a = expect_in_order(*a, {"enable tel 1212 0", "send ACK 0044BELLOK"}, at_a);
    at_b = expect_in_order(*b, {"recv ACK BELL OK 受信", "lamp tel 1141 cyan"}, at_b);
    {
        auto rang = a->wait_for("recv CNTL BELL 受信 ", 1s, 0);
        auto answered = a->wait_for("send ACK 0044BELLOK", 1s, 0);
        ASSERT_TRUE(rang && answered);
        EXPECT_GE(a->line(*answered).at - a->line(*rang).at, 4900ms);
    }

    // Nobody stops it: "NG" after the thirty cycles.
    b->send("call-bell");
    at_a = expect_in_order(*a, {"recv CNTL BELL 受信 ", "send ACK 0044BELLNG"}, at_a, 40s);
    at_b = expect_in_order(*b, {"recv ACK BELL NG 受信", "lamp tel 1141 red"}, at_b);
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

TEST_F(TwoPhones, DenyListRefusesTheCallerWhoGivesUpAfterItsReplyTime) {
    sa.deny[3] = {1, {127, 0, 0, 1}, 0, 1};
    sa.deny[4] = {1, {127, 0, 0, 2}, 0, 1};
    start();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));

    for (int attempt = 1; attempt <= 2; ++attempt) {
        std::size_t from_a = a->count(), from_b = b->count();
        b->send("connect");
        std::size_t at_a = expect_in_order(*a, {"send 127.0.0.1接続拒否"}, from_a);
        auto sent = b->wait_for("send UDP コマンド送信", 10s, from_b);
        ASSERT_TRUE(sent);
        auto ended = b->wait_for("recv 切断開始", 25s, *sent);
        ASSERT_TRUE(ended);
        EXPECT_GE(b->line(*ended).at - b->line(*sent).at, 9s);
        // Nothing of the refused caller's came through to call control.
        for (const std::string& line : a->texts(at_a))
            EXPECT_FALSE(line.starts_with("recv CNTL") || line.starts_with("send ACK")) << line;

        a->send("hits");
        ASSERT_TRUE(a->wait_for("event hits end", 5s, from_a));
        EXPECT_TRUE(a->wait_for("event hits deny 3 " + std::to_string(attempt), 1s, from_a))
            << "after attempt " << attempt;
        EXPECT_FALSE(a->wait_for_prefix("event hits deny 4", 100ms, from_a));
    }
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

TEST_F(TwoPhones, JapaneseChatAndMailAcrossTheCall) {
    start();
    a->send("listen");
    ASSERT_TRUE(a->wait_for("recv 受信待ち開始"));
    auto [at_a, at_b] = call(0, 0);

    b->send("chat こんにちは\\n世界");
    at_b = expect_in_order(*b, {"send チャットを送信", "send CHAT 送信"}, at_b);
    at_a = expect_in_order(*a, {"recv CHAT を受信", "text tel 1189 こんにちは\\n世界",
                                "blink tel 1147 blinking", "blink main 1146 blinking"},
                           at_a);
    // A second chat replaces the first.
    b->send("chat 二通目");
    at_a = expect_in_order(*a, {"text tel 1189 二通目"}, at_a);

    a->send("mail 田中|お元気ですか");
    at_a = expect_in_order(*a, {"send メールを送信"}, at_a);
    auto shown = b->wait_for_prefix("append mail 1021 ", 10s, at_b);
    ASSERT_TRUE(shown);
    const std::string log = b->line(*shown).text;
    const std::string banner(42, '*');
    EXPECT_TRUE(log.starts_with("append mail 1021 " + banner + "\\n送信者 [田中]　Date [")) << log;
    EXPECT_TRUE(log.ends_with("]\\n" + banner + "\\nお元気ですか\\n")) << log;
    EXPECT_TRUE(b->wait_for("lamp mail 1150 yellow", 5s, at_b));
    EXPECT_TRUE(b->wait_for("recv メールを受信", 5s, at_b));
    EXPECT_EQ(a->quit(), 0);
    EXPECT_EQ(b->quit(), 0);
}

TEST_F(TwoPhones, FirstStartWritesTheDefaultSettings) {
    Folder empty("first-start"), reference("reference");
    {
        PhoneProcess phone(ZELKO_PHONE_PROGRAM, empty.path(), nullptr);
        ASSERT_TRUE(phone.wait_for("event ready", 10s));
        EXPECT_EQ(phone.quit(), 0);
    }
    ASSERT_TRUE(phone::write_settings(reference.path() + "/zelko.ini", phone::Settings{}));
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string written = read(empty.path() + "/zelko.ini");
    EXPECT_FALSE(written.empty());
    EXPECT_EQ(written, read(reference.path() + "/zelko.ini"));
}

} // namespace
