/*
 * Edits the destination table and keeps three things in step with it: the rows drawn here, the
 * settings in memory and the telephone tab. A button or a click changes m_table first, then the
 * touched rows are redrawn from it, and refresh_telephone() passes the result on. Since the table
 * moves its own selection, the handlers that repaint a selection read the old index before they
 * call it. Picks from the telephone tab come in through select_destination(), which repaints but
 * reports nothing back. The settings file is written only from save().
 */
#include "phone/window/destinations_tab.h"

#include "phone/window/control_name.h"
#include "phone/core/commands.h"
#include "ui/ipv4_field.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/save_question.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace phone_window {

namespace {

constexpr int address_field = 1230, port_field = 1061, name_field = 1408;
constexpr int add_button = 1002, modify_button = 1018, delete_button = 1336, save_button = 1104;
// The rows' label ids: number, address, port, name of row k.
int number_label(int row) {
    // The ids skip 1064: row 0 has 1063, row 1 has 1065 and row 9 has 1073, just below the first
    // address label.
    return row == 0 ? 1063 : 1064 + row;
}
constexpr int address_label = 1074, port_label = 1084, name_label = 1094;

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

} // namespace

DestinationsTab::DestinationsTab(phone::Phone& phone, const phone::Settings& settings,
                                 QComboBox* telephone_lines, QWidget* parent)
    : QWidget(parent), m_phone(phone), m_table(settings), m_lines(telephone_lines) {
    // The labels must exist before rows are shown or painted. The telephone tab is brought in line
    // at once, so it starts on the selected entry; with an empty table no row is drawn cyan and
    // the input fields stay blank.
    build();
    for (int k = 0; k < phone::max_destinations; ++k) {
        show_row(k);
        paint_row(k, false);
    }
    if (!m_table.empty()) paint_row(m_table.selected(), true);
    refresh_telephone();
    fill_inputs();
}

void DestinationsTab::build() {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_address = named(new ui::Ipv4Field, address_field);
    m_port = named(new QLineEdit, port_field);
    m_port->setMaxLength(9);
    m_port->setFont(fixed);
    m_name = named(new QLineEdit, name_field);
    m_name->setMaxLength(63);
    m_name->setFont(fixed);

    // Creates a button with its id and connects it to a member function; the layout it is put in
    // later gives it a parent.
    auto button = [this](int id, const char* caption, void (DestinationsTab::*handler)()) {
        auto* b = named(new QPushButton(QString::fromUtf8(caption)), id);
        connect(b, &QPushButton::clicked, this, handler);
        return b;
    };
    auto* inputs = new QGridLayout;
    inputs->addWidget(new QLabel("IPアドレス"), 0, 0);
    inputs->addWidget(new QLabel("ポート"), 0, 1);
    inputs->addWidget(new QLabel("名称"), 0, 2);
    inputs->addWidget(m_address, 1, 0);
    inputs->addWidget(m_port, 1, 1);
    inputs->addWidget(m_name, 1, 2);
    inputs->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button(add_button, "追加", &DestinationsTab::add));
    buttons->addWidget(button(modify_button, "修正", &DestinationsTab::modify));
    buttons->addWidget(button(delete_button, "削除", &DestinationsTab::remove));
    buttons->addStretch(1);
    buttons->addWidget(button(save_button, "保存", &DestinationsTab::save));
    inputs->addLayout(buttons, 2, 0, 1, 3);
    auto* input_group = new QGroupBox("接続先設定");
    input_group->setLayout(inputs);

    auto* rows = new QGridLayout;
    rows->setHorizontalSpacing(2);
    rows->setVerticalSpacing(1);
    for (int k = 0; k < phone::max_destinations; ++k) {
        // One id for each column, in the order of Row::labels: number, address, port, name. Row 2,
        // for example, gets 1066, 1076, 1086 and 1096.
        const int ids[] = {number_label(k), address_label + k, port_label + k, name_label + k};
        for (int part = 0; part < 4; ++part) {
            auto* l = named(new QLabel, ids[part]);
            // Without this a label doesn't fill its background, and the colour set by paint_row()
            // would not show.
            l->setAutoFillBackground(true);
            l->setMinimumHeight(20);
            // A QLabel has no clicked signal, so presses are caught in eventFilter().
            l->installEventFilter(this);
            m_rows[static_cast<std::size_t>(k)].labels[static_cast<std::size_t>(part)] = l;
            rows->addWidget(l, k, part);
        }
        // The number is padded to two places and set just once; show_row() leaves this label
        // alone.
        m_rows[static_cast<std::size_t>(k)].labels[0]->setText(
            QStringLiteral("%1").arg(k + 1, 2, 10, QChar(' ')));
    }
    rows->setColumnMinimumWidth(1, 120);
    rows->setColumnMinimumWidth(2, 60);
    rows->setColumnStretch(3, 1);
    auto* row_group = new QGroupBox("通話先");
    row_group->setLayout(rows);

    auto* page = new QVBoxLayout(this);
    page->addWidget(input_group);
    page->addWidget(row_group);
    page->addStretch(1);
}

