// The allow and deny lists' page, offscreen with real clicks and keys: what
// it shows of the lists, the address input, registering, selecting and
// removing, the mode buttons, the save and its question, and, against a
// headless phone in another process, edits that decide who may call.
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/ip_filter_tab.h"
#include "ui/ipv4_field.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "tests/support/loopback.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace std::chrono_literals;
using phone_window::allow_ids;
using phone_window::deny_ids;
using phone_window::FilterListIds;

using window_testing::BoxAnswers;
using window_testing::file_bytes;
using window_testing::RecordingView;
using window_testing::run_until;

const QString save_question = "！設定データをファイルに保存しますか？";

phone::FilterEntry entry(std::array<std::int32_t, 4> a, std::int32_t count, std::int32_t enabled) {
    return {1, a, count, enabled};
}

// What a page's controls show, found by id under any widget.
struct Controls {
    std::function<QWidget*()> root;

    template <typename W> W* at(int id) const {
        W* w = root()->findChild<W*>(QStringLiteral("id%1").arg(id));
        EXPECT_NE(w, nullptr) << "no control " << id;
        return w;
    }
    QString text(int id) const { return at<QLabel>(id)->text(); }
    bool checked(int id) const { return at<QAbstractButton>(id)->isChecked(); }
    void click(int id) const {
        QWidget* w = at<QWidget>(id);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    // A check box toggles at a click in its indicator, at its left.
    void tick(int id) const {
        QWidget* w = at<QWidget>(id);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(6, w->height() / 2));
    }
    void type(int input, const QString& keys) const {
        auto* field = at<ui::Ipv4Field>(input);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        // Characters without a key of their own come as text, as an input
        // method gives them.
        for (QChar c : keys) {
            if (c.unicode() < 0x80)
                QTest::keyClick(field, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), {});
        }
    }
    void register_address(const FilterListIds& list, const QString& address) const {
        type(list.input, address);
        click(list.add);
    }
    QColor face(int id) const {
        QWidget* w = at<QWidget>(id);
        return w->grab().toImage().pixelColor(w->width() / 2, 2);
    }
    // Every control of a list, the number, address and count labels and the
    // check box of each row included.
    std::vector<QWidget*> list_controls(const FilterListIds& l) const {
        std::vector<QWidget*> all{at<QWidget>(l.input), at<QWidget>(l.add), at<QWidget>(l.remove)};
        for (int i = 0; i < l.rows; ++i)
            for (int id : {l.number + i, l.address + i, l.count + i, l.enabled_id(i)})
                all.push_back(at<QWidget>(id));
        return all;
    }
};

// A started phone and its lists' page on its own, from a zelko.ini of the
// test's settings.
class FilterPage : public ::testing::Test {
  protected:
    void open(const phone::Settings& settings) {
        phone::write_settings(ini, settings);
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        ASSERT_TRUE(phone.start());
        page = std::make_unique<phone_window::IpFilterTab>(phone);
        page->show();
    }
    void TearDown() override {
        page.reset();
        phone.shut_down();
    }
    phone::Settings base() const {
        return phone_test::loopback_settings(test_support::closed_port(),
                                             test_support::closed_port(), 440);
    }

    test_support::CurrentDirectory here;
    const std::string ini = here.path() + "/zelko.ini";
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::IpFilterTab> page;
    Controls ui{[this] { return static_cast<QWidget*>(page.get()); }};
};

