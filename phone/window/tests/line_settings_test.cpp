// The line settings page in the window, offscreen: the own receive format
// and its presets as the page and the telephone tab show them, the steps of
// the bars, the line mode lamps between and during calls, the answering
// mode, and "保存" with its question and its refusals.
#include "audio/sonorel_audio.h"
#include "phone/core/line_settings.h"
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/line_settings_tab.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace phone::line_control;
using window_testing::BoxAnswers;
using window_testing::run_until;

void settle() {
    run_until([] { return false; }, 100ms);
}

// True when somebody holds the port on 127.0.0.1 (our bind is refused).
bool port_taken(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Any refusal of the bind counts as taken. SO_REUSEADDR is not set, so a socket listening on
    // the port makes the bind fail.
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0;
    ::close(fd);
    return taken;
}

// The face colour of a lamp, one pixel inside its edge.
QColor face(QWidget* lamp) {
    // grab() paints the widget at the moment of the call, so the colour is that of its present
    // state even if no paint event has run yet.
    return lamp->grab().toImage().pixelColor(3, 3);
}

// Fixture with one phone and its window. Start-up is a plain method and not SetUp, because the
// tests need different settings in the file before the phone starts.
class LinePage : public ::testing::Test {
  protected:
    void start(const std::function<void(phone::Settings&)>& adjust = {}) {
        // Kept in a member because tests later compare the stored port with it and headless peers
        // are given it as the port to call.
        listen_port = test_support::closed_port();
        // The first port is the one this phone listens on, the second the one it calls. Tests that
        // place a call put their peer's port in destinations[0] through the callback.
        phone::Settings s = phone_test::loopback_settings(listen_port, test_support::closed_port(), 440);
        if (adjust) adjust(s);
        ASSERT_TRUE(phone::write_settings(here.path() + "/zelko.ini", s));
        // Commands raised by the controls reach the phone through this runner, so it is set before
        // the phone starts and the window exists.
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        ASSERT_TRUE(phone.start());
        // Built after phone.start(), so the settings handed to the window are those the phone runs
        // with, including corrections such as the 44 kHz one tested below.
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        // Index 4 is the line settings page; index 0, used further down, is the telephone tab.
        window->tabs()->setCurrentIndex(4);
        settle();
    }
    // This also runs when start() stopped at a failed assertion, and then there may be no window.
    // The window goes before the phone is shut down because it works on that phone.
    void TearDown() override {
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }

    // Ids are looked up per page, so the same number can stand for different controls: 1021 and
    // 1023 exist on the telephone tab and on the mail page.
    QWidget* line(int id) { return view.control(phone::Page::line, id); }
    QWidget* tel(int id) { return view.control(phone::Page::telephone, id); }
    // isHidden() tells whether the control itself was hidden. isVisible() would also be false
    // while another tab is in front, and many checks are made from the line settings page.
    bool shown(int id) { return !tel(id)->isHidden(); }
    // The telephone tab shows its values partly in line edits and partly in labels. The id must
    // name one of the two, as the second cast is used unchecked.
    QString tel_text(int id) {
        if (auto* edit = qobject_cast<QLineEdit*>(tel(id))) return edit->text();
        return qobject_cast<QLabel*>(tel(id))->text();
    }
    QString line_text(int id) { return qobject_cast<QLabel*>(line(id))->text(); }
    bool checked(int id) { return qobject_cast<QRadioButton*>(line(id))->isChecked(); }
    QScrollBar* bar(int id) { return qobject_cast<QScrollBar*>(line(id)); }
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        // The page of the control comes to the front first, as for a user.
        for (int i = 0; i < window->tabs()->count(); ++i)
            if (window->tabs()->widget(i)->isAncestorOf(w)) window->tabs()->setCurrentIndex(i);
        // Lets the page come up and be laid out before the click position is worked out from the
        // size of the control.
        settle();
        // A radio button or check box takes clicks on its indicator and
        // caption only.
        const bool indicator = qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w);
        const int x = indicator ? 6 : w->width() / 2;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(x, w->height() / 2));
        settle();
    }
    // Clicks "保存" on its page, brought to the front first.
    void press_save() {
        // Saving brings up a message box, so a test creates its BoxAnswers before calling this;
        // the answers must be in place when the box appears.
        window->tabs()->setCurrentIndex(4);
        settle();
        QWidget* button = line(save);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }
    // Enters the address and port as key presses, so the limits of the edits apply as for a user.
    // An empty string sends no keys and leaves the field cleared, which the refusal test uses for
    // its empty port.
    void type_own(const QString& address, const QString& port) {
        auto* a = qobject_cast<QLineEdit*>(line(own_address));
        auto* p = qobject_cast<QLineEdit*>(line(own_port));
        a->clear();
        p->clear();
        QTest::keyClicks(a, address);
        QTest::keyClicks(p, port);
    }
    // Reads the file afresh into new settings, so a test can tell a value that was saved from one
    // that has changed in memory alone.
    phone::Settings in_file() {
        phone::Settings s;
        read_settings(here.path() + "/zelko.ini", s);
        return s;
    }

    // The order of the members matters: the phone is constructed with the view, the dispatcher and
    // the folder's path, so these come before it. Destruction runs backwards, so the window goes
    // first and the phone before the view and dispatcher it refers to.
    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    std::uint16_t listen_port = 0;
};