bool DestinationsTab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // Finds the row by comparing label pointers, so a press on any of its four parts selects
        // it. The press is consumed even when click_row() changes nothing.
        for (int k = 0; k < phone::max_destinations; ++k)
            for (QLabel* l : m_rows[static_cast<std::size_t>(k)].labels)
                if (l == watched) {
                    click_row(k);
                    return true;
                }
    }
    return QWidget::eventFilter(watched, event);
}

void DestinationsTab::select_destination(int index) {
    // Also drops -1, the index a combo box has when nothing is chosen.
    if (index < 0 || index >= phone::max_destinations) return;
    // Repaints before the table's selection moves, while selected() still gives the old row.
    // refresh_telephone() is left out: it would clear and refill the very list the pick came from.
    move_selection(m_table.selected(), index);
    m_table.select(index);
}

void DestinationsTab::add() {
    // A full table ignores the button before the fields are read, so no message about their
    // content appears.
    if (m_table.full()) return;
    phone::Destination entry;
    if (!read_inputs(&entry)) return;
    const int before = m_table.selected();
    m_table.add(entry);
    // After add() the table's selected row is taken as the new entry's; that row is filled, then
    // drawn cyan.
    show_row(m_table.selected());
    move_selection(before, m_table.selected());
    refresh_telephone();
}

void DestinationsTab::modify() {
    if (m_table.empty()) return;
    phone::Destination entry;
    if (!read_inputs(&entry)) return;
    // The entry is replaced in place and the selection stays, so only the row's text needs
    // redrawing.
    m_table.modify(entry);
    show_row(m_table.selected());
    refresh_telephone();
}

void DestinationsTab::remove() {
    // Both values are needed after the removal, when the table no longer has them.
    const int before = m_table.selected();
    const int old_count = m_table.count();
    phone::DestinationTable::Removal removal = m_table.remove();
    if (removal == phone::DestinationTable::Removal::none) return;
    // Redraws from the removed row to the old end, as later entries move up. With 5 entries and
    // row 2 removed, rows 2, 3 and 4 are redrawn; the count is then 4, so show_row() blanks row 4.
    for (int k = before; k < old_count; ++k)
        show_row(k);
    // When the selection stayed, the same row remains cyan and now shows another entry, while the
    // input fields keep their text. When it moved up, the new row is painted and its entry loaded
    // into the fields. With any other result no row is left cyan.
    if (removal != phone::DestinationTable::Removal::stayed) {
        paint_row(before, false);
        if (removal == phone::DestinationTable::Removal::moved_up) {
            paint_row(m_table.selected(), true);
            fill_inputs();
        }
    }
    refresh_telephone();
}

// Only ports the peers can be reached on go into the file; the table in
// memory keeps what was typed (its low 16 bits) until it is corrected.
void DestinationsTab::save() {
    for (int k = 0; k < m_table.count(); ++k) {
        // The first unusable port ends the save with a message, before the question is asked; the
        // row is named as the user sees it, so k = 0 is reported as 1.
        if (phone::port_is_usable(m_table.entry(k).port)) continue;
        QMessageBox::warning(this, "ファイル保存",
                             QStringLiteral("接続先 %1 のポート番号 %2 は使えません。"
                                            "1～65535 の番号に修正してください。\n"
                                            "設定データは保存されていません。")
                                 .arg(k + 1)
                                 .arg(m_table.entry(k).port));
        return;
    }
    ask_and_save(this, [this] { return m_phone.write_settings_file(); });
}

