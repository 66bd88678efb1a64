// The video phone tab and the send compression dialog on their own,
// offscreen, with the commands they post kept: which clicks become which
// commands, "圧縮設定" opening the dialog, and the dialog's codec list built
// from entries given by the test; what the driver dialogs offer.
#include "phone/core/video_tab.h"
#include "phone/window/camera_dialogs.h"
#include "phone/window/send_compression_dialog.h"
#include "phone/window/tests/window_testing.h"
#include "phone/window/video_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace vc = phone::video_control;
using window_testing::run_until;

// The face colour of a lamp, one pixel inside its edge.
QColor face(QWidget* lamp) {
    return lamp->grab().toImage().pixelColor(3, 3);
}

// A point that a click on the control hits: a radio button takes clicks on
// its circle and text only, however wide the layout made it.
QPoint inside(QWidget* w) {
    const int x = qobject_cast<QRadioButton*>(w) ? std::min(8, w->width() / 2) : w->width() / 2;
    return {x, w->height() / 2};
}

void click_on(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, inside(w));
}

const std::vector<std::string> two_codecs = {"MSVC Microsoft Video 1", "MJPG Motion JPEG"};

class Tab : public ::testing::Test {
  protected:
    void SetUp() override {
        phone_window::VideoTab::Hooks hooks{
            [this](const phone::Command& c) { commands.push_back(c); }, [] { return "MJPG"; },
            [] { return two_codecs; }};
        tab = std::make_unique<phone_window::VideoTab>(hooks);
        tab->resize(1100, 700);
        tab->show();
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    }
    QWidget* control(int id) { return tab->findChild<QWidget*>(QStringLiteral("id%1").arg(id)); }
    // Clicks through the window, as the desktop delivers a click (Qt picks
    // the widget under the pointer), and runs events until the click's
    // command came (lamps post theirs).
    std::vector<int> ids_after_click(int id) {
        commands.clear();
        QWidget* w = control(id);
        if (!w) return {-1};
        const QPoint at = w->mapTo(tab.get(), inside(w));
        QTest::mouseClick(tab->windowHandle(), Qt::LeftButton, {}, at);
        run_until([&] { return !commands.empty(); }, 500ms);
        std::vector<int> ids;
        for (const phone::Command& c : commands)
            ids.push_back(c.page == phone::Page::video ? c.id : -c.id);
        return ids;
    }

    std::vector<phone::Command> commands;
    std::unique_ptr<phone_window::VideoTab> tab;
};

// Buttons, radios and the two error lamps that a click switches off post
// their own id to the video page; the lamps that only show a state post
// nothing.
TEST_F(Tab, ClicksPostTheirIds) {
    const int posting[] = {
        vc::camera_connect, vc::camera_disconnect, vc::capture_start, vc::capture_stop,
        vc::display_start,  vc::display_stop,      vc::draw_on,       vc::draw_off,
        vc::own_on,         vc::own_off,           vc::send_on,       vc::send_off,
        vc::jpeg_mode,      vc::codec_mode,        vc::source_dialog, vc::format_dialog,
        vc::display_dialog, vc::camera_error,      vc::start_error};
    for (int id : posting)
        EXPECT_EQ(ids_after_click(id), std::vector<int>{id}) << id;
    const int silent[] = {vc::camera_ok,        vc::format_error,      vc::size_small,
                          vc::size_large,       vc::pixels_rgb,        vc::pixels_yuv,
                          vc::pixels_i420,      vc::compression_error, vc::compression_failing,
                          vc::display_error,    vc::line_up_label,     vc::line_down_label,
                          vc::compression_label};
    for (int id : silent)
        EXPECT_EQ(ids_after_click(id), std::vector<int>{}) << id;
}

// The core checks the radios: a click on one of a pair, then the core's
// answer, leaves exactly that one checked, and the pairs do not touch each
// other.
TEST_F(Tab, RadioPairsAreSeparate) {
    auto radio = [&](int id) { return qobject_cast<QRadioButton*>(control(id)); };
    for (auto [on, off] :
         {std::pair{vc::draw_on, vc::draw_off}, std::pair{vc::own_on, vc::own_off},
          std::pair{vc::send_on, vc::send_off}, std::pair{vc::jpeg_mode, vc::codec_mode}})
        radio(on)->setChecked(true);
    click_on(radio(vc::own_off));
    EXPECT_TRUE(radio(vc::own_off)->isChecked());
    EXPECT_FALSE(radio(vc::own_on)->isChecked());
    for (int id : {vc::draw_on, vc::send_on, vc::jpeg_mode})
        EXPECT_TRUE(radio(id)->isChecked()) << id;
    // As the view does it: the checked one of a pair unchecked first.
    radio(vc::own_off)->setChecked(false);
    radio(vc::own_on)->setChecked(true);
    EXPECT_TRUE(radio(vc::own_on)->isChecked());
    EXPECT_FALSE(radio(vc::own_off)->isChecked());
}