TEST_F(LinePage, ControlsReadAsGiven) {
    start();
    struct Caption {
        int id;
        const char* text;
    };
    // Captions are compared exactly. The space at the front of " 8 BIT" belongs to the text and
    // makes it as long as "16 BIT".
    const Caption captions[] = {
        {mono, "MONO"},      {stereo, "STEREO"},       {bits8, " 8 BIT"},   {bits16, "16 BIT"},
        {rate11, "11 KHZ"},  {rate22, "22 KHZ"},       {rate44, "44 KHZ"},  {pcm, "PCM"},
        {ogg, "OGG"},        {telephone_preset, "電話"}, {radio_preset, "ラジオ"},
        {stereo_preset, "ステレオ"}, {music_preset, "音楽CD"}, {connect_mode, "接続モード"},
        {receive_mode, "受信モード"}, {automatic, "自動接続"}, {manual, "手動接続"}, {save, "保存"},
    };
    for (const Caption& c : captions) {
        QWidget* w = line(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        // Labels and buttons have no common base class with text(), so a label is tried first and
        // anything else has to be a button.
        QString shown = qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                                                 : qobject_cast<QAbstractButton*>(w)->text();
        EXPECT_EQ(shown, QString(c.text)) << c.id;
    }
    QStringList groups;
    // findChildren searches at every depth below the parent of the save button, so a group nested
    // in another one is found too. Extra groups would not fail the test.
    for (QGroupBox* g : line(save)->parentWidget()->findChildren<QGroupBox*>())
        groups << g->title();
    for (const char* g : {"MODE", "ビット", "サンプル", "音声時間", "FORMAT",
                          "VBR quality mode.  The usable range is  0.1 -> 1.0", "回線モード",
                          "接続待時間", "自ＩＰアドレス　ポート番号", "Default 設定値",
                          "サウンドデバイス"})
        EXPECT_TRUE(groups.contains(QString(g))) << g;
    // The edits are bounded, and the machine's addresses stand beside them.
    EXPECT_EQ(qobject_cast<QLineEdit*>(line(own_address))->maxLength(), 19);
    EXPECT_EQ(qobject_cast<QLineEdit*>(line(own_port))->maxLength(), 9);
    auto* hint = window->findChild<QLabel*>("own_addresses");
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->text().contains("127.0.0.1"));
}

