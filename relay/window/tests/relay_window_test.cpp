// The relay's window offscreen under real clicks and keys: its controls,
// the start, stop, save and quit buttons against recording controls, the
// lamps and their blinking, the format display, the connect times and the
// log screens, and the relay's view calls arriving from other threads.
#include "relay/window/relay_window.h"

#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"
#include "ui/ipv4_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using relay_window::Page;
using window_testing::BoxAnswers;
using window_testing::file_bytes;

const QColor grey(128, 128, 128), cyan(0, 255, 255), green(0, 255, 0), black(0, 0, 0),
    yellow(255, 255, 0), red(200, 0, 0);

// Keeps what the window asked of the relay, in order.
class RecordingControls final : public relay_window::RelayControls {
  public:
    // What start() answers; false plays a relay that could not listen.
    bool start_succeeds = true;
    std::vector<std::string> calls;

    bool start(const std::string& address, int port) override {
        calls.push_back("start " + address + " " + std::to_string(port));
        return start_succeeds;
    }
    void stop() override { calls.push_back("stop"); }
    void disconnect(int slot) override { calls.push_back("disconnect " + std::to_string(slot)); }
    void start_sessions() override { calls.push_back("sessions start"); }
    void end_sessions() override { calls.push_back("sessions end"); }
};

