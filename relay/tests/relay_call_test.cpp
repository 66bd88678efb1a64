// Two headless phones that call one headless relay, in three processes on
// 127.0.0.1: each is greeted, they are joined, sound and texts cross, and a
// phone that hangs up leaves its slot to the next caller.
#include "phone/headless/phone_process.h"
#include "relay/core/relay_settings.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using phone_test::Folder;
using phone_test::PhoneProcess;
using phone_test::shows;

constexpr int tone_a = 440, tone_b = 1000;

// The relay ends on SIGTERM, as a service manager stops it.
int stop(PhoneProcess& relay) {
    ::kill(relay.pid(), SIGTERM);
    return relay.quit(10s);
}

class RelayCall : public ::testing::Test {
  protected:
    void SetUp() override {
        relay_port = test_support::closed_port();
        relay::RelaySettings s;
        s.address = {127, 0, 0, 1};
        s.port = relay_port;
        ASSERT_TRUE(relay::write_relay_settings(relay_folder.path() + "/zelkosvr.ini", s));
        relay = std::make_unique<PhoneProcess>(ZELKOSVR_PROGRAM, relay_folder.path(), nullptr,
                                               std::vector<std::string>{"--headless"});
        ASSERT_TRUE(relay->wait_for("listening on", 10s));
    }
    void TearDown() override {
        for (auto* p : {&a, &b, &c})
            if (*p) (*p)->quit();
        if (relay) stop(*relay);
    }

    std::unique_ptr<PhoneProcess> phone(Folder& folder, int tone) {
        phone::Settings s =
            phone_test::loopback_settings(test_support::closed_port(), relay_port, tone);
        auto p = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder.path(), &s);
        EXPECT_TRUE(p->wait_for("event ready", 10s));
        return p;
    }
    // The phone calls the relay; true once its greeting holds `greeting`.
    ::testing::AssertionResult call_in(PhoneProcess& p, const std::string& greeting) {
        p.send("connect");
        if (!p.wait_for("recv Server Messageを受信", 15s))
            return ::testing::AssertionFailure() << "no greeting";
        if (!shows(p, greeting, 5s))
            return ::testing::AssertionFailure() << "the greeting is not " << greeting;
        return ::testing::AssertionSuccess();
    }

    Folder relay_folder{"relay-call-relay"}, folder_a{"relay-call-a"}, folder_b{"relay-call-b"},
        folder_c{"relay-call-c"};
    std::uint16_t relay_port = 0;
    std::unique_ptr<PhoneProcess> relay, a, b, c;
};

TEST_F(RelayCall, TwoPhonesTalkThroughTheRelayAndTheSlotIsFreedForTheNext) {
    a = phone(folder_a, tone_a);
    b = phone(folder_b, tone_b);
    // The first phone alone.
    ASSERT_TRUE(call_in(*a, "接続先が有りません"));
    // The second is greeted with the first's address; the first hears of it,
    // and each gets the other's format and the relay's "STRT".
    ASSERT_TRUE(call_in(*b, "と接続しました"));
    EXPECT_TRUE(shows(*a, "\\nと接続致しました", 5s));
    for (PhoneProcess* p : {a.get(), b.get()}) {
        EXPECT_TRUE(shows(*p, "recv CNTL0044WFMT01,01,00,0500,01,0005 ", 5s));
        EXPECT_TRUE(p->wait_for("send ACK 0044STRTOK", 5s));
    }
    EXPECT_TRUE(shows(*relay, "=>受信] 接続 ACK STRT OK 受信", 5s));

    // Texts cross: a chat each way, a mail.
    b->send("chat やあ");
    EXPECT_TRUE(a->wait_for("text tel 1189 やあ", 5s));
    a->send("chat こんにちは");
    EXPECT_TRUE(b->wait_for("text tel 1189 こんにちは", 5s));
    a->send("mail 太郎|会議は10時です");
    EXPECT_TRUE(shows(*b, "会議は10時です", 5s));

    // A change of format reaches the other phone through the relay's own
    // command, and the answer comes back.
    a->send("format 0,1,0,500,1,5");
    a->send("switch");
    EXPECT_TRUE(shows(*b, "recv CNTL0044CHNG00,01,00,0500,01,0005 ", 10s));
    EXPECT_TRUE(a->wait_for("recv ACK 0044CHNGOK", 10s));

    std::this_thread::sleep_for(3s); // sound flows both ways meanwhile
    const std::optional<double> heard_by_a =
        phone_test::main_frequency(folder_a.path() + "/play.wav");
    const std::optional<double> heard_by_b =
        phone_test::main_frequency(folder_b.path() + "/play.wav");
    ASSERT_TRUE(heard_by_a && heard_by_b);
    EXPECT_NEAR(*heard_by_a, tone_b, tone_b * 0.03);
    EXPECT_NEAR(*heard_by_b, tone_a, tone_a * 0.03);

    // The first hangs up: the second hears of it and stays; a third phone
    // takes the free slot and is joined with the second.
    a->send("disconnect");
    EXPECT_TRUE(shows(*b, "\\nから接断されました", 10s));
    EXPECT_TRUE(relay->wait_for("ended 1", 10s));
    a->quit();
    a.reset();
    c = phone(folder_c, tone_a);
    ASSERT_TRUE(call_in(*c, "と接続しました"));
    EXPECT_TRUE(shows(*b, "\\nと接続致しました", 10s));
    EXPECT_TRUE(c->wait_for("send ACK 0044STRTOK", 10s));
}

// Stopping the relay during a call ends both connections and the relay.
TEST_F(RelayCall, StoppingTheRelayEndsBothCalls) {
    a = phone(folder_a, tone_a);
    b = phone(folder_b, tone_b);
    ASSERT_TRUE(call_in(*a, "接続先が有りません"));
    ASSERT_TRUE(call_in(*b, "と接続しました"));
    ASSERT_TRUE(b->wait_for("send ACK 0044STRTOK", 5s));
    EXPECT_EQ(stop(*relay), 0);
    relay.reset();
    EXPECT_TRUE(a->wait_for("recv 受信待ち終了", 15s));
    EXPECT_TRUE(b->wait_for("recv 受信待ち終了", 15s));
}

} // namespace