// A stored Ogg format at 44 kHz is shown, and kept, as 22 kHz; "PCM" allows
// 44 kHz again without changing the rate, and "OGG" at 44 kHz falls back.
TEST_F(LinePage, OggIsNeverUsedAt44Khz) {
    start([](phone::Settings& s) {
        // Form 1 is OGG and per_samp 2 is 44 KHZ, a pair that cannot be clicked together on the
        // page and so has to come from the file.
        s.form = 1;
        s.per_samp = 2;
    });
    EXPECT_TRUE(checked(rate22));
    EXPECT_FALSE(line(rate44)->isEnabled());
    // The correction reaches the settings themselves and not just the radio buttons, so a later
    // save or call would not bring the 44 kHz back.
    EXPECT_EQ(phone.settings().per_samp, 1);
    EXPECT_TRUE(run_until([&] { return tel_text(1119) == "22 Khz"; }, 3s));

    click(line(pcm));
    EXPECT_TRUE(line(rate44)->isEnabled());
    EXPECT_TRUE(checked(rate22));
    // Puts the page at 44 kHz with PCM, the starting point the click on OGG below needs to show
    // the fallback from 2 to 1.
    click(line(rate44));
    EXPECT_TRUE(checked(rate44));
    EXPECT_EQ(phone.settings().per_samp, 2);
    EXPECT_TRUE(
        run_until([&] { return tel_text(1119) == "44 Khz" && tel_text(1120) == "PCM"; }, 3s));

    click(line(ogg));
    EXPECT_TRUE(checked(rate22));
    EXPECT_FALSE(checked(rate44));
    EXPECT_FALSE(line(rate44)->isEnabled());
    EXPECT_EQ(phone.settings().per_samp, 1);
    EXPECT_EQ(phone.settings().form, 1);
    EXPECT_TRUE(
        run_until([&] { return tel_text(1119) == "22 Khz" && tel_text(1120) == "OGG"; }, 3s));
}

TEST_F(LinePage, PresetsSetTheWholeFormat) {
    start([](phone::Settings& s) {
        // Both values differ from the 500 and 5 the telephone preset sets, so a preset that left a
        // bar alone would be noticed.
        s.rectime = 730;
        s.mpgrate = 8;
    });
    // The music preset goes first so that the telephone preset has something to change: stereo to
    // mono, 16 bit to 8 bit and 22 kHz to 11 kHz.
    click(line(music_preset));
    EXPECT_TRUE(checked(stereo) && checked(bits16) && checked(rate22) && checked(ogg));
    click(line(telephone_preset));
    EXPECT_TRUE(checked(mono));
    EXPECT_TRUE(checked(bits8));
    EXPECT_TRUE(checked(rate11));
    EXPECT_TRUE(checked(ogg));
    EXPECT_FALSE(checked(stereo) || checked(bits16) || checked(rate22) || checked(pcm));
    EXPECT_EQ(line_text(buffer_label), "500 msec");
    // The quality is held in tenths, so the value 5 on the bar reads as 0.5 here.
    EXPECT_EQ(line_text(quality_label), "0.5 quality");
    EXPECT_EQ(bar(buffer_bar)->value(), 500);
    EXPECT_EQ(bar(quality_bar)->value(), 5);
    // The telephone tab writes the same values its own way: "500 m" for the page's "500 msec", and
    // "11 Khz" for "11 KHZ".
    const std::pair<int, const char*> shown[] = {{1117, "MONO"}, {1118, " 8 bit"}, {1119, "11 Khz"},
                                                 {1120, "OGG"},  {1125, "500 m"},  {1126, "0.5"}};
    for (auto [id, text] : shown)
        EXPECT_TRUE(run_until([&] { return tel_text(id) == QString(text); }, 3s))
            << id << " " << tel_text(id).toStdString();
    phone::Settings s = phone.settings();
    // In the order of the fields: mono, 8 bit, 11 kHz, 500 ms, OGG, quality 0.5.
    EXPECT_EQ(transport::FormatNumbers({s.channel, s.bit_samp, s.per_samp, s.rectime, s.form, s.mpgrate}),
              transport::FormatNumbers({0, 0, 0, 500, 1, 5}));
}

