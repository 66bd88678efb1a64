// The tester's window offscreen under real clicks and keys, against
// recording controls: its controls and captions, the line mode and line
// states, the buttons with the typed address and port, the announced and
// the peer format, the format check and its blinking, the held commands,
// the answering radios, the log screen, and the view called from another
// thread.
#include "tester/window/tester_window.h"

#include "phone/window/tests/window_testing.h"
#include "ui/ipv4_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tester::FormatCheck;
using tester::FormatNumbers;
using tester::Lamp;
using tester::Line;
using tester::LogMark;
using tester::PhoneCommand;
using tester_window::Page;

// Lamp faces are compared by exact pixel colour. Grey is a lamp that is out, black is the dark
// half of a blink, and the other colours are lit faces.
const QColor grey(128, 128, 128), cyan(0, 255, 255), green(0, 255, 0), black(0, 0, 0),
    yellow(255, 255, 0), red(200, 0, 0);

// The tests below fix what each position holds: 0 is mono or 1 streo, 0 is 8 bit or 1 is 16 bit, 0
// to 2 pick 11050, 22100 or 44200, then the time in msec, 0 is pcm or 1 is ogg, and the quality in
// tenths. This one therefore reads streo, 16 bit, 11050, 500 msec, ogg, 0.5.
const FormatNumbers first_announced{1, 1, 0, 500, 1, 5};

// Joins the numbers with commas, so first_announced becomes "1,1,0,500,1,5". Expected and recorded
// set_announced calls both go through it, which lets them be compared as plain strings.
std::string text_of(const FormatNumbers& f) {
    std::string s;
    for (auto n : f)
        s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
}

// Keeps what the window asked of the tester, in order; the announced format
// is kept as given, so that the next choice starts from it.
class RecordingControls final : public tester::TesterControls {
  public:
    // What call() and listen() return. Setting one to false plays a tester that refuses the
    // request.
    bool call_succeeds = true, listen_succeeds = true;
    FormatNumbers format = first_announced;
    std::vector<std::string> calls;

    bool call(const std::string& address, int port) override {
        calls.push_back("call " + address + " " + std::to_string(port));
        return call_succeeds;
    }
    bool listen(const std::string& address, int port) override {
        calls.push_back("listen " + address + " " + std::to_string(port));
        return listen_succeeds;
    }
    void hang_up() override { calls.push_back("hang_up"); }
    void start_sending() override { calls.push_back("start_sending"); }
    void stop_sending() override { calls.push_back("stop_sending"); }
    void change_format() override { calls.push_back("change_format"); }
    // Stores the format but does not call the window's announced_format(), so a test that needs
    // the window to show a new format must make that call itself.
    void set_announced(const FormatNumbers& f) override {
        format = f;
        calls.push_back("set_announced " + text_of(f));
    }
    // Not recorded in calls, so the window may ask for the format at any time without upsetting a
    // test that expects no calls.
    FormatNumbers announced() const override { return format; }
    void sync_format() override { calls.push_back("sync_format"); }
    void set_manual(bool manual) override {
        calls.push_back(std::string("set_manual ") + (manual ? "1" : "0"));
    }
    void set_manual_answer(bool ok) override {
        calls.push_back(std::string("set_manual_answer ") + (ok ? "OK" : "NG"));
    }
    // Recorded as the enum's number, which the command test compares with its loop index.
    void click_command(PhoneCommand which) override {
        calls.push_back("click_command " + std::to_string(static_cast<int>(which)));
    }
};

// Ids of the line page.
constexpr int connect_label = 1059, receive_label = 1060, call_id = 1000, listen_id = 1001,
              hang_up_id = 1002, call_address = 1003, listen_address = 1004, call_port = 1005,
              listen_port = 1006, equal_id = 1055, unequal_id = 1056, changing_id = 1057;
// Below the pages.
constexpr int quit_id = 1063, start_id = 1065, stop_id = 1064, waiting_id = 1069,
              connected_id = 1061, idle_id = 1062, receiving_id = 1066, not_receiving_id = 1067;
// The nine format lamps from their first id: ogg, pcm, 8 bit, 16 bit, mono,
// streo, 11050, 22100, 44200.
constexpr int peer_first = 1046, announced_first = 1033;

