// The mail page of the phone's window, offscreen: mails sent to and received
// from a scripted peer on the wire (its bytes read as they travel), the
// "受信有" lamp with the main window's "MAIL" lamp, logs saved to and loaded
// from real files, and the zoom of each log.
#include "phone/core/mail_files.h"
#include "phone/core/phone.h"
#include "phone/core/text_frames.h"
#include "phone/headless/tests/peer_script.h"
#include "phone/window/mail_tab.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "platform/text_encoding.h"
#include "tests/support/loopback.h"

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <future>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::WirePeer;
using window_testing::file_bytes;
using window_testing::run_until;

// Runs a blocking step of the peer on its own thread while the window's
// events go on.
template <typename F> auto on_peer(F step) {
    // The launch policy forces a separate thread. With the default policy the step could be
    // deferred until get(), and the wait below would not see it become ready.
    auto result = std::async(std::launch::async, std::move(step));
    run_until([&] { return result.wait_for(0ms) == std::future_status::ready; }, 60s);
    // get() waits for the step if it is still running and passes on an exception it threw. The
    // steps used here have time limits of their own, such as 10 s for a frame.
    return result.get();
}

// Types the text key by key, as an input method hands over what it composed:
// a key event per character with its text; a line break is Return.
void type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        // Return arrives as a key press, so the edit itself makes the line break.
        if (c == '\n') {
            QTest::keyClick(w, Qt::Key_Return);
            continue;
        }
        // The key code is 0 and the character travels as the event's text, which is what the edits
        // insert. That lets Japanese characters through, which have no key code of their own.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

QColor face(QWidget* lamp) {
    return lamp->grab().toImage().pixelColor(3, 3);
}