// "圧縮設定" posts nothing: it turns cyan and opens the dialog, window-modal,
// with the current codec chosen; closing it turns the button green again.
TEST_F(Tab, CompressionButtonOpensTheDialog) {
    QWidget* button = control(vc::compression_dialog);
    ASSERT_NE(button, nullptr);
    commands.clear();
    click_on(button);
    phone_window::SendCompressionDialog* dialog = nullptr;
    ASSERT_TRUE(run_until(
        [&] {
            dialog = tab->window()->findChild<phone_window::SendCompressionDialog*>();
            return dialog && dialog->isVisible();
        },
        5s));
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(face(button), QColor(0, 255, 255));
    auto* codecs = dialog->findChild<QComboBox*>("id1055");
    ASSERT_NE(codecs, nullptr);
    EXPECT_EQ(codecs->currentText(), QString("Motion JPEG"));

    QPointer<phone_window::SendCompressionDialog> gone = dialog;
    click_on(dialog->findChild<QPushButton*>("id1005"));
    EXPECT_TRUE(run_until([&] { return gone.isNull(); }, 5s));
    EXPECT_EQ(face(button), QColor(0, 255, 0));
    EXPECT_TRUE(commands.empty());
}

// ---- the dialog ----------------------------------------------------------

std::vector<std::string> many_codecs(int count) {
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(
            QStringLiteral("C%1 codec %2").arg(i, 3, 10, QChar('0')).arg(i).toStdString());
    return entries;
}

