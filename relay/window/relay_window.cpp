/*
 * Builds the relay's dialog in code and keeps it in step with two sources, the operator's clicks
 * and the relay's view calls. Clicks go straight to RelayControls, while a view call copies what
 * it needs and queues a lambda through on_gui, so widgets, lamps and slot state are touched on the
 * GUI thread. Lamp colours come from m_lamps through set_lamp and paint, and the one-second tick
 * turns the blinking ones and counts connect times. The constructor registers the controls by page
 * and id before open() shows them and starts the sessions; quit() takes it all down once.
 */
#include "relay/window/relay_window.h"

#include "relay/relay_view.h"
#include "ui/ipv4_field.h"
#include "ui/lamp_button.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

namespace relay_window {

namespace {

const QColor black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128}, cyan{0, 255, 255},
    green{0, 255, 0}, yellow{255, 255, 0}, red{200, 0, 0};

// The dialog's controls.
constexpr int tab_control = 1068, address_field = 1078, port_field = 1004, start_button = 1001,
              stop_button = 1002, save_button = 1018, auto_start_box = 1091, quit_button = 1000,
              listening_lamp = 1061, stopped_lamp = 1062, slot_lamps[2] = {1066, 1067};
constexpr int log_box = 1003;

// One slot's group on the status page.
struct SlotIds {
    // The two rows of slot_ids are filled by position, so a field added or moved here must be
    // added or moved in both rows.
    int ogg, pcm, bit8, bit16, mono, stereo, rate[3], msec, quality, address, port, disconnect,
        time;
};
// Row 0 is slot 1 and row 1 is slot 2, hence the slot - 1 wherever this is indexed. The last ids
// do not rise in field order: slot 1 has its address at 1085 and its port at 1084.
constexpr SlotIds slot_ids[2] = {
    {1046, 1047, 1048, 1049, 1050, 1051, {1052, 1053, 1054}, 1087, 1088, 1085, 1084, 1000, 1092},
    {1033, 1034, 1035, 1036, 1037, 1038, {1039, 1040, 1041}, 1089, 1090, 1086, 1083, 1001, 1093},
};

constexpr int max_address_chars = 19;

// The size is passed along, so the text need not end at a null byte, and the bytes are read as
// UTF-8.
QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Slots count from 1. The view calls test this before they queue work, so the lambdas can index
// the two-element arrays with slot - 1 unchecked.
bool valid_slot(int slot) {
    return slot == 1 || slot == 2;
}

} // namespace