class RelayWindowTest : public ::testing::Test {
  protected:
    // Builds a new window and shows it as the program would. Called again in the same test, it
    // replaces the former window. The settings path is a bare file name, so saving writes to the
    // current directory.
    void open(relay::RelaySettings settings = {}) {
        window = std::make_unique<relay_window::RelayWindow>(controls, settings,
                                                             relay::settings_file_name);
        window->open();
        settle();
    }
    // Lets the queued view calls reach the window.
    void settle() {
        // Several passes, so that events posted while one pass runs are handled too.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    // EXPECT records a null control but does not stop the test, so null can still be returned to
    // the caller.
    QWidget* at(Page page, int id) {
        QWidget* w = window->control(page, id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // Also fails when the control exists but is of another widget class than the test asks for.
    template <typename W> W* at(Page page, int id) {
        auto* w = qobject_cast<W*>(at(page, id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // The lamp's face colour, one pixel inside its edge.
    QColor face(Page page, int id) { return at(page, id)->grab().toImage().pixelColor(3, 3); }
    void click(Page page, int id) {
        QWidget* w = at(page, id);
        // Clicks near the left edge, where a check box has its mark. The middle of a stretched
        // check box can lie outside the part that takes clicks.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
        settle();
    }
    QString text(Page page, int id) { return at<QLabel>(page, id)->text(); }
    bool enabled(Page page, int id) { return at(page, id)->isEnabled(); }
    // Calls the window's tick directly, so hours of connect time pass without waiting for the
    // timer.
    void tick(int times = 1) {
        for (int i = 0; i < times; ++i)
            window->tick();
    }

    // The window holds a reference to the controls and so is declared after them: members are
    // destroyed in reverse order, and the window goes first.
    test_support::CurrentDirectory dir;
    RecordingControls controls;
    std::unique_ptr<relay_window::RelayWindow> window;
};

// Written out again instead of shared with the window, so a changed id there makes these tests
// fail.
constexpr int start_id = 1001, stop_id = 1002, save_id = 1018, quit_id = 1000, address_id = 1078,
              port_id = 1004, auto_id = 1091, listening_id = 1061, stopped_id = 1062;

TEST_F(RelayWindowTest, EveryControlHasItsIdAndCaptionOnItsPage) {
    open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZELKO電話Server"));
    // Ids 1000 and 1001 each stand twice, once on the dialog and once on the status page, with
    // different captions. This shows that the page is part of the lookup.
    struct Row {
        Page page;
        int id;
        const char* caption;
    } rows[] = {
        {Page::main, 1001, "起動"},     {Page::main, 1002, "停止"},
        {Page::main, 1018, "保存"},     {Page::main, 1091, "自動開始"},
        {Page::main, 1000, "終了"},     {Page::main, 1061, "受信待"},
        {Page::main, 1062, "停止中"},   {Page::main, 1066, "接続１"},
        {Page::main, 1067, "接続２"},   {Page::status, 1046, "ogg"},
        {Page::status, 1047, "pcm"},    {Page::status, 1048, "8 bit"},
        {Page::status, 1049, "16 bit"}, {Page::status, 1050, "mono"},
        {Page::status, 1051, "streo"},  {Page::status, 1052, "11050"},
        {Page::status, 1053, "22100"},  {Page::status, 1054, "44200"},
        {Page::status, 1033, "ogg"},    {Page::status, 1034, "pcm"},
        {Page::status, 1035, "8 bit"},  {Page::status, 1036, "16 bit"},
        {Page::status, 1037, "mono"},   {Page::status, 1038, "streo"},
        {Page::status, 1039, "11050"},  {Page::status, 1040, "22100"},
        {Page::status, 1041, "44200"},  {Page::status, 1000, "切断"},
        {Page::status, 1001, "切断"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        QWidget* w = at(r.page, r.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QStringLiteral("id%1").arg(r.id));
        const QString caption = QString::fromUtf8(r.caption);
        // Buttons and the check box share QAbstractButton; whatever is not one of them must be a
        // label.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            EXPECT_EQ(b->text(), caption);
        else
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption);
    }
    auto* tabs = at<QTabWidget>(Page::main, 1068);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("TEL 接続"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("ログ画面1"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("ログ画面2"));
    for (Page log : {Page::log1, Page::log2}) {
        auto* box = at<QPlainTextEdit>(log, 1003);
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_NE(box, window->control(log == Page::log1 ? Page::log2 : Page::log1, 1003));
    }
    // These labels show values and have no fixed caption, so their presence is all that is
    // checked.
    for (int id : {1087, 1088, 1085, 1084, 1092, 1089, 1090, 1086, 1083, 1093})
        EXPECT_NE(window->control(Page::status, id), nullptr) << id;
    EXPECT_NE(dynamic_cast<ui::Ipv4Field*>(window->control(Page::main, address_id)), nullptr);
}

TEST_F(RelayWindowTest, OpensStoppedWithTheSettingsShownAndTheSessionsStarted) {
    relay::RelaySettings s;
    s.address = {10, 0, 0, 5};
    s.port = 6001;
    open(s);
    EXPECT_EQ(at<QLineEdit>(Page::main, address_id)->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(at<QLineEdit>(Page::main, port_id)->text(), QStringLiteral("6001"));
    EXPECT_FALSE(at<QCheckBox>(Page::main, auto_id)->isChecked());
    // Auto-start is off here, so opening starts the sessions and does not ask the relay to listen.
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"sessions start"}));
    EXPECT_EQ(face(Page::main, stopped_id), red);
    EXPECT_EQ(face(Page::main, listening_id), grey);
    EXPECT_TRUE(enabled(Page::main, start_id));
    EXPECT_FALSE(enabled(Page::main, stop_id));
    EXPECT_FALSE(enabled(Page::status, 1000));
    EXPECT_FALSE(enabled(Page::status, 1001));
    // "停止中" blinks, and only with the window's own timer running.
    tick();
    EXPECT_EQ(face(Page::main, stopped_id), black);
    // The tick above left the lamp black, so only the timer that open() started can bring red
    // back. The wait allows for more than two of its one-second intervals.
    EXPECT_TRUE(
        window_testing::run_until([&] { return face(Page::main, stopped_id) == red; }, 2500ms));
}

TEST_F(RelayWindowTest, StartLocksTheSettingsAndBlinksListeningUntilStop) {
    open();
    click(Page::main, start_id);
    // The address and port are those of default settings, read back from the fields.
    EXPECT_EQ(controls.calls.back(), "start 192.168.123.20 6000");
    for (int id : {address_id, port_id, auto_id, save_id, start_id})
        EXPECT_FALSE(enabled(Page::main, id)) << id;
    EXPECT_TRUE(enabled(Page::main, stop_id));
    EXPECT_EQ(face(Page::main, listening_id), green);
    EXPECT_EQ(face(Page::main, stopped_id), grey);
    // The lamp was green right after the click, so the first tick turns it black. The other lamp
    // is out and must stay grey through all three ticks.
    const QColor phases[] = {black, green, black};
    for (const QColor& phase : phases) {
        tick();
        EXPECT_EQ(face(Page::main, listening_id), phase);
        EXPECT_EQ(face(Page::main, stopped_id), grey);
    }

    click(Page::main, stop_id);
    EXPECT_EQ(controls.calls.back(), "stop");
    for (int id : {address_id, port_id, auto_id, save_id, start_id})
        EXPECT_TRUE(enabled(Page::main, id)) << id;
    EXPECT_FALSE(enabled(Page::main, stop_id));
    EXPECT_EQ(face(Page::main, listening_id), grey);
    EXPECT_EQ(face(Page::main, stopped_id), red);
    // A tick after the stop shows that the listening lamp is really out and not just in a phase of
    // its blinking.
    tick();
    EXPECT_EQ(face(Page::main, listening_id), grey);
}

TEST_F(RelayWindowTest, FailedStartReturnsToTheStoppedState) {
    // The first case fails in the relay, the other two in the window's own port test. There the
    // relay is never asked to start although it would accept, yet it is still told to stop.
    struct Case {
        const char* port;
        bool relay_accepts;
        std::vector<std::string> calls;
    } cases[] = {
        {"6000", false, {"start 192.168.123.20 6000", "stop"}}, // address not local, port in use
        {"0", true, {"stop"}},                                  // no port anyone could call
        {"", true, {"stop"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        // Assigning keeps the same object, so the window left from the case before still refers to
        // a live recorder.
        controls = RecordingControls{};
        open();
        // Drops the call that open() made, so only the calls of the click are compared.
        controls.calls.clear();
        controls.start_succeeds = c.relay_accepts;
        window_testing::type_into(at<QLineEdit>(Page::main, port_id), QString::fromUtf8(c.port));
        click(Page::main, start_id);
        EXPECT_EQ(controls.calls, c.calls);
        EXPECT_TRUE(enabled(Page::main, start_id));
        EXPECT_FALSE(enabled(Page::main, stop_id));
        EXPECT_TRUE(enabled(Page::main, address_id));
        EXPECT_TRUE(enabled(Page::main, save_id));
        EXPECT_EQ(face(Page::main, listening_id), grey);
        EXPECT_EQ(face(Page::main, stopped_id), red);
    }
}

// The six numbers are the four parts of the address, the port and the auto-start flag. The test
// saves them, reads them back and opens a second window with them.
TEST_F(RelayWindowTest, SaveYesWritesTheSixNumbersAndAutoStartStartsNextTime) {
    open();
    window_testing::type_into(at<QLineEdit>(Page::main, address_id), "10.0.0.5");
    window_testing::type_into(at<QLineEdit>(Page::main, port_id), "6000");
    click(Page::main, auto_id);
    ASSERT_TRUE(at<QCheckBox>(Page::main, auto_id)->isChecked());
    {
        // Answering no comes first, while there is no earlier save that could hide a wrong write.
        BoxAnswers answers({QMessageBox::No});
        click(Page::main, save_id);
        ASSERT_TRUE(window_testing::run_until([&] { return answers.shown() == 1; }, 5000ms));
        EXPECT_EQ(answers.title(0), QStringLiteral("ZELKOSVR"));
        EXPECT_EQ(answers.text(0), QStringLiteral("zelkosvr.ini　を保存しますか"));
    }
    EXPECT_EQ(file_bytes("zelkosvr.ini"), "");
    {
        BoxAnswers answers({QMessageBox::Yes});
        click(Page::main, save_id);
        ASSERT_TRUE(window_testing::run_until([&] { return answers.shown() == 1; }, 5000ms));
    }
    EXPECT_EQ(file_bytes("zelkosvr.ini"), "10 0 0 5 6000 1");
    // Neither answer to the question asks anything of the relay.
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"sessions start"}));

    // The next start reads it and listens without a click.
    window.reset();
    controls = RecordingControls{};
    relay::RelaySettings next;
    // ASSERT, because opening with settings that were not read would test the defaults instead.
    ASSERT_TRUE(relay::read_relay_settings("zelkosvr.ini", next));
    open(next);
    // The order matters: the sessions are started before auto-start makes the relay listen.
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"sessions start", "start 10.0.0.5 6000"}));
    EXPECT_TRUE(at<QCheckBox>(Page::main, auto_id)->isChecked());
    EXPECT_EQ(face(Page::main, listening_id), green);
    EXPECT_FALSE(enabled(Page::main, start_id));
}

TEST_F(RelayWindowTest, SaveKeepsTheLoggingSwitchItWasGiven) {
    relay::RelaySettings s;
    // The dialog has no control for these two values, so they can reach the file only by being
    // carried through from the settings given at opening.
    s.log_switch = 1;
    s.log_level = 1;
    open(s);
    BoxAnswers answers({QMessageBox::Yes});
    click(Page::main, save_id);
    ASSERT_TRUE(window_testing::run_until([&] { return answers.shown() == 1; }, 5000ms));
    EXPECT_EQ(file_bytes("zelkosvr.ini"), "192 168 123 20 6000 0 LOGSWITCH=1 LOGLEVEL=1");
}

TEST_F(RelayWindowTest, SlotLampsBlinkWhileTheSlotIsHeldAndGoOutWhenFreed) {
    open();
    // Lamp 1067 belongs to slot 2 and 1066 to slot 1, which must stay grey throughout.
    window->slot_lamp(2, true);
    settle();
    EXPECT_EQ(face(Page::main, 1067), yellow);
    EXPECT_EQ(face(Page::main, 1066), grey);
    tick();
    EXPECT_EQ(face(Page::main, 1067), black);
    tick();
    EXPECT_EQ(face(Page::main, 1067), yellow);
    window->slot_lamp(2, false);
    settle();
    EXPECT_EQ(face(Page::main, 1067), grey);
    // A freed slot's lamp must also stay grey at the next tick, which would repaint it if it were
    // still blinking.
    tick();
    EXPECT_EQ(face(Page::main, 1067), grey);
    EXPECT_EQ(face(Page::main, 1066), grey);

    // The relay's own word on listening moves the two listener lamps.
    window->listening(true);
    settle();
    EXPECT_EQ(face(Page::main, listening_id), green);
    EXPECT_EQ(face(Page::main, stopped_id), grey);
}

TEST_F(RelayWindowTest, FormatDisplayLightsOneLampOfEachKindAndClearsWhenTheSlotEnds) {
    open();
    // The lamps of one slot: ogg, pcm, 8 bit, 16 bit, mono, streo, 11050, 22100, 44200.
    const int slot_lamps[2][9] = {{1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054},
                                  {1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041}};
    // One row per slot, the milliseconds label first and the quality label second.
    const int texts[2][2] = {{1087, 1088}, {1089, 1090}};
    struct Case {
        int slot;
        // The first case reads 1 for ogg, 1 for 16 bit, 0 for 11050, 500 milliseconds, 1 for
        // stereo and 5 for quality 0.5. In "100101100" that lights the first, fourth, sixth and
        // seventh lamps.
        transport::FormatNumbers format;
        const char* lit; // one letter per lamp: 1 lit, 0 out
        const char* msec;
        const char* quality;
    } cases[] = {
        {1, {1, 1, 0, 500, 1, 5}, "100101100", "500 Msec", "0.5"},
        {2, {0, 0, 1, 120, 0, 9}, "011010010", "120 Msec", "0.9"},
        {1, {0, 1, 2, 1000, 0, 1}, "010110001", "1000 Msec", "0.1"},
        // With ogg a third number of 2 shows as 22100: never "44200" and "ogg".
        {2, {1, 0, 2, 250, 1, 3}, "101001010", "250 Msec", "0.3"},
    };
    // All cases share one window, so the later ones for a slot also show that the lamps of its
    // former format go out.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.format));
        window->slot_format(c.slot, c.format);
        settle();
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(face(Page::status, slot_lamps[c.slot - 1][i]), c.lit[i] == '1' ? cyan : grey)
                << slot_lamps[c.slot - 1][i];
        EXPECT_EQ(text(Page::status, texts[c.slot - 1][0]), QString::fromUtf8(c.msec));
        EXPECT_EQ(text(Page::status, texts[c.slot - 1][1]), QString::fromUtf8(c.quality));
    }
    // A lit format lamp does not blink.
    tick();
    EXPECT_EQ(face(Page::status, 1033), cyan);

