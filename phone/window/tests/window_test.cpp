// The phone's window, offscreen: a call placed and ended with its buttons
// against a headless phone in another process, "取消" while the peer's bell
// rings, and the volume bar's steps.
#include "audio/sonorel_audio.h"
#include "phone/core/line_settings.h"
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/telephone_tab.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"
#include "ui/canvas_widget.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

using window_testing::RecordingView;
using window_testing::run_until;

// The face colour of a lamp, one pixel inside its edge.
QColor face(QWidget* lamp) {
    return lamp->grab().toImage().pixelColor(3, 3);
}

class WindowCall : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::uint16_t own = test_support::closed_port(), peer = test_support::closed_port();
        phone::Settings mine = phone_test::loopback_settings(own, peer, 440);
        mine.prgmode = 0; // connect mode: the line page shows "接続"
        phone::write_settings(here.path() + "/zelko.ini", mine);
        peer_settings = phone_test::loopback_settings(peer, own, 660);

        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        other = std::make_unique<phone_test::PhoneProcess>(ZELKO_PHONE_PROGRAM, peer_folder.path(),
                                                           &peer_settings);
        ASSERT_TRUE(other->wait_for("event ready", 10s));
        other->send("listen");
        ASSERT_TRUE(other->wait_for("recv 受信待ち開始", 10s));
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        if (other) other->quit();
        phone.shut_down();
    }

    QWidget* control(int id) { return view.control(phone::Page::telephone, id); }
    QWidget* main_lamp(int id) { return view.control(phone::Page::main, id); }
    QString text_of(int id) { return qobject_cast<QLabel*>(control(id))->text(); }
    void click(int id) {
        QWidget* w = control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    // True once the status texts hold `line` at or after `from`.
    bool status_shows(const std::string& line, std::size_t from = 0,
                      std::chrono::milliseconds limit = 20s) {
        return run_until([&] { return recorder.status_since(from, line); }, limit);
    }
    // Some bar of the capture meter (1160) is lit: the mixer type feeds it.
    bool capture_meter_lit() {
        auto* meter = qobject_cast<ui::CanvasWidget*>(control(1160));
        if (!meter) return false;
        QImage p = meter->picture();
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) {
                QColor c = p.pixelColor(x, y);
                if (c == QColor(0, 200, 0) || c == QColor(200, 0, 0)) return true;
            }
        return false;
    }
    void place_call() {
        click(phone::command::connect);
        ASSERT_TRUE(status_shows("recv 受信待ち開始"));
        ASSERT_TRUE(status_shows("send ACK 0044STRTOK"));
    }

    test_support::CurrentDirectory here; // the window phone's folder: play.wav goes here
    phone_test::Folder peer_folder{"window-peer"};
    phone::Settings peer_settings;
    phone_window::QtView view;
    RecordingView recorder{view};
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{recorder, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    std::unique_ptr<phone_test::PhoneProcess> other;
};

TEST_F(WindowCall, PlacedAndEndedWithTheButtons) {
    EXPECT_EQ(window->windowTitle(), QString("ZELKO電話（Ogg音声版）　Ver 2.0"));
    place_call();
    // The call is up: the receive lamp is green, the handset lifted.
    QWidget* receive = control(phone::command::receive_start);
    EXPECT_TRUE(run_until([&] { return face(receive) == QColor(0, 255, 0); }, 5s));
    EXPECT_EQ(text_of(phone::command::handset), "オン");
    EXPECT_FALSE(control(phone::command::connect)->isEnabled());
    EXPECT_TRUE(control(phone::command::disconnect)->isEnabled());
    // "接続" blinks: green one second, black the next.
    QWidget* connected = main_lamp(1111);
    EXPECT_TRUE(run_until([&] { return face(connected) == QColor(0, 255, 0); }, 3s));
    EXPECT_TRUE(run_until([&] { return face(connected) == QColor(0, 0, 0); }, 3s));

    const std::size_t before = recorder.status().size();
    click(phone::command::disconnect);
    EXPECT_TRUE(status_shows("recv 切断開始", before, 5s));
    EXPECT_TRUE(run_until([&] { return text_of(phone::command::handset) == "オフ"; }, 5s));
    EXPECT_TRUE(run_until([&] { return control(phone::command::connect)->isEnabled(); }, 5s));
    EXPECT_TRUE(other->wait_for("recv CMD_DISC 受信 ", 10s));
    // "切断" blinks once the call is down.
    QWidget* down = main_lamp(1112);
    EXPECT_TRUE(run_until([&] { return face(down) == QColor(200, 0, 0); }, 3s));
}