// Each bar's moves as the scroll bar reports them; the thumb is dragged.
TEST_F(LinePage, BarsFollowTheirStepRules) {
    start();
    // One row: the bar starts at `from`, takes one action, and must end at `to` with this text on
    // its label.
    struct Move {
        int bar;
        int from;
        QAbstractSlider::SliderAction action; // SliderMove: the thumb to `thumb`
        int thumb;
        int to;
        const char* label;
    };
    // The buffer rows agree with steps of 10 and pages of 50, cut down to a multiple of 10 and
    // held between 100 and 1000: 945 + 50 = 995 gives 990, 105 - 10 = 95 gives 100, and a thumb at
    // 457 gives 450. Quality and wait move by 1 and stop at the ends shown. Jumping to the maximum
    // leaves the buffer at 500.
    const Move moves[] = {
        {buffer_bar, 105, QAbstractSlider::SliderSingleStepSub, 0, 100, "100 msec"},
        {buffer_bar, 995, QAbstractSlider::SliderSingleStepAdd, 0, 1000, "1000 msec"},
        {buffer_bar, 500, QAbstractSlider::SliderMove, 457, 450, "450 msec"},
        {buffer_bar, 120, QAbstractSlider::SliderSingleStepSub, 0, 110, "110 msec"},
        {buffer_bar, 150, QAbstractSlider::SliderPageStepSub, 0, 100, "100 msec"},
        {buffer_bar, 945, QAbstractSlider::SliderPageStepAdd, 0, 990, "990 msec"},
        {buffer_bar, 950, QAbstractSlider::SliderPageStepAdd, 0, 1000, "1000 msec"},
        {buffer_bar, 500, QAbstractSlider::SliderToMaximum, 0, 500, "500 msec"},
        {quality_bar, 9, QAbstractSlider::SliderPageStepAdd, 0, 9, "0.9 quality"},
        {quality_bar, 5, QAbstractSlider::SliderPageStepSub, 0, 4, "0.4 quality"},
        {quality_bar, 1, QAbstractSlider::SliderSingleStepSub, 0, 1, "0.1 quality"},
        {wait_bar, 10, QAbstractSlider::SliderSingleStepAdd, 0, 10, "10"},
        {wait_bar, 2, QAbstractSlider::SliderMove, 7, 7, "7"},
        {wait_bar, 1, QAbstractSlider::SliderPageStepSub, 0, 1, "1"},
    };
    // Pairs a control id with the setting behind it. The labels below follow the same order, so
    // one index serves both arrays.
    const std::pair<int, phone::LineBar> bars[] = {{buffer_bar, phone::LineBar::buffer_time},
                                                   {quality_bar, phone::LineBar::quality},
                                                   {wait_bar, phone::LineBar::wait}};
    const int labels[] = {buffer_label, quality_label, wait_label};
    for (const Move& m : moves) {
        // The index of the bar in the table above. A move for a bar missing there would give an
        // index past the end, so a new bar has to be added to both arrays.
        const auto at = static_cast<std::size_t>(
            std::find_if(std::begin(bars), std::end(bars), [&](auto& b) { return b.first == m.bar; }) -
            std::begin(bars));
        // The start value as a settings file could hold it.
        phone.change_settings([&](phone::Settings& s) { phone::set_bar_setting(s, bars[at].second, m.from); });
        QScrollBar* b = bar(m.bar);
        // setValue places the bar without triggering a slider action, so it begins at the same
        // number as the setting, even an odd one such as 105.
        b->setValue(m.from);
        if (m.action == QAbstractSlider::SliderMove) {
            // With the slider held down, a new position counts as a drag, as when a user pulls the
            // thumb; letting go ends it.
            b->setSliderDown(true);
            b->setSliderPosition(m.thumb);
            b->setSliderDown(false);
        } else {
            b->triggerAction(m.action);
        }
        EXPECT_EQ(b->value(), m.to) << m.bar << " from " << m.from;
        EXPECT_EQ(phone::bar_setting(phone.settings(), bars[at].second), m.to) << m.bar << " from " << m.from;
        // The row for the jump to the maximum checks just that bar and setting stay at 500; its
        // label is not compared.
        if (m.action != QAbstractSlider::SliderToMaximum) {
            EXPECT_EQ(line_text(labels[at]), QString(m.label)) << m.bar << " from " << m.from;
        }
    }
}