    // Enables the button first, so that its being disabled after slot_ended is a change and not
    // the state it opened in.
    window->slot_disconnect_enabled(2, true);
    settle();
    EXPECT_TRUE(enabled(Page::status, 1001));
    EXPECT_FALSE(enabled(Page::status, 1000));
    window->slot_ended(2);
    settle();
    EXPECT_FALSE(enabled(Page::status, 1001));
    for (int id : slot_lamps[1])
        EXPECT_EQ(face(Page::status, id), grey) << id;
    EXPECT_EQ(text(Page::status, 1089), QString());
    EXPECT_EQ(text(Page::status, 1090), QString());
    // The other slot keeps its display.
    EXPECT_EQ(face(Page::status, 1049), cyan);
    // Slot 1 last showed the third case, 16 bit and 1000 milliseconds, and the end of slot 2 must
    // not clear it.
    EXPECT_EQ(text(Page::status, 1087), QStringLiteral("1000 Msec"));
}

TEST_F(RelayWindowTest, ConnectTimeCountsTheSecondsOfAnActiveSlotOnly) {
    open();
    window->slot_active(2, true);
    settle();
    // 3725 is 3600 + 120 + 5, so hours, minutes and seconds each get a different value and a
    // mix-up would show.
    tick(3725);
    EXPECT_EQ(text(Page::status, 1093), QStringLiteral("1 時 2 分 5 秒"));
    EXPECT_EQ(face(Page::status, 1093), green);
    EXPECT_EQ(text(Page::status, 1092), QString());
    EXPECT_EQ(face(Page::status, 1092), grey);

    window->slot_active(2, false);
    settle();
    EXPECT_EQ(text(Page::status, 1093), QString());
    EXPECT_EQ(face(Page::status, 1093), grey);
    // A further tick must not start the count again for a slot that is not active.
    tick();
    EXPECT_EQ(text(Page::status, 1093), QString());
    // A new phone in the slot starts from nothing.
    window->slot_active(2, true);
    settle();
    tick();
    EXPECT_EQ(text(Page::status, 1093), QStringLiteral("0 時 0 分 1 秒"));
}

