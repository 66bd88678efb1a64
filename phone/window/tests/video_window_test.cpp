// The windowed phone with the synthetic camera, offscreen: a real phone core
// reads VIDEODEV from its zelko.ini; real clicks connect the camera, start
// capture and show the own pictures, then stop and disconnect; the driver
// dialogs change the camera's format and the camera for the next connect;
// a video call with a headless phone in a process of its own.
#include "phone/core/phone.h"
#include "phone/core/video_tab.h"
#include "phone/headless/phone_process.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"
#include "tests/support/picture_number.h"
#include "ui/picture_area.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;
namespace vc = phone::video_control;
using window_testing::run_until;

const QColor cyan{0, 255, 255}, green{0, 255, 0}, grey{128, 128, 128};

// The face colour of a lamp, one pixel inside its edge.
QColor face(QWidget* lamp) {
    return lamp->grab().toImage().pixelColor(3, 3);
}

// Acts on the modal dialog of objectName `name` once it is up: the engine's
// call waits in the dialog's own event loop meanwhile, so the test acts from
// a timer. One at a time.
class DialogAnswer {
  public:
    DialogAnswer(QString name, std::function<void(QDialog&)> act)
        : m_name(std::move(name)), m_act(std::move(act)) {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || dialog->objectName() != m_name) return;
            m_timer.stop();
            m_seen = true;
            m_title = dialog->windowTitle();
            m_act(*dialog);
        });
        m_timer.start();
    }
    bool seen() const { return m_seen; }
    QString title() const { return m_title; }

  private:
    QString m_name;
    std::function<void(QDialog&)> m_act;
    QTimer m_timer;
    bool m_seen = false;
    QString m_title;
};

class VideoWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        phone::Settings s = phone_test::loopback_settings(test_support::closed_port(), peer_port,
                                                          440);
        s.prgmode = 0; // places calls ("接続") to a headless phone at peer_port
        s.video_device = "synthetic:160x120@15";
        phone::write_settings(here.path() + "/zelko.ini", s);
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->resize(1100, 800);
        window->show();
        window->tabs()->setCurrentIndex(1);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The core's first look of the tab has arrived.
        ASSERT_TRUE(run_until(
            [&] { return enabled(vc::camera_connect) && !enabled(vc::camera_disconnect); }, 10s));
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }

    QWidget* control(int id) { return view.control(phone::Page::video, id); }
    bool enabled(int id) { return control(id) && control(id)->isEnabled(); }
    void click(int id) {
        QWidget* w = control(id);
        ASSERT_NE(w, nullptr) << id;
        ASSERT_TRUE(w->isEnabled()) << id;
        // A radio button takes clicks on its circle and text only.
        const int x = qobject_cast<QRadioButton*>(w) ? 8 : w->width() / 2;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(x, w->height() / 2));
    }
    // True once each lamp shows its colour.
    bool faces(std::initializer_list<std::pair<int, QColor>> lamps) {
        return run_until(
            [&] {
                for (const auto& [id, colour] : lamps)
                    if (face(control(id)) != colour) return false;
                return true;
            },
            10s);
    }
    void connect_camera() {
        click(vc::camera_connect);
        ASSERT_TRUE(run_until([&] { return enabled(vc::camera_disconnect); }, 10s));
    }

    const std::uint16_t peer_port = test_support::closed_port();
    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
};

TEST_F(VideoWindow, CameraCapturesIntoTheOwnPictureAndLeavesClean) {
    connect_camera();
    EXPECT_TRUE(faces({{vc::size_small, cyan},
                       {vc::pixels_rgb, cyan},
                       {vc::size_large, grey},
                       {vc::pixels_yuv, grey},
                       {vc::pixels_i420, grey},
                       {vc::format_error, grey},
                       {vc::camera_ok, green}}));
    EXPECT_TRUE(qobject_cast<QLabel*>(control(vc::camera_message))->text().isEmpty());

    click(vc::capture_start);
    ASSERT_TRUE(run_until([&] { return enabled(vc::capture_stop); }, 10s));
    EXPECT_FALSE(enabled(vc::camera_disconnect));
    click(vc::own_on);
    EXPECT_TRUE(qobject_cast<QRadioButton*>(control(vc::own_on))->isChecked());
    auto* own = qobject_cast<ui::PictureArea*>(control(vc::own_picture));
    ASSERT_NE(own, nullptr);
    const unsigned before = own->offered();
    EXPECT_TRUE(
        run_until([&] { return own->offered() >= before + 5 && !own->shown().isNull(); }, 20s));
    EXPECT_EQ(own->shown().size(), QSize(160, 120));
    // The engine's statistics of the sending half reach the statistics page.
    auto* statistics =
        qobject_cast<QLabel*>(view.control(phone::Page::statistics, vc::send_statistics));
    ASSERT_NE(statistics, nullptr);
    EXPECT_TRUE(run_until([&] { return !statistics->text().isEmpty(); }, 10s));

    click(vc::capture_stop);
    ASSERT_TRUE(run_until([&] { return enabled(vc::capture_start); }, 10s));
    EXPECT_FALSE(enabled(vc::capture_stop));
    EXPECT_TRUE(enabled(vc::camera_disconnect));

    click(vc::camera_disconnect);
    ASSERT_TRUE(run_until([&] { return enabled(vc::camera_connect); }, 10s));
    for (int id : {vc::camera_disconnect, vc::capture_start, vc::capture_stop, vc::own_on,
                   vc::own_off, vc::send_on, vc::send_off, vc::source_dialog, vc::format_dialog,
                   vc::display_dialog, vc::compression_dialog})
        EXPECT_FALSE(enabled(id)) << id;
    EXPECT_TRUE(faces({{vc::camera_ok, grey},
                       {vc::compression_label, grey},
                       {vc::format_error, grey},
                       {vc::camera_error, grey},
                       {vc::start_error, grey},
                       {vc::compression_error, grey},
                       {vc::compression_failing, grey}}));
    // No picture comes once the camera is disconnected.
    const unsigned last = own->offered();
    run_until([] { return false; }, 500ms);
    EXPECT_EQ(own->offered(), last);
}