TEST_F(LinePage, LineModeLampsSwitchOnlyBetweenCalls) {
    start(); // receive mode
    QWidget* connect_lamp = line(connect_mode);
    QWidget* receive_lamp = line(receive_mode);
    // The lamp of the current mode is disabled and the other one can be clicked, since a click is
    // what switches to that other mode.
    EXPECT_FALSE(receive_lamp->isEnabled());
    EXPECT_TRUE(connect_lamp->isEnabled());
    // The telephone tab has one pair of buttons per mode: 1201 and 1200 start and stop receiving,
    // 1057 and 1056 connect and hang up. Just the pair of the current mode is shown.
    EXPECT_TRUE(shown(1201) && shown(1200));
    EXPECT_FALSE(shown(1057) || shown(1056));
    EXPECT_FALSE(tel(1055)->isEnabled());
    // The lamp of the mode alternates green and yellow once a second.
    auto* page = window->findChild<phone_window::LineSettingsTab*>();
    ASSERT_NE(page, nullptr);
    // The blink may be in either phase at the start, so both orders are accepted. tick() is called
    // directly, and no events run between the two readings, so exactly one tick lies between them.
    auto alternates = [&](QWidget* lamp) {
        const QColor green(0, 255, 0), yellow(255, 255, 0);
        const QColor before = face(lamp);
        page->tick();
        const QColor after = face(lamp);
        return (before == green && after == yellow) || (before == yellow && after == green);
    };
    EXPECT_TRUE(alternates(receive_lamp));
    EXPECT_TRUE(alternates(receive_lamp));
    EXPECT_EQ(face(connect_lamp), QColor(0, 255, 255));

    // While listening nothing changes.
    window->tabs()->setCurrentIndex(0);
    settle();
    // The places are taken now, while the receive pair is shown and laid out, to be compared with
    // the connect pair after the switch.
    const QRect receive_place = tel(1201)->geometry();
    const QRect stop_place = tel(1200)->geometry();
    click(tel(1201));
    ASSERT_TRUE(run_until([&] { return phone.state().listening.load(); }, 5s));
    // This click brings the line settings page to the front but must leave prgmode at 1, the
    // receive mode, because the phone is listening.
    click(connect_lamp);
    EXPECT_EQ(phone.settings().prgmode, 1);
    EXPECT_FALSE(shown(1057));
    click(tel(1200));
    // The next click on the lamp takes effect only once listening has really ended, so the test
    // waits for the flag and not just for the click on stop.
    ASSERT_TRUE(run_until([&] { return !phone.state().listening.load(); }, 5s));

    click(connect_lamp);
    EXPECT_EQ(phone.settings().prgmode, 0);
    EXPECT_FALSE(connect_lamp->isEnabled());
    EXPECT_TRUE(receive_lamp->isEnabled());
    EXPECT_TRUE(shown(1057) && tel(1057)->isEnabled());
    // Hang-up is shown but disabled, as there is no call to end.
    EXPECT_TRUE(shown(1056) && !tel(1056)->isEnabled());
    EXPECT_FALSE(shown(1201) || shown(1200));
    EXPECT_TRUE(tel(1055)->isEnabled());
    // Each mode's pair sits in the same place.
    window->tabs()->setCurrentIndex(0);
    EXPECT_TRUE(run_until(
        [&] {
            return tel(1057)->geometry() == receive_place && tel(1056)->geometry() == stop_place;
        },
        3s))
        << "接続 and 切断 are not where 自動受信 and 受信停止 were";
    // The main window's lamps follow: "接続ﾓｰﾄﾞ" blinks, "受信ﾓｰﾄﾞ" is off.
    QWidget* connect_main = view.control(phone::Page::main, 1210);
    QWidget* receive_main = view.control(phone::Page::main, 1211);
    // A blinking lamp may be in its other phase, so the green is waited for. The main window shows
    // a mode that is off in grey, not in the cyan of this page.
    EXPECT_TRUE(run_until([&] { return face(connect_main) == QColor(0, 255, 0); }, 3s));
    EXPECT_TRUE(run_until([&] { return face(receive_main) == QColor(128, 128, 128); }, 3s));
    // The old mode's lamp stops at its next tick, cyan; the new one blinks.
    EXPECT_TRUE(alternates(connect_lamp));
    // The tick inside alternates() just above is also the one that turns this lamp cyan, so this
    // check has to come after it.
    EXPECT_EQ(face(receive_lamp), QColor(0, 255, 255));
}