TEST_F(RelayWindowTest, PeerTextsAndTheDisconnectButton) {
    open();
    // The trailing spaces stand for padded fields; the labels must show the texts without them.
    window->slot_peer(1, "192.168.1.30        ", "6001 ");
    window->slot_disconnect_enabled(1, true);
    settle();
    EXPECT_EQ(text(Page::status, 1085), QStringLiteral("192.168.1.30"));
    EXPECT_EQ(text(Page::status, 1084), QStringLiteral("6001"));
    EXPECT_EQ(text(Page::status, 1086), QString());
    // On the status page 1000 is slot 1's disconnect button; the same id on the dialog would quit.
    click(Page::status, 1000);
    EXPECT_EQ(controls.calls.back(), "disconnect 1");
}

TEST_F(RelayWindowTest, LogScreensTakeTheirSlotsEntriesAndStartAgainPastTheLimit) {
    open();
    window->slot_log(1, relay::LogMark::received, "CNTL STOP 受信 ");
    window->slot_log(2, relay::LogMark::sent, "音声送信開始要求送信");
    settle();
    auto* one = at<QPlainTextEdit>(Page::log1, 1003);
    auto* two = at<QPlainTextEdit>(Page::log2, 1003);
    // Matches the date and time of an entry, where parts below ten are padded with a space and not
    // with a zero.
    const std::string stamp = R"(\[\d{4}/[ 1]\d/[ 123]\d [ 12]\d:[ 1-5]\d:[ 1-5]\d=>)";
    // An entry begins with its line break, so the first line of a screen is empty and the expected
    // text starts with "\n".
    EXPECT_TRUE(std::regex_match(one->toPlainText().toStdString(),
                                 std::regex("\n" + stamp + "受信\\] CNTL STOP 受信 ")))
        << one->toPlainText().toStdString();
    EXPECT_TRUE(std::regex_match(two->toPlainText().toStdString(),
                                 std::regex("\n" + stamp + "送信\\] 音声送信開始要求送信")));

    // Entries of 1026 characters with their stamps: the 98th takes the
    // screen past 99800, and it empties for the next.
    const std::string filler(1000, 'x');
    // Characters as the screen counts them: each line break is "\r\n".
    auto screen_size = [&] { return one->toPlainText().size() + one->blockCount() - 1; };
    // Counts the entry already on the screen. The bound of 200 ends the loop if the screen never
    // fills.
    int entries = 1;
    while (screen_size() <= 99800 && entries < 200) {
        window->slot_log(1, relay::LogMark::none, filler);
        settle();
        ++entries;
    }
    ASSERT_GT(screen_size(), 99800) << "emptied before it was full";
    // The first entry has 41 characters. With 97 long ones the screen holds 41 + 99522 = 99563,
    // still within 99800, and the 98th takes it to 100589.
    EXPECT_EQ(entries, 99); // the first entry and 98 of 1026 characters
    // The screen is over the limit but still full; this entry empties it and is then the only one
    // on it.
    window->slot_log(1, relay::LogMark::none, "newest");
    settle();
    EXPECT_TRUE(
        std::regex_match(one->toPlainText().toStdString(), std::regex("\n" + stamp + "\\] newest")))
        << one->toPlainText().left(80).toStdString();
    // The other screen is untouched, and a long screen shows its end.
    EXPECT_EQ(two->blockCount(), 2);
    // Enough lines to be taller than the box, so that there is something to scroll.
    for (int i = 0; i < 30; ++i)
        window->slot_log(2, relay::LogMark::none, "line");
    settle();
    two->parentWidget()->show();
    // Tab 2 is the second slot's log. The scroll bar is checked with that page in view.
    at<QTabWidget>(Page::main, 1068)->setCurrentIndex(2);
    settle();
    EXPECT_EQ(two->verticalScrollBar()->value(), two->verticalScrollBar()->maximum());
    // Without this, a box too short to scroll would pass the check above with zero on both sides.
    EXPECT_GT(two->verticalScrollBar()->maximum(), 0);
}