RelayWindow::RelayWindow(RelayControls& controls, relay::RelaySettings settings,
                         std::string settings_path, QWidget* parent)
    : QWidget(parent), m_controls(controls), m_settings(std::move(settings)),
      m_settings_path(std::move(settings_path)) {
    // Each child is made without a parent and gets one when its layout or tab widget is put in the
    // window, which then deletes it. The maps and members keep plain pointers that own nothing.
    setWindowTitle(QStringLiteral("ZELKO電話Server"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_main());
    auto* tabs = named(Page::main, new QTabWidget, tab_control);
    tabs->addTab(build_status(), QStringLiteral("TEL 接続"));
    tabs->addTab(m_log_boxes[0] = build_log(Page::log1), QStringLiteral("ログ画面1"));
    tabs->addTab(m_log_boxes[1] = build_log(Page::log2), QStringLiteral("ログ画面2"));
    layout->addWidget(tabs);
    // The timer gets its interval here but runs only from open(), so a window that is built and
    // not opened never ticks.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &RelayWindow::tick);
}

RelayWindow::~RelayWindow() = default;

// Enters the widget in the lookup under its page and id and hands it back with its own type. A
// second widget with the same page and id would replace the first in the map.
template <typename W> W* RelayWindow::named(Page page, W* widget, int id) {
    widget->setObjectName(QStringLiteral("id%1").arg(id));
    m_controls_by_id[{page, id}] = widget;
    return widget;
}

QWidget* RelayWindow::control(Page page, int id) const {
    auto it = m_controls_by_id.find({page, id});
    return it == m_controls_by_id.end() ? nullptr : it->second;
}

// Makes a label in its out colours and records the colours it takes when lit. set_lamp reads them
// from m_lamps, so an id that did not pass through here would light with default, invalid colours.
QWidget* RelayWindow::lamp(Page page, int id, const char* caption, Look lit) {
    auto* l = named(page, new QLabel(QString::fromUtf8(caption)), id);
    l->setMinimumSize(48, 20);
    ui::MyBottin_Set(l, grey, white, grey, grey, white, grey);
    m_lamps[{page, id}].lit = lit;
    return l;
}

QWidget* RelayWindow::build_main() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    m_address = named(Page::main, new ui::Ipv4Field, address_field);
    m_port = named(Page::main, new QLineEdit, port_field);
    // The validator only guides typing. An empty field, or five digits above the range such as
    // 99999, counts as unfinished input and can stay in the field, so start_pressed tests the
    // range again.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_port->setMaxLength(5);
    auto* start = named(Page::main, new QPushButton(QStringLiteral("起動")), start_button);
    auto* stop = named(Page::main, new QPushButton(QStringLiteral("停止")), stop_button);
    auto* save = named(Page::main, new QPushButton(QStringLiteral("保存")), save_button);
    m_auto_start = named(Page::main, new QCheckBox(QStringLiteral("自動開始")), auto_start_box);
    auto* quit_it = named(Page::main, new QPushButton(QStringLiteral("終了")), quit_button);
    connect(start, &QPushButton::clicked, this, &RelayWindow::start_pressed);
    connect(stop, &QPushButton::clicked, this, &RelayWindow::stop_pressed);
    connect(save, &QPushButton::clicked, this, &RelayWindow::save_pressed);
    connect(quit_it, &QPushButton::clicked, this, &RelayWindow::quit);

    grid->addWidget(m_address, 0, 0, 1, 2);
    grid->addWidget(m_port, 0, 2);
    grid->addWidget(start, 0, 3);
    grid->addWidget(stop, 0, 4);
    grid->addWidget(save, 1, 3);
    grid->addWidget(m_auto_start, 1, 2);
    grid->addWidget(quit_it, 1, 4);
    // "受信待" and "停止中" tell the listener's state, the others each slot's.
    grid->addWidget(lamp(Page::main, listening_lamp, "受信待", {green, black}), 2, 0);
    grid->addWidget(lamp(Page::main, stopped_lamp, "停止中", {red, white}), 2, 1);
    grid->addWidget(lamp(Page::main, slot_lamps[0], "接続１", {yellow, black}), 2, 2);
    grid->addWidget(lamp(Page::main, slot_lamps[1], "接続２", {yellow, black}), 2, 3);
    return box;
}

QWidget* RelayWindow::build_status() {
    auto* page = new QWidget;
    auto* row = new QHBoxLayout(page);
    row->addWidget(build_slot_group(1));
    row->addWidget(build_slot_group(2));
    return page;
}

// Takes slot 1 or 2 unchecked. Both groups are built by the same code and differ in caption, in
// ids and in the slot number their button sends.
QWidget* RelayWindow::build_slot_group(int slot) {
    const SlotIds& ids = slot_ids[slot - 1];
    auto* group = new QGroupBox(slot == 1 ? QStringLiteral("接続１") : QStringLiteral("接続２"));
    auto* grid = new QGridLayout(group);
    const Look format_lit{cyan, black};
    auto format_lamp = [&](int id, const char* caption) {
        return lamp(Page::status, id, caption, format_lit);
    };
    grid->addWidget(format_lamp(ids.ogg, "ogg"), 0, 0);
    grid->addWidget(format_lamp(ids.pcm, "pcm"), 0, 1);
    grid->addWidget(format_lamp(ids.bit8, "8 bit"), 1, 0);
    grid->addWidget(format_lamp(ids.bit16, "16 bit"), 1, 1);
    grid->addWidget(format_lamp(ids.mono, "mono"), 2, 0);
    grid->addWidget(format_lamp(ids.stereo, "streo"), 2, 1);
    grid->addWidget(format_lamp(ids.rate[0], "11050"), 3, 0);
    grid->addWidget(format_lamp(ids.rate[1], "22100"), 3, 1);
    grid->addWidget(format_lamp(ids.rate[2], "44200"), 3, 2);
    grid->addWidget(named(Page::status, new QLabel, ids.msec), 0, 2);
    grid->addWidget(named(Page::status, new QLabel, ids.quality), 1, 2);
    grid->addWidget(named(Page::status, new QLabel, ids.address), 4, 0, 1, 2);
    grid->addWidget(named(Page::status, new QLabel, ids.port), 4, 2);
    auto* cut = named(Page::status, new QPushButton(QStringLiteral("切断")), ids.disconnect);
    cut->setEnabled(false);
    // The slot is captured by value because this call has long returned when the button is
    // clicked. The click changes nothing on the page; the relay's later view calls do.
    connect(cut, &QPushButton::clicked, this, [this, slot] { m_controls.disconnect(slot); });
    grid->addWidget(cut, 5, 2);
    // The connect time is a lamp too: green while it runs, grey otherwise.
    grid->addWidget(lamp(Page::status, ids.time, "", {green, black}), 5, 0, 1, 2);
    return group;
}