// Public, so that the table rows' set-up steps can use it.
class TesterWindowTest : public ::testing::Test {
  public:
    void SetUp() override { open(); }
    // Replaces the window with a fresh one. The window reads the announced format from controls as
    // it is built, so a test that wants other settings must change controls before calling this.
    // The new window is built before the old one is destroyed, so for a moment both refer to the
    // same controls.
    void open() {
        window = std::make_unique<tester_window::TesterWindow>(controls);
        window->show();
        settle();
    }
    // Lets the queued view calls and the lamps' posted clicks arrive.
    void settle() {
        // More than one pass, because an event handled in one pass can post another that has to be
        // delivered by a later one.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    QWidget* at(Page page, int id) {
        // EXPECT rather than ASSERT, because ASSERT can be used only in functions that return
        // nothing. A missing control is therefore reported here and null is still handed to the
        // caller.
        QWidget* w = window->control(page, id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    template <typename W> W* at(Page page, int id) {
        // With no template argument the call inside picks the plain overload above. qobject_cast
        // passes null through, so a missing control fails twice, while a control of the wrong
        // class fails just here.
        auto* w = qobject_cast<W*>(at(page, id));
        EXPECT_NE(w, nullptr) << id;
        return w;
    }
    // The lamp's face colour, one pixel inside its edge.
    QColor face(Page page, int id) { return at(page, id)->grab().toImage().pixelColor(3, 3); }
    QColor face(int id) { return face(Page::tel, id); }
    void click(Page page, int id) {
        QWidget* w = at(page, id);
        // Clicks near the left edge instead of the centre: a radio button reacts only on its
        // indicator and caption, and in a wide widget the centre may lie outside both. A disabled
        // widget drops the click, which several tests rely on.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2));
        settle();
    }
    void click(int id) { click(Page::tel, id); }
    bool enabled(Page page, int id) { return at(page, id)->isEnabled(); }
    QString label(int id) { return at<QLabel>(Page::tel, id)->text(); }
    QPlainTextEdit* log_box() { return at<QPlainTextEdit>(Page::log, 1003); }
    // Which of these controls of the line page are enabled.
    std::set<int> enabled_of(std::initializer_list<int> ids) {
        // isEnabled() is also false when a parent is disabled, so the set holds what the user can
        // really operate, however the window disabled the rest.
        std::set<int> on;
        for (int id : ids)
            if (enabled(Page::tel, id)) on.insert(id);
        return on;
    }

    // Must stay declared before window. Members are destroyed in reverse order, so the window goes
    // first and its reference to controls stays valid to the end.
    RecordingControls controls;
    std::unique_ptr<tester_window::TesterWindow> window;
};

// The controls whose enabling depends on the line mode or the line state. The array behind a
// namespace-scope initializer_list lives as long as the list itself, so the tests can use it
// freely.
const std::initializer_list<int> line_controls = {connect_label,  receive_label, call_id,
                                                  listen_id,      hang_up_id,    call_address,
                                                  listen_address, call_port,     listen_port};

// Looks every control up by page and id, then compares its objectName and caption. Controls
// without a caption are checked by class after the table.
TEST_F(TesterWindowTest, EveryControlHasItsIdAndCaptionOnItsPage) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZELKO電話接続試験"));
    struct Row {
        Page page;
        int id;
        const char* caption;
    } rows[] = {
        {Page::main, 1063, "終了"},     {Page::main, 1065, "送信開始"},
        {Page::main, 1064, "送信停止"}, {Page::main, 1069, "接続待"},
        {Page::main, 1061, "接続中"},   {Page::main, 1062, "切断中"},
        {Page::main, 1066, "受信開始"}, {Page::main, 1067, "受信停止"},
        {Page::tel, 1059, "接続"},      {Page::tel, 1060, "受信"},
        {Page::tel, 1000, "接続"},      {Page::tel, 1001, "受信"},
        {Page::tel, 1002, "回線切断"},  {Page::tel, 1046, "ogg"},
        {Page::tel, 1047, "pcm"},       {Page::tel, 1048, "8 bit"},
        {Page::tel, 1049, "16 bit"},    {Page::tel, 1050, "mono"},
        {Page::tel, 1051, "streo"},     {Page::tel, 1052, "11050"},
        {Page::tel, 1053, "22100"},     {Page::tel, 1054, "44200"},
        {Page::tel, 1044, "time"},      {Page::tel, 1045, "qualty"},
        {Page::tel, 1033, "ogg"},       {Page::tel, 1034, "pcm"},
        {Page::tel, 1035, "8 bit"},     {Page::tel, 1036, "16 bit"},
        {Page::tel, 1037, "mono"},      {Page::tel, 1038, "streo"},
        {Page::tel, 1039, "11050"},     {Page::tel, 1040, "22100"},
        {Page::tel, 1041, "44200"},     {Page::tel, 1018, "再生と同期"},
        {Page::tel, 1031, "音声切替"},  {Page::tel, 1057, "切替中"},
        {Page::tel, 1055, "正常"},      {Page::tel, 1056, "異常"},
        {Page::tel, 1069, "自動応答"},  {Page::tel, 1070, "手動応答"},
        {Page::tel, 1071, "STRT"},      {Page::tel, 1072, "STOP"},
        {Page::tel, 1073, "CHNG"},      {Page::tel, 1074, "BELL"},
        {Page::tel, 1075, "OK"},        {Page::tel, 1076, "NG"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        QWidget* w = at(r.page, r.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QStringLiteral("id%1").arg(r.id));
        const QString caption = QString::fromUtf8(r.caption);
        // Rows are either buttons or labels. The label cast is used without a null check, so a row
        // for any other kind of widget needs its own branch.
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            EXPECT_EQ(b->text(), caption);
        else
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption);
    }
    // The other tests reach these same two controls as QLineEdit, so the address field must remain
    // a line edit as well as an Ipv4Field.
    for (int id : {1003, 1004})
        EXPECT_NE(dynamic_cast<ui::Ipv4Field*>(window->control(Page::tel, id)), nullptr) << id;
    for (int id : {1005, 1006})
        EXPECT_NE(qobject_cast<QLineEdit*>(window->control(Page::tel, id)), nullptr) << id;
    for (int id : {1028, 1029, 1016, 1017})
        EXPECT_NE(qobject_cast<QScrollBar*>(window->control(Page::tel, id)), nullptr) << id;
    for (int id : {1042, 1043})
        EXPECT_NE(qobject_cast<QLabel*>(window->control(Page::tel, id)), nullptr) << id;
    // Ids that repeat across pages name different controls.
    EXPECT_NE(window->control(Page::main, 1069), window->control(Page::tel, 1069));
    EXPECT_NE(window->control(Page::log, 1003), window->control(Page::tel, 1003));
    // Id 1000 exists on the line page, so this shows that a lookup does not fall back to another
    // page.
    EXPECT_EQ(window->control(Page::log, 1000), nullptr);
    EXPECT_TRUE(log_box()->isReadOnly());
    EXPECT_EQ(log_box()->objectName(), QStringLiteral("id1003"));
    auto* tabs = window->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("TEL 接続"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("ログ画面"));
    // The log box is itself the second tab's page, not a child of some container. Later tests
    // bring it up by selecting tab index 1.
    EXPECT_EQ(tabs->widget(1), log_box());
}

// Checks the state straight after construction, before any view call has been made.
TEST_F(TesterWindowTest, OpensIdleInModeConnectWithTheDefaults) {
    EXPECT_EQ(at<QLineEdit>(Page::tel, call_address)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(at<QLineEdit>(Page::tel, listen_address)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(at<QLineEdit>(Page::tel, call_port)->text(), QStringLiteral("6000"));
    EXPECT_EQ(at<QLineEdit>(Page::tel, listen_port)->text(), QStringLiteral("6001"));
    for (int id : {1069, 1075})
        EXPECT_TRUE(at<QRadioButton>(Page::tel, id)->isChecked()) << id;
    for (int id : {1070, 1076})
        EXPECT_FALSE(at<QRadioButton>(Page::tel, id)->isChecked()) << id;
    EXPECT_EQ(face(Page::main, idle_id), red);
    for (int id : {waiting_id, connected_id, receiving_id, not_receiving_id})
        EXPECT_EQ(face(Page::main, id), grey) << id;
    EXPECT_FALSE(enabled(Page::main, start_id));
    EXPECT_FALSE(enabled(Page::main, stop_id));
    // Both texts come from first_announced: its fourth number, 500, is shown as it is, and its
    // sixth, 5, is shown in tenths as 0.5.
    EXPECT_EQ(label(1042), QStringLiteral("500 msec"));
    EXPECT_EQ(label(1043), QStringLiteral("0.5 quality"));
    // Filling in the defaults, the radios and the bars must not be taken for the user's choices,
    // so building the window asks nothing of the tester.
    EXPECT_TRUE(controls.calls.empty());
}

// Steps run on one window, each starting from the mode the previous one left. Both mode labels
// stay enabled throughout, since either can be clicked while the line is idle.
TEST_F(TesterWindowTest, ModeLabelsChooseWhichAddressPortAndButtonAreEnabled) {
    const std::set<int> connect_set = {connect_label, receive_label, call_id, call_address,
                                       call_port};
    const std::set<int> receive_set = {connect_label, receive_label, listen_id, listen_address,
                                       listen_port};
    struct Step {
        // The label to click, or 0 to check the window as it opened. The repeated click on the
        // receive label shows that choosing the current mode again leaves everything as it was.
        int click;
        std::set<int> enabled;
        QColor connect_face, receive_face;
    } steps[] = {
        {0, connect_set, green, grey},
        {receive_label, receive_set, grey, green},
        {receive_label, receive_set, grey, green},
        {connect_label, connect_set, green, grey},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.click);
        if (s.click) click(s.click);
        EXPECT_EQ(enabled_of(line_controls), s.enabled);
        EXPECT_EQ(face(connect_label), s.connect_face);
        EXPECT_EQ(face(receive_label), s.receive_face);
    }
    // The mode belongs to the window alone; the tester hears of it only through the button pressed
    // later.
    EXPECT_TRUE(controls.calls.empty());
}

// Walks one window through the line states. Each pass checks the lamps, the enabled controls,
// whether the mode can still be changed, and which lamp goes black on a tick.
TEST_F(TesterWindowTest, LineStatesDriveTheLampsTheButtonsAndTheModeLabels) {
    struct Case {
        Line state;
        QColor waiting, connected, idle;
        // Sets setting_up apart from in_call: both light the connected lamp green, but only
        // setting_up makes it blink.
        bool connected_blinks;
    } cases[] = {
        {Line::waiting, yellow, grey, grey, false},
        {Line::setting_up, grey, green, grey, true},
        {Line::in_call, grey, green, grey, false},
        {Line::idle, grey, grey, red, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state));
        window->line(c.state);
        settle();
        EXPECT_EQ(face(Page::main, waiting_id), c.waiting);
        EXPECT_EQ(face(Page::main, connected_id), c.connected);
        EXPECT_EQ(face(Page::main, idle_id), c.idle);
        const bool idle = c.state == Line::idle;
        const std::set<int> idle_set = {connect_label, receive_label, call_id, call_address,
                                        call_port};
        // Outside idle the hang-up button is the only one of the nine left enabled. In idle the
        // set is that of mode connect, the mode in which every pass starts.
        EXPECT_EQ(enabled_of(line_controls), idle ? idle_set : std::set<int>{hang_up_id});
        // Outside idle the mode cannot change: a click on "受信" does nothing.
        click(receive_label);
        // In idle the click is accepted and the connect label goes grey. In the other states it
        // stays green, which also shows that a disabled mode label keeps its lit colour.
        EXPECT_EQ(face(connect_label), idle ? grey : green);
        // Puts the mode back to connect, undoing the click that idle accepted.
        if (idle) click(connect_label);
        window->tick();
        EXPECT_EQ(face(Page::main, waiting_id), c.state == Line::waiting ? black : grey);
        EXPECT_EQ(face(Page::main, connected_id), c.connected_blinks ? black : c.connected);
        // A second tick ends the dark half, so blinking lamps are lit again when the next state
        // arrives.
        window->tick();
    }
    EXPECT_TRUE(controls.calls.empty());
}

// Each row prepares the window so that its button is enabled, clicks it and expects exactly one
// recorded call.
TEST_F(TesterWindowTest, ButtonsCallTheirControlsWithTheTypedAddressAndPort) {
    struct Case {
        const char* name;
        // Optional set-up run on the open window. It is left empty where the button is enabled
        // from the start, and an empty std::function must not be called, hence the check in the
        // loop.
        std::function<void(TesterWindowTest&)> before;
        Page page;
        int button;
        std::string call;
    } cases[] = {
        {"call with the defaults", {}, Page::tel, call_id, "call 127.0.0.1 6000"},
        {"call typed",
         [](TesterWindowTest& t) {
             window_testing::type_into(t.at<QLineEdit>(Page::tel, call_address), "10.0.0.5");
             window_testing::type_into(t.at<QLineEdit>(Page::tel, call_port), "6010");
         },
         Page::tel, call_id, "call 10.0.0.5 6010"},
        {"listen typed",
         [](TesterWindowTest& t) {
             // The listen button and its two fields are disabled until the receive mode is chosen,
             // so this click has to come before the typing.
             t.click(receive_label);
             window_testing::type_into(t.at<QLineEdit>(Page::tel, listen_address), "192.168.1.20");
             window_testing::type_into(t.at<QLineEdit>(Page::tel, listen_port), "7001");
         },
         Page::tel, listen_id, "listen 192.168.1.20 7001"},
        {"hang up", [](TesterWindowTest& t) { t.window->line(Line::in_call); }, Page::tel,
         hang_up_id, "hang_up"},
        {"start sending", [](TesterWindowTest& t) { t.window->send_buttons(true, false); },
         Page::main, start_id, "start_sending"},
        {"stop sending", [](TesterWindowTest& t) { t.window->send_buttons(false, true); },
         Page::main, stop_id, "stop_sending"},
        {"sync", {}, Page::tel, 1018, "sync_format"},
        {"change", {}, Page::tel, 1031, "change_format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorder before open(), so the new window starts from first_announced and no
        // call from the previous row remains.
        controls = RecordingControls{};
        open();
        if (c.before) c.before(*this);
        // line() and send_buttons() in the set-up steps are only queued. Without this the button
        // would still be disabled when it is checked and clicked.
        settle();
        ASSERT_TRUE(enabled(c.page, c.button));
        click(c.page, c.button);
        // Compares the whole list, so a call made by the set-up or made twice by the click fails
        // too.
        EXPECT_EQ(controls.calls, std::vector<std::string>{c.call});
    }
}

// The recorder never calls the view, so every change checked here follows from what call() or
// listen() returned: true moves the window to waiting by itself, false leaves it idle.
TEST_F(TesterWindowTest, CallAndListenWaitUntilTheTesterAnswersAndComeBackWhenRefused) {
    struct Case {
        bool receive_mode, succeeds;
    } cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const Case& c : cases) {
        // Gives each combination its own trace number: 2 is receive mode refused, 3 is receive
        // mode accepted.
        SCOPED_TRACE(c.receive_mode * 2 + c.succeeds);
        controls = RecordingControls{};
        controls.call_succeeds = controls.listen_succeeds = c.succeeds;
        open();
        if (c.receive_mode) click(receive_label);
        const int button = c.receive_mode ? listen_id : call_id;
        click(button);
        ASSERT_EQ(controls.calls.size(), 1u);
        EXPECT_EQ(enabled(Page::tel, button), !c.succeeds);
        EXPECT_EQ(enabled(Page::tel, hang_up_id), c.succeeds);
        EXPECT_EQ(face(Page::main, waiting_id), c.succeeds ? yellow : grey);
        EXPECT_EQ(face(Page::main, idle_id), c.succeeds ? grey : red);
        // A second click while waiting calls nothing more.
        click(button);
        // After an accepted call the button is disabled and the count stays 1. After a refusal it
        // is enabled, so the same click asks again and the count becomes 2.
        EXPECT_EQ(controls.calls.size(), c.succeeds ? 1u : 2u);
    }
}

// Input is checked by the window before the tester is asked. The rows cover an address of three
// parts, an empty address, port 0 and an empty port, each with the note for its line mode.
TEST_F(TesterWindowTest, AnAddressOrPortThatIsNoneIsNotedAndNotCalled) {
    struct Case {
        bool receive_mode;
        const char* address;
        const char* port;
        const char* note;
    } cases[] = {
        {false, "10.0.0", "6000", "接続先のアドレスが正しくありません"},
        {false, "10.0.0.5", "0", "接続先のポート番号が正しくありません"},
        {false, "10.0.0.5", "", "接続先のポート番号が正しくありません"},
        {true, "", "6001", "受信のアドレスが正しくありません"},
        {true, "127.0.0.1", "0", "受信のポート番号が正しくありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        controls = RecordingControls{};
        open();
        if (c.receive_mode) click(receive_label);
        window_testing::type_into(
            at<QLineEdit>(Page::tel, c.receive_mode ? listen_address : call_address), c.address);
        window_testing::type_into(
            at<QLineEdit>(Page::tel, c.receive_mode ? listen_port : call_port), c.port);
        click(c.receive_mode ? listen_id : call_id);
        EXPECT_TRUE(controls.calls.empty());
        // A note carries no received or sent mark, so its stamp ends in "=>] " with nothing
        // between the arrow and the bracket.
        EXPECT_TRUE(log_box()->toPlainText().endsWith(QStringLiteral("=>] ") + c.note))
            << log_box()->toPlainText().toStdString();
        // The line stays idle after a note, so the user can correct the field and press again.
        EXPECT_TRUE(enabled(Page::tel, c.receive_mode ? listen_id : call_id));
    }
}

// Clicking a lamp replaces one number and passes on all six. Lamp 1034, for instance, turns
// 1,1,0,500,1,5 into 1,1,0,500,0,5. A lamp that is already lit still sends its choice, and 1041 is
// passed on as rate 2 even with ogg.
TEST_F(TesterWindowTest, AnnouncedLampsChooseTheirValue) {
    struct Case {
        int lamp;
        FormatNumbers chosen;
    } cases[] = {
        {1033, {1, 1, 0, 500, 1, 5}}, {1034, {1, 1, 0, 500, 0, 5}}, {1035, {1, 0, 0, 500, 1, 5}},
        {1036, {1, 1, 0, 500, 1, 5}}, {1037, {0, 1, 0, 500, 1, 5}}, {1038, {1, 1, 0, 500, 1, 5}},
        {1039, {1, 1, 0, 500, 1, 5}}, {1040, {1, 1, 1, 500, 1, 5}}, {1041, {1, 1, 2, 500, 1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lamp);
        // The recorder kept the previous row's choice, so it is put back; otherwise the choices
        // would add up from row to row.
        controls.format = first_announced;
        controls.calls.clear();
        click(c.lamp);
        EXPECT_EQ(controls.calls, std::vector<std::string>{"set_announced " + text_of(c.chosen)});
    }
    // A choice starts from what the tester announces now.
    controls.format = {0, 0, 1, 250, 0, 3};
    controls.calls.clear();
    click(1038);
    EXPECT_EQ(controls.calls, std::vector<std::string>{"set_announced 1,0,1,250,0,3"});
}

// A click in the middle of one part of a scroll bar (an arrow, or the
// groove on one side of the handle), found as the bar's style draws it.
void click_bar(QScrollBar* bar, QStyle::SubControl part) {
    // Rebuilds by hand the option that QScrollBar fills in for itself, as its own function for
    // that is protected. The range, position and page step decide where the handle lies, and so
    // where the groove on each side of it begins and ends.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.subControls = QStyle::SC_All;
    const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
    // ASSERT leaves only this function, so the calling test goes on after the failure.
    ASSERT_TRUE(r.isValid()) << part << " of " << bar->objectName().toStdString();
    // Sends the click without settling; callers process the events themselves before they look at
    // the result.
    QTest::mouseClick(bar, Qt::LeftButton, {}, r.center());
}

// From 500 an arrow moves the time by 10 and the groove by 100, giving 510, 490, 600 and 400. The
// quality moves by 1 either way, since its row for the groove also goes from 5 to 6.
TEST_F(TesterWindowTest, ScrollBarsChooseTimeAndQuality) {
    struct Case {
        int bar;
        QStyle::SubControl part;
        FormatNumbers chosen;
    } cases[] = {
        {1016, QStyle::SC_ScrollBarAddLine, {1, 1, 0, 510, 1, 5}},
        {1016, QStyle::SC_ScrollBarSubLine, {1, 1, 0, 490, 1, 5}},
        {1016, QStyle::SC_ScrollBarAddPage, {1, 1, 0, 600, 1, 5}},
        {1016, QStyle::SC_ScrollBarSubPage, {1, 1, 0, 400, 1, 5}},
        {1017, QStyle::SC_ScrollBarAddLine, {1, 1, 0, 500, 1, 6}},
        {1017, QStyle::SC_ScrollBarSubLine, {1, 1, 0, 500, 1, 4}},
        {1017, QStyle::SC_ScrollBarAddPage, {1, 1, 0, 500, 1, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar * 1000 + static_cast<int>(c.part));
        // Each row needs a new recorder and a new window, because the previous click moved a bar
        // and stored its value.
        controls = RecordingControls{};
        open();
        click_bar(at<QScrollBar>(Page::tel, c.bar), c.part);
        settle();
        EXPECT_EQ(controls.calls, std::vector<std::string>{"set_announced " + text_of(c.chosen)});
    }
    // At the end of its range a bar chooses nothing more.
    window->announced_format({1, 1, 0, 1000, 1, 9});
    settle();
    controls.calls.clear();
    click_bar(at<QScrollBar>(Page::tel, 1016), QStyle::SC_ScrollBarAddLine);
    click_bar(at<QScrollBar>(Page::tel, 1017), QStyle::SC_ScrollBarAddLine);
    settle();
    EXPECT_TRUE(controls.calls.empty());
    // The peer's bars show only.
    for (int bar : {1028, 1029}) {
        EXPECT_FALSE(enabled(Page::tel, bar));
        click_bar(at<QScrollBar>(Page::tel, bar), QStyle::SC_ScrollBarAddLine);
    }
    settle();
    EXPECT_TRUE(controls.calls.empty());
}

// Feeds formats through the view call and reads back lamps, bars and texts. In the first row, ogg,
// 16 bit, streo and 11050 are lit, which gives "100101100".
TEST_F(TesterWindowTest, AnnouncedFormatShowsItsLampsBarsAndTexts) {
    struct Case {
        FormatNumbers format;
        const char* lit; // one letter per lamp 1033..1041: 1 lit, 0 out
        const char* msec;
        const char* quality;
    } cases[] = {
        {{1, 1, 0, 500, 1, 5}, "100101100", "500 msec", "0.5 quality"},
        {{0, 0, 1, 120, 0, 9}, "011010010", "120 msec", "0.9 quality"},
        {{0, 1, 2, 1000, 0, 1}, "010110001", "1000 msec", "0.1 quality"},
        {{1, 0, 2, 250, 1, 3}, "101001010", "250 msec", "0.3 quality"}, // ogg never at 44200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(text_of(c.format));
        window->announced_format(c.format);
        settle();
        // Walks lamps 1033 to 1041 in step with the letters of lit.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(face(announced_first + i), c.lit[i] == '1' ? cyan : grey)
                << announced_first + i;
        EXPECT_EQ(label(1042), QString::fromUtf8(c.msec));
        EXPECT_EQ(label(1043), QString::fromUtf8(c.quality));
        EXPECT_EQ(at<QScrollBar>(Page::tel, 1016)->value(), c.format[3]);
        EXPECT_EQ(at<QScrollBar>(Page::tel, 1017)->value(), c.format[5]);
    }
    // Showing the tester's word is not a new choice.
    EXPECT_TRUE(controls.calls.empty());
}

// The same lamp pattern as for the announced format, with two captions added. These are lit for
// any format, pcm included, and go out with the rest when there is none.
TEST_F(TesterWindowTest, PeerFormatLampsAreLitPerFormatAndClearedWithout) {
    struct Case {
        std::optional<FormatNumbers> format;
        const char* lit; // lamps 1046..1054, then the captions "time" and "qualty"
    } cases[] = {
        {FormatNumbers{1, 1, 0, 500, 1, 5}, "10010110011"},
        {FormatNumbers{0, 0, 1, 120, 0, 9}, "01101001011"},
        {FormatNumbers{0, 1, 2, 1000, 0, 1}, "01011000111"},
        {FormatNumbers{1, 0, 2, 250, 1, 3}, "10100101011"},
        {std::nullopt, "00000000000"},
    };
    // In the order of the letters in lit: the nine format lamps first and the two captions last,
    // although the captions have the lowest ids.
    const int ids[] = {1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1044, 1045};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lit);
        window->peer_format(c.format);
        settle();
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(face(ids[i]), c.lit[i] == '1' ? cyan : grey) << ids[i];
        // Without a format only the lamps are checked; what the bars then show is left open.
        if (c.format) {
            EXPECT_EQ(at<QScrollBar>(Page::tel, 1028)->value(), (*c.format)[3]);
            EXPECT_EQ(at<QScrollBar>(Page::tel, 1029)->value(), (*c.format)[5]);
        }
        // Lit peer lamps do not blink without a failed check.
        window->tick();
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(face(ids[i]), c.lit[i] == '1' ? cyan : grey) << ids[i];
    }
    // They show only: a click chooses nothing.
    click(1047);
    EXPECT_TRUE(controls.calls.empty());
}

// The six flags of a check stand in the order of FormatNumbers. For this peer the first flag
// blinks 1050, the second 1049, the third 1053, the fourth 1044, the fifth 1046 and the sixth
// 1045.
TEST_F(TesterWindowTest, FormatCheckShowsItsLampAndBlinksExactlyTheDifferingPeerLamps) {
    const FormatNumbers peer{0, 1, 1, 250, 1, 5};
    // Lit for this peer: "ogg" (1046), "16 bit" (1049), "mono" (1050),
    // "22100" (1053), and the captions "time" (1044) and "qualty" (1045).
    struct Case {
        std::optional<FormatCheck> check;
        QColor equal, unequal;
        std::set<int> blinking;
    } cases[] = {
        {FormatCheck{true, {}}, green, grey, {}},
        {FormatCheck{false, {true, false, false, false, false, false}}, grey, red, {1050}},
        {FormatCheck{false, {false, true, true, false, true, false}},
         grey,
         red,
         {1049, 1053, 1046}},
        {FormatCheck{false, {false, false, false, true, false, true}}, grey, red, {1044, 1045}},
        {std::nullopt, grey, grey, {}},
    };
    const std::set<int> lit = {1046, 1049, 1050, 1053, 1044, 1045};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blinking.size());
        window->peer_format(peer);
        window->format_check(c.check);
        settle();
        EXPECT_EQ(face(equal_id), c.equal);
        EXPECT_EQ(face(unequal_id), c.unequal);
        // Looks at three phases, lit, dark and lit again, with a tick after each. This shows that
        // a blinking lamp returns to its colour and does not merely go out.
        for (int phase = 0; phase < 3; ++phase) {
            for (int id = 1044; id <= 1054; ++id) {
                const bool dark = c.blinking.count(id) && phase % 2 == 1;
                EXPECT_EQ(face(id), dark            ? black
                                    : lit.count(id) ? cyan
                                                    : grey)
                    << id << " phase " << phase;
            }
            // The check lamps themselves stay steady.
            EXPECT_EQ(face(equal_id), c.equal);
            EXPECT_EQ(face(unequal_id), c.unequal);
            window->tick();
        }
        // The fourth tick of the pass. An even number brings the blinking lamps back to their lit
        // phase before the next row.
        window->tick();
    }
}

