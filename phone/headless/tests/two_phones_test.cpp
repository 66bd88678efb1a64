// Two headless phones, each in its own process and folder with its own
// zelko.ini, on 127.0.0.1 with the virtual sound device: A takes calls (a
// 440 Hz tone in), B places them (a 1000 Hz tone in). Each phone's
// play.wav holds what it played of the other's sound.
#include "phone/headless/tests/phone_process.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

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
            folder_a.keep();
            folder_b.keep();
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
                                                "send ACK 0044STRTOK", "recv 接続 ACK STRT OK 受信"},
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

} // namespace