// "映像形式" sets the connected camera's size and pixel format, and the tab
// classifies the camera again.
TEST_F(VideoWindow, FormatDialogChangesTheCamerasFormat) {
    connect_camera();
    ASSERT_TRUE(faces({{vc::size_small, cyan}, {vc::pixels_rgb, cyan}}));
    struct Case {
        QString size;
        const char* pixels; // objectName of the radio
        int size_lamp, pixel_lamp, bmmsize;
    };
    for (const Case& c : {Case{"320*240", "i420", vc::size_large, vc::pixels_i420, 2},
                          Case{"160*120", "rgb", vc::size_small, vc::pixels_rgb, 1}}) {
        SCOPED_TRACE(c.size.toStdString());
        QStringList offered;
        DialogAnswer answer("FORMAT", [&](QDialog& d) {
            auto* sizes = d.findChild<QComboBox*>("sizes");
            for (int i = 0; i < sizes->count(); ++i)
                offered << sizes->itemText(i);
            sizes->setCurrentIndex(sizes->findText(c.size));
            d.findChild<QRadioButton*>(c.pixels)->setChecked(true);
            d.findChild<QPushButton*>("take")->click();
        });
        click(vc::format_dialog);
        ASSERT_TRUE(run_until([&] { return answer.seen(); }, 10s));
        EXPECT_EQ(answer.title(), QString("映像形式"));
        // The sizes the phone sends come first, then the camera's others.
        EXPECT_EQ(offered.mid(0, 2), QStringList({"160*120", "320*240"}));
        EXPECT_TRUE(offered.contains("640*480"));
        EXPECT_TRUE(faces({{c.size_lamp, cyan}, {c.pixel_lamp, cyan}, {vc::format_error, grey}}));
        EXPECT_EQ(phone.settings().bmmsize, c.bmmsize);
        EXPECT_TRUE(run_until([&] { return enabled(vc::format_dialog); }, 5s));
        EXPECT_TRUE(faces({{vc::format_dialog, green}}));
    }
}

// "ソース切替" chooses the camera of the next connect; the one connected
// keeps running until then.
TEST_F(VideoWindow, SourceDialogChoosesTheNextCamera) {
    connect_camera();
    QString selected;
    DialogAnswer answer("SOURCE", [&](QDialog& d) {
        auto* sources = d.findChild<QComboBox*>("sources");
        selected = sources->currentText();
        sources->setCurrentIndex(sources->findText("テスト映像 320x240"));
        d.findChild<QPushButton*>("take")->click();
    });
    click(vc::source_dialog);
    ASSERT_TRUE(run_until([&] { return answer.seen(); }, 10s));
    EXPECT_EQ(answer.title(), QString("ソース切替"));
    EXPECT_EQ(selected, QString("テスト映像 160x120"));
    EXPECT_TRUE(
        run_until([&] { return phone.settings().video_device == "synthetic:320x240@15"; }, 5s));
    EXPECT_TRUE(faces({{vc::size_small, cyan}, {vc::size_large, grey}}));

    click(vc::camera_disconnect);
    ASSERT_TRUE(run_until([&] { return enabled(vc::camera_connect); }, 10s));
    connect_camera();
    EXPECT_TRUE(faces({{vc::size_large, cyan}, {vc::size_small, grey}}));
}