QStringList items(QComboBox* box) {
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

struct DialogCase {
    const char* name;
    std::vector<std::string> entries;
    std::string current;
    int shown_count;         // entries of list 1055
    QStringList first_shown; // its first entries, in order
    QString last_shown;
    int selected; // -1: nothing
};

TEST(SendCompressionDialog, ListsEachCodecOnceAndChoosesTheCurrentOne) {
    const DialogCase cases[] = {
        {"duplicate FourCCs keep the first description",
         {"MSVC Microsoft Video 1", "MJPG Motion JPEG", "MSVC Video-1 again", "MJPG Another"},
         "MJPG",
         2,
         {"Microsoft Video 1", "Motion JPEG"},
         "Motion JPEG",
         1},
        {"a current FourCC nobody offers selects nothing",
         two_codecs,
         "XVID",
         2,
         {"Microsoft Video 1"},
         "Motion JPEG",
         -1},
        {"no codecs at all", {}, "MSVC", 0, {}, "", -1},
        {"past 100 codecs the first 100 stay",
         many_codecs(105),
         "C042",
         100,
         {"codec 0", "codec 1"},
         "codec 99",
         42},
        {"a current codec cut off selects nothing",
         many_codecs(105),
         "C100",
         100,
         {"codec 0"},
         "codec 99",
         -1},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        phone_window::SendCompressionDialog dialog(
            c.current, [](const phone::Command&) {}, [&] { return c.entries; });
        auto* list = dialog.findChild<QComboBox*>("id1055");
        auto* raw = dialog.findChild<QComboBox*>("id1340");
        auto* current = dialog.findChild<QLabel*>("id1341");
        ASSERT_TRUE(list && raw && current);
        EXPECT_EQ(list->count(), c.shown_count);
        const QStringList shown = items(list);
        EXPECT_EQ(shown.mid(0, static_cast<int>(c.first_shown.size())), c.first_shown);
        EXPECT_EQ(shown.value(shown.size() - 1), c.last_shown);
        EXPECT_EQ(list->currentIndex(), c.selected);
        EXPECT_EQ(static_cast<int>(dialog.choices().size()), c.shown_count);
        // The hidden list keeps every entry as it came.
        EXPECT_EQ(raw->count(), static_cast<int>(c.entries.size()));
        EXPECT_TRUE(raw->isHidden());
        EXPECT_EQ(current->text(), QString::fromStdString(c.current));
    }
}

TEST(SendCompressionDialog, ReadsAsGiven) {
    phone_window::SendCompressionDialog dialog("MSVC", {}, [] { return two_codecs; });
    EXPECT_EQ(dialog.windowTitle(), QString("送信圧縮設定画面"));
    QStringList labels;
    for (QLabel* l : dialog.findChildren<QLabel*>())
        labels << l->text();
    EXPECT_TRUE(labels.contains("現在の圧縮形式"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("id1002")->text(), QString("設定"));
    EXPECT_EQ(dialog.findChild<QPushButton*>("id1005")->text(), QString("戻る"));
}

// "設定" takes the selected codec through the core and shows its FourCC;
// without a selection it does nothing; "戻る" closes.
TEST(SendCompressionDialog, TakesOnlyASelectedCodec) {
    struct Case {
        const char* name;
        std::string current;
        int choose; // the entry chosen before "設定"; -1: none
        std::vector<std::string> posted;
        QString shown;
    };
    const Case cases[] = {
        {"no selection", "XVID", -1, {}, "XVID"},
        {"another codec", "MSVC", 1, {"MJPG"}, "MJPG"},
        {"the current codec again", "MSVC", 0, {"MSVC"}, "MSVC"},
        {"a codec chosen where none was selected", "XVID", 0, {"MSVC"}, "MSVC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<phone::Command> posted;
        phone_window::SendCompressionDialog dialog(
            c.current, [&](const phone::Command& command) { posted.push_back(command); },
            [] { return two_codecs; });
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        if (c.choose >= 0) dialog.findChild<QComboBox*>("id1055")->setCurrentIndex(c.choose);
        click_on(dialog.findChild<QPushButton*>("id1002"));
        std::vector<std::string> fourccs;
        for (const phone::Command& p : posted) {
            EXPECT_EQ(p.page, phone::Page::video);
            EXPECT_EQ(p.id, vc::choose_codec);
            fourccs.push_back(p.text);
        }
        EXPECT_EQ(fourccs, c.posted);
        EXPECT_EQ(dialog.findChild<QLabel*>("id1341")->text(), c.shown);
        EXPECT_TRUE(dialog.isVisible());
        click_on(dialog.findChild<QPushButton*>("id1005"));
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(posted.size(), c.posted.size());
    }
}

// ---- the driver dialogs' lists ---------------------------------------------

TEST(CameraDialogs, SourcesListTheCamerasAndKeepAnUnlistedSetting) {
    struct Case {
        const char* name;
        std::vector<std::string> devices;
        std::string current;
        std::vector<std::string> settings; // in the list's order
        QString first_name;
    };
    const Case cases[] = {
        {"no camera",
         {},
         "",
         {"", "synthetic:160x120@15", "synthetic:320x240@15"},
         "自動（最初に見つかったカメラ）"},
        {"two cameras",
         {"/dev/video0", "/dev/video2"},
         "v4l2:/dev/video2",
         {"", "v4l2:/dev/video0", "v4l2:/dev/video2", "synthetic:160x120@15",
          "synthetic:320x240@15"},
         "自動（最初に見つかったカメラ）"},
        {"a setting of its own comes first",
         {"/dev/video0"},
         "synthetic:176x144@10",
         {"synthetic:176x144@10", "", "v4l2:/dev/video0", "synthetic:160x120@15",
          "synthetic:320x240@15"},
         "テスト映像 176x144"},
        {"a camera that is gone stays choosable",
         {},
         "v4l2:/dev/v4l/by-id/usb-cam",
         {"v4l2:/dev/v4l/by-id/usb-cam", "", "synthetic:160x120@15", "synthetic:320x240@15"},
         "カメラ /dev/v4l/by-id/usb-cam"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<phone_window::CameraSource> sources =
            phone_window::camera_sources(c.devices, c.current);
        std::vector<std::string> settings;
        for (const phone_window::CameraSource& s : sources)
            settings.push_back(s.setting);
        EXPECT_EQ(settings, c.settings);
        ASSERT_FALSE(sources.empty());
        EXPECT_EQ(sources.front().name, c.first_name);
    }
}

TEST(CameraDialogs, SizesOfferTheSentOnesFirstThenTheCamerasOthersOnce) {
    using Sizes = std::vector<std::pair<int, int>>;
    using platform::PixelFormat;
    struct Case {
        const char* name;
        std::vector<platform::CameraFormat> formats;
        Sizes sizes;
    };
    const Case cases[] = {
        {"no formats", {}, {{160, 120}, {320, 240}}},
        {"each size in two pixel formats",
         {{640, 480, PixelFormat::rgb24, 15},
          {640, 480, PixelFormat::i420, 15},
          {320, 240, PixelFormat::rgb24, 15},
          {176, 144, PixelFormat::i420, 30}},
         {{160, 120}, {320, 240}, {640, 480}, {176, 144}}},
        {"sizes of nothing are left out",
         {{0, 0, PixelFormat::rgb24, 15}},
         {{160, 120}, {320, 240}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phone_window::offered_sizes(c.formats), c.sizes);
    }
}

} // namespace
