// The destinations page in the whole window, offscreen: typing into its
// fields, clicking its buttons and rows, picking a line on the telephone
// tab, and saving, checked against what the rows, the telephone tab, the
// settings in memory and zelko.ini then hold.
#include "phone/core/commands.h"
#include "phone/core/settings.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "phone/window/tests/window_testing.h"
#include "platform/text_encoding.h"
#include "tests/support/loopback.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

using window_testing::BoxAnswers;
using window_testing::file_bytes;

// Ids of the page's controls. on_page() turns them into object names, so 1230 is looked up as
// "id1230".
constexpr int address_field = 1230, port_field = 1061, name_field = 1408;
constexpr int add_button = 1002, modify_button = 1018, delete_button = 1336, save_button = 1104;
// Zero-based, so this is the sixth tab.
constexpr int destinations_tab = 5;

phone::Destination peer(std::uint8_t last, const char* name) {
    return {{10, 0, 0, last}, static_cast<std::uint16_t>(6000 + last), name};
}

// A test starts without a window; open() fills the phone's settings, then builds the window over
// them. Most helpers go through the page or the view's controls and so need open() first. The
// member order matters for destruction: the window goes before the phone, the dispatcher and the
// view.
class DestinationsPage : public ::testing::Test {
  protected:
    void SetUp() override {
        dispatcher.set_runner([this](const phone::Command& c) { phone.run(c); });
    }

    // The window over a table of `entries` with `selected` as SENDUSER,
    // showing the destinations page.
    void open(const std::vector<phone::Destination>& entries, int selected) {
        // The table is set before the window exists, because the window receives the settings when
        // it is constructed. Just the first entries.size() slots are written and destination_count
        // tells how many are in use; the caller must not pass more than max_destinations.
        phone.change_settings([&](phone::Settings& s) {
            s.destination_count = static_cast<std::int32_t>(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i)
                s.destinations[i] = entries[i];
            s.senduser = selected;
            s.prgmode = 0; // connect mode: the telephone tab's list takes picks
        });
        // The new window is built before the old one is released by the assignment. Tests that
        // open several times therefore call window.reset() first, or two windows would share one
        // view for a moment.
        window = std::make_unique<phone_window::MainWindow>(phone, view, phone.settings());
        window->show();
        window->tabs()->setCurrentIndex(destinations_tab);
        page = window->tabs()->widget(destinations_tab);
        settle();
    }
    void open_three() { open({peer(1, "東京"), peer(2, "名古屋"), peer(3, "大阪")}, 0); }