TEST_F(LinePage, ModeLampOfTheTelephoneTabAsksThisPage) {
    start();
    ASSERT_TRUE(checked(automatic));
    window->tabs()->setCurrentIndex(0);
    click(tel(phone::command::connect_mode));
    // The click was made on the telephone tab, yet the radio button of this page and the text of
    // the lamp must both follow. autorecv is 1 for automatic and 0 for manual.
    EXPECT_TRUE(run_until([&] { return checked(manual) && tel_text(1132) == "手動"; }, 3s));
    window->tabs()->setCurrentIndex(4);
    EXPECT_FALSE(checked(automatic));
    EXPECT_EQ(phone.settings().autorecv, 0);
    click(line(automatic));
    EXPECT_TRUE(run_until([&] { return tel_text(1132) == "自動"; }, 3s));
    EXPECT_EQ(phone.settings().autorecv, 1);
    EXPECT_TRUE(checked(automatic) && !checked(manual));
    // Clicked again it changes nothing.
    click(line(automatic));
    EXPECT_EQ(phone.settings().autorecv, 1);
    // Green for automatic mode (the lamp shows its focus colours while it
    // has the focus).
    window->tabs()->setCurrentIndex(0);
    // Moves the focus to another control of the same tab, so that the lamp shows its plain colour.
    tel(1021)->setFocus();
    EXPECT_TRUE(run_until([&] { return face(tel(1132)) == QColor(0, 255, 0); }, 3s));
}

// "no" keeps the file as it was, but the next listening period already
// listens on the new port.
TEST_F(LinePage, SaveAnsweredNoStillChangesTheListeningAddress) {
    start();
    const std::uint16_t moved = test_support::closed_port();
    type_own("127.0.0.1", QString::number(moved));
    {
        // The block ends the life of this BoxAnswers before the one for "yes" is made further
        // down.
        BoxAnswers no({QMessageBox::No});
        press_save();
        ASSERT_EQ(no.shown(), 1);
        EXPECT_EQ(no.title(0), QString("ファイル保存"));
        EXPECT_EQ(no.text(0), QString("！設定データをファイルに保存しますか？"));
    }
    // The typed port is in the settings although the answer was no, while the file still holds the
    // port from start().
    EXPECT_EQ(phone.settings().port_no, std::to_string(moved));
    EXPECT_EQ(in_file().port_no, std::to_string(listen_port));

    click(tel(1201));
    ASSERT_TRUE(run_until([&] { return phone.state().listening.load(); }, 5s));
    EXPECT_TRUE(run_until([&] { return tel_text(1023) == QString::number(moved); }, 3s));
    // Seen from outside the phone: a second socket cannot have the port, so the new number is in
    // use and not merely displayed.
    EXPECT_TRUE(port_taken(moved)) << "nobody listens on the new port";
    click(tel(1200));

    BoxAnswers yes({QMessageBox::Yes});
    // Nothing is typed again; the fields still hold the moved port, and this time it goes to the
    // file.
    press_save();
    ASSERT_EQ(yes.shown(), 1);
    EXPECT_EQ(in_file().port_no, std::to_string(moved));
}