TEST_F(FilterPage, OpensWithTheListsOfTheFile) {
    phone::Settings s = base();
    s.allmode = 0;
    s.allow[0] = entry({192, 168, 1, 7}, 12, 1);
    s.allow[3] = entry({10, 0, 0, 1}, 0, 0);
    s.deny[2] = {0, {9, 9, 9, 9}, 5, 1}; // not registered: an empty row
    s.deny[14] = entry({10, 1, 2, 3}, 4095, 1);
    open(s);

    struct Shown {
        const FilterListIds* list;
        int row;
        const char* address;
        const char* count;
        bool enabled;
    };
    const Shown rows[] = {
        {&allow_ids, 0, "192.168.1.7", "12", true},
        {&allow_ids, 1, "", "", false},
        {&allow_ids, 3, "10.0.0.1", "0", false},
        {&allow_ids, 9, "", "", false},
        {&deny_ids, 2, "", "", false},
        {&deny_ids, 14, "10.1.2.3", "4095", true},
    };
    for (const Shown& r : rows) {
        SCOPED_TRACE(r.list->address + r.row);
        EXPECT_EQ(ui.text(r.list->number + r.row), QString::number(r.row + 1));
        EXPECT_EQ(ui.text(r.list->address + r.row), r.address);
        EXPECT_EQ(ui.text(r.list->count + r.row), r.count);
        EXPECT_EQ(ui.checked(r.list->enabled_id(r.row)), r.enabled);
    }
    // Mode 0: "選択", the allow list in use.
    EXPECT_TRUE(ui.checked(phone_window::chosen_mode));
    EXPECT_FALSE(ui.checked(phone_window::allow_all_mode));
    for (QWidget* w : ui.list_controls(allow_ids))
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    for (QWidget* w : ui.list_controls(deny_ids))
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Nothing selected: every label black on white.
    for (int id : {allow_ids.number, allow_ids.address + 3, deny_ids.count + 14})
        EXPECT_EQ(ui.face(id), QColor(255, 255, 255)) << id;
}

TEST_F(FilterPage, ModeButtonsPutOneListInUse) {
    open(base()); // mode 1 by default
    struct Step {
        int click;
        std::int32_t mode;
        const FilterListIds* in_use;
        const FilterListIds* unused;
    };
    const Step steps[] = {
        {phone_window::chosen_mode, 0, &allow_ids, &deny_ids},
        {phone_window::chosen_mode, 0, &allow_ids, &deny_ids}, // again: nothing changes
        {phone_window::allow_all_mode, 1, &deny_ids, &allow_ids},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.click);
        ui.click(s.click);
        EXPECT_EQ(phone.filter_working().mode, s.mode);
        EXPECT_EQ(ui.checked(phone_window::allow_all_mode), s.mode == 1);
        EXPECT_EQ(ui.checked(phone_window::chosen_mode), s.mode == 0);
        for (QWidget* w : ui.list_controls(*s.in_use))
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        for (QWidget* w : ui.list_controls(*s.unused))
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
}

TEST_F(FilterPage, AddressInputTakesFourOctetsOnly) {
    open(base());
    struct Typed {
        const char* keys;
        const char* shown;
        bool whole;
    };
    const Typed cases[] = {
        {"192.168.1.7", "192.168.1.7", true},
        {"0.0.0.0", "0.0.0.0", true},
        {"255.255.255.255", "255.255.255.255", true},
        {"1a2.b3-.4 .5", "12.3.4.5", true}, // letters, signs and blanks dropped
        {"256.1.1.1", "25.1.1.1", true},    // a part above 255 is not taken
        {"1234.5.6.7", "123.5.6.7", true},  // nor a fourth digit
        {"1.2.3.4.5", "1.2.3.45", true},    // nor a fifth part
        {"10.0.0", "10.0.0", false},        // a part missing
        {"10..0.1", "10.0.1", false},       // a part left empty is not taken
        {"１２.３.４.５", "", false},       // full-width digits are not taken
    };
    auto* field = ui.at<ui::Ipv4Field>(deny_ids.input);
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.keys);
        ui.type(deny_ids.input, QString::fromUtf8(c.keys));
        EXPECT_EQ(field->text(), c.shown);
        EXPECT_EQ(field->address().has_value(), c.whole);
    }
    ui.type(deny_ids.input, "10.20.30.40");
    EXPECT_EQ(field->address(), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
}

TEST_F(FilterPage, AddressThatIsNotWholeIsRefusedWithAMessage) {
    open(base());
    const phone::FilterRecord before = phone.filter_working();
    BoxAnswers answers({QMessageBox::Ok});
    ui.register_address(deny_ids, "10.0.0");
    ASSERT_EQ(answers.shown(), 1);
    EXPECT_EQ(answers.text(0), "！ＩＰアドレスは 0～255 の数字４つで入力してください");
    EXPECT_EQ(ui.text(deny_ids.address), "");
    EXPECT_EQ(phone.filter_working().deny[0].used, before.deny[0].used);
}