TEST_F(RelayWindowTest, ViewCallsFromOtherThreadsArriveInOrder) {
    open();
    // The calls come from a thread that is not the window's, and the lamp call is made after the
    // last entry.
    std::thread relay_thread([&] {
        for (int i = 0; i < 200; ++i)
            window->slot_log(2, relay::LogMark::none, "entry " + std::to_string(i));
        window->slot_lamp(1, true);
    });
    relay_thread.join();
    // 200 entries of one line and the empty first line make 201 blocks. The GUI thread was blocked
    // in join(), so the queued calls are handled while this waits.
    ASSERT_TRUE(window_testing::run_until(
        [&] { return at<QPlainTextEdit>(Page::log2, 1003)->blockCount() == 201; }, 5000ms));
    const QStringList lines = at<QPlainTextEdit>(Page::log2, 1003)->toPlainText().split('\n');
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(lines[i + 1].endsWith(QStringLiteral("] entry %1").arg(i))) << i;
    EXPECT_EQ(face(Page::main, 1066), yellow);
}

TEST_F(RelayWindowTest, QuitCutsBothSlotsStopsTheTimerAndEndsTheSessions) {
    open();
    // Sets a lamp blinking, so the last check has something that would change if the timer still
    // ran.
    window->slot_lamp(1, true);
    settle();
    click(Page::main, quit_id);
    // Both slots are disconnected, although neither is connected here, and the sessions end last.
    EXPECT_EQ(controls.calls, (std::vector<std::string>{"sessions start", "disconnect 1",
                                                        "disconnect 2", "sessions end"}));
    EXPECT_FALSE(window->isVisible());
    // Closing again (the window manager's close) does it only once.
    window->close();
    EXPECT_EQ(controls.calls.size(), 4u);
    const QColor before = face(Page::main, 1066);
    // Longer than one timer interval, so a timer still running would turn the blinking lamp in
    // this time.
    QTest::qWait(1300);
    EXPECT_EQ(face(Page::main, 1066), before);
}

TEST(RelayDispatcher, PostedCommandsRunOnTheGuiThreadInOrder) {
    relay_window::QtRelayDispatcher dispatcher;
    std::vector<int> ran;
    // Stays false once a command has run on another thread, so one check at the end covers them
    // all.
    bool on_gui = true;
    dispatcher.set_runner([&](int command) {
        on_gui = on_gui && QThread::currentThread() == QApplication::instance()->thread();
        ran.push_back(command);
    });
    // The runner is set before this thread starts, so the commands it posts find one.
    std::thread poster([&] {
        for (int c : {relay::window_command::send_wfmt_1, relay::window_command::peer_joined_2,
                      relay::window_command::slot_ended_1})
            dispatcher.post(c);
    });
    poster.join();
    // The poster has finished, but no events have been processed yet, so the three commands are
    // still waiting.
    EXPECT_TRUE(ran.empty()); // nothing runs on the posting thread
    ASSERT_TRUE(window_testing::run_until([&] { return ran.size() == 3; }, 5000ms));
    // The values are written as numbers, so a changed command constant fails here as well as a
    // wrong order.
    EXPECT_EQ(ran, (std::vector<int>{28752, 28769, 28754}));
    EXPECT_TRUE(on_gui);
}

} // namespace
