// The main window without a call, offscreen: the status lamps are
// indicators, labels keep the window's width, the log keeps its reading
// position, notices for the desktop, Qt's Japanese buttons, and the window's
// place kept in zelko.ini.
#include "phone/core/commands.h"
#include "phone/core/phone.h"
#include "phone/window/desktop.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "tests/support/loopback.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <vector>

namespace {

void settle(int ms = 300) {
    QTest::qWait(ms);
}

class Window : public ::testing::Test {
  protected:
    void SetUp() override {
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return log; }, [] { return false; });
    }
    void open(const phone::Settings& settings = {}) {
        window = std::make_unique<phone_window::MainWindow>(phone, view, settings);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    test_support::CurrentDirectory here;
    std::string log;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
};

// Tab never stops on a status lamp, and a click on one leaves the focus
// where it was.
TEST_F(Window, StatusLampsTakeNeitherFocusNorClicks) {
    open();
    std::vector<QWidget*> lamps;
    for (const phone_window::MainLamp& l : phone_window::main_lamps)
        lamps.push_back(view.control(phone::Page::main, l.control));
    for (int i = 0; i < 80; ++i) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                        Qt::Key_Tab);
        for (QWidget* lamp : lamps)
            ASSERT_NE(QApplication::focusWidget(), lamp) << i;
    }
    // Through the window, as the desktop delivers a click: Qt picks the
    // widget under the pointer.
    QWidget* before = QApplication::focusWidget();
    QWindow* handle = window->windowHandle();
    for (QWidget* lamp : lamps) {
        const QPoint at = lamp->mapTo(window.get(), QPoint(lamp->width() / 2, lamp->height() / 2));
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        EXPECT_EQ(QApplication::focusWidget(), before);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        EXPECT_EQ(QApplication::focusWidget(), before);
    }
}

// Long texts on the status lines, the format labels, the statistics board
// and the video phone's camera message and codec label do not widen the
// window.
TEST_F(Window, LongTextsDoNotWidenTheWindow) {
    open();
    settle();
    const int width = window->width();
    const std::string long_text(300, 'W');
    struct Label {
        phone::Page page;
        int id;
    };
    for (const Label l :
         {Label{phone::Page::telephone, phone::receive_status_line},
          Label{phone::Page::telephone, phone::send_status_line},
          Label{phone::Page::telephone, 1117}, Label{phone::Page::telephone, 1129},
          Label{phone::Page::statistics, 1125}, Label{phone::Page::statistics, 1137},
          Label{phone::Page::video, 1344}, Label{phone::Page::video, 1341}})
        view.set_text(l.page, l.id, long_text);
    settle();
    EXPECT_EQ(window->width(), width);
}

// A log scrolled back keeps its place when entries come; one at its end
// follows them.
TEST_F(Window, LogKeepsTheReadingPosition) {
    open();
    window->tabs()->setCurrentIndex(8);
    auto* box = qobject_cast<QPlainTextEdit*>(view.control(phone::Page::log, 1001));
    ASSERT_NE(box, nullptr);
    auto add = [&](int lines) {
        for (int i = 0; i < lines; ++i)
            log += "\r\n[2026/12/18 10:00:00=>受信]  entry " + std::to_string(log.size());
        view.append_log("entry");
        settle(400);
    };
    add(300);
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "a new log shows its end";
    bar->setValue(10);
    add(5);
    EXPECT_EQ(bar->value(), 10);
    bar->setValue(bar->maximum());
    const int end = bar->maximum();
    add(5);
    EXPECT_GT(bar->maximum(), end);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A ring, a chat text and a mail are told to the notifier; a lamp going off
// is not.
TEST_F(Window, RingChatAndMailAreNoticed) {
    open();
    std::vector<std::pair<phone_window::QtView::Notice, QString>> notices;
    view.set_notifier([&](phone_window::QtView::Notice n, const QString& text) {
        notices.emplace_back(n, text);
    });
    view.set_blink(phone::Page::main, 1130, phone::Blink::off);
    view.set_blink(phone::Page::main, 1130, phone::Blink::blinking);
    view.set_text(phone::Page::telephone, 1189, "こんにちは\r\n二行目");
    view.set_blink(phone::Page::telephone, phone::command::chat_acknowledge,
                   phone::Blink::blinking);
    view.append_text(phone::Page::mail, 1021, "メール本文");
    settle(50);
    using N = phone_window::QtView::Notice;
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0].first, N::ring);
    EXPECT_EQ(notices[1].first, N::chat);
    EXPECT_TRUE(notices[1].second.startsWith("こんにちは"));
    EXPECT_EQ(notices[2].first, N::mail);
    EXPECT_EQ(notices[2].second, QString("メール本文"));
}

// With Qt's Japanese translations the question of "終了" answers
// "はい"/"いいえ".
TEST_F(Window, QuestionButtonsReadInJapanese) {
    ASSERT_TRUE(phone_window::install_japanese_translations(*qApp));
    QMessageBox box(QMessageBox::Question, "プログラム終了", "処理を終了しますか？",
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(box.button(QMessageBox::Yes)->text().contains("はい"))
        << box.button(QMessageBox::Yes)->text().toStdString();
    EXPECT_TRUE(box.button(QMessageBox::No)->text().contains("いいえ"));
}

// The window opens where it was kept and keeps its new place when it closes.
TEST_F(Window, PlaceIsKeptInTheSettingsFile) {
    ASSERT_TRUE(phone::write_settings(here.path() + "/zelko.ini", phone::Settings{}));
    phone::Settings kept;
    kept.window_x = 20, kept.window_y = 30, kept.window_width = 1000, kept.window_height = 760;
    open(kept);
    settle();
    EXPECT_EQ(window->size(), QSize(1000, 760));
    window->resize(1040, 780);
    settle();
    window->close();
    phone::Settings back;
    ASSERT_TRUE(phone::read_settings(here.path() + "/zelko.ini", back));
    EXPECT_EQ(back.window_width, 1040);
    EXPECT_EQ(back.window_height, 780);
    EXPECT_EQ(back.window_x, window->x());
}

} // namespace