TEST_F(LinePage, BadAddressOrPortIsRefusedAndNothingKept) {
    start();
    // Each row has one bad field beside a good one, so the refusal can be put down to that field:
    // too few, too many, non-numeric or empty address parts, a part above 255, and ports of 0,
    // above 65535, with a letter in them, or empty.
    const std::pair<const char*, const char*> refused[] = {
        {"127.0.0", "6000"},   {"127.0.0.256", "6000"}, {"1.2.3.4.5", "6000"},
        {"a.b.c.d", "6000"},   {"127.0.0.1", "0"},      {"127.0.0.1", "65536"},
        {"127.0.0.1", "60a0"}, {"127.0.0.1", ""},       {"127..0.1", "6000"},
    };
    for (auto [address, port] : refused) {
        type_own(address, port);
        BoxAnswers refusal({QMessageBox::Ok});
        press_save();
        // Exactly one box means that the refusal takes the place of the save question and is not
        // followed by it.
        ASSERT_EQ(refusal.shown(), 1) << address << " " << port;
        EXPECT_EQ(refusal.title(0), QString("ファイル保存"));
        EXPECT_NE(refusal.text(0), QString("！設定データをファイルに保存しますか？"));
        // The settings keep what start() gave them, so a refused entry does not change the next
        // listening address as an accepted one would.
        EXPECT_EQ(phone.settings().ip_addr, "127.0.0.1") << address;
        EXPECT_EQ(phone.settings().port_no, std::to_string(listen_port)) << port;
    }
}

TEST_F(LinePage, FileThatCannotBeWrittenIsReported) {
    start();
    ASSERT_EQ(std::remove((here.path() + "/zelko.ini").c_str()), 0);
    // A directory under the file's name makes opening it for writing fail whoever runs the test,
    // which taking away write permission would not do for root.
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(here.path() + "/zelko.ini")));
    type_own("127.0.0.1", "6100");
    // Two boxes in turn: the save question, answered with yes, and then the report that writing
    // failed.
    BoxAnswers failed({QMessageBox::Yes, QMessageBox::Ok});
    press_save();
    ASSERT_EQ(failed.shown(), 2);
    EXPECT_EQ(failed.title(1), QString("ファイル保存"));
    EXPECT_EQ(failed.text(1), QString::fromUtf8(phone::settings_not_written));
    QDir().rmdir(QString::fromStdString(here.path() + "/zelko.ini"));
}

