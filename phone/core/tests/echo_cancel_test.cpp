// The echo canceller's switch in a call: the phone tells the engine the
// setting before every capture start (the first "STRT", a "STRT" after a
// "STOP", a "CHNG"), and a change during a call waits for the next start.
// The phone runs in this process with recorders in front of the engine's
// calls; the peer is a headless phone in another process.
#include "phone/core/command_loop.h"
#include "phone/core/line_settings.h"
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"

#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class QuietView final : public phone::View {
  public:
    void set_text(phone::Page, int, const std::string&) override {}
    void set_enabled(phone::Page, int, bool) override {}
    void set_lamp(phone::Page, int, phone::Lamp) override {}
    void set_blink(phone::Page, int, phone::Blink) override {}
    void set_checked(phone::Page page, int control, bool checked) override {
        std::lock_guard guard(m_lock);
        if (page == phone::Page::line && control == phone::line_control::echo_cancel)
            m_shown.push_back(checked);
    }
    void append_text(phone::Page, int, const std::string&) override {}
    void append_log(const std::string&) override {}
    void draw_picture(phone::Page, int, int, int, const std::uint8_t*, int) override {}
    // What the check box was told, in order.
    std::vector<bool> shown() {
        std::lock_guard guard(m_lock);
        return m_shown;
    }

  private:
    std::mutex m_lock;
    std::vector<bool> m_shown;
};

// The engine's capture-start calls as they came ("cancel 1", "start"),
// each passed on to the engine so that the call goes on with sound.
class CaptureCalls {
  public:
    phone::CaptureStartCalls recorders() {
        return {[this](std::uint32_t enable) {
                    add("cancel " + std::to_string(enable));
                    return Audio_In_Echo_Cancel(enable);
                },
                [this](const Audio_Stream_Params* p, Audio_Device_Format* d) {
                    add("start");
                    return Audio_In_Thread_Start(p, d);
                }};
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(m_lock);
        return m_calls;
    }
    // Waits until `count` calls came; gives them.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (calls().size() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return calls();
    }

  private:
    void add(std::string call) {
        std::lock_guard guard(m_lock);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

using Calls = std::vector<std::string>;

class EchoCancelInCall : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::uint16_t own = test_support::closed_port(), peer = test_support::closed_port();
        phone::Settings mine = phone_test::loopback_settings(own, peer, 440);
        mine.prgmode = 0;
        ASSERT_TRUE(phone::write_settings(here.path() + "/zelko.ini", mine));
        phone::Settings theirs = phone_test::loopback_settings(peer, own, 660);
        other = std::make_unique<phone_test::PhoneProcess>(ZELKO_PHONE_PROGRAM, peer_folder.path(),
                                                           &theirs);
        ASSERT_TRUE(other->wait_for("event ready", 10s));
        other->send("listen");
        ASSERT_TRUE(other->wait_for("recv 受信待ち開始", 10s));

        phone.set_capture_start_calls(engine.recorders());
        loop.begin([this](const phone::Command& c) { phone.run(c); });
        ASSERT_TRUE(phone.start());
    }
    void TearDown() override {
        loop.end();
        phone.shut_down();
        if (other) other->quit();
    }
    void post(phone::Page page, int id, int flag = 0) {
        phone::Command c;
        c.page = page;
        c.id = id;
        c.flag = flag;
        loop.post(std::move(c));
    }
    // The switch as the page's check box and "echo-cancel" give it; done
    // once the check box was told.
    void set_echo_cancel(bool on) {
        const std::size_t before = view.shown().size();
        post(phone::Page::line, phone::line_control::echo_cancel, on ? 1 : 0);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (view.shown().size() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(view.shown().size(), before + 1);
        EXPECT_EQ(view.shown().back(), on);
        EXPECT_EQ(phone.settings().echo_cancel, on ? 1 : 0);
    }
    // The peer's lines from `from` on hold `line`; the index after it.
    std::size_t peer_shows(const std::string& line, std::size_t from) {
        std::optional<std::size_t> at = other->wait_for(line, 15s, from);
        EXPECT_TRUE(at) << "the peer did not show \"" << line << "\"";
        return at ? *at + 1 : from;
    }

    test_support::CurrentDirectory here;
    phone_test::Folder peer_folder{"echo-cancel-peer"};
    std::unique_ptr<phone_test::PhoneProcess> other;
    QuietView view;
    phone::CommandLoop loop;
    phone::Phone phone{view, loop, here.path()};
    CaptureCalls engine;
};

TEST_F(EchoCancelInCall, EveryCaptureStartGetsTheSettingOfItsMoment) {
    post(phone::Page::telephone, phone::command::connect);
    // On by default; the peer's first "STRT" starts the capture.
    EXPECT_EQ(engine.wait_for(2), (Calls{"cancel 1", "start"}));
    std::size_t at = peer_shows("recv 接続 ACK STRT OK 受信", 0);

    // Off during the call: the running stream keeps what it started with.
    set_echo_cancel(false);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(engine.calls(), (Calls{"cancel 1", "start"}));

    // The peer stops and restarts this phone's sending: a new capture start.
    other->send("receive-stop");
    at = peer_shows("recv ACK STOP OK 受信", at);
    other->send("receive-start");
    at = peer_shows("recv ACK STRT OK 受信", at);
    EXPECT_EQ(engine.wait_for(4), (Calls{"cancel 1", "start", "cancel 0", "start"}));

    // On again, then a format change restarts the capture with it.
    set_echo_cancel(true);
    other->send("switch");
    at = peer_shows("recv ACK CHNG OK 受信", at);
    EXPECT_EQ(engine.wait_for(6),
              (Calls{"cancel 1", "start", "cancel 0", "start", "cancel 1", "start"}));

    // The own pause and resume keep the stream: no capture start.
    post(phone::Page::telephone, phone::command::send_pause);
    post(phone::Page::telephone, phone::command::send_resume);
    set_echo_cancel(false); // runs after both, on the same thread
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(engine.calls().size(), 6u);

    // The next call starts with the setting as it is then.
    post(phone::Page::telephone, phone::command::disconnect);
    peer_shows("recv CMD_DISC 受信 ", at);
    post(phone::Page::telephone, phone::command::connect);
    const Calls all = engine.wait_for(8);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[6], "cancel 0");
    EXPECT_EQ(all[7], "start");
}

} // namespace
