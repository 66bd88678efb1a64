// A headless phone in its own process against the tester in this one, on
// 127.0.0.1 with the virtual sound device: whichever side calls, the phone
// hears its own tone and gets its own chat and mail back.
#include "phone/headless/phone_process.h"
#include "tester/core/tests/tester_testing.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using phone_test::Folder;
using phone_test::PhoneProcess;
using phone_test::shows;
using tester_testing::RecordingView;

constexpr int tone = 440;

class TesterCall : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tester.start());
        phone_port = test_support::closed_port();
        tester_port = test_support::closed_port();
        phone::Settings s = phone_test::loopback_settings(phone_port, tester_port, tone);
        phone = std::make_unique<PhoneProcess>(ZELKO_PHONE_PROGRAM, folder.path(), &s);
        ASSERT_TRUE(phone->wait_for("event ready", 10s));
    }
    void TearDown() override {
        if (phone) phone->quit();
        tester.close();
    }

    // Sound flows, a chat and a mail go out: all of it comes back.
    void phone_gets_itself_back() {
        ASSERT_TRUE(view.wait_line(tester::Line::in_call, 15s));
        // The phone's own start, answered: the call is up on its side too.
        ASSERT_TRUE(shows(*phone, "接続 ACK STRT OK 受信", 10s));
        // The phone shows its start answered a moment before it takes chat:
        // the text goes again until it comes back.
        bool chat_back = false;
        for (int attempt = 0; attempt < 5 && !chat_back; ++attempt) {
            phone->send("chat 自分の声");
            chat_back = phone->wait_for("text tel 1189 自分の声", 3s).has_value();
        }
        EXPECT_TRUE(chat_back);
        phone->send("mail 太郎|折り返しの試験です");
        EXPECT_TRUE(shows(*phone, "折り返しの試験です", 10s));
        std::this_thread::sleep_for(3s);
        const std::optional<double> heard = phone_test::main_frequency(folder.path() + "/play.wav");
        ASSERT_TRUE(heard);
        EXPECT_NEAR(*heard, tone, tone * 0.03);
        EXPECT_TRUE(view.logged("CHAT を受信"));
        EXPECT_TRUE(view.logged("メールを受信"));
    }

    Folder folder{"tester-call"};
    std::uint16_t phone_port = 0, tester_port = 0;
    std::unique_ptr<PhoneProcess> phone;
    RecordingView view;
    tester::Tester tester{view};
};

TEST_F(TesterCall, TheTesterCallsThePhone) {
    phone->send("listen");
    ASSERT_TRUE(shows(*phone, "受信待ち開始", 10s));
    ASSERT_TRUE(tester.call("127.0.0.1", phone_port));
    phone_gets_itself_back();
    // The operator's change reaches the phone, which answers it.
    tester.set_announced({0, 1, 0, 500, 1, 5});
    tester.change_format();
    EXPECT_TRUE(view.wait_logged("ACK CHNG OK 受信", 10s));
    tester.hang_up();
    EXPECT_TRUE(phone->wait_for("recv CMD_DISC 受信 ", 10s));
}

TEST_F(TesterCall, ThePhoneCallsTheTester) {
    ASSERT_TRUE(tester.listen("127.0.0.1", tester_port));
    phone->send("connect");
    phone_gets_itself_back();
    phone->send("disconnect");
    EXPECT_TRUE(view.wait_line(tester::Line::idle, 10s));
}

} // namespace