// "エコーキャンセル" in the sound device group: on by default, clear of
// the group's other controls, kept with "保存" like the device lists, and
// told to the engine at the next capture start, which here is the next
// call's.
TEST_F(LinePage, EchoCancelBoxIsSavedAndTakenByTheNextCaptureStart) {
    // Shared with the phone, which outlives the test's body; the capture
    // starts on a pipe reader's thread.
    struct Recorded {
        std::mutex lock;
        std::vector<std::string> calls;
        void add(std::string call) {
            std::lock_guard guard(lock);
            calls.push_back(std::move(call));
        }
        // Hands out a copy made under the lock, so the test can count and compare the calls while
        // the capture thread may still add one.
        std::vector<std::string> seen() {
            std::lock_guard guard(lock);
            return calls;
        }
    };
    auto recorded = std::make_shared<Recorded>();
    // Both wrappers note the call and then pass it on to the real audio function, so capture still
    // starts. They are set before start(), and each holds its own share of the record.
    phone.set_capture_start_calls(
        {[recorded](std::uint32_t enable) {
             recorded->add("cancel " + std::to_string(enable));
             return Audio_In_Echo_Cancel(enable);
         },
         [recorded](const Audio_Stream_Params* p, Audio_Device_Format* d) {
             recorded->add("start");
             return Audio_In_Thread_Start(p, d);
         }});
    phone_test::Folder peer_folder{"echo-cancel-peer"};
    // Chosen before start() because the number has to be in the settings file as the destination
    // of the call.
    const std::uint16_t peer_port = test_support::closed_port();
    start([&](phone::Settings& s) {
        // Connect mode, so that the telephone tab offers the connect button used below.
        s.prgmode = 0;
        s.destinations[0].port = peer_port;
    });

    auto* box = qobject_cast<QCheckBox*>(line(echo_cancel));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString("エコーキャンセル"));
    EXPECT_TRUE(box->isChecked());
    auto* group = qobject_cast<QGroupBox*>(box->parentWidget());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), QString("サウンドデバイス"));
    // Wholly inside the group, overlapping none of its other controls.
    EXPECT_TRUE(group->contentsRect().contains(box->geometry())) << box->geometry().y();
    for (QWidget* other : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Hidden controls may lie under the box without harm. isVisible() can be used here because
        // the page is in front.
        if (other == box || !other->isVisible()) continue;
        EXPECT_FALSE(other->geometry().intersects(box->geometry()))
            << other->objectName().toStdString() << " under the check box";
    }

    click(box);
    EXPECT_FALSE(box->isChecked());
    // A click on the box changes the settings in memory at once; the file waits for the save, as
    // the check on in_file() below shows.
    EXPECT_EQ(phone.settings().echo_cancel, 0);
    EXPECT_EQ(qobject_cast<QLabel*>(window->findChild<QLabel*>("sound_status"))->text(),
              QString("次の通話から使います"));
    EXPECT_EQ(in_file().echo_cancel, 1) << "written before 保存";
    {
        BoxAnswers yes({QMessageBox::Yes});
        press_save();
        ASSERT_EQ(yes.shown(), 1);
    }
    const std::string file = window_testing::file_bytes(here.path() + "/zelko.ini");
    // The line break at the front ties the match to the start of a line, and the spaces after the
    // 0 are part of what is written.
    EXPECT_NE(file.find("\nECHOCANCEL 0    \n"), std::string::npos) << file;
    EXPECT_EQ(in_file().echo_cancel, 0);

    // The peer's ports are the mirror image of this phone's: it listens where this phone calls.
    phone::Settings peer = phone_test::loopback_settings(peer_port, listen_port, 660);
    phone_test::PhoneProcess other(ZELKO_PHONE_PROGRAM, peer_folder.path(), &peer);
    ASSERT_TRUE(other.wait_for("event ready", 10s));
    other.send("listen");
    // The peer must be listening before the connect button is clicked, or the call would find
    // nobody on the port.
    ASSERT_TRUE(other.wait_for("recv 受信待ち開始", 10s));
    click(tel(1057));
    EXPECT_TRUE(run_until([&] { return recorded->seen().size() >= 2; }, 20s));
    // The order counts: the setting is handed over before capture starts. The 0 is the unchecked
    // box, and the full comparison also rules out further calls.
    EXPECT_EQ(recorded->seen(), (std::vector<std::string>{"cancel 0", "start"}));
    click(tel(1056));
    // The call is ended from this side and seen to be over before the peer quits.
    ASSERT_TRUE(run_until([&] { return !phone.state().call_up.load(); }, 10s));
    other.quit();
}

// A call placed to a headless phone: neither lamp switches the mode until
// the call has ended.
TEST_F(LinePage, ModeLampsRefusedDuringACall) {
    phone_test::Folder peer_folder{"line-peer"};
    const std::uint16_t peer_port = test_support::closed_port();
    start([&](phone::Settings& s) {
        s.prgmode = 0;
        s.destinations[0].port = peer_port;
    });
    phone::Settings peer = phone_test::loopback_settings(peer_port, listen_port, 660);
    phone_test::PhoneProcess other(ZELKO_PHONE_PROGRAM, peer_folder.path(), &peer);
    ASSERT_TRUE(other.wait_for("event ready", 10s));
    other.send("listen");
    ASSERT_TRUE(other.wait_for("recv 受信待ち開始", 10s));
    click(tel(1057));
    // The lamp is tried only when the call is up; before that the refusal would not be that of a
    // running call.
    ASSERT_TRUE(run_until([&] { return phone.state().call_up.load(); }, 10s));
    click(line(receive_mode));
    EXPECT_EQ(phone.settings().prgmode, 0);
    EXPECT_TRUE(shown(1057));
    click(tel(1056));
    ASSERT_TRUE(run_until([&] { return !phone.state().call_up.load(); }, 10s));
    // The same click as during the call, now accepted: prgmode goes from 0 to 1 and the receive
    // buttons replace the connect pair.
    click(line(receive_mode));
    EXPECT_EQ(phone.settings().prgmode, 1);
    EXPECT_TRUE(shown(1201));
    other.quit();
}

} // namespace
