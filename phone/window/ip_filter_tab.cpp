/*
 * Shows the phone's working copy of the allow and deny lists and edits it through edit_filter().
 * Row i of a list on the page stands for entry i of that list in the record, and the code relies
 * on this match throughout: entries are filled and cleared in place, never shifted. Registering,
 * removing and choosing a mode change the working copy at once, while the check boxes are read
 * only when saving. The mode decides which list is enabled, and a disabled list takes no
 * selection.
 */
#include "phone/window/ip_filter_tab.h"

#include "phone/window/control_name.h"
#include "ui/ipv4_field.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/save_question.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <span>

namespace phone_window {

namespace {

QLabel* cell(int id, int width) {
    auto* l = named(new QLabel, id);
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setMinimumWidth(width);
    // Needed for the background colour that paint() sets to show.
    l->setAutoFillBackground(true);
    return l;
}

void paint(QLabel* label, bool selected) {
    QPalette p = label->palette();
    p.setColor(QPalette::Window, selected ? cyan : white);
    p.setColor(QPalette::WindowText, black);
    label->setPalette(p);
}

// Returns a view into the record, not a copy: writing through it changes r, and it must not
// outlive r.
std::span<phone::FilterEntry> entries(phone::FilterRecord& r, bool allow) {
    if (allow) return r.allow;
    return r.deny;
}

} // namespace

IpFilterTab::IpFilterTab(phone::Phone& phone, QWidget* parent) : QWidget(parent), m_phone(phone) {
    // Set before the lists are used, since entries() and show_mode() tell the two apart by this
    // flag.
    m_allow.allow = true;
    m_deny.allow = false;
    auto* lists = new QHBoxLayout;
    lists->addWidget(build_list(m_allow, allow_ids, "受信許可するＩＰアドレス"), 0, Qt::AlignTop);
    lists->addWidget(build_list(m_deny, deny_ids, "受信拒否のＩＰアドレス"), 0, Qt::AlignTop);

    m_allow_all = named(new QRadioButton("全て許可"), allow_all_mode);
    m_chosen = named(new QRadioButton("選択"), chosen_mode);
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_allow_all);
    modes->addButton(m_chosen);
    // Listens to clicked, which setChecked() doesn't emit, so show_mode() can set the buttons
    // without coming back into choose_mode().
    connect(m_allow_all, &QRadioButton::clicked, this, [this] { choose_mode(1); });
    connect(m_chosen, &QRadioButton::clicked, this, [this] { choose_mode(0); });
    auto* save_it = named(new QPushButton("保存"), save_button);
    connect(save_it, &QPushButton::clicked, this, &IpFilterTab::save);

    auto* bottom = new QHBoxLayout;
    auto* mode_row = new QHBoxLayout;
    mode_row->addWidget(m_allow_all);
    mode_row->addWidget(m_chosen);
    bottom->addLayout(mode_row);
    bottom->addStretch(1);
    bottom->addWidget(new QLabel("保存で有効に成ります"));
    bottom->addWidget(save_it);

    auto* column = new QVBoxLayout(this);
    column->addLayout(lists);
    column->addLayout(bottom);
    column->addStretch(1);

    // Comes last, as it fills the rows and sets the mode buttons created above.
    show_record(m_phone.filter_working());
}