// A log as its box shows it: lines broken at LF.
QString shown(const std::string& log) {
    // The core keeps CR LF in its logs, while toPlainText() gives LF alone, so a log is converted
    // before it is compared with a box.
    return QString::fromStdString(log).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The moment the tab's clock is fixed to. It appears in the proposed file names as 0817_142530.
const platform::LocalTime aug17{2026, 8, 17, 14, 25, 30, 0};

// Fixture with a phone in connect mode, its window open at the mail page, and a listening socket
// on which the test itself plays the other end of the call.
class MailPage : public ::testing::Test {
  protected:
    void SetUp() override {
        // The phone's own listening port is a free one; the port it calls is that of the test's
        // listener, which is open before the phone starts.
        phone::Settings mine =
            phone_test::loopback_settings(test_support::closed_port(), callee.port(), 440);
        mine.prgmode = 0; // connect mode: the telephone tab shows "接続"
        phone::write_settings(here.path() + "/zelko.ini", mine);
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        // The view fetches the log text and the unread flag through these functions, and the mail
        // lamps depend on the flag. They are set before the window is built.
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        tab = qobject_cast<phone_window::MailTab*>(window->tabs()->widget(2));
        ASSERT_NE(tab, nullptr);
        window->tabs()->setCurrentIndex(2);
        // A fixed clock makes the proposed file names predictable. The dates inside the mails do
        // not follow it, which is why is_mail() reads them back.
        tab->set_clock([] { return aug17; });
        // Stands in for the file dialog: it records which kind was asked for and the name
        // proposed, then hands out the next queued answer. A test queues its answer before it
        // clicks.
        tab->set_file_chooser(
            [this](QWidget*, phone_window::MailTab::FileDialog d, const QString& p) {
                asked.push_back({d, p});
                if (answers.empty()) return QString();
                QString next = answers.front();
                answers.pop_front();
                return next;
            });
        // A folder of its own, so that a test can check that nothing was written without finding
        // zelko.ini there.
        files = fs::path(here.path()) / "logs";
        fs::create_directories(files);
    }
    // The peer goes first, then the window, then the phone it works on. Both pointers may be
    // empty: tests without a call have no peer, and a failed SetUp may have made no window.
    void TearDown() override {
        peer.reset();
        if (window) window->close();
        window.reset();
        phone.shut_down();
    }

    QWidget* control(int id) { return view.control(phone::Page::mail, id); }
    QPlainTextEdit* box(int id) { return qobject_cast<QPlainTextEdit*>(control(id)); }
    QLineEdit* line(int id) { return qobject_cast<QLineEdit*>(control(id)); }
    // This does not change tabs or wait for events afterwards. The mail page has to be in front
    // already, and callers poll for results that may come later.
    void click(int id) {
        QWidget* w = control(id);
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    bool box_shows(int id, const std::string& log, std::chrono::milliseconds limit = 3s) {
        return run_until([&] { return box(id)->toPlainText() == shown(log); }, limit);
    }
    // The call placed with the telephone tab's "接続", the peer answering
    // as a callee.
    void place_call() {
        window->tabs()->setCurrentIndex(0);
        QWidget* connect = view.control(phone::Page::telephone, phone::command::connect);
        QTest::mouseClick(connect, Qt::LeftButton, {}, connect->rect().center());
        ::testing::AssertionResult up = on_peer([this]() -> ::testing::AssertionResult {
            const int fd = callee.accept_one(10s);
            if (fd < 0) return ::testing::AssertionFailure() << "the phone did not dial";
            peer = std::make_unique<WirePeer>(fd);
            ::testing::AssertionResult r = phone_test::callee_connect_sequence(*peer);
            // The requests follow only after a successful connect sequence, so a failure reports
            // the first step that went wrong.
            if (r) r = phone_test::callee_requests(*peer);
            return r;
        });
        ASSERT_TRUE(up);
        // The peer finishing its part does not mean that the phone has taken note of it, so both
        // flags are waited for before any mail is sent.
        ASSERT_TRUE(run_until(
            [&] { return phone.state().call_up.load() && phone.state().connected.load(); }, 5s));
        window->tabs()->setCurrentIndex(2);
    }
    // The next frame the phone sends, or nothing if none comes within 10 s. Frames are taken in
    // order, so an unwanted earlier one would show up here.
    std::optional<std::string> peer_frame() {
        return on_peer([this] { return phone_test::next_frame(*peer, 10s); });
    }
    QString send_status() {
        return qobject_cast<QLabel*>(view.control(phone::Page::telephone, phone::send_status_line))
            ->text();
    }

    test_support::CurrentDirectory here;
    // Declared before the phone and open from construction, so SetUp can put its port into the
    // settings file.
    test_support::Listener callee;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    // Belongs to the window and must not be used once the window is gone.
    phone_window::MailTab* tab = nullptr;
    std::unique_ptr<WirePeer> peer;
    // What the file dialogs were asked, and what they answer in turn (an
    // empty answer is a cancel).
    std::vector<std::pair<phone_window::MailTab::FileDialog, QString>> asked;
    std::deque<QString> answers;
    fs::path files;
};

// The mail text the log gained: its date is the one part the test cannot
// know, so it is read back and the rest held to the exact bytes.
::testing::AssertionResult is_mail(const std::string& text, const std::string& sender,
                                   const std::string& body) {
    const std::size_t open = text.find("Date [");
    if (open == std::string::npos) return ::testing::AssertionFailure() << "no date: " << text;
    platform::LocalTime t{};
    // All six numbers must be read, or the mail built from them below would be compared with a
    // half-filled date.
    if (std::sscanf(text.c_str() + open, "Date [%d/%d/%d %d:%d:%d]", &t.year, &t.month, &t.day,
                    &t.hour, &t.minute, &t.second) != 6)
        return ::testing::AssertionFailure() << "unreadable date: " << text.substr(open, 30);
    // The mail is built again with the date just read, so layout, padding, sender and body are all
    // compared byte for byte.
    if (text != phone::mail_text(sender, body, t))
        return ::testing::AssertionFailure() << "not the mail of " << sender << ": " << text;
    return ::testing::AssertionSuccess();
}

enum class Kind { log, composer, line, lamp, label, button, group };

// The caption is compared for lamps, labels, buttons and groups; it stays empty for logs, the
// composer and line edits.
struct ControlCase {
    int id;
    Kind kind;
    const char* caption;
};

TEST_F(MailPage, ControlsReadAndLookAsGiven) {
    const ControlCase controls[] = {
        {1021, Kind::log, ""},
        {1001, Kind::log, ""},
        {1004, Kind::composer, ""},
        {1023, Kind::line, ""},
        {1007, Kind::line, ""},
        {1155, Kind::label, "送信者"},
        {1157, Kind::group, "保存ファイル識別名称"},
        {1139, Kind::lamp, "受信ログ"},
        {1153, Kind::lamp, "送信ログ"},
        {1150, Kind::lamp, "受信有"},
        {1142, Kind::label, "送信メール"},
        {1002, Kind::button, "送信"},
        {1027, Kind::button, "読込"},
        {1029, Kind::button, "保存"},
        {1013, Kind::button, "読込"},
        {1005, Kind::button, "保存"},
        {1016, Kind::button, "消去"},
        {1019, Kind::button, "消去"},
    };
    for (const ControlCase& c : controls) {
        SCOPED_TRACE(c.id);
        QWidget* w = control(c.id);
        ASSERT_NE(w, nullptr);
        const QString caption = QString::fromUtf8(c.caption);
        switch (c.kind) {
        case Kind::log:
        case Kind::composer: {
            auto* edit = qobject_cast<QPlainTextEdit*>(w);
            ASSERT_NE(edit, nullptr);
            EXPECT_TRUE(QFontInfo(edit->font()).fixedPitch());
            if (c.kind == Kind::log) {
                EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0, 0, 0));
                EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(255, 255, 255));
                // The palette says what should be drawn; this pixel of the text area shows what
                // really is.
                EXPECT_EQ(edit->viewport()->grab().toImage().pixelColor(2, 2), QColor(0, 0, 0));
            }
            break;
        }
        case Kind::line:
            ASSERT_NE(qobject_cast<QLineEdit*>(w), nullptr);
            EXPECT_TRUE(QFontInfo(w->font()).fixedPitch());
            break;
        case Kind::lamp:
            ASSERT_NE(qobject_cast<QLabel*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption);
            EXPECT_EQ(face(w), QColor(0, 255, 0));
            // The lamps of the two logs can be clicked from the start. The one that acknowledges
            // mail is disabled because none has come in yet.
            EXPECT_EQ(w->isEnabled(), c.id != phone::command::mail_acknowledge);
            break;
        case Kind::label:
            ASSERT_NE(qobject_cast<QLabel*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QLabel*>(w)->text(), caption);
            break;
        case Kind::button:
            ASSERT_NE(qobject_cast<QPushButton*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QPushButton*>(w)->text(), caption);
            break;
        case Kind::group:
            ASSERT_NE(qobject_cast<QGroupBox*>(w), nullptr);
            EXPECT_EQ(qobject_cast<QGroupBox*>(w)->title(), caption);
            EXPECT_NE(w->findChild<QLineEdit*>("id1007"), nullptr) << "the file tag is in it";
            break;
        }
    }
    // "送信メール": black on cyan.
    const QImage caption = control(1142)->grab().toImage();
    EXPECT_EQ(caption.pixelColor(1, 1), QColor(0, 255, 255));
    EXPECT_EQ(control(1142)->palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

// What is entered, and the body the mail must carry. They differ where a typed LF becomes CR LF in
// the mail.
struct SendCase {
    const char* name;
    QString sender;
    QString typed; // keys for a short body; a long one is put in whole
    std::string body;
};

TEST_F(MailPage, MailsGoOutWholeInTheSendLogAndCutToTheFrame) {
    place_call();
    // Nothing typed: no mail, no frame (the next frame below is the first mail).
    type(line(1023), QString::fromUtf8("山田"));
    click(phone::command::mail_send);
    // Gives a wrongly sent mail time to appear in the log before the log is found empty.
    run_until([] { return false; }, 300ms);
    EXPECT_EQ(phone.mail().send_log(), "");
    EXPECT_EQ(box(1001)->toPlainText(), "");

    std::string long_body;
    // 960 times 10 digits is 9600 bytes, more than the 9500 a frame carries.
    for (int i = 0; i < 960; ++i)
        long_body += "0123456789";
    const SendCase cases[] = {
        {"two lines", "山田", "本文です\n二行目", "本文です\r\n二行目"},
        {"an empty sender", "", "x", "x"},
        {"9600 bytes", "山田", QString::fromStdString(long_body), long_body},
    };
    std::string log;
    for (const SendCase& c : cases) {
        SCOPED_TRACE(c.name);
        line(1023)->clear();
        type(line(1023), c.sender);
        // Short bodies are typed key by key; the 9600 characters would need as many key presses
        // and releases.
        if (c.body.size() < 100)
            type(box(1004), c.typed);
        else
            box(1004)->setPlainText(c.typed);
        click(phone::command::mail_send);
        // Waiting for the frame comes first, so the send has gone through the core by the time its
        // log is read below.
        std::optional<std::string> frame = peer_frame();
        ASSERT_TRUE(frame) << "no mail frame";

        const std::string now = phone.mail().send_log();
        // The log must begin with what it held before; the rest is the new mail. For the first
        // case `log` is empty and the whole text is the mail.
        ASSERT_TRUE(now.starts_with(log));
        const std::string mail = now.substr(log.size());
        EXPECT_TRUE(is_mail(mail, c.sender.toStdString(), c.body));
        log = now;
        EXPECT_TRUE(box_shows(1001, log)) << "the window shows the whole send log";
        EXPECT_TRUE(run_until([&] { return box(1004)->toPlainText().isEmpty(); }, 3s));

        // The frame: the first 9500 bytes of the mail in CP932 at most.
        const std::string cp932 = platform::utf8_to_cp932(mail);
        // substr takes the whole text when it is shorter than the limit, so the first two mails
        // travel uncut. The log checked above keeps the mail in full either way.
        const std::string carried = cp932.substr(0, phone::max_text_body);
        EXPECT_EQ(*frame, phone_test::text_frame("MAIL", carried));
        if (c.body.size() == 9600) {
            // The header lines of the mail come on top of the 9600 bytes of body, so the cut is
            // certain to apply.
            EXPECT_GT(cp932.size(), 9600u);
            // 4 bytes of "MAIL", 4 digits and 9500 bytes of text make 9508; the number in the
            // header counts the header as well.
            EXPECT_EQ(frame->size(), 9508u);
            EXPECT_EQ(frame->substr(0, 8), "MAIL9508");
        }
        EXPECT_TRUE(run_until([&] { return send_status() == "メールを送信"; }, 3s));
    }
}

TEST_F(MailPage, ReceivedMailsAppendAndLightTheLampsUntilAcknowledged) {
    QWidget* received = control(phone::command::mail_acknowledge);
    QWidget* mail_lamp = view.control(phone::Page::main, 1145);
    EXPECT_FALSE(received->isEnabled());
    EXPECT_EQ(face(received), QColor(0, 255, 0));
    place_call();

    // The body has a line break and two characters that test the encoding: ① is in CP932 but not
    // in plain JIS X 0208, and ～ is mapped differently by different conversion tables. Both must
    // come back unchanged.
    const std::string first = phone::mail_text("佐藤", "一通目\r\n～①", {2026, 5, 6, 7, 8, 9, 0});
    const std::string second = phone::mail_text("佐藤", "二通目", {2026, 5, 6, 7, 9, 0, 0});
    // Both frames go out with no wait between them, so the phone has to separate them and keep
    // their order.
    for (const std::string& m : {first, second})
        ASSERT_TRUE(
            phone_test::send(*peer, phone_test::text_frame("MAIL", platform::utf8_to_cp932(m))));
    EXPECT_TRUE(box_shows(1021, first + second, 5s)) << box(1021)->toPlainText().toStdString();
    EXPECT_EQ(phone.mail().receive_log(), first + second);
    EXPECT_TRUE(phone.mail().unread());
    EXPECT_TRUE(run_until([&] { return received->isEnabled(); }, 3s));
    EXPECT_TRUE(run_until([&] { return face(received) == QColor(255, 255, 0); }, 3s));
    // "MAIL" alternates red and yellow while the mail waits.
    EXPECT_TRUE(run_until([&] { return face(mail_lamp) == QColor(200, 0, 0); }, 3s));
    EXPECT_TRUE(run_until([&] { return face(mail_lamp) == QColor(255, 255, 0); }, 3s));
    // Read after the main lamp has gone through both colours, so time has passed and this lamp has
    // not blinked with it.
    EXPECT_EQ(face(received), QColor(255, 255, 0)) << "stays yellow until clicked";

    click(phone::command::mail_acknowledge);
    EXPECT_TRUE(run_until([&] { return !received->isEnabled(); }, 3s));
    EXPECT_TRUE(run_until([&] { return face(received) == QColor(0, 255, 0); }, 3s));
    // The click clears the unread flag, and the lamp in the main window goes grey with it.
    EXPECT_FALSE(phone.mail().unread());
    EXPECT_TRUE(run_until([&] { return face(mail_lamp) == QColor(128, 128, 128); }, 3s));
    EXPECT_EQ(box(1021)->toPlainText(), shown(first + second)) << "the log stays";

    // A loaded log goes on with the next mail, in the window as in the core.
    const fs::path file = files / "earlier";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(file, std::ios::binary) << "前の記録\r\n";
    answers.push_back(QString::fromStdString(file.string()));
    click(phone::command::mail_load_receive_log);
    // Loading replaces the log: the two mails received before are no longer in the box.
    EXPECT_TRUE(box_shows(1021, "前の記録\r\n"));
    ASSERT_TRUE(
        phone_test::send(*peer, phone_test::text_frame("MAIL", platform::utf8_to_cp932(second))));
    EXPECT_TRUE(run_until([&] { return phone.mail().unread(); }, 5s));
    // The new mail is added to the loaded text in the core too, so the box and the core do not
    // drift apart.
    EXPECT_EQ(phone.mail().receive_log(), "前の記録\r\n" + second);
    EXPECT_TRUE(box_shows(1021, "前の記録\r\n" + second, 5s))
        << box(1021)->toPlainText().toStdString();
}

// Without a call a mail still goes into the send log (its frame fails).
TEST_F(MailPage, SendLogSavedClearedAndLoadedStaysTheCoresText) {
    type(line(1007), "abc");
    type(line(1023), QString::fromUtf8("山田"));
    type(box(1004), QString::fromUtf8("一通目"));
    click(phone::command::mail_send);
    // No call was placed, so the log is the thing to wait for; there is no frame to read.
    ASSERT_TRUE(run_until([&] { return !phone.mail().send_log().empty(); }, 3s));
    const std::string first = phone.mail().send_log();
    EXPECT_TRUE(is_mail(first, "山田", "一通目"));
    EXPECT_TRUE(box_shows(1001, first));

    // A cancelled dialog writes nothing.
    click(1005);
    // No answer was queued, so the chooser returned an empty name. The dialog was still asked,
    // with its proposal.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, phone_window::MailTab::FileDialog::save);
    // The name is "snd", month and day 0817, an underscore, the time 142530, and the tag "abc"
    // typed into 1007.
    EXPECT_EQ(asked[0].second, "snd0817_142530abc");
    EXPECT_TRUE(fs::is_empty(files));

    const fs::path saved = files / "snd0817_142530abc";
    answers.push_back(QString::fromStdString(saved.string()));
    click(1005);
    // The file holds the core's text with its CR LF, not the LF text of the box.
    EXPECT_EQ(file_bytes(saved.string()), first) << "the log's text, without a terminating zero";

    click(phone::command::mail_clear_send_log);
    EXPECT_TRUE(box_shows(1001, ""));
    // The core's log is emptied together with the box, so what appears after loading below can
    // only come from the file.
    EXPECT_EQ(phone.mail().send_log(), "");

    // A file that cannot be opened leaves the log as it is.
    answers.push_back(QString::fromStdString((files / "missing").string()));
    click(phone::command::mail_load_send_log);
    answers.push_back(QString::fromStdString(saved.string()));
    click(phone::command::mail_load_send_log);
    EXPECT_EQ(asked.back().first, phone_window::MailTab::FileDialog::open);
    // The failed load before this one put nothing into the log: it holds the saved text and no
    // more.
    EXPECT_TRUE(box_shows(1001, first));
    EXPECT_EQ(phone.mail().send_log(), first);

    // The next mail goes after the loaded text, in the core and the window.
    type(box(1004), QString::fromUtf8("二通目"));
    click(phone::command::mail_send);
    ASSERT_TRUE(run_until([&] { return phone.mail().send_log().size() > first.size(); }, 3s));
    const std::string both = phone.mail().send_log();
    ASSERT_TRUE(both.starts_with(first));
    // What follows the loaded text is exactly one new mail, dated anew.
    EXPECT_TRUE(is_mail(both.substr(first.size()), "山田", "二通目"));
    EXPECT_TRUE(box_shows(1001, both));
}

TEST_F(MailPage, ReceiveLogLoadedUpToItsZeroAndSavedAgain) {
    type(line(1007), QString::fromUtf8("会議"));
    const fs::path file = files / "from-elsewhere";
    {
        std::ofstream out(file, std::ios::binary);
        // The length is given because a zero inside the literal would otherwise end the string. 14
        // bytes stand before that zero: 6 for the two characters, 2 for CR LF, "ok", two bytes
        // that are not valid UTF-8, and CR LF.
        const std::string bytes = std::string("受信\r\nok\x82\xa0\r\n\0not shown", 23);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // The bytes 82 and A0 each become one U+FFFD, written EF BF BD. The text ends at the zero, and
    // what follows it is dropped.
    const std::string text = "受信\r\nok\xEF\xBF\xBD\xEF\xBF\xBD\r\n";
    answers.push_back(QString::fromStdString(file.string()));
    click(phone::command::mail_load_receive_log);
    EXPECT_TRUE(box_shows(1021, text));
    EXPECT_EQ(phone.mail().receive_log(), text);

    const fs::path saved = files / "again";
    answers.push_back(QString::fromStdString(saved.string()));
    click(1029);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].first, phone_window::MailTab::FileDialog::save);
    // The receive log uses the prefix "rcv"; the tag may be Japanese and is taken over as typed.
    EXPECT_EQ(asked[1].second, QString::fromUtf8("rcv0817_142530会議"));
    // The saved file has the replacement characters, 3 bytes each, and not the two bytes they
    // stand for.
    EXPECT_EQ(file_bytes(saved.string()), text);
    EXPECT_EQ(phone::load_log_file(saved.string()), text) << "saved and loaded alike";
}

