// The tester's window on the real tester, offscreen, against a scripted
// phone: what the operator clicks goes out on the wire, and what the phone
// answers shows on the window.
#include "phone/window/tests/window_testing.h"
#include "tester/core/tester.h"
#include "tester/core/tests/tester_testing.h"
#include "tester/late_view.h"
#include "tester/window/tester_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using test_support::control_ack;
using test_support::control_command;
using test_support::text;
using tester_testing::next;
using tester_testing::text_of;
using tester_window::Page;

class TesterWindowCall : public ::testing::Test {
  protected:
    // ASSERT_TRUE leaves SetUp at once, and gtest then skips the test body but still runs
    // TearDown, so TearDown must also work when the view was never given the window.
    void SetUp() override {
        ASSERT_TRUE(tester.start());
        view.set(&window);
        window.show();
    }
    void TearDown() override {
        // Closing comes first: once the view has let go of the window, a report from a running
        // tester would have nowhere to go.
        tester.close();
        view.set(nullptr);
    }
    void click(Page page, int id) {
        QWidget* w = window.control(page, id);
        ASSERT_NE(w, nullptr) << id;
        // A point near the left edge hits a radio button's mark even where its grid cell is much
        // wider than its caption; the middle of the widget could miss it.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
    }
    // The next frame from the tester, while the window goes on running.
    std::string frame_from_tester(test_support::WirePeer& phone) {
        std::optional<test_support::Bytes> f;
        window_testing::run_until(
            [&] {
                // The wait is cut into slices of 50 ms because the window runs on this same
                // thread: during one long wait its queued work would stand still.
                f = next(phone, 50ms);
                return f.has_value();
            },
            5s);
        return text_of(f);
    }
    // The port typed, "接続" clicked, the connect sequence answered.
    test_support::WirePeer call_from_window(test_support::Listener& phone) {
        window_testing::type_into(qobject_cast<QLineEdit*>(window.control(Page::tel, 1005)),
                                  QString::number(phone.port()));
        click(Page::tel, 1000);
        test_support::WirePeer p(phone.accept_one());
        for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
            // Four characters at offset 8 name the command, hence the blank that fills up "UDP ".
            // Each command is acknowledged before the next frame is awaited.
            EXPECT_EQ(frame_from_tester(p).substr(8, 4), sub);
            p.send_frame(control_ack(sub));
        }
        return p;
    }
    bool shows_in_log(const QString& part) {
        auto* log = qobject_cast<QPlainTextEdit*>(window.control(Page::log, 1003));
        return window_testing::run_until([&] { return log->toPlainText().contains(part); }, 5s);
    }

    // The tester needs a view when it is built and the window needs the tester, so the LateView
    // goes between them. The order of the members matters: destruction runs backwards, and the
    // window goes before the tester it refers to.
    tester::LateView view;
    tester::Tester tester{view};
    tester_window::TesterWindow window{tester};
};

TEST_F(TesterWindowCall, TheOperatorCallsAPhoneAndStopsItsSending) {
    test_support::Listener phone;
    test_support::WirePeer p = call_from_window(phone);
    ASSERT_TRUE(window_testing::run_until(
        [&] { return window.control(Page::main, 1064)->isEnabled(); }, 5s));
    EXPECT_TRUE(shows_in_log("接続 ACK STRT OK 受信"));
    click(Page::main, 1064);
    EXPECT_EQ(frame_from_tester(p), text(control_command("STOP")));
    p.send_frame(control_ack("STOP"));
    EXPECT_TRUE(shows_in_log("ACK  STOP OK 受信"));
    EXPECT_TRUE(window_testing::run_until(
        [&] { return window.control(Page::main, 1065)->isEnabled(); }, 5s));
    click(Page::tel, 1002);
    EXPECT_TRUE(p.closed_within(5s));
    EXPECT_EQ(tester.line(), tester::Line::idle);
}

TEST_F(TesterWindowCall, AHeldCommandIsAnsweredByClickingItsBlinkingLamp) {
    click(Page::tel, 1070); // 手動応答
    click(Page::tel, 1076); // NG
    test_support::Listener phone;
    test_support::WirePeer p = call_from_window(phone);
    ASSERT_TRUE(
        window_testing::run_until([&] { return tester.line() == tester::Line::in_call; }, 5s));
    p.send_frame(control_command("STOP"));
    // Two seconds on the lamp blinks; clicked, it sends the chosen "NG".
    window_testing::run_until([] { return false; }, 2500ms);
    // The wait above has a condition that is never met, so it runs the window for its full 2.5 s.
    // An earlier click would be ignored, since the window passes a command lamp's click on only
    // while the lamp blinks.
    click(Page::tel, 1072);
    EXPECT_EQ(frame_from_tester(p), text(control_ack("STOP", false)));
}

} // namespace