QPlainTextEdit* RelayWindow::build_log(Page page) {
    auto* box = named(page, new QPlainTextEdit, log_box);
    box->setReadOnly(true);
    return box;
}

// The fields are filled before start_pressed runs, since that reads the address and port back from
// the widgets. The sessions start before the relay does, also with auto-start.
void RelayWindow::open() {
    m_address->setText(qt(relay::address_text(m_settings.address)));
    m_port->setText(QString::number(m_settings.port));
    m_auto_start->setChecked(m_settings.auto_start);
    show_running(false);
    m_controls.start_sessions();
    m_timer.start();
    show();
    if (m_settings.auto_start) start_pressed();
}

// Start and stop are enabled in turn, and the settings are locked while running. The lookups by id
// are used without a null test because build_main has registered all three buttons.
void RelayWindow::show_running(bool running) {
    m_address->setEnabled(!running);
    m_port->setEnabled(!running);
    m_auto_start->setEnabled(!running);
    control(Page::main, save_button)->setEnabled(!running);
    control(Page::main, start_button)->setEnabled(!running);
    control(Page::main, stop_button)->setEnabled(running);
    set_lamp(Page::main, listening_lamp, running ? LampState::blinking : LampState::out);
    set_lamp(Page::main, stopped_lamp, running ? LampState::out : LampState::blinking);
}

// Reads the address and port from the fields, not from m_settings, so edits that were not saved
// take effect. The tests run left to right: with port 0 or an empty field, m_controls.start is not
// called.
void RelayWindow::start_pressed() {
    const std::string address = m_address->text().left(max_address_chars).toStdString();
    bool number = false;
    const int port = m_port->text().toInt(&number);
    // A port the listener could not take is a failed start, as a refused
    // bind would be; port 0 would listen somewhere nobody can call.
    if (!number || port < 1 || port > 65535 || !m_controls.start(address, port)) {
        // A failed start goes the same way as the stop button, so the relay is told to stop even
        // when it was never asked to start.
        stop_pressed();
        return;
    }
    show_running(true);
}

void RelayWindow::stop_pressed() {
    m_controls.stop();
    show_running(false);
}