TEST_F(FilterPage, RegisteringFillsFreeRowsAndAnEleventhDoesNothing) {
    phone::Settings s = base();
    s.allmode = 0;
    s.allow[2] = entry({172, 16, 0, 3}, 7, 1); // taken: the third address goes to row 4
    open(s);
    BoxAnswers answers({});
    for (int n = 1; n <= 9; ++n)
        ui.register_address(allow_ids, QStringLiteral("10.0.0.%1").arg(n));
    const int rows_of[] = {0, 1, 3, 4, 5, 6, 7, 8, 9};
    phone::FilterRecord full = phone.filter_working();
    for (int n = 1; n <= 9; ++n) {
        const int row = rows_of[n - 1];
        SCOPED_TRACE(row);
        EXPECT_EQ(ui.text(allow_ids.address + row), QStringLiteral("10.0.0.%1").arg(n));
        EXPECT_EQ(ui.text(allow_ids.count + row), "0");
        EXPECT_FALSE(ui.checked(allow_ids.enabled_id(row)));
        const phone::FilterEntry& e = full.allow[static_cast<std::size_t>(row)];
        EXPECT_EQ(e.used, 1);
        EXPECT_EQ(e.address, (std::array<std::int32_t, 4>{10, 0, 0, n}));
        EXPECT_EQ(e.count, 0);
        EXPECT_EQ(e.enabled, 0);
    }
    EXPECT_EQ(ui.text(allow_ids.address + 2), "172.16.0.3");

    // The list is full: the eleventh changes nothing and says nothing.
    ui.register_address(allow_ids, "10.0.0.11");
    phone::FilterRecord after = phone.filter_working();
    for (std::size_t i = 0; i < after.allow.size(); ++i) {
        EXPECT_EQ(after.allow[i].address, full.allow[i].address) << i;
        EXPECT_NE(ui.text(allow_ids.address + static_cast<int>(i)), "10.0.0.11");
    }
    EXPECT_EQ(answers.shown(), 0);
    // The deny list, not in use, stays empty.
    EXPECT_EQ(after.deny[0].used, 0);
}