    // Handling one event can queue another, so a single pass might stop before the last change has
    // reached the widgets.
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The search starts at this page, as an id by itself need not be unique in the window. The
    // result is null when the id is absent or belongs to another widget type.
    template <typename W> W* on_page(int id) const {
        return page->findChild<W*>(QStringLiteral("id%1").arg(id));
    }
    QLineEdit* field(int id) const { return on_page<QLineEdit>(id); }
    void type(int id, const QString& text) { window_testing::type_into(field(id), text); }
    // When a button opens a message box, the click does not return until the box is closed, so a
    // BoxAnswers object has to exist before press() is called. The assertion leaves just this
    // helper, not the test that called it.
    void press(int id) {
        auto* b = on_page<QPushButton>(id);
        ASSERT_NE(b, nullptr) << id;
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Same order as row(), so the fields and a row can be compared as lists.
    QStringList inputs() const {
        return {field(address_field)->text(), field(port_field)->text(), field(name_field)->text()};
    }
    // The number labels have a gap in their ids: row 0 is 1063, row 1 is 1065 and row 9 is 1073,
    // with 1064 not used for a row.
    static int number_id(int row) { return row == 0 ? 1063 : 1064 + row; }
    // Part 0 is the number, 1 the address, 2 the port and 3 the name, and rows count from 0. For
    // row 2 the name label is 1094 + 2 = 1096.
    QLabel* row_label(int row, int part) const {
        const int ids[] = {number_id(row), 1074 + row, 1084 + row, 1094 + row};
        return on_page<QLabel>(ids[part]);
    }
    // Address, port and name as row `row` shows them.
    QStringList row(int row) const {
        return {row_label(row, 1)->text(), row_label(row, 2)->text(), row_label(row, 3)->text()};
    }
    // The name label is clicked unless the test picks another part;
    // ClicksSelectOnlyRowsThatHoldAnEntry goes through all four.
    void click_row(int r, int part = 3) {
        QTest::mouseClick(row_label(r, part), Qt::LeftButton);
        settle();
    }
    // The rows painted cyan; every other row must be white, all on black.
    std::vector<int> cyan_rows() const {
        std::vector<int> rows;
        for (int r = 0; r < phone::max_destinations; ++r) {
            // Counts the cyan labels of the row, where each match adds 1. Anything between 0 and 4
            // means the row was painted in part, which fails the test and leaves the row out of
            // the result.
            int cyan = 0;
            for (int part = 0; part < 4; ++part) {
                QPalette p = row_label(r, part)->palette();
                EXPECT_EQ(p.color(QPalette::WindowText), phone_window::black) << r;
                QColor back = p.color(QPalette::Window);
                EXPECT_TRUE(back == phone_window::cyan || back == phone_window::white) << r;
                cyan += back == phone_window::cyan;
            }
            EXPECT_TRUE(cyan == 0 || cyan == 4) << "row " << r << " painted in part";
            if (cyan == 4) rows.push_back(r);
        }
        return rows;
    }
    QComboBox* lines() const {
        return qobject_cast<QComboBox*>(view.control(phone::Page::telephone, 1055));
    }
    QStringList line_names() const {
        QStringList names;
        for (int i = 0; i < lines()->count(); ++i)
            names << lines()->itemText(i);
        return names;
    }
    // Settles first, so that changes still waiting in the event queue are in the field before it
    // is read.
    QString telephone_field(int id) const {
        settle();
        return qobject_cast<QLineEdit*>(view.control(phone::Page::telephone, id))->text();
    }
    // Lies in the directory that was handed to the phone, which is where saving is expected to
    // write.
    std::string ini() const { return here.path() + "/zelko.ini"; }

    test_support::CurrentDirectory here;
    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone{view, dispatcher, here.path()};
    std::unique_ptr<phone_window::MainWindow> window;
    // Owned by the window. After window.reset() it points at a destroyed widget until open() sets
    // it again.
    QWidget* page = nullptr;
};

TEST_F(DestinationsPage, StartsWithTheTableInTheRowsAndTheSelectedEntryInTheFields) {
    open({peer(1, "東京"), peer(2, "名古屋"), peer(3, "大阪")}, 1);
    // The numbers are padded to two characters, so 1 to 9 carry a leading space.
    const char* numbers[] = {" 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", "10"};
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(row_label(r, 0)->text(), QString(numbers[r]));
    EXPECT_EQ(row(0), QStringList({"10.0.0.1", "6001", "東京"}));
    EXPECT_EQ(row(2), QStringList({"10.0.0.3", "6003", "大阪"}));
    // Unused rows keep their number but have empty texts, not a zero address or port.
    for (int r = 3; r < 10; ++r)
        EXPECT_EQ(row(r), QStringList({"", "", ""})) << r;
    EXPECT_EQ(cyan_rows(), std::vector<int>{1});
    EXPECT_EQ(inputs(), QStringList({"10.0.0.2", "6002", "名古屋"}));
    EXPECT_EQ(line_names(), QStringList({"東京", "名古屋", "大阪"}));
    EXPECT_EQ(lines()->currentIndex(), 1);
    EXPECT_EQ(telephone_field(1001), QString("10.0.0.2"));
    EXPECT_EQ(telephone_field(1004), QString("6002"));
}

// Typing into the address field keeps only what an address control holds.
TEST_F(DestinationsPage, AddressFieldTakesOnlyFourNumbersUpTo255) {
    open_three();
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"192.168.1.10", "192.168.1.10"},
        {"1a2.300.1.1", "12.30.1.1"},
        {"1.2.3.4.5", "1.2.3.45"},
        {"256", "25"},
        {"x-y ", ""},
        {"1..2", "1.2"},
    };
    for (const auto& c : cases) {
        type(address_field, c.typed);
        EXPECT_EQ(field(address_field)->text(), QString(c.shown)) << c.typed;
    }
}