// The blinking row leaves the lamp black, so the off row that follows also checks that switching
// off clears the dark phase, and that a later tick does not light the lamp again.
TEST_F(TesterWindowTest, ChangingLampIsOutLitOrBlinking) {
    struct Case {
        Lamp lamp;
        QColor first, after_tick;
    } cases[] = {
        {Lamp::lit, yellow, yellow},
        {Lamp::blinking, yellow, black},
        {Lamp::off, grey, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lamp));
        window->changing(c.lamp);
        settle();
        EXPECT_EQ(face(changing_id), c.first);
        window->tick();
        EXPECT_EQ(face(changing_id), c.after_tick);
    }
}

TEST_F(TesterWindowTest, OnlyABlinkingCommandLampAnswersItsCommandWhenClicked) {
    for (int i = 0; i < tester::phone_command_count; ++i) {
        // Ties the enum's order to the captions: 0 is "STRT" at 1071 and the last command, "BELL",
        // is at 1074. Reordering PhoneCommand would break this mapping.
        const int id = 1071 + i;
        SCOPED_TRACE(id);
        controls.calls.clear();
        click(id);
        EXPECT_TRUE(controls.calls.empty());
        EXPECT_EQ(face(id), grey);

        window->command_lamp(static_cast<PhoneCommand>(i), Lamp::blinking);
        settle();
        EXPECT_EQ(face(id), yellow);
        window->tick();
        EXPECT_EQ(face(id), black);
        // Only this one blinks.
        for (int other = 1071; other <= 1074; ++other)
            EXPECT_EQ(face(other), other == id ? black : grey) << other;
        // The lamp is in its black phase at this moment, and the click must still count: the
        // lamp's state decides, not the colour it happens to show.
        click(id);
        EXPECT_EQ(controls.calls, std::vector<std::string>{"click_command " + std::to_string(i)});

        // The recorder does not answer the click, so the test itself puts the lamp out, as the
        // tester would. The count of 1 below shows that a click on it then adds nothing.
        window->command_lamp(static_cast<PhoneCommand>(i), Lamp::off);
        settle();
        EXPECT_EQ(face(id), grey);
        click(id);
        EXPECT_EQ(controls.calls.size(), 1u);
    }
}