QWidget* IpFilterTab::build_list(List& list, const FilterListIds& ids, const QString& title) {
    list.input = named(new ui::Ipv4Field, ids.input);
    list.add = named(new QPushButton("登録"), ids.add);
    list.remove = named(new QPushButton("削除"), ids.remove);
    // The list is captured by reference; it is a member of this page, which is also the receiver,
    // so the connection ends with it.
    connect(list.add, &QPushButton::clicked, this, [this, &list] { register_address(list); });
    connect(list.remove, &QPushButton::clicked, this, [this, &list] { remove_selected(list); });
    auto* edit_row = new QHBoxLayout;
    edit_row->addWidget(list.input, 1);
    edit_row->addWidget(list.add);
    edit_row->addWidget(list.remove);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    for (int i = 0; i < ids.rows; ++i) {
        // The last check box takes its id from enabled_id(): in the deny list row 13 has 1216 + 13
        // = 1229, but row 14 would get 1230, the id of that list's input field, so it has 1231.
        Row row{cell(ids.number + i, 28), cell(ids.address + i, 120), cell(ids.count + i, 48),
                named(new QCheckBox, ids.enabled_id(i))};
        row.number->setText(QString::number(i + 1));
        row.number->setAlignment(Qt::AlignCenter);
        row.count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QLabel* l : {row.number, row.address, row.count}) {
            l->installEventFilter(this);
            paint(l, false);
        }
        grid->addWidget(row.number, i, 0);
        grid->addWidget(row.address, i, 1);
        grid->addWidget(row.count, i, 2);
        grid->addWidget(row.enabled, i, 3);
        // The row holds plain pointers; the widgets come to belong to the group box once its
        // layout is set.
        list.rows.push_back(row);
    }

    auto* inside = new QVBoxLayout;
    inside->addLayout(edit_row);
    inside->addLayout(grid);
    auto* box = new QGroupBox(title);
    box->setLayout(inside);
    return box;
}

void IpFilterTab::show_entry(const Row& row, const phone::FilterEntry& e) {
    // Just the value 1 marks an entry as used. Any other blanks the address and the count and
    // clears the check box, whatever the entry's enabled field says.
    const bool used = e.used == 1;
    row.address->setText(used ? QStringLiteral("%1.%2.%3.%4")
                                    .arg(e.address[0])
                                    .arg(e.address[1])
                                    .arg(e.address[2])
                                    .arg(e.address[3])
                              : QString());
    row.count->setText(used ? QString::number(e.count) : QString());
    row.enabled->setChecked(used && e.enabled == 1);
}

void IpFilterTab::show_record(const phone::FilterRecord& record) {
    // Copied because entries() takes a record it could change.
    phone::FilterRecord r = record;
    for (List* list : {&m_allow, &m_deny}) {
        std::span<phone::FilterEntry> e = entries(r, list->allow);
        // Bounded by both sizes, as the number of rows comes from the id table and the number of
        // entries from the record.
        for (std::size_t i = 0; i < list->rows.size() && i < e.size(); ++i)
            show_entry(list->rows[i], e[i]);
        // Indexes of the former selection mean nothing for a newly shown record, so each list
        // starts without one.
        select(*list, -1);
    }
    show_mode(r.mode);
}

// Any mode but 0 is the deny list's, as the check takes it.
void IpFilterTab::show_mode(std::int32_t mode) {
    const bool deny = mode != 0;
    // The checked button of an exclusive group can't be unchecked directly: going to mode 0 this
    // call has no effect, and checking the other button in the next line clears it.
    m_allow_all->setChecked(deny);
    m_chosen->setChecked(!deny);
    for (List* list : {&m_allow, &m_deny}) {
        // Exactly one list is on. In mode 0 deny is false, so the allow list gives true != false
        // and is enabled, while the deny list gives false != false and is not; any other mode
        // reverses this.
        const bool on = list->allow != deny;
        for (QWidget* w : {static_cast<QWidget*>(list->input), static_cast<QWidget*>(list->add),
                           static_cast<QWidget*>(list->remove)})
            w->setEnabled(on);
        for (const Row& row : list->rows)
            for (QWidget* w :
                 {static_cast<QWidget*>(row.number), static_cast<QWidget*>(row.address),
                  static_cast<QWidget*>(row.count), static_cast<QWidget*>(row.enabled)})
                w->setEnabled(on);
    }
}

void IpFilterTab::choose_mode(std::int32_t mode) {
    std::int32_t shown = mode;
    m_phone.edit_filter([&](phone::FilterRecord& r) {
        // Writes only when the choice crosses between zero and nonzero. A stored mode of 2 stays 2
        // when mode 1 is chosen, since both select the deny list, but becomes 0 when mode 0 is
        // chosen.
        if ((r.mode != 0) != (mode != 0)) r.mode = mode;
        shown = r.mode;
    });
    // Shows what the record holds after the edit, which need not be the number asked for.
    show_mode(shown);
}