TEST_F(WindowCall, CancelGivesUpThePendingBell) {
    QWidget* cancel = control(phone::command::cancel);
    EXPECT_FALSE(cancel->isEnabled());
    place_call();
    EXPECT_FALSE(cancel->isEnabled()) << "nothing is pending yet";
    // The peer's bell rings for thirty seconds unless its user stops it: the
    // command stays pending meanwhile.
    click(phone::command::call_bell);
    QWidget* bell = control(phone::command::call_bell);
    EXPECT_TRUE(run_until([&] { return face(bell) == QColor(255, 255, 0); }, 5s));
    ASSERT_TRUE(other->wait_for("recv CNTL BELL 受信 ", 10s));
    EXPECT_TRUE(run_until([&] { return cancel->isEnabled(); }, 3s));
    // Another in-call command waits for the pending one.
    const std::size_t before = recorder.status().size();
    click(phone::command::receive_halt);
    run_until([] { return false; }, 500ms);
    const std::vector<std::string> all = recorder.status();
    for (std::size_t i = before; i < all.size(); ++i)
        EXPECT_NE(all[i], "send 音声送信停止要求送信");
    click(phone::command::cancel);
    EXPECT_TRUE(run_until([&] { return face(bell) == QColor(200, 0, 0); }, 5s));
    EXPECT_TRUE(run_until([&] { return !cancel->isEnabled(); }, 3s));
    // Free again: "受信停止" goes out now.
    click(phone::command::receive_halt);
    EXPECT_TRUE(status_shows("send 音声送信停止要求送信", before, 5s));
}

// True when the picture holds a pixel of this colour.
bool shows(const QImage& picture, QColor colour) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, y) == colour) return true;
    return false;
}

TEST_F(WindowCall, MonitorsShowThePeersSound) {
    place_call();
    // The playback meter lights bars with the peer's tone.
    auto* meter = qobject_cast<ui::CanvasWidget*>(control(1158));
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(run_until([&] { return shows(meter->picture(), QColor(0, 200, 0)); }, 10s));
    // "X 10" is chosen: lit yellow and disabled, "X 1" grey and enabled.
    click(1162);
    EXPECT_TRUE(run_until([&] { return face(control(1162)) == QColor(255, 255, 0); }, 3s));
    EXPECT_FALSE(control(1162)->isEnabled());
    EXPECT_TRUE(control(1161)->isEnabled());
    // "WAV" hides the bars and shows the envelope of what is played.
    auto* wav = qobject_cast<QAbstractButton*>(control(1012));
    ASSERT_NE(wav, nullptr);
    wav->click();
    EXPECT_FALSE(meter->isVisible());
    auto* envelope = window->findChild<ui::CanvasWidget*>("id1351");
    ASSERT_NE(envelope, nullptr);
    EXPECT_TRUE(run_until([&] { return envelope->isVisible(); }, 3s));
    // Every column's line crosses the middle row, frame or no frame.
    EXPECT_TRUE(run_until(
        [&] {
            QImage p = envelope->picture();
            return !p.isNull() && p.pixelColor(p.width() / 2, p.height() / 2) == QColor(0, 0, 0);
        },
        10s));
}

// The peer rings this phone's bell and hangs up: the calling side's reader
// goes on reading while the bell sounds, so the bell ends with the call and
// the phone takes the hang-up at once instead of after thirty bell cycles.
TEST_F(WindowCall, BellEndsWhenThePeerHangsUp) {
    place_call();
    other->send("call-bell");
    ASSERT_TRUE(status_shows("recv CMD_CNTL BELL 受信 "));
    QWidget* bell = control(phone::command::bell_stop);
    ASSERT_TRUE(run_until([&] { return bell->isEnabled(); }, 3s));
    const std::size_t before = recorder.status().size();
    ASSERT_EQ(other->quit(), 0);
    other.reset();
    EXPECT_TRUE(status_shows("recv 受信待ち終了", before, 3s));
    EXPECT_TRUE(status_shows("recv 切断開始", before, 3s));
    EXPECT_TRUE(run_until([&] { return !bell->isEnabled(); }, 3s)) << "the bell sounds on";
}

// A click on the page already on show only resets the mixer types: the
// capture meter goes dark. Changing pages and coming back sets them again.
TEST_F(WindowCall, TabOnShowOnlyResetsTheMixerTypes) {
    place_call();
    auto lit = [this] { return capture_meter_lit(); };
    ASSERT_TRUE(run_until(lit, 10s));
    QTabBar* bar = window->tabs()->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(window->tabs()->currentIndex(), 0);
    // Unfed, the bars fall back one a tick (four a second) until dark.
    EXPECT_TRUE(run_until([&] { return !lit(); }, 15s));
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_TRUE(run_until(lit, 10s));
}