// The radios form two independent pairs, 1069 with 1070 and 1075 with 1076. Steps build on each
// other, and a choice gives one call although two radios of the pair change.
TEST_F(TesterWindowTest, AnswerRadiosSetTheModeAndTheManualAnswer) {
    struct Step {
        int radio;
        std::vector<std::string> calls;
    } steps[] = {
        {1070, {"set_manual 1"}},
        {1076, {"set_manual_answer NG"}},
        {1069, {"set_manual 0"}},
        {1075, {"set_manual_answer OK"}},
        {1069, {}}, // already chosen
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.radio);
        controls.calls.clear();
        click(s.radio);
        EXPECT_TRUE(at<QRadioButton>(Page::tel, s.radio)->isChecked());
        EXPECT_EQ(controls.calls, s.calls);
    }
}

// An absent receiving value puts both lamps out, which differs from false, where the stopped lamp
// is red.
TEST_F(TesterWindowTest, SendButtonsAndReceivingLamps) {
    struct Case {
        bool start, stop;
        std::optional<bool> receiving;
        QColor started, stopped;
    } cases[] = {
        {true, false, true, yellow, grey},
        {false, true, false, grey, red},
        {false, false, std::nullopt, grey, grey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start * 2 + c.stop);
        window->send_buttons(c.start, c.stop);
        window->receiving(c.receiving);
        settle();
        EXPECT_EQ(enabled(Page::main, start_id), c.start);
        EXPECT_EQ(enabled(Page::main, stop_id), c.stop);
        EXPECT_EQ(face(Page::main, receiving_id), c.started);
        EXPECT_EQ(face(Page::main, not_receiving_id), c.stopped);
    }
}