TEST_F(DestinationsPage, AddReadsTheFieldsAsTheTableStoresThem) {
    const struct {
        const char* address;
        const char* port;
        QString name;
        bool added;
        QStringList shown; // address, port, name of the new row
    } cases[] = {
        {"0.0.0.0", "", "", false, {}},
        {"", "", "", false, {}},
        {"0.0.0.0", "", "名無し", true, {"0.0.0.0", "0", "名無し"}},
        {"10.9.8.7", "abc", "文字", true, {"10.9.8.7", "0", "文字"}},
        {"10.9.8.7", "65535", "最大", true, {"10.9.8.7", "65535", "最大"}},
        {"10.9.8.7",
         "7000",
         QString("漢").repeated(40),
         true,
         {"10.9.8.7", "7000", QString("漢").repeated(31)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + "/" + c.port);
        // Releases the previous case's window before open() builds the next one on the same view.
        window.reset();
        open({peer(1, "東京"), peer(2, "名古屋")}, 0);
        type(address_field, c.address);
        type(port_field, c.port);
        type(name_field, c.name);
        press(add_button);
        // A refused add must leave no trace in the rows, the selection, the settings or the
        // telephone tab's list.
        if (!c.added) {
            EXPECT_EQ(row(2), QStringList({"", "", ""}));
            EXPECT_EQ(cyan_rows(), std::vector<int>{0});
            EXPECT_EQ(phone.settings().destination_count, 2);
            EXPECT_EQ(line_names(), QStringList({"東京", "名古屋"}));
            continue;
        }
        EXPECT_EQ(row(2), c.shown);
        // The added entry becomes the selected one, here row 2 in place of row 0.
        EXPECT_EQ(cyan_rows(), std::vector<int>{2});
        // The fields keep what was typed.
        EXPECT_EQ(field(name_field)->text(), c.name);
        phone::Settings s = phone.settings();
        EXPECT_EQ(s.destination_count, 3);
        EXPECT_EQ(s.senduser, 2);
        EXPECT_EQ(QString::number(s.destinations[2].port), c.shown[1]);
        // The settings hold the shortened name, while the input field still shows the long one;
        // the telephone tab's list below follows the settings.
        EXPECT_EQ(QString::fromStdString(s.destinations[2].name), c.shown[2]);
        EXPECT_EQ(line_names(), QStringList({"東京", "名古屋", c.shown[2]}));
        EXPECT_EQ(lines()->currentIndex(), 2);
        EXPECT_EQ(telephone_field(1001), c.shown[0]);
        EXPECT_EQ(telephone_field(1004), c.shown[1]);
    }
}

TEST_F(DestinationsPage, AnEleventhAddChangesNothing) {
    std::vector<phone::Destination> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(peer(static_cast<std::uint8_t>(i + 1), "局"));
    // Row 4 is selected rather than the first or last, so a selection that jumped to either end
    // would be noticed.
    open(ten, 4);
    type(address_field, "172.16.0.1");
    type(port_field, "5000");
    type(name_field, "十一番目");
    press(add_button);
    EXPECT_EQ(phone.settings().destination_count, 10);
    // The last row is still peer(10), so the refused entry has not replaced it.
    EXPECT_EQ(row(9), QStringList({"10.0.0.10", "6010", "局"}));
    EXPECT_EQ(cyan_rows(), std::vector<int>{4});
    EXPECT_EQ(lines()->count(), 10);
    EXPECT_EQ(phone.settings().senduser, 4);
}

// An address that is not four numbers, or a port above 65535, is told and
// changes nothing; an input that is empty in all three fields is ignored
// without a word.
TEST_F(DestinationsPage, AMalformedFieldIsRefusedWithAMessage) {
    // 65536 is the first port that does not fit. In the 16-bit port it would become 0, and 70000
    // would become 4464, so both have to be refused before they are stored.
    const struct {
        const char* address;
        const char* port;
        const char* message;
    } cases[] = {
        {"10.0.1", "6100", "IPアドレスは 0～255 の数 4 つをピリオドで区切って入力してください。"},
        {"10.0.1.1", "70000", "ポート番号は 1～65535 の数で入力してください。"},
        {"10.0.1.1", "65536", "ポート番号は 1～65535 の数で入力してください。"},
    };
    open_three();
    for (const auto& c : cases) {
        // Both buttons must refuse the same input. Row 0 is the selected one, so a modify that
        // slipped through would show up there.
        for (int button : {add_button, modify_button}) {
            SCOPED_TRACE(std::string(c.address) + " " + c.port + " " + std::to_string(button));
            type(address_field, c.address);
            type(port_field, c.port);
            type(name_field, "途中");
            // Created anew for each press and before it, so the count starts from nothing and the
            // box finds its answer waiting.
            BoxAnswers box({QMessageBox::Ok});
            press(button);
            EXPECT_EQ(box.shown(), 1);
            EXPECT_EQ(box.text(0), QString(c.message));
            EXPECT_EQ(phone.settings().destination_count, 3);
            EXPECT_EQ(row(0), QStringList({"10.0.0.1", "6001", "東京"}));
        }
    }
    // Expects no box at all. The prepared answer lets an unexpected one be counted instead of
    // waiting for a user.
    BoxAnswers none({QMessageBox::Ok});
    type(address_field, "");
    type(port_field, "");
    type(name_field, "");
    press(add_button);
    EXPECT_EQ(none.shown(), 0);
    EXPECT_EQ(phone.settings().destination_count, 3);
}

TEST_F(DestinationsPage, ModifyOverwritesTheSelectedRowAndTheTelephoneTabFollows) {
    open_three();
    // The click selects the row and loads its entry into the fields; the modify below writes to
    // that selected row.
    click_row(1, 2); // the port label of row 2
    EXPECT_EQ(inputs(), QStringList({"10.0.0.2", "6002", "名古屋"}));
    type(address_field, "192.168.10.2");
    type(port_field, "6100");
    type(name_field, "名古屋支店");
    press(modify_button);
    EXPECT_EQ(row(1), QStringList({"192.168.10.2", "6100", "名古屋支店"}));
    EXPECT_EQ(cyan_rows(), std::vector<int>{1});
    EXPECT_EQ(line_names(), QStringList({"東京", "名古屋支店", "大阪"}));
    EXPECT_EQ(telephone_field(1001), QString("192.168.10.2"));
    EXPECT_EQ(telephone_field(1004), QString("6100"));
    EXPECT_EQ(phone.settings().destinations[1].port, 6100);
}

TEST_F(DestinationsPage, DeleteMovesTheRowsUpAndKeepsTheSelectionInside) {
    // The fields are refilled only when the selected index has to change. Deleting the last of
    // three moves it from 2 to 1 and loads that entry. Deleting the middle one leaves it at 1,
    // which now holds the entry that moved up, and the edited text stays in the fields.
    const struct {
        const char* what;
        int clicked;
        int selected_after;
        QStringList inputs_after; // empty: the fields keep the edited text
        QStringList names_after;
    } cases[] = {
        {"last of three", 2, 1, {"10.0.0.2", "6002", "名古屋"}, {"東京", "名古屋"}},
        {"middle of three", 1, 1, {}, {"東京", "大阪"}},
        {"first of three", 0, 0, {}, {"名古屋", "大阪"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        window.reset();
        open_three();
        // Row 0 is already selected by open_three(), so it needs no click.
        if (c.clicked != 0) click_row(c.clicked, 0);
        // Edits in the fields show whether the deletion refilled them.
        type(port_field, "9999");
        type(name_field, "編集中");
        // Taken after the edits, so it is what the fields show if the deletion leaves them alone.
        const QStringList edited = inputs();
        press(delete_button);
        EXPECT_EQ(cyan_rows(), std::vector<int>{c.selected_after});
        EXPECT_EQ(inputs(), c.inputs_after.isEmpty() ? edited : c.inputs_after);
        EXPECT_EQ(row(2), QStringList({"", "", ""}));
        // Rows 0 and 1 must close up without a gap, while row 2, checked above, is empty.
        EXPECT_EQ(QStringList({row(0)[2], row(1)[2]}), c.names_after);
        EXPECT_EQ(line_names(), c.names_after);
        EXPECT_EQ(lines()->currentIndex(), c.selected_after);
        phone::Settings s = phone.settings();
        EXPECT_EQ(s.destination_count, 2);
        EXPECT_EQ(s.senduser, c.selected_after);
        EXPECT_EQ(telephone_field(1001), row(c.selected_after)[0]);
    }
}

TEST_F(DestinationsPage, DeletingTheOnlyEntryEmptiesTheRowsAndLeavesTheTelephoneTab) {
    open({peer(7, "唯一")}, 0);
    press(delete_button);
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(row(r), QStringList({"", "", ""})) << r;
    EXPECT_TRUE(cyan_rows().empty());
    EXPECT_EQ(phone.settings().destination_count, 0);
    // Emptying the table does not reach the telephone tab: its list and address keep the deleted
    // entry until the next add rebuilds them.
    EXPECT_EQ(line_names(), QStringList({"唯一"}));
    EXPECT_EQ(telephone_field(1001), QString("10.0.0.7"));
    // Empty: 削除 and 修正 do nothing; a click on a row selects nothing.
    press(delete_button);
    type(name_field, "新規");
    press(modify_button);
    click_row(0);
    EXPECT_EQ(phone.settings().destination_count, 0);
    EXPECT_TRUE(cyan_rows().empty());
    EXPECT_EQ(field(name_field)->text(), QString("新規"));
    // The next add fills row 1 again.
    press(add_button);
    // Just the name was retyped. The address and port are those of the deleted entry, still in the
    // fields since open().
    EXPECT_EQ(row(0), QStringList({"10.0.0.7", "6007", "新規"}));
    EXPECT_EQ(cyan_rows(), std::vector<int>{0});
    EXPECT_EQ(line_names(), QStringList({"新規"}));
}

TEST_F(DestinationsPage, ClicksSelectOnlyRowsThatHoldAnEntry) {
    open_three();
    // Unsaved text serves as a marker: if a click loaded an entry into the fields, it would be
    // overwritten.
    type(name_field, "編集中");
    click_row(5);    // empty
    click_row(0, 1); // already selected
    EXPECT_EQ(cyan_rows(), std::vector<int>{0});
    EXPECT_EQ(field(name_field)->text(), QString("編集中"));
    for (int part = 0; part < 4; ++part) {
        // Alternates between rows 2 and 1, so each click lands on a row that is not selected yet.
        // A click on the selected row is ignored and would prove nothing about the label clicked.
        int r = part % 2 == 0 ? 2 : 1;
        click_row(r, part);
        EXPECT_EQ(cyan_rows(), std::vector<int>{r}) << part;
        EXPECT_EQ(inputs(), QStringList({row(r)[0], row(r)[1], row(r)[2]})) << part;
        EXPECT_EQ(lines()->currentIndex(), r);
        EXPECT_EQ(phone.settings().senduser, r);
        EXPECT_EQ(telephone_field(1004), row(r)[1]);
    }
}

// The telephone tab's list moves the cyan row; the fields keep what they
// hold, and the telephone tab itself shows the chosen line.
TEST_F(DestinationsPage, PickingALineOnTheTelephoneTabMovesTheSelectedRowOnly) {
    open_three();
    type(name_field, "編集中");
    const QStringList before = inputs();
    // The telephone tab has to be the current one for its list to be visible and take keyboard
    // focus.
    window->tabs()->setCurrentIndex(0);
    lines()->setFocus();
    // Two presses move the pick from entry 0 to entry 2.
    QTest::keyClick(lines(), Qt::Key_Down);
    QTest::keyClick(lines(), Qt::Key_Down);
    settle();
    window->tabs()->setCurrentIndex(destinations_tab);
    EXPECT_EQ(lines()->currentIndex(), 2);
    EXPECT_EQ(cyan_rows(), std::vector<int>{2});
    EXPECT_EQ(inputs(), before);
    EXPECT_EQ(phone.settings().senduser, 2);
    EXPECT_EQ(telephone_field(1001), QString("10.0.0.3"));
    // 修正 now writes over the line that was picked.
    type(address_field, "10.0.0.33");
    press(modify_button);
    // The port 6001 and the name come from the fields, which still hold entry 0 with an edited
    // name, so the picked row takes a mix of old fields and the new address.
    EXPECT_EQ(row(2), QStringList({"10.0.0.33", "6001", "編集中"}));
    EXPECT_EQ(row(0)[2], QString("東京"));
}

TEST_F(DestinationsPage, SaveAsksThenWritesTheFileAsTheSettingsWriterDoes) {
    open({peer(1, "東京"), peer(2, "名古屋")}, 1);
    type(address_field, "192.168.0.20");
    type(port_field, "7000");
    type(name_field, "大阪");
    press(add_button);
    // The add had selected row 2. This click goes back to row 0 and reloads its fields, so the
    // modify below changes just its port, from 6001 to 6010.
    click_row(0);
    type(port_field, "6010");
    press(modify_button);

    {
        // Kept in its own block, so this object is gone before the next one is created with the
        // other answer.
        BoxAnswers no({QMessageBox::No});
        press(save_button);
        EXPECT_EQ(no.shown(), 1);
        EXPECT_FALSE(std::filesystem::exists(ini()));
    }

    BoxAnswers yes({QMessageBox::Yes});
    press(save_button);
    ASSERT_EQ(yes.shown(), 1);
    EXPECT_EQ(yes.title(0), QString("ファイル保存"));
    EXPECT_EQ(yes.text(0), QString("！設定データをファイルに保存しますか？"));
    const std::string written = file_bytes(ini());

    const std::string expected_path = here.path() + "/expected.ini";
    // The phone's settings are written to a second file and the two are compared byte by byte, so
    // saving must use the same format and the same values as the settings writer.
    ASSERT_TRUE(phone::write_settings(expected_path, phone.settings()));
    EXPECT_EQ(written, file_bytes(expected_path));
    // Spelled out by hand, because comparing two results of one writer would not notice a change
    // in the format itself. The number is 3 wide, the address is padded to 16 characters and the
    // port to 10, and the names are stored in code page 932, not UTF-8.
    const std::string table = "[IPTABLE]     3\n"
                              ";+++*++++1++++*++++2++++*++++3++++*++++4\n"
                              "  1 10.0.0.1        6010      " +
                              platform::utf8_to_cp932("東京") +
                              "\n"
                              "  2 10.0.0.2        6002      " +
                              platform::utf8_to_cp932("名古屋") +
                              "\n"
                              "  3 192.168.0.20    7000      " +
                              platform::utf8_to_cp932("大阪") + "\n[IPWAVE]\n";
    EXPECT_EQ(written.substr(0, table.size()), table);
    // SENDUSER counts from 0 while the table's rows are numbered from 1, so 0 means the row
    // numbered 1. It is 0 because row 0 was clicked last.
    EXPECT_NE(written.find("\nSENDUSER  0    \n"), std::string::npos);
}

// A port the file must not keep, and a file that cannot be written, are
// told in a message; neither leaves a file behind.
TEST_F(DestinationsPage, SaveRefusesPortZeroAndTellsAFailedWrite) {
    open_three();
    click_row(1);
    type(port_field, "0");
    press(modify_button);
    // Modify accepts port 0; the refusal comes only when saving.
    EXPECT_EQ(row(1)[1], QString("0"));
    {
        BoxAnswers refused({QMessageBox::Yes});
        press(save_button);
        // One box in all, so the refusal replaces the question and nothing is asked first. Its
        // text counts from 1, so the row with index 1 is called 接続先 2.
        EXPECT_EQ(refused.shown(), 1);
        EXPECT_EQ(refused.title(0), QString("ファイル保存"));
        EXPECT_EQ(refused.text(0), QString("接続先 2 のポート番号 0 は使えません。1～65535 の番号に"
                                           "修正してください。\n設定データは保存されていません。"));
        EXPECT_FALSE(std::filesystem::exists(ini()));
    }

    // Gives the row a valid port again, so the save gets past that check and reaches the writing.
    type(port_field, "6002");
    press(modify_button);
    // A directory with the file's name makes opening it for writing fail, whatever rights the test
    // runs with.
    std::filesystem::create_directory(ini());
    // Two answers in order: Yes to the question, then Ok to the message about the failure.
    BoxAnswers failed({QMessageBox::Yes, QMessageBox::Ok});
    press(save_button);
    ASSERT_EQ(failed.shown(), 2);
    EXPECT_EQ(failed.text(0), QString("！設定データをファイルに保存しますか？"));
    EXPECT_EQ(failed.title(1), QString("ファイル保存"));
    EXPECT_EQ(failed.text(1),
              QString::fromUtf8(phone::settings_not_written));
    EXPECT_TRUE(std::filesystem::is_directory(ini()));
}

} // namespace