void IpFilterTab::select(List& list, int row) {
    // The old row turns white before the new one turns cyan, so selecting the same row again
    // leaves it cyan.
    if (list.selected >= 0) {
        const Row& old = list.rows[static_cast<std::size_t>(list.selected)];
        for (QLabel* l : {old.number, old.address, old.count})
            paint(l, false);
    }
    // Any row outside the list, -1 included, means no selection.
    list.selected = row >= 0 && row < static_cast<int>(list.rows.size()) ? row : -1;
    if (list.selected < 0) return;
    const Row& now = list.rows[static_cast<std::size_t>(list.selected)];
    for (QLabel* l : {now.number, now.address, now.count})
        paint(l, true);
}

bool IpFilterTab::eventFilter(QObject* watched, QEvent* event) {
    // A list out of use takes no selection: filters see presses on disabled
    // labels too.
    auto* widget = qobject_cast<QWidget*>(watched);
    // Any mouse button selects here. The check box is not among the labels watched, so ticking it
    // leaves the selection alone.
    if (event->type() == QEvent::MouseButtonPress && widget && widget->isEnabled()) {
        for (List* list : {&m_allow, &m_deny})
            for (std::size_t i = 0; i < list->rows.size(); ++i) {
                const Row& r = list->rows[i];
                if (watched == r.number || watched == r.address || watched == r.count) {
                    select(*list, static_cast<int>(i));
                    return true;
                }
            }
    }
    return QWidget::eventFilter(watched, event);
}

void IpFilterTab::register_address(List& list) {
    // A local copy serves to find the free place; the change itself is made on the record that
    // edit_filter() passes in, so the span taken here is not reused there.
    phone::FilterRecord r = m_phone.filter_working();
    std::span<phone::FilterEntry> e = entries(r, list.allow);
    std::size_t free = 0;
    // Takes the first gap, not the end: with entries 0, 1 and 2 used and 1 removed, the next
    // address goes into 1.
    while (free < e.size() && e[free].used == 1)
        ++free;
    if (free == e.size()) return; // the list is full
    const std::optional<std::array<std::uint8_t, 4>> address = list.input->address();
    // The address is checked only once a place is found, and on failure neither the record nor the
    // page changes.
    if (!address) {
        QMessageBox::warning(this, "ＩＰアドレス",
                             "！ＩＰアドレスは 0～255 の数字４つで入力してください");
        return;
    }
    // The fields not set here, such as the count, keep the defaults of a new entry.
    phone::FilterEntry added;
    added.used = 1;
    for (std::size_t i = 0; i < 4; ++i)
        added.address[i] = (*address)[i];
    // Only this entry changes: a hit counted on another since the copy stays.
    m_phone.edit_filter([&](phone::FilterRecord& w) { entries(w, list.allow)[free] = added; });
    // Redraws this row alone: showing the whole record again would reset ticks on other rows that
    // save() has not read yet.
    if (free < list.rows.size()) show_entry(list.rows[free], added);
}

void IpFilterTab::remove_selected(List& list) {
    if (list.selected < 0) return;
    const auto at = static_cast<std::size_t>(list.selected);
    m_phone.edit_filter([&](phone::FilterRecord& w) {
        std::span<phone::FilterEntry> e = entries(w, list.allow);
        // The entry is emptied in place and the others keep their positions. The row stays
        // selected, so removing again just clears an empty entry.
        if (at < e.size()) e[at] = {};
    });
    show_entry(list.rows[at], {});
}

void IpFilterTab::save() {
    // Takes the ticks of both lists, also of the disabled one. This happens before the question,
    // so they are in the working copy whatever the answer is.
    m_phone.edit_filter([this](phone::FilterRecord& w) {
        for (List* list : {&m_allow, &m_deny}) {
            std::span<phone::FilterEntry> e = entries(w, list->allow);
            for (std::size_t i = 0; i < list->rows.size() && i < e.size(); ++i)
                e[i].enabled = list->rows[i].enabled->isChecked() ? 1 : 0;
        }
    });
    ask_and_save(this, [this] { return m_phone.save_filter(); });
}

} // namespace phone_window