// Covers three things in turn: the form of an entry, the emptying of a full screen, and scrolling
// to the end.
TEST_F(TesterWindowTest, LogScreenTakesEntriesAndStartsAgainPastTheLimit) {
    window->log(LogMark::received, "接続 ACK UDP OK 受信");
    window->log(LogMark::sent, "音声形式送信");
    settle();
    // Month, day and each part of the time are two characters wide, padded with a space, so a time
    // may read " 9: 5: 2". The closing bracket is left out because the mark, if there is one,
    // stands before it.
    const std::string stamp = R"(\[\d{4}/[ 1]\d/[ 123]\d [ 12]\d:[ 1-5]\d:[ 1-5]\d=>)";
    // Each entry begins with a line break, so the text starts with an empty line and the first
    // entry is on the second.
    EXPECT_TRUE(std::regex_match(log_box()->toPlainText().toStdString(),
                                 std::regex("\n" + stamp + "受信\\] 接続 ACK UDP OK 受信\n" +
                                            stamp + "送信\\] 音声形式送信")))
        << log_box()->toPlainText().toStdString();

    // On a new window, entries of 1026 characters with their stamps: the
    // 98th takes the screen past 99800, and it empties for the next.
    controls = RecordingControls{};
    open();
    const std::string filler(1000, 'x');
    auto screen_size = [&] {
        // toPlainText() has one character per line break while the window counts two. Adding the
        // number of breaks, one less than the number of blocks, gives the window's own count, and
        // 0 for an empty screen.
        return log_box()->toPlainText().size() + log_box()->blockCount() - 1;
    };
    int entries = 0;
    // An entry is 2 for its break, 22 for the stamp, 2 for the bracket and space, and 1000 of
    // filler. 97 entries make 99522, still within the limit, and 98 make 100548. The bound of 200
    // ends the loop if the screen empties too early and never gets past the limit.
    while (screen_size() <= 99800 && entries < 200) {
        window->log(LogMark::none, filler);
        settle();
        ++entries;
    }
    ASSERT_GT(screen_size(), 99800) << "emptied before it was full";
    EXPECT_EQ(entries, 98);
    // The entry that crosses the limit stays on the screen; it is this next one that clears
    // everything and then stands alone.
    window->log(LogMark::none, "newest");
    settle();
    EXPECT_TRUE(std::regex_match(log_box()->toPlainText().toStdString(),
                                 std::regex("\n" + stamp + "\\] newest")))
        << log_box()->toPlainText().left(80).toStdString();

    // A long screen shows its end.
    for (int i = 0; i < 30; ++i)
        window->log(LogMark::none, "line");
    // The log page is hidden until its tab is chosen, and the scroll bar's range is settled once
    // the page is laid out.
    window->findChild<QTabWidget*>()->setCurrentIndex(1);
    settle();
    // Makes sure there is something to scroll; otherwise the next check would pass with both
    // values at 0.
    EXPECT_GT(log_box()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(log_box()->verticalScrollBar()->value(), log_box()->verticalScrollBar()->maximum());
}

TEST_F(TesterWindowTest, ViewCallsFromAnotherThreadArriveInOrderOnTheGuiThread) {
    std::thread tester_thread([&] {
        for (int i = 0; i < 200; ++i)
            window->log(LogMark::none, "entry " + std::to_string(i));
        window->line(Line::in_call);
        window->command_lamp(PhoneCommand::bell, Lamp::blinking);
    });
    // The GUI thread handles no events while it waits here, so a view call that waited for the GUI
    // thread would hang the test. Each call has to queue its work and return.
    tester_thread.join();
    // 200 entries, each starting with a line break, make 201 blocks with an empty one at the top.
    // That is why entry i is looked for on line i + 1.
    ASSERT_TRUE(window_testing::run_until([&] { return log_box()->blockCount() == 201; }, 5000ms));
    const QStringList lines = log_box()->toPlainText().split('\n');
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(lines[i + 1].endsWith(QStringLiteral("] entry %1").arg(i))) << i;
    // The line state and the lamp were queued after the last entry, so they may still be on their
    // way when the block count is reached.
    settle();
    EXPECT_EQ(face(Page::main, connected_id), green);
    EXPECT_TRUE(enabled(Page::tel, hang_up_id));
    EXPECT_EQ(face(1074), yellow);
}

// Closing must not hang up or stop sending by itself, so the recorder has to stay empty even
// though the line is waiting.
TEST_F(TesterWindowTest, QuitOnlyClosesTheWindowAndStopsTheBlinking) {
    window->line(Line::waiting);
    settle();
    // Blinks by the window's own timer while it is shown.
    EXPECT_TRUE(
        window_testing::run_until([&] { return face(Page::main, waiting_id) == black; }, 2000ms));
    click(Page::main, quit_id);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(controls.calls.empty());
    // The blinking may have stopped in either phase, so the colour is taken after closing, and it
    // only has to be the same after the wait.
    const QColor before = face(Page::main, waiting_id);
    QTest::qWait(1200);
    EXPECT_EQ(face(Page::main, waiting_id), before);
}

} // namespace
