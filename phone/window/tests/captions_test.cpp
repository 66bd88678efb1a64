// Every caption of the window as the user reads it: the title, the pages,
// the status lamps, the telephone and video phone tabs' controls and
// groups, the line statistics rows. One table, compared with what the widgets show.
#include "phone/core/commands.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "tests/support/loopback.h"
#include "ui/canvas_widget.h"
#include "ui/lamp_button.h"
#include "ui/picture_area.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// A null pointer and a widget of another kind both give an empty string, because qobject_cast
// returns null for them. QAbstractButton covers push buttons and radio buttons alike, and a lamp
// is read through QLabel.
QString shown_text(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    return {};
}

// Members are built in the order written and destroyed in reverse. The phone is given the view,
// the dispatcher and the directory, and the window is given the phone and the view, so the window
// must stay last to be gone before what it uses.
class Captions : public ::testing::Test {
  protected:
    void SetUp() override {
        // The dispatcher exists before the phone, which takes it as a constructor argument, so the
        // way back from a command to phone.run() can be tied only here. It is tied before the
        // window is built, so a command sent during construction already has a runner.
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        // Default settings keep the captions independent of any settings file.
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone::Settings{});
    }
    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
};

TEST_F(Captions, PagesLampsAndMenuReadAsGiven) {
    EXPECT_EQ(window->windowTitle(), QString("ZELKO電話（Ogg音声版）　Ver 2.0"));
    const char* pages[] = {"TEL 接続", "テレビ電話", "メール画面", "音声編集", "回線設定",
                           "接続先設定", "接続IP", "回線情報　", "ログ情報"};
    // A wrong number of tabs ends the test before the loop. The 9 here, the loop bound and the
    // length of the array above have to change together.
    ASSERT_EQ(window->tabs()->count(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(window->tabs()->tabText(i), QString(pages[i])) << i;

    // The page is part of the key, because an id can occur on several pages with different texts:
    // 1146 is "CHAT" on the main page and "チャット" on the telephone page, and 1011 is "LED" there
    // but "JPG" on the video page.
    struct Caption {
        phone::Page page;
        int id;
        const char* text;
    };
    const Caption captions[] = {
        {phone::Page::main, 1110, "接続待"},      {phone::Page::main, 1111, "接続"},
        {phone::Page::main, 1112, "切断"},        {phone::Page::main, 1113, "音声送信中"},
        {phone::Page::main, 1149, "映像送信中"},  {phone::Page::main, 1145, "MAIL"},
        {phone::Page::main, 1146, "CHAT"},        {phone::Page::main, 1210, "接続ﾓｰﾄﾞ"},
        {phone::Page::main, 1211, "受信ﾓｰﾄﾞ"},    {phone::Page::main, 1130, "呼出"},
        {phone::Page::telephone, 1057, "接続"},   {phone::Page::telephone, 1056, "切断"},
        {phone::Page::telephone, 1201, "自動受信"}, {phone::Page::telephone, 1200, "受信停止"},
        {phone::Page::telephone, 1053, "オフ"},   {phone::Page::telephone, 1011, "LED"},
        {phone::Page::telephone, 1012, "WAV"},    {phone::Page::telephone, 1013, "LED"},
        {phone::Page::telephone, 1014, "WAV"},    {phone::Page::telephone, 1161, "X 1"},
        {phone::Page::telephone, 1162, "X 10"},   {phone::Page::telephone, 1163, "X 1"},
        {phone::Page::telephone, 1164, "X 10"},   {phone::Page::telephone, 1146, "チャット"},
        {phone::Page::telephone, 1147, "チャット"}, {phone::Page::telephone, 1115, "音声送信"},
        {phone::Page::telephone, 1128, "送信停止"}, {phone::Page::telephone, 1134, "音声受信"},
        {phone::Page::telephone, 1135, "受信停止"}, {phone::Page::telephone, 1138, "音声切替"},
        {phone::Page::telephone, 1141, "呼び出し"}, {phone::Page::telephone, 1212, "ベル"},
        {phone::Page::telephone, 1142, "取消"},
        {phone::Page::video, 1166, "ｶﾒﾗ接続"},      {phone::Page::video, 1167, "ｶﾒﾗ切離"},
        {phone::Page::video, 1168, "開始"},         {phone::Page::video, 1169, "停止"},
        {phone::Page::video, 1173, "開始"},         {phone::Page::video, 1174, "停止"},
        {phone::Page::video, 1213, "接続"},         {phone::Page::video, 1214, "停止"},
        {phone::Page::video, 1031, "開始"},         {phone::Page::video, 1032, "停止"},
        {phone::Page::video, 1033, "開始"},         {phone::Page::video, 1034, "停止"},
        {phone::Page::video, 1037, "開始"},         {phone::Page::video, 1039, "停止"},
        {phone::Page::video, 1011, "JPG"},          {phone::Page::video, 1014, "VCM"},
        {phone::Page::video, 1189, "圧縮設定"},     {phone::Page::video, 1176, "ソース切替"},
        {phone::Page::video, 1177, "映像形式"},     {phone::Page::video, 1187, "表示画面"},
        {phone::Page::video, 1178, "160*120"},      {phone::Page::video, 1184, "320*240"},
        {phone::Page::video, 1185, "RGB"},          {phone::Page::video, 1186, "YUV"},
        {phone::Page::video, 1179, "I420"},         {phone::Page::video, 1180, "ERROR"},
        {phone::Page::video, 1181, "カメラ正常"},   {phone::Page::video, 1182, "カメラ異常"},
        {phone::Page::video, 1183, "異常発生中"},   {phone::Page::video, 1342, "ERROR"},
        {phone::Page::video, 1190, "圧縮異常"},     {phone::Page::video, 1343, "ERROR"},
    };
    for (const Caption& c : captions) {
        QWidget* w = view.control(c.page, c.id);
        // Without this stop a control that is not found would pass through shown_text as an empty
        // string and be reported as a wrong caption. A caption that really is wrong is only
        // recorded, and the loop goes on.
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(shown_text(w), QString(c.text)) << c.id;
    }

    QStringList menu;
    for (QAction* a : window->menuBar()->actions())
        menu << a->text();
    // The whole list is compared, so an extra menu entry or a changed order fails as well.
    EXPECT_EQ(menu, QStringList({"終了", "ヘルプ"}));
}

// Group titles and other fixed texts of a page, wherever they sit in it.
TEST_F(Captions, GroupsAndRowsOfThePagesReadAsGiven) {
    struct PageTexts {
        int tab;
        std::vector<const char*> groups;
        std::vector<const char*> labels;
    };
    // The lists name texts that must be present; further groups or labels on a page are accepted,
    // and an empty list checks nothing. Full-width and half-width forms count as different texts,
    // as in "ＴＣＰ" and "TCP/IP".
    const PageTexts pages[] = {
        {0,
         {"回線", "受話器", "接続MODE", "受信元", "送信先", "音声情報", "再生音声モニター",
          "録音音声モニター"},
         {"TCP/IP", "小  Out volume  大"}},
        {1,
         {"USBカメラ接続", "映像取り込み", "映像受信起動", "回線状態", "映像受信画面",
          "映像送信画面", "表示", "送信", "圧縮"},
         {}},
        {7,
         {"音声受信回線", "音声送信回線", "音声受信", "音声送信", "BMP JPG 変換"},
         {"音声", "映像", "ＴＣＰ", "エラー", "OGG"}},
    };
    for (const PageTexts& p : pages) {
        QWidget* page = window->tabs()->widget(p.tab);
        QStringList groups, labels;
        // findChildren goes down through nested widgets by default, so a group inside another
        // group is collected too.
        for (QGroupBox* g : page->findChildren<QGroupBox*>())
            groups << g->title();
        for (QLabel* l : page->findChildren<QLabel*>())
            labels << l->text();
        for (const char* g : p.groups)
            EXPECT_TRUE(groups.contains(QString(g))) << p.tab << " group " << g;
        for (const char* l : p.labels)
            EXPECT_TRUE(labels.contains(QString(l))) << p.tab << " label " << l;
    }
}

// Each control of the video phone tab is of its kind and in its group.
TEST_F(Captions, VideoControlsSitInTheirGroups) {
    enum class Kind { lamp, radio, picture };
    struct Place {
        int id;
        Kind kind;
        const char* group;
    };
    // The group is the title of the nearest group box around the control, so a control moved to
    // another box fails even if its id and kind stay the same.
    const Place places[] = {
        {1166, Kind::lamp, "USBカメラ接続"},   {1167, Kind::lamp, "USBカメラ接続"},
        {1168, Kind::lamp, "映像取り込み"},    {1169, Kind::lamp, "映像取り込み"},
        {1173, Kind::lamp, "映像受信起動"},    {1174, Kind::lamp, "映像受信起動"},
        {1213, Kind::lamp, "回線状態"},        {1214, Kind::lamp, "回線状態"},
        {1175, Kind::picture, "映像受信画面"}, {1170, Kind::picture, "映像送信画面"},
        {1031, Kind::radio, "表示"},           {1032, Kind::radio, "表示"},
        {1033, Kind::radio, "表示"},           {1034, Kind::radio, "表示"},
        {1037, Kind::radio, "送信"},           {1039, Kind::radio, "送信"},
        {1011, Kind::radio, "圧縮"},           {1014, Kind::radio, "圧縮"},
        {1341, Kind::lamp, "圧縮"},            {1189, Kind::lamp, "圧縮"},
    };
    for (const Place& p : places) {
        QWidget* w = view.control(phone::Page::video, p.id);
        ASSERT_NE(w, nullptr) << p.id;
        switch (p.kind) {
        case Kind::lamp:
            // Only a window taken over by the lamp control takes its colours.
            EXPECT_NE(qobject_cast<QLabel*>(w), nullptr) << p.id;
            // The result 1 is what shows that the lamp control accepted the widget; being a QLabel
            // alone would not prove it. The call hands the lamp new colours, so a check of its
            // starting colours would have to come earlier.
            EXPECT_EQ(ui::MyBottin_Chng(w, Qt::gray, Qt::white, Qt::gray), 1) << p.id;
            break;
        case Kind::radio: EXPECT_NE(qobject_cast<QRadioButton*>(w), nullptr) << p.id; break;
        case Kind::picture: {
            auto* area = qobject_cast<ui::PictureArea*>(w);
            ASSERT_NE(area, nullptr) << p.id;
            // 320 by 240 is the larger of the two picture sizes captioned on this page, "160*120"
            // and "320*240". As a minimum size it keeps the layout from squeezing the area below
            // that.
            EXPECT_GE(area->minimumWidth(), 320) << p.id;
            EXPECT_GE(area->minimumHeight(), 240) << p.id;
            break;
        }
        }
        // Plain container widgets may lie between a control and its group, so the walk climbs
        // until it meets a group box. It ends with null when there is none, which the assertion
        // after it reports.
        QWidget* box = w->parentWidget();
        while (box && !qobject_cast<QGroupBox*>(box))
            box = box->parentWidget();
        ASSERT_NE(box, nullptr) << p.id;
        // The loop stopped at a QGroupBox and null is ruled out, so the unchecked cast holds.
        EXPECT_EQ(static_cast<QGroupBox*>(box)->title(), QString(p.group)) << p.id;
    }

    // The waveform view with its level (vertical) and scale (horizontal).
    EXPECT_NE(qobject_cast<ui::CanvasWidget*>(view.control(phone::Page::video, 1158)), nullptr);
    struct Bar {
        int id;
        Qt::Orientation orientation;
        int value;
    };
    // Both bars share the range 1 to 10 and the steps 1 and 2; they differ in direction and in
    // starting value, 5 for the level and 1 for the scale.
    for (const Bar b : {Bar{1052, Qt::Vertical, 5}, Bar{1165, Qt::Horizontal, 1}}) {
        auto* bar = qobject_cast<QScrollBar*>(view.control(phone::Page::video, b.id));
        ASSERT_NE(bar, nullptr) << b.id;
        EXPECT_EQ(bar->orientation(), b.orientation) << b.id;
        EXPECT_EQ(bar->minimum(), 1) << b.id;
        EXPECT_EQ(bar->maximum(), 10) << b.id;
        EXPECT_EQ(bar->singleStep(), 1) << b.id;
        EXPECT_EQ(bar->pageStep(), 2) << b.id;
        EXPECT_EQ(bar->value(), b.value) << b.id;
    }
    auto* conversion = qobject_cast<QLabel*>(view.control(phone::Page::video, 1188));
    ASSERT_NE(conversion, nullptr);
    // isHidden() reads the label's own hidden state. This test does not show the window, so
    // isVisible() would be false for every control and would prove nothing.
    EXPECT_TRUE(conversion->isHidden());
    EXPECT_NE(qobject_cast<QLabel*>(view.control(phone::Page::video, 1344)), nullptr);
}

// The handset and the connection mode work from the start; the call's
// lamps wait for a call.
TEST_F(Captions, HandsetAndModeLampsAnswerClicksWithoutACall) {
    // The window is shown so that the lamps are laid out and can take clicks at their middle.
    window->show();
    QWidget* handset = view.control(phone::Page::telephone, phone::command::handset);
    QWidget* mode = view.control(phone::Page::telephone, phone::command::connect_mode);
    ASSERT_TRUE(handset && mode);
    EXPECT_TRUE(handset->isEnabled());
    EXPECT_TRUE(mode->isEnabled());
    EXPECT_FALSE(view.control(phone::Page::telephone, phone::command::receive_start)->isEnabled());
    // Each entry is one click, and its text depends on the click before it: the first click on a
    // lamp switches it over and the second switches it back. Reordering the entries for one lamp
    // breaks the test.
    for (auto [lamp, expected] : {std::pair{handset, "オン"}, std::pair{handset, "オフ"},
                                  std::pair{mode, "手動"}, std::pair{mode, "自動"}}) {
        QTest::mouseClick(lamp, Qt::LeftButton, {}, QPoint(lamp->width() / 2, lamp->height() / 2));
        // The caption may change after the click has returned, so events are handled until it
        // does. The limit is 20 rounds of at most 20 ms each, about 0.4 s, after which the check
        // below reports the text found.
        for (int i = 0; i < 20 && shown_text(lamp) != QString(expected); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(shown_text(lamp), QString(expected));
    }
}

// The bars follow the meter's size: after the window grows, the playback
// meter's first bar (growing from the right) sits at its new right edge.
TEST_F(Captions, MetersFollowTheWindowsSize) {
    window->resize(800, 600);
    window->show();
    auto* meter = qobject_cast<ui::CanvasWidget*>(view.control(phone::Page::telephone, 1158));
    ASSERT_NE(meter, nullptr);
    // True once the picture has been redrawn at the meter's present width and its pixel three
    // columns from the right is one of the two greens. For a width of 200 that is x = 197. Widths
    // under 10 are turned away first, so x cannot fall outside the picture.
    auto first_bar_at_right_edge = [&] {
        QImage p = meter->picture();
        if (p.width() != meter->width() || p.width() < 10) return false;
        QColor c = p.pixelColor(p.width() - 3, 3);
        return c == QColor(0, 100, 0) || c == QColor(0, 200, 0);
    };
    // Polls up to 100 times with 20 ms between, about two seconds in all. qWait keeps the event
    // loop running, so resizing and repainting go on meanwhile; the last call gives the final
    // state.
    auto settle = [&](auto done) {
        for (int i = 0; i < 100 && !done(); ++i)
            QTest::qWait(20);
        return done();
    };
    EXPECT_TRUE(settle(first_bar_at_right_edge));
    // Read after the first wait, when the meter has its laid-out width.
    const int before = meter->width();
    window->resize(1400, 900);
    // The width has to grow as part of the condition, because the old picture still passes the
    // edge check until the resize reaches the meter.
    EXPECT_TRUE(settle([&] { return meter->width() > before && first_bar_at_right_edge(); }));
}

// "終了" asks first; "no" leaves the window up, "yes" closes it.
TEST_F(Captions, QuitAsksBeforeClosing) {
    window->show();
    QAction* quit = nullptr;
    // The entry is found by its object name, so this test does not depend on the menu caption.
    for (QAction* a : window->menuBar()->actions())
        if (a->objectName() == "id4007") quit = a;
    ASSERT_NE(quit, nullptr);
    // "No" has to come first: "Yes" closes the window, and a later pass would start with it
    // already gone.
    for (auto [answer, stays] : {std::pair{QMessageBox::No, true}, std::pair{QMessageBox::Yes, false}}) {
        QString asked, title;
        // The timer is queued before trigger(), which does not return while the message box is
        // open; it fires inside the box's own event loop and presses the button there. The answer
        // is copied by an init-capture, since C++17 does not let a lambda capture a structured
        // binding directly.
        QTimer::singleShot(0, [&, answer = answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // If no message box is up, both texts stay empty and the comparisons below fail.
            if (!box) return;
            asked = box->text();
            title = box->windowTitle();
            box->button(answer)->click();
        });
        quit->trigger();
        EXPECT_EQ(asked, QString("処理を終了しますか？"));
        EXPECT_EQ(title, QString("プログラム終了"));
        EXPECT_EQ(window->isVisible(), stays);
    }
}

} // namespace