// "表示画面" has nothing to set and says so.
TEST_F(VideoWindow, DisplayDialogSaysThereIsNothingToSet) {
    connect_camera();
    window_testing::BoxAnswers boxes({QMessageBox::Ok});
    click(vc::display_dialog);
    ASSERT_TRUE(run_until([&] { return boxes.shown() == 1; }, 10s));
    EXPECT_EQ(boxes.title(0), QString("表示画面"));
    EXPECT_EQ(boxes.text(0), QString("表示画面に設定する項目はありません。"));
    EXPECT_TRUE(faces({{vc::display_dialog, green}}));
}

// A video call between this window (real clicks) and a headless phone in a
// process of its own: both directions in codec mode, then JPEG mode from
// the window; "送信" "停止" stops the pictures at the peer while it still
// hears the window; the peer's hang-up ends the window's capture.
TEST_F(VideoWindow, AVideoCallWithAHeadlessPhoneBothWays) {
    phone_test::Folder peer_folder{"video-peer"};
    phone::Settings peer = phone_test::loopback_settings(peer_port, 6001, 660);
    peer.video_device = "synthetic:160x120@15";
    phone_test::PhoneProcess other(ZELKO_PHONE_PROGRAM, peer_folder.path(), &peer);
    ASSERT_TRUE(other.wait_for("event ready", 10s));
    other.send("listen");
    ASSERT_TRUE(other.wait_for("recv 受信待ち開始", 10s));

    window->tabs()->setCurrentIndex(0);
    QWidget* dial = view.control(phone::Page::telephone, phone::command::connect);
    ASSERT_NE(dial, nullptr);
    QTest::mouseClick(dial, Qt::LeftButton, {}, dial->rect().center());
    window->tabs()->setCurrentIndex(1);
    ASSERT_TRUE(faces({{vc::line_up_label, green}}));
    ASSERT_TRUE(other.wait_for("lamp video 1213 green", 20s));

    for (const char* c : {"display start", "camera on", "capture start"})
        other.send(c);
    click(vc::display_start);
    connect_camera();
    click(vc::capture_start);
    ASSERT_TRUE(run_until([&] { return enabled(vc::capture_stop); }, 10s));

    auto* received = qobject_cast<ui::PictureArea*>(control(vc::received_picture));
    ASSERT_NE(received, nullptr);
    const std::string saved = peer_folder.path() + "/last.png";
    // New pictures in order on both sides.
    auto expect_both_ways = [&](const char* what) {
        const unsigned window_before = received->offered();
        const unsigned peer_before = phone_test::received_pictures(other, saved).value_or(0);
        ASSERT_TRUE(run_until([&] { return received->offered() >= window_before + 5; }, 20s))
            << what;
        const int first = test_support::picture_number(received->shown());
        run_until([] { return false; }, 1s);
        const int later = test_support::picture_number(received->shown());
        EXPECT_GE(first, 0) << what;
        EXPECT_GT(later, first) << what;
        EXPECT_TRUE(run_until([&] { return phone_test::received_pictures(other, saved).value_or(0) >= peer_before + 5; },
                              20s))
            << what;
    };
    expect_both_ways("codec mode");

    // JPEG mode from the window.
    click(vc::capture_stop);
    ASSERT_TRUE(run_until([&] { return enabled(vc::jpeg_mode); }, 10s));
    click(vc::jpeg_mode);
    ASSERT_TRUE(run_until(
        [&] { return qobject_cast<QLabel*>(control(vc::compression_label))->text() == "JPG"; },
        5s));
    click(vc::capture_start);
    ASSERT_TRUE(run_until([&] { return enabled(vc::capture_stop); }, 10s));
    expect_both_ways("JPEG mode from the window");

    // "送信" "停止": the peer gets no more pictures but still hears us.
    click(vc::send_off);
    run_until([] { return false; }, 1s);
    const unsigned peer_count = phone_test::received_pictures(other, saved).value_or(0);
    run_until([] { return false; }, 1500ms);
    EXPECT_EQ(phone_test::received_pictures(other, saved).value_or(0), peer_count);
    const std::string heard = "text stat 1127 ";
    bool hears = false;
    for (std::size_t from = other.count(); !hears;) {
        std::optional<std::size_t> at = other.wait_for_prefix(heard, 3s, from);
        if (!at) break;
        hears = std::stoul(other.line(*at).text.substr(heard.size())) > 0;
        from = *at + 1;
    }
    EXPECT_TRUE(hears);

    // The peer hangs up: the window's capture ends.
    other.send("stop");
    EXPECT_TRUE(faces({{vc::line_down_label, QColor(200, 0, 0)}}));
    EXPECT_TRUE(run_until([&] { return enabled(vc::capture_start) && !enabled(vc::capture_stop); },
                          15s));
    EXPECT_EQ(other.quit(), 0);
}

} // namespace