// A chat text and the peer's bell light their lamps cyan while they blink,
// not the grey of a lamp that cannot be pressed; pressed, they go grey.
TEST_F(WindowCall, ChatAndBellLampsLightWhileTheyBlink) {
    std::vector<phone_window::QtView::Notice> notices;
    view.set_notifier(
        [&](phone_window::QtView::Notice n, const QString&) { notices.push_back(n); });
    place_call();
    const QColor cyan(0, 255, 255), grey(128, 128, 128);
    other->send("chat やあ");
    QWidget* ack = control(phone::command::chat_acknowledge);
    EXPECT_TRUE(run_until([&] { return ack->isEnabled() && face(ack) == cyan; }, 10s));
    EXPECT_EQ(std::count(notices.begin(), notices.end(), phone_window::QtView::Notice::chat), 1);
    click(phone::command::chat_acknowledge);
    EXPECT_TRUE(run_until([&] { return !ack->isEnabled() && face(ack) == grey; }, 3s));

    other->send("call-bell");
    QWidget* bell = control(phone::command::bell_stop);
    EXPECT_TRUE(run_until([&] { return bell->isEnabled() && face(bell) == cyan; }, 5s));
    EXPECT_GE(std::count(notices.begin(), notices.end(), phone_window::QtView::Notice::ring), 1);
    click(phone::command::bell_stop);
    // A bell pressed early still sounds up to its fifth cycle, about 4 s.
    EXPECT_TRUE(run_until([&] { return !bell->isEnabled() && face(bell) == grey; }, 10s));
}

// Changing pages with the keyboard takes the same path as a click: the
// capture meter goes dark on another page and lights again back here.
TEST_F(WindowCall, KeyboardPageSwitchResetsTheMixerTypesToo) {
    place_call();
    auto lit = [this] { return capture_meter_lit(); };
    ASSERT_TRUE(run_until(lit, 10s));
    QTabBar* bar = window->tabs()->tabBar();
    bar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bar, Qt::Key_Right);
    ASSERT_EQ(window->tabs()->currentIndex(), 1);
    QTest::keyClick(bar, Qt::Key_Right);
    ASSERT_EQ(window->tabs()->currentIndex(), 2);
    EXPECT_TRUE(run_until([&] { return !lit(); }, 15s));
    QTest::keyClick(bar, Qt::Key_Left);
    QTest::keyClick(bar, Qt::Key_Left);
    ASSERT_EQ(window->tabs()->currentIndex(), 0);
    EXPECT_TRUE(run_until(lit, 10s));
}

// "自動受信" pressed from the keyboard is disabled while the phone starts
// listening; the focus does not land on the lifted handset next to it, which
// keeps showing green.
TEST_F(WindowCall, DisabledButtonLeavesTheHandsetItsColour) {
    // "自動受信" is on show in receive mode, which the line page switches to.
    window->tabs()->setCurrentIndex(4);
    QWidget* receive_mode = view.control(phone::Page::line, phone::line_control::receive_mode);
    ASSERT_NE(receive_mode, nullptr);
    QTest::mouseClick(receive_mode, Qt::LeftButton, {}, receive_mode->rect().center());
    window->tabs()->setCurrentIndex(0);
    ASSERT_TRUE(run_until([&] { return control(phone::command::auto_receive)->isVisible(); }, 3s));
    QWidget* handset = control(phone::command::handset);
    click(phone::command::handset);
    ASSERT_TRUE(run_until([&] { return face(handset) == QColor(0, 255, 0); }, 3s));
    QWidget* listen = control(phone::command::auto_receive);
    listen->setFocus(Qt::TabFocusReason);
    QTest::keyClick(listen, Qt::Key_Space);
    ASSERT_TRUE(run_until([&] { return !listen->isEnabled(); }, 5s));
    run_until([] { return false; }, 300ms);
    EXPECT_FALSE(handset->hasFocus());
    EXPECT_EQ(face(handset), QColor(0, 255, 0));
}

TEST(TelephoneTabVolume, StepsStayWithinTheRange) {
    test_support::CurrentDirectory here;
    Com_Sound_Device("virtual");
    phone::Settings settings;
    phone_window::TelephoneTab tab(settings, [](const phone::Command&) {});
    auto* bar = tab.findChild<QScrollBar*>("id1165");
    ASSERT_NE(bar, nullptr);
    struct Step {
        int from;
        QAbstractSlider::SliderAction action;
        int to;
    };
    const Step steps[] = {
        {250, QAbstractSlider::SliderSingleStepAdd, 255},
        {40, QAbstractSlider::SliderPageStepSub, 0},
        {100, QAbstractSlider::SliderSingleStepSub, 90},
        {100, QAbstractSlider::SliderPageStepAdd, 150},
    };
    for (const Step& s : steps) {
        bar->setValue(s.from);
        bar->triggerAction(s.action);
        EXPECT_EQ(bar->value(), s.to) << s.from;
        std::uint32_t left = 0, right = 0;
        ASSERT_TRUE(Audio_Ot_Get_Volume(&left, &right));
        EXPECT_EQ(left, static_cast<std::uint32_t>(s.to));
        EXPECT_EQ(right, static_cast<std::uint32_t>(s.to));
    }
}

} // namespace