// The lamp of a log switches its zoom on and off. `hidden` lists the controls that vanish besides
// the other log.
struct ZoomCase {
    const char* name;
    int lamp, log, other_log, other_lamp;
    std::vector<int> hidden;
};

TEST_F(MailPage, ZoomHidesTheOtherSideAndRestoresIt) {
    // The receive zoom hides 1013, 1005 and 1016 and keeps 1027 and 1029; the send zoom does the
    // reverse. 1150 stays in both.
    const ZoomCase cases[] = {
        {"receive log",
         1139,
         1021,
         1001,
         1153,
         {1016, 1142, 1019, 1002, 1155, 1023, 1007, 1013, 1005, 1157, 1004}},
        {"send log",
         1153,
         1001,
         1021,
         1139,
         {1142, 1019, 1002, 1155, 1023, 1007, 1027, 1029, 1157, 1004}},
    };
    const int all[] = {1021, 1001, 1004, 1023, 1007, 1139, 1153, 1150, 1142,
                       1002, 1027, 1029, 1013, 1005, 1016, 1019, 1155, 1157};
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        // For the second case this also proves that the first one put everything back.
        for (int id : all)
            ASSERT_TRUE(control(id)->isVisible()) << id;
        QWidget* log = control(c.log);
        const QRect own = log->geometry();
        // | gives the smallest rectangle around all three boxes. It is worked out before the
        // click, as the zoom changes the geometry it is made from.
        const QRect large =
            control(1021)->geometry() | control(1001)->geometry() | control(1004)->geometry();
        click(c.lamp);
        EXPECT_TRUE(run_until([&] { return log->geometry() == large; }, 3s))
            << "at " << log->geometry().x() << "," << log->geometry().y() << " " << log->width()
            << "x" << log->height();
        EXPECT_TRUE(control(c.other_log)->isHidden());
        for (int id : c.hidden)
            EXPECT_FALSE(control(id)->isVisible()) << id;
        // With the other lamp disabled, the second log cannot be zoomed while the first one is.
        EXPECT_FALSE(control(c.other_lamp)->isEnabled());
        EXPECT_TRUE(control(c.lamp)->isEnabled());
        for (int id : all) {
            const bool hides = id == c.other_log ||
                               std::find(c.hidden.begin(), c.hidden.end(), id) != c.hidden.end();
            // Everything not listed as hidden must still be there, so a zoom that hides too much
            // fails as well.
            if (!hides) {
                EXPECT_TRUE(control(id)->isVisible()) << id;
            }
        }

        // A second click on the same lamp undoes the zoom, and the log must return to exactly the
        // rectangle it had before.
        click(c.lamp);
        EXPECT_TRUE(run_until([&] { return log->geometry() == own; }, 3s));
        for (int id : all)
            EXPECT_TRUE(control(id)->isVisible()) << id;
        EXPECT_TRUE(control(c.other_lamp)->isEnabled());
    }
}

} // namespace