TEST_F(FilterPage, SelectedRowIsCyanAndItsRemovalLeavesItFree) {
    phone::Settings s = base();
    for (int i = 0; i < 7; ++i) // the first seven taken
        s.deny[static_cast<std::size_t>(i)] = entry({10, 0, 0, i + 1}, i, 1);
    s.deny[14] = entry({10, 0, 0, 15}, 1, 0);
    open(s);
    const QColor cyan(0, 255, 255), white(255, 255, 255);
    auto row_is = [&](int row, const QColor& colour) {
        for (int id : {deny_ids.number + row, deny_ids.address + row, deny_ids.count + row})
            EXPECT_EQ(ui.face(id), colour) << id;
    };
    // The allow list is out of use: its rows take no selection.
    ui.click(allow_ids.address + 1);
    EXPECT_EQ(ui.face(allow_ids.address + 1), white);
    // "削除" without a selection does nothing.
    ui.click(deny_ids.remove);
    EXPECT_EQ(phone.filter_working().deny[3].used, 1);

    // Any of the three labels selects its row; the one before turns white.
    ui.click(deny_ids.address + 3);
    row_is(3, cyan);
    ui.click(deny_ids.number + 6);
    row_is(6, cyan);
    row_is(3, white);
    ui.click(deny_ids.count + 14);
    row_is(14, cyan);
    row_is(6, white);
    ui.click(deny_ids.address + 6);

    ui.click(deny_ids.remove);
    const phone::FilterRecord r = phone.filter_working();
    EXPECT_EQ(r.deny[6].used, 0);
    EXPECT_EQ(r.deny[6].address, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(r.deny[6].count, 0);
    EXPECT_EQ(r.deny[6].enabled, 0);
    EXPECT_EQ(r.deny[3].used, 1);
    EXPECT_EQ(ui.text(deny_ids.address + 6), "");
    EXPECT_EQ(ui.text(deny_ids.count + 6), "");
    EXPECT_FALSE(ui.checked(deny_ids.enabled_id(6)));
    row_is(6, cyan); // the selection stays on the empty row

    // The freed entry is the first free one again.
    ui.register_address(deny_ids, "10.0.0.70");
    EXPECT_EQ(ui.text(deny_ids.address + 6), "10.0.0.70");
    EXPECT_EQ(phone.filter_working().deny[6].address, (std::array<std::int32_t, 4>{10, 0, 0, 70}));
}

TEST_F(FilterPage, SaveAsksAndOnYesWritesTheRowsAsTheSettingsFile) {
    phone::Settings s = base();
    s.deny[0] = entry({10, 1, 2, 3}, 42, 1);
    open(s);
    const std::string before = file_bytes(ini);

    ui.tick(deny_ids.enabled_id(0)); // saved although the list goes out of use
    ui.click(phone_window::chosen_mode);
    ui.register_address(allow_ids, "192.168.1.7");
    ui.tick(allow_ids.enabled_id(0));
    {
        BoxAnswers answers({QMessageBox::No});
        ui.click(phone_window::save_button);
        ASSERT_EQ(answers.shown(), 1);
        EXPECT_EQ(answers.title(0), "ファイル保存");
        EXPECT_EQ(answers.text(0), save_question);
    }
    EXPECT_EQ(file_bytes(ini), before) << "answered no, yet written";
    // The boxes went into the working copy all the same.
    EXPECT_EQ(phone.filter_working().allow[0].enabled, 1);
    EXPECT_EQ(phone.filter_working().deny[0].enabled, 0);

    {
        BoxAnswers answers({QMessageBox::Yes});
        ui.click(phone_window::save_button);
        ASSERT_EQ(answers.shown(), 1);
    }
    phone::Settings expected = s;
    expected.allmode = 0;
    expected.allow[0] = entry({192, 168, 1, 7}, 0, 1);
    expected.deny[0].enabled = 0;
    const std::string written = here.path() + "/expected.ini";
    ASSERT_TRUE(phone::write_settings(written, expected));
    const std::string saved = file_bytes(ini);
    EXPECT_EQ(saved, file_bytes(written));
    for (const char* line :
         {"ALLMODE   0    \n", "[IPALOW]\n", "\n1     192   168   1     7     0     1    \n",
          "\n1     10    1     2     3     42    0    \n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
}

TEST_F(FilterPage, FailedWriteIsToldInJapanese) {
    open(base());
    // A folder where the file was: it cannot be written.
    std::filesystem::remove(ini);
    std::filesystem::create_directory(ini);
    BoxAnswers answers({QMessageBox::Yes, QMessageBox::Ok});
    ui.click(phone_window::save_button);
    ASSERT_EQ(answers.shown(), 2);
    EXPECT_EQ(answers.title(1), "ファイル保存");
    EXPECT_EQ(answers.text(1), QString::fromUtf8(phone::settings_not_written));
}

// ---------------------------------------------------------------------------
// The whole window takes calls from a headless phone in another process.

class WindowFilter : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::uint16_t own = test_support::closed_port(), peer = test_support::closed_port();
        phone::Settings mine = phone_test::loopback_settings(own, peer, 440);
        mine.allmode = 1;
        mine.deny[0] = entry({127, 0, 0, 1}, 0, 1);
        phone::write_settings(ini, mine);
        caller_settings = phone_test::loopback_settings(peer, own, 660);

        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
        view.set_sources([this] { return phone.log_view_text(); },
                         [this] { return phone.mail().unread(); });
        ASSERT_TRUE(phone.start());
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        caller = std::make_unique<phone_test::PhoneProcess>(ZELKO_PHONE_PROGRAM,
                                                            caller_folder.path(), &caller_settings);
        ASSERT_TRUE(caller->wait_for("event ready", 10s));

        // Listening, from the telephone tab; then to the lists' page.
        Controls tel{[this] { return view.control(phone::Page::telephone, 1201)->parentWidget(); }};
        tel.click(phone::command::auto_receive);
        QWidget* receive_stop = view.control(phone::Page::telephone, phone::command::receive_stop);
        ASSERT_TRUE(run_until([&] { return receive_stop->isEnabled(); }, 10s));
        QTabBar* bar = window->tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(6).center());
        ASSERT_EQ(window->tabs()->currentIndex(), 6);
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        if (caller) caller->quit();
        phone.shut_down();
    }

    // One call from the other phone, hung up again by it: true when this
    // phone let it in.
    bool call_accepted() {
        const std::size_t from = recorder.status_count(), caller_from = caller->count();
        caller->send("connect");
        bool accepted = false, refused = false;
        EXPECT_TRUE(run_until(
            [&] {
                accepted = recorder.status_since(from, "send 127.0.0.1接続");
                refused = recorder.status_since(from, "send 127.0.0.1接続拒否");
                return accepted || refused;
            },
            15s))
            << "the caller never came";
        // An accepted caller's "UDP " is answered: its format follows.
        if (accepted) {
            EXPECT_TRUE(caller->wait_for("send 音声形式送信", 10s, caller_from));
        }
        caller->send("disconnect");
        EXPECT_TRUE(caller->wait_for("recv 切断開始", 10s, caller_from));
        EXPECT_TRUE(
            run_until([&] { return recorder.status_since(from, "recv CMD_DISC 受信 "); }, 10s));
        return accepted && !refused;
    }
    void save(QMessageBox::StandardButton answer) {
        BoxAnswers answers({answer});
        page.click(phone_window::save_button);
        ASSERT_EQ(answers.shown(), 1);
        EXPECT_EQ(answers.text(0), save_question);
    }

    test_support::CurrentDirectory here;
    const std::string ini = here.path() + "/zelko.ini";
    phone_test::Folder caller_folder{"filter-caller"};
    phone::Settings caller_settings;
    phone_window::QtView view;
    RecordingView recorder{view};
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{recorder, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    std::unique_ptr<phone_test::PhoneProcess> caller;
    Controls page{[this] {
        return view.control(phone::Page::filter, phone_window::save_button)->parentWidget();
    }};
};

TEST_F(WindowFilter, EditsDecideWhoMayCallOnceSaved) {
    // Denied: refused, and the hit shows in the row.
    EXPECT_FALSE(call_accepted());
    EXPECT_TRUE(run_until([&] { return page.text(deny_ids.count) == "1"; }, 5s));

    // The entry switched off, but saving answered no: still refused, and
    // the file stays as it was.
    const std::string before = file_bytes(ini);
    page.tick(deny_ids.enabled_id(0));
    save(QMessageBox::No);
    EXPECT_FALSE(call_accepted());
    EXPECT_TRUE(run_until([&] { return page.text(deny_ids.count) == "2"; }, 5s));
    EXPECT_EQ(file_bytes(ini), before);

    // Saved: the next caller gets in, without a restart.
    save(QMessageBox::Yes);
    EXPECT_TRUE(call_accepted());

    // Only 127.0.0.2 allowed: not in effect before the save, then refusing.
    page.click(phone_window::chosen_mode);
    page.register_address(allow_ids, "127.0.0.2");
    page.tick(allow_ids.enabled_id(0));
    EXPECT_TRUE(call_accepted());
    save(QMessageBox::Yes);
    EXPECT_FALSE(call_accepted());
    EXPECT_EQ(page.text(allow_ids.count), "0");
    EXPECT_EQ(page.text(deny_ids.count), "2");

    phone::Settings saved;
    ASSERT_TRUE(phone::read_settings(ini, saved));
    EXPECT_EQ(saved.allmode, 0);
    EXPECT_EQ(saved.allow[0].address, (std::array<std::int32_t, 4>{127, 0, 0, 2}));
    EXPECT_EQ(saved.allow[0].enabled, 1);
    EXPECT_EQ(saved.deny[0].enabled, 0);
    EXPECT_EQ(saved.deny[0].count, 2);
}

} // namespace