// Nothing in m_settings changes until the answer is yes. Then three fields are overwritten and the
// rest, such as the logging switch, go back to the file as they were given.
void RelayWindow::save_pressed() {
    if (QMessageBox::question(this, QStringLiteral("ZELKOSVR"),
                              QStringLiteral("zelkosvr.ini　を保存しますか"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    m_settings.auto_start = m_auto_start->isChecked();
    m_settings.address = relay::split_address(m_address->text().toStdString());
    // Read as a decimal number; text that is none saves 0.
    m_settings.port = m_port->text().toInt();
    // A file that cannot be written leaves nothing and says nothing.
    relay::write_relay_settings(m_settings_path, m_settings);
}

void RelayWindow::quit() {
    if (m_closed) return;
    // Set before anything else, because close() below comes back here through closeEvent and must
    // find the work already claimed.
    m_closed = true;
    m_controls.disconnect(1);
    m_controls.disconnect(2);
    m_timer.stop();
    m_controls.end_sessions();
    close();
}

// Closing by the window frame gets the same shutdown as the quit button. When quit() itself closed
// the window, the call returns at once.
void RelayWindow::closeEvent(QCloseEvent* event) {
    quit();
    event->accept();
}

void RelayWindow::paint(Page page, int id, const Look& look) {
    if (QWidget* w = control(page, id))
        ui::MyBottin_Chng(w, look.background, look.text, look.background);
}

// Sets the state and repaints at once, without waiting for the tick. Setting a blinking lamp to
// blink again restarts it in its lit phase.
void RelayWindow::set_lamp(Page page, int id, LampState state) {
    Lamp& l = m_lamps[{page, id}];
    l.state = state;
    l.dark = false;
    // A lamp set to blink shows its lit colours first.
    paint(page, id, state == LampState::out ? Look{grey, white} : l.lit);
}

// The phase flips before painting, so a lamp just set to blink goes lit, black, lit, a full cycle
// in two ticks. Lamps that are out or steadily lit are skipped and keep their colours.
void RelayWindow::tick() {
    for (auto& [key, l] : m_lamps) {
        if (l.state != LampState::blinking) continue;
        l.dark = !l.dark;
        paint(key.first, key.second, l.dark ? Look{black, white} : l.lit);
    }
    for (int slot = 1; slot <= 2; ++slot) {
        Slot& s = m_slots[static_cast<std::size_t>(slot - 1)];
        s.seconds = s.active ? s.seconds + 1 : 0;
        show_connect_time(slot);
    }
}

// Shows the slot's state as it stands and counts nothing, so both the tick and slot_active can
// call it. An inactive slot gets an empty grey label.
void RelayWindow::show_connect_time(int slot) {
    const Slot& s = m_slots[static_cast<std::size_t>(slot - 1)];
    const int id = slot_ids[slot - 1].time;
    auto* label = qobject_cast<QLabel*>(control(Page::status, id));
    if (!label) return;
    if (!s.active) {
        label->setText({});
        set_lamp(Page::status, id, LampState::out);
        return;
    }
    // For 3725 seconds: 3725 / 3600 is 1 hour, 3725 / 60 is 62 and 62 % 60 leaves 2 minutes, and
    // 3725 % 60 leaves 5 seconds.
    label->setText(QStringLiteral("%1 時 %2 分 %3 秒")
                       .arg(s.seconds / 3600)
                       .arg(s.seconds / 60 % 60)
                       .arg(s.seconds % 60));
    set_lamp(Page::status, id, LampState::lit);
}

// Queued even when the caller is already on the GUI thread, so calls from one thread keep their
// order. The work runs after the caller has returned and must own its data.
void RelayWindow::on_gui(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void RelayWindow::listening(bool on) {
    on_gui([this, on] {
        set_lamp(Page::main, listening_lamp, on ? LampState::blinking : LampState::out);
        set_lamp(Page::main, stopped_lamp, on ? LampState::out : LampState::blinking);
    });
}

void RelayWindow::slot_lamp(int slot, bool on) {
    if (!valid_slot(slot)) return;
    on_gui([this, slot, on] {
        set_lamp(Page::main, slot_lamps[slot - 1], on ? LampState::blinking : LampState::out);
    });
}

void RelayWindow::slot_peer(int slot, const std::string& address, const std::string& port) {
    if (!valid_slot(slot)) return;
    // The trimmed copies are made on the calling thread, since the referenced strings may be gone
    // when the lambda runs.
    on_gui([this, slot, a = relay::trimmed(address), p = relay::trimmed(port)] {
        const SlotIds& ids = slot_ids[slot - 1];
        if (auto* l = qobject_cast<QLabel*>(control(Page::status, ids.address))) l->setText(qt(a));
        if (auto* l = qobject_cast<QLabel*>(control(Page::status, ids.port))) l->setText(qt(p));
    });
}

void RelayWindow::slot_format(int slot, const transport::FormatNumbers& format) {
    if (!valid_slot(slot)) return;
    on_gui([this, slot, d = relay::format_display(format)] {
        const SlotIds& ids = slot_ids[slot - 1];
        // Lights one lamp of a pair and puts the other out, so a new format leaves no lamp of the
        // former one lit.
        auto pair = [this](int on_id, int off_id, bool on) {
            set_lamp(Page::status, on_id, on ? LampState::lit : LampState::out);
            set_lamp(Page::status, off_id, on ? LampState::out : LampState::lit);
        };
        pair(ids.ogg, ids.pcm, d.ogg);
        pair(ids.bit16, ids.bit8, d.wide);
        pair(ids.stereo, ids.mono, d.stereo);
        for (int i = 0; i < 3; ++i)
            set_lamp(Page::status, ids.rate[i],
                     static_cast<int>(d.rate) == i ? LampState::lit : LampState::out);
        if (auto* l = qobject_cast<QLabel*>(control(Page::status, ids.msec)))
            l->setText(qt(d.msec));
        if (auto* l = qobject_cast<QLabel*>(control(Page::status, ids.quality)))
            l->setText(qt(d.quality));
    });
}

// Expects a slot already checked by slot_ended. The peer's address and port and the connect time
// are left alone.
void RelayWindow::clear_format(int slot) {
    const SlotIds& ids = slot_ids[slot - 1];
    for (int id : {ids.ogg, ids.pcm, ids.bit8, ids.bit16, ids.mono, ids.stereo, ids.rate[0],
                   ids.rate[1], ids.rate[2]})
        set_lamp(Page::status, id, LampState::out);
    for (int id : {ids.msec, ids.quality})
        if (auto* l = qobject_cast<QLabel*>(control(Page::status, id))) l->clear();
}

// Activating shows a time of zero at once instead of at the next tick. Deactivating drops the
// count, so the next connection does not go on from the old one.
void RelayWindow::slot_active(int slot, bool active) {
    if (!valid_slot(slot)) return;
    on_gui([this, slot, active] {
        Slot& s = m_slots[static_cast<std::size_t>(slot - 1)];
        s.active = active;
        if (!active) s.seconds = 0;
        show_connect_time(slot);
    });
}

void RelayWindow::slot_disconnect_enabled(int slot, bool enabled) {
    if (!valid_slot(slot)) return;
    on_gui([this, slot, enabled] {
        if (QWidget* w = control(Page::status, slot_ids[slot - 1].disconnect))
            w->setEnabled(enabled);
    });
}

void RelayWindow::slot_ended(int slot) {
    if (!valid_slot(slot)) return;
    on_gui([this, slot] {
        if (QWidget* w = control(Page::status, slot_ids[slot - 1].disconnect)) w->setEnabled(false);
        clear_format(slot);
    });
}

void RelayWindow::slot_log(int slot, relay::LogMark mark, const std::string& text) {
    if (!valid_slot(slot)) return;
    // Stamped when told, not when the window gets to it.
    on_gui([this, slot, entry = relay::log_entry_now(mark, text)] { add_log_entry(slot, entry); });
}

void RelayWindow::add_log_entry(int slot, const std::string& entry) {
    const auto i = static_cast<std::size_t>(slot - 1);
    QPlainTextEdit* box = m_log_boxes[i];
    const QString text = qt(entry);
    // The size is tested before the new entry is added, so a screen may pass the limit by one
    // entry and is emptied when the next arrives. clear() does not touch the count, which is reset
    // by hand.
    if (m_log_sizes[i] > static_cast<qsizetype>(relay::log_screen_limit)) {
        box->clear();
        m_log_sizes[i] = 0;
    }
    m_log_sizes[i] += text.size();
    // A cursor of its own appends at the end without moving the box's cursor or the reader's
    // selection. The count above took the text before "\r\n" became "\n".
    QTextCursor end(box->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

// The runner is looked up when the command runs, not when it is posted. A command that finds none
// set is dropped.
void QtRelayDispatcher::post(int command) {
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            if (m_runner) m_runner(command);
        },
        Qt::QueuedConnection);
}

} // namespace relay_window