void DestinationsTab::click_row(int row) {
    const int before = m_table.selected();
    // The table decides whether the click counts; on false nothing is repainted or passed on.
    // Unlike a pick in the telephone tab, an accepted click also loads the entry into the input
    // fields.
    if (!m_table.click(row)) return;
    move_selection(before, row);
    refresh_telephone();
    fill_inputs();
}

// False when the fields give no entry; a malformed address is told, an
// empty input is not.
bool DestinationsTab::read_inputs(phone::Destination* entry) {
    phone::DestinationInput input{utf8(m_address->text()), utf8(m_port->text()),
                                  utf8(m_name->text())};
    // Callers may use the entry only after true; each refusal leaves the table as it was.
    switch (phone::read_destination_input(input, entry)) {
    case phone::InputRefusal::none:
        return true;
    case phone::InputRefusal::all_empty:
        return false;
    case phone::InputRefusal::bad_address:
        QMessageBox::warning(this, "接続先設定",
                             "IPアドレスは 0～255 の数 4 つをピリオドで区切って入力してください。");
        return false;
    case phone::InputRefusal::bad_port:
        QMessageBox::warning(this, "接続先設定", "ポート番号は 1～65535 の数で入力してください。");
        return false;
    }
    // Reached only by a value that none of the cases names.
    return false;
}

void DestinationsTab::fill_inputs() {
    // An empty table has no entry to read, so the fields keep what they hold.
    if (m_table.empty()) return;
    const phone::Destination& d = m_table.entry(m_table.selected());
    m_address->setText(qt(phone::format_address(d.address)));
    m_port->setText(QString::number(d.port));
    m_name->setText(qt(d.name));
}

void DestinationsTab::show_row(int row) {
    const Row& r = m_rows[static_cast<std::size_t>(row)];
    // Rows past the last entry lose address, port and name; part starts at 1 to keep the row
    // number.
    if (row >= m_table.count()) {
        for (std::size_t part = 1; part < r.labels.size(); ++part)
            r.labels[part]->clear();
        return;
    }
    const phone::Destination& d = m_table.entry(row);
    r.labels[1]->setText(qt(phone::format_address(d.address)));
    r.labels[2]->setText(QString::number(d.port));
    r.labels[3]->setText(qt(d.name));
}

void DestinationsTab::paint_row(int row, bool selected) {
    for (QLabel* l : m_rows[static_cast<std::size_t>(row)].labels) {
        QPalette p = l->palette();
        p.setColor(QPalette::Window, selected ? cyan : white);
        p.setColor(QPalette::WindowText, black);
        l->setPalette(p);
    }
}

void DestinationsTab::move_selection(int from, int to) {
    // The old row is cleared first, so that when both are the same row, as on adding to an empty
    // table, it ends up cyan.
    paint_row(from, false);
    paint_row(to, true);
}

// The table goes into the settings in memory at once; with entries in it the
// telephone tab's list, its selection (SENDUSER) and its address and port
// follow. An empty table leaves the telephone tab as it was.
void DestinationsTab::refresh_telephone() {
    // The settings get the table before the command runs, so that the phone handles the selection
    // with the new entries in place.
    m_phone.change_settings([this](phone::Settings& s) { m_table.store(s); });
    if (m_table.empty()) return;
    // The list belongs to another tab; the QPointer turns null if it is destroyed first.
    if (m_lines) {
        m_lines->clear();
        for (int k = 0; k < m_table.count(); ++k)
            m_lines->addItem(qt(m_table.entry(k).name));
        // Needed after refilling, because a combo box selects its first item when it is added to
        // an empty list.
        m_lines->setCurrentIndex(m_table.selected());
    }
    phone::Command c;
    c.page = phone::Page::telephone;
    c.id = phone::command::select_line;
    // The command carries the row's index in flag.
    c.flag = m_table.selected();
    m_phone.run(c);
}

} // namespace phone_window
