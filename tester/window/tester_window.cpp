/*
 * Builds the operator's window from a line page, a log page and a bottom row, and ties it to the
 * tester in both directions. Buttons, radio buttons and scroll bars call TesterControls directly,
 * while lamp clicks arrive as posted events through eventFilter() and command(). The tester's
 * reports may come on any thread; each is queued to the window's own thread, which stores the
 * state and redraws the widgets from it. Widgets are found by page and id, so building must be
 * finished before anything is shown. A timer that runs from show to close makes the blinking lamps
 * alternate.
 */
#include "tester/window/tester_window.h"

#include "screen/format_display.h"
#include "ui/ipv4_field.h"
#include "ui/lamp_button.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <tuple>

namespace tester_window {

namespace {

using tester::Line;
using tester::LineMode;
using LampState = tester::Lamp;

const QColor black{0, 0, 0}, white{255, 255, 255}, grey{128, 128, 128}, cyan{0, 255, 255},
    green{0, 255, 0}, yellow{255, 255, 0}, red{200, 0, 0};

// Below the pages.
constexpr int quit_button = 1063, start_button = 1065, stop_button = 1064, waiting_lamp = 1069,
              connected_lamp = 1061, idle_lamp = 1062, receiving_lamp = 1066,
              not_receiving_lamp = 1067;
// "TEL 接続".
constexpr int connect_mode = 1059, receive_mode = 1060, call_button = 1000, listen_button = 1001,
              hang_up_button = 1002, call_address = 1003, listen_address = 1004, call_port = 1005,
              listen_port = 1006, sync_button = 1018, change_button = 1031, changing_lamp = 1057,
              equal_lamp = 1055, unequal_lamp = 1056, automatic_radio = 1069, manual_radio = 1070,
              first_command_lamp = 1071, ok_radio = 1075, ng_radio = 1076;
// "ログ画面".
constexpr int log_box = 1003;

// The six format numbers: channel mode, sample size, rate, time, form, quality.
constexpr std::size_t time_number = 3, quality_number = 5;

// The nine lamps of a format display, in the order of their ids, each with
// the format number it shows and the value for which it is lit.
struct FormatLamp {
    const char* caption;
    std::size_t number;
    int value;
    int row, column;
};
// A lamp's place in this table fixes its id: "22100" stands at index 7, so it is 1046 + 7 = 1053
// in the peer's display and 1033 + 7 = 1040 in the announced one. Moving an entry changes the ids.
constexpr FormatLamp format_lamps[] = {
    {"ogg", 4, 1, 0, 0},    {"pcm", 4, 0, 0, 1},   {"8 bit", 1, 0, 1, 0},
    {"16 bit", 1, 1, 1, 1}, {"mono", 0, 0, 2, 0},  {"streo", 0, 1, 2, 1},
    {"11050", 2, 0, 3, 0},  {"22100", 2, 1, 3, 1}, {"44200", 2, 2, 3, 2},
};
// Must equal the number of entries above: the loops over the table and the range test in command()
// rely on it.
constexpr int format_lamp_count = 9;

// The first lamp's id and those of the time and quality controls.
struct FormatIds {
    int first_lamp, time_bar, quality_bar, time_text, quality_text;
};
// The nine lamps take first_lamp to first_lamp + 8, here 1046 to 1054 and below 1033 to 1041. No
// other control of the line page may use an id from these ranges.
constexpr FormatIds peer_ids{1046, 1028, 1029, 1044, 1045};
constexpr FormatIds announced_ids{1033, 1016, 1017, 1042, 1043};

// The same limits to which TesterControls::set_announced() brings the numbers. Quality counts
// tenths, so 1 to 9 reads as 0.1 to 0.9.
constexpr int min_time = 100, max_time = 1000, time_step = 10, min_quality = 1, max_quality = 9;

QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The value the display shows for a format number, as the lamps count it.
int shown_value(const screen::FormatDisplay& d, std::size_t number) {
    // Numbers 3 and 5, time and quality, have no entry in the lamp table and are not asked for
    // here, so the default case stands for number 4, the form.
    switch (number) {
    case 0:
        return d.stereo ? 1 : 0;
    case 1:
        return d.wide ? 1 : 0;
    case 2:
        return static_cast<int>(d.rate);
    default:
        return d.ogg ? 1 : 0;
    }
}

std::string dotted(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

// A port anyone could call or listen on; 0 when the text is none.
int port_of(const QLineEdit* field) {
    bool number = false;
    const int port = field->text().toInt(&number);
    // The field's validator lets 0 through and a field may be left empty, so the range is tested
    // here again: "6000" gives 6000, while "0" and an empty text both give 0, which the callers
    // take as wrong.
    return number && port >= 1 && port <= 65535 ? port : 0;
}

} // namespace

// The controls are kept by reference and must outlive the window. The announced format is fetched
// at once, so that the display has real numbers before the first report arrives.
TesterWindow::TesterWindow(TesterControls& controls, QWidget* parent)
    : QWidget(parent), m_controls(controls), m_announced(controls.announced()) {
    setWindowTitle(QStringLiteral("ZELKO電話接続試験"));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget;
    tabs->addTab(build_tel(), QStringLiteral("TEL 接続"));
    tabs->addTab(m_log = build_log(), QStringLiteral("ログ画面"));
    layout->addWidget(tabs);
    layout->addWidget(build_bottom());

    // A lamp's click is posted to its parent; every parent passes it here.
    QSet<QWidget*> parents;
    // Runs after the pages are built, because a lamp gets its parent only when it is added to that
    // parent's layout.
    for (const auto& [key, lamp] : m_lamps)
        if (QWidget* p = control(key.first, key.second)->parentWidget()) parents.insert(p);
    for (QWidget* p : parents)
        if (p != this) p->installEventFilter(this);

    // From here on widgets are looked up by id and mostly used without a null test, so all pages
    // and the bottom row must exist by now.
    choose_mode(LineMode::connect);
    show_line();
    show_peer();
    show_announced();
    // Outside a call neither sending button has anything to do.
    control(Page::main, start_button)->setEnabled(false);
    control(Page::main, stop_button)->setEnabled(false);
    // A lamp changes its look every half second, so a full blink takes one second. The timer
    // itself starts in showEvent().
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &TesterWindow::tick);
}

TesterWindow::~TesterWindow() = default;

// The key needs the page as well as the id, because ids repeat: 1069 is a radio button on the line
// page and a lamp in the bottom row. The object name carries the id alone and is therefore not
// unique. The map does not own the widgets; their Qt parents do.
template <typename W> W* TesterWindow::named(Page page, W* widget, int id) {
    widget->setObjectName(QStringLiteral("id%1").arg(id));
    m_controls_by_id[{page, id}] = widget;
    return widget;
}

QWidget* TesterWindow::control(Page page, int id) const {
    auto it = m_controls_by_id.find({page, id});
    return it == m_controls_by_id.end() ? nullptr : it->second;
}

QLabel* TesterWindow::lamp(Page page, int id, const char* caption, Look lit) {
    auto* l = named(page, new QLabel(QString::fromUtf8(caption)), id);
    l->setMinimumSize(48, 20);
    ui::MyBottin_Set(l, grey, white, grey, grey, white, grey);
    // set_lamp() and tick() take the lit colours from this entry, so a lamp has to be made here
    // before its state is set.
    m_lamps[{page, id}].lit = lit;
    return l;
}

// ---------------------------------------------------------------- building

QWidget* TesterWindow::build_tel() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* top = new QHBoxLayout;
    top->addWidget(build_line_group(), 1);
    top->addWidget(build_answer_group());
    // From left to right: the peer's format, the comparison, the announced format. The argument of
    // build_format_group() tells which of the two displays is built.
    auto* formats = new QHBoxLayout;
    formats->addWidget(build_format_group(false), 1);
    formats->addWidget(build_check_column());
    formats->addWidget(build_format_group(true), 1);
    column->addLayout(top);
    column->addLayout(formats);
    column->addStretch(1);
    return page;
}

QWidget* TesterWindow::build_line_group() {
    auto* group = new QGroupBox;
    auto* grid = new QGridLayout(group);
    // Calling and listening have the same four controls, so one loop lays out both rows.
    // Afterwards r is 2, the row in which "回線切断" goes under the two buttons.
    struct Row {
        int mode, button, address, port;
        const char* caption;
        const char* port_text;
    } rows[] = {{connect_mode, call_button, call_address, call_port, "接続", "6000"},
                {receive_mode, listen_button, listen_address, listen_port, "受信", "6001"}};
    int r = 0;
    for (const Row& row : rows) {
        grid->addWidget(lamp(Page::tel, row.mode, row.caption, {green, black}), r, 0);
        auto* button =
            named(Page::tel, new QPushButton(QString::fromUtf8(row.caption)), row.button);
        auto* address = named(Page::tel, new ui::Ipv4Field, row.address);
        address->setText(QStringLiteral("127.0.0.1"));
        address->setMinimumWidth(
            address->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
        auto* port = named(Page::tel, new QLineEdit(QString::fromUtf8(row.port_text)), row.port);
        port->setValidator(new QIntValidator(0, 65535, port));
        port->setMaxLength(5);
        port->setMinimumWidth(port->fontMetrics().horizontalAdvance(QStringLiteral("65535")) + 16);
        port->setMaximumWidth(port->minimumWidth() + 16);
        grid->addWidget(address, r, 1);
        grid->addWidget(port, r, 2);
        grid->addWidget(button, r, 3);
        ++r;
    }
    connect(qobject_cast<QPushButton*>(control(Page::tel, call_button)), &QPushButton::clicked,
            this, &TesterWindow::call_pressed);
    connect(qobject_cast<QPushButton*>(control(Page::tel, listen_button)), &QPushButton::clicked,
            this, &TesterWindow::listen_pressed);
    auto* hang_up = named(Page::tel, new QPushButton(QStringLiteral("回線切断")), hang_up_button);
    // The window does not change its own state here; the lamps and buttons follow when the tester
    // reports the line idle.
    connect(hang_up, &QPushButton::clicked, this, [this] { m_controls.hang_up(); });
    grid->addWidget(hang_up, r, 3);
    grid->setColumnStretch(1, 1);
    return group;
}

QScrollBar* TesterWindow::format_bar(int id, int minimum, int maximum, int step) {
    auto* bar = named(Page::tel, new QScrollBar(Qt::Horizontal), id);
    bar->setRange(minimum, maximum);
    bar->setSingleStep(step);
    bar->setPageStep(step * 10);
    bar->setMinimumWidth(80);
    return bar;
}

// The peer's display is read only: its lamps take no focus and its bars are
// disabled. The announced one's lamps choose a value and its bars move.
QWidget* TesterWindow::build_format_group(bool announced) {
    const FormatIds& ids = announced ? announced_ids : peer_ids;
    auto* group = new QGroupBox(announced ? QStringLiteral("送信する音声形式")
                                          : QStringLiteral("相手の音声形式"));
    auto* grid = new QGridLayout(group);
    for (int i = 0; i < format_lamp_count; ++i) {
        const FormatLamp& f = format_lamps[i];
        QLabel* l = lamp(Page::tel, ids.first_lamp + i, f.caption, {cyan, black});
        if (!announced) l->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(l, f.row, f.column);
    }
    auto* time = format_bar(ids.time_bar, min_time, max_time, time_step);
    auto* quality = format_bar(ids.quality_bar, min_quality, max_quality, 1);
    // format_bar() sets a page of ten steps, which fits the time (10 steps of 10 are 100 msec) but
    // would cross the whole quality range of 1 to 9 in one go.
    quality->setPageStep(1);
    if (announced) {
        grid->addWidget(time, 4, 0, 1, 2);
        grid->addWidget(quality, 5, 0, 1, 2);
        grid->addWidget(named(Page::tel, new QLabel, ids.time_text), 4, 2);
        grid->addWidget(named(Page::tel, new QLabel, ids.quality_text), 5, 2);
        // Connected only after format_bar() has set the range: setRange() moves a new bar from 0
        // up to its minimum and signals that, which would otherwise be announced as the operator's
        // choice. A dragged bar can also stop between steps, at 503 for instance; the tester
        // rounds it and reports the result.
        connect(time, &QScrollBar::valueChanged, this,
                [this](int v) { choose_announced(time_number, v); });
        connect(quality, &QScrollBar::valueChanged, this,
                [this](int v) { choose_announced(quality_number, v); });
        return group;
    }
    // The captions are lamps, so that a differing time or quality blinks as
    // a differing lamp does.
    for (auto [id, caption, row] :
         {std::tuple{ids.time_text, "time", 4}, std::tuple{ids.quality_text, "qualty", 5}}) {
        lamp(Page::tel, id, caption, {cyan, black})->setFocusPolicy(Qt::NoFocus);
        grid->addWidget(control(Page::tel, id), row, 2);
    }
    time->setEnabled(false);
    quality->setEnabled(false);
    grid->addWidget(time, 4, 0, 1, 2);
    grid->addWidget(quality, 5, 0, 1, 2);
    return group;
}

QWidget* TesterWindow::build_check_column() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    auto* sync = named(Page::tel, new QPushButton(QStringLiteral("再生と同期")), sync_button);
    auto* change = named(Page::tel, new QPushButton(QStringLiteral("音声切替")), change_button);
    connect(sync, &QPushButton::clicked, this, [this] { m_controls.sync_format(); });
    connect(change, &QPushButton::clicked, this, [this] { m_controls.change_format(); });
    column->addWidget(sync);
    column->addWidget(change);
    column->addWidget(lamp(Page::tel, changing_lamp, "切替中", {yellow, black}));
    column->addSpacing(8);
    column->addWidget(lamp(Page::tel, equal_lamp, "正常", {green, black}));
    column->addWidget(lamp(Page::tel, unequal_lamp, "異常", {red, white}));
    column->addStretch(1);
    for (int id : {changing_lamp, equal_lamp, unequal_lamp})
        control(Page::tel, id)->setFocusPolicy(Qt::NoFocus);
    return box;
}

QWidget* TesterWindow::build_answer_group() {
    auto* group = new QGroupBox;
    auto* grid = new QGridLayout(group);
    // Adds one row with a pair of radio buttons, the first one checked, and calls on_first with
    // true or false when the choice changes. Checking comes before connecting, so the starting
    // choice is not sent to the tester.
    auto radios = [&](int row, int first, const char* one, int second, const char* other,
                      auto on_first) {
        auto* a = named(Page::tel, new QRadioButton(QString::fromUtf8(one)), first);
        auto* b = named(Page::tel, new QRadioButton(QString::fromUtf8(other)), second);
        a->setChecked(true);
        // Both pairs have the same parent, and without groups of their own Qt would treat the four
        // buttons as one exclusive set: choosing "NG" would undo "手動応答".
        auto* pair = new QButtonGroup(group);
        pair->addButton(a, first);
        pair->addButton(b, second);
        // A change toggles two buttons and so signals twice; only the one that became checked
        // counts. Choosing "手動応答" gives id 1070 checked, on_first(false), and so set_manual(true).
        connect(pair, &QButtonGroup::idToggled, this, [first, on_first](int id, bool checked) {
            if (checked) on_first(id == first);
        });
        grid->addWidget(a, row, 0, 1, 2);
        grid->addWidget(b, row, 2, 1, 2);
    };
    radios(0, automatic_radio, "自動応答", manual_radio, "手動応答",
           [this](bool automatic) { m_controls.set_manual(!automatic); });
    // In the order of PhoneCommand, since command() and command_lamp() convert between id and enum
    // by adding or subtracting 1071: "STOP" is 1 and has lamp 1072.
    const char* commands[] = {"STRT", "STOP", "CHNG", "BELL"};
    for (int i = 0; i < tester::phone_command_count; ++i)
        grid->addWidget(lamp(Page::tel, first_command_lamp + i, commands[i], {yellow, black}), 1,
                        i);
    radios(2, ok_radio, "OK", ng_radio, "NG",
           [this](bool ok) { m_controls.set_manual_answer(ok); });
    return group;
}

QWidget* TesterWindow::build_bottom() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(lamp(Page::main, waiting_lamp, "接続待", {yellow, black}));
    row->addWidget(lamp(Page::main, connected_lamp, "接続中", {green, black}));
    row->addWidget(lamp(Page::main, idle_lamp, "切断中", {red, white}));
    row->addSpacing(12);
    row->addWidget(lamp(Page::main, receiving_lamp, "受信開始", {yellow, black}));
    row->addWidget(lamp(Page::main, not_receiving_lamp, "受信停止", {red, white}));
    row->addStretch(1);
    // The line page's lamps are already in the map by now, so the page is tested to reach only
    // those of the bottom row.
    for (const auto& [key, l] : m_lamps)
        if (key.first == Page::main) control(key.first, key.second)->setFocusPolicy(Qt::NoFocus);
    auto* start = named(Page::main, new QPushButton(QStringLiteral("送信開始")), start_button);
    auto* stop = named(Page::main, new QPushButton(QStringLiteral("送信停止")), stop_button);
    auto* quit = named(Page::main, new QPushButton(QStringLiteral("終了")), quit_button);
    connect(start, &QPushButton::clicked, this, [this] { m_controls.start_sending(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_controls.stop_sending(); });
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    row->addWidget(start);
    row->addWidget(stop);
    row->addWidget(quit);
    return box;
}

QPlainTextEdit* TesterWindow::build_log() {
    auto* box = named(Page::log, new QPlainTextEdit, log_box);
    box->setReadOnly(true);
    return box;
}

// ---------------------------------------------------------------- the operator

bool TesterWindow::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != ui::CommandEvent::kind()) return QWidget::eventFilter(watched, e);
    // The cast relies on the type test above: an event of this kind is a CommandEvent.
    const auto* c = static_cast<ui::CommandEvent*>(e);
    // Ids repeat across pages; only the line page's lamps take clicks.
    if (c->control() && c->control() == control(Page::tel, c->id())) command(c->id());
    return true;
}

void TesterWindow::command(int id) {
    if (id == connect_mode || id == receive_mode) {
        // The lamps are disabled outside idle, but a click is posted and may arrive after the line
        // has changed, so the state is tested again.
        if (m_line == Line::idle)
            choose_mode(id == connect_mode ? LineMode::connect : LineMode::receive);
        return;
    }
    // Id 1040 gives 7, the "22100" lamp, and so sets number 2 to 1. The peer's lamps start at
    // 1046, which gives 13; they match no range in this method, and a click on them does nothing.
    const int announced = id - announced_ids.first_lamp;
    if (announced >= 0 && announced < format_lamp_count) {
        const FormatLamp& f = format_lamps[announced];
        choose_announced(f.number, f.value);
        return;
    }
    // A held command's lamp stays off for its first 2 s, and a click in that time is dropped. The
    // lamp is not changed here: the tester reports it once the command is answered.
    const int held = id - first_command_lamp;
    if (held >= 0 && held < tester::phone_command_count &&
        m_lamps[{Page::tel, id}].state == LampState::blinking)
        m_controls.click_command(static_cast<tester::PhoneCommand>(held));
}

void TesterWindow::choose_mode(LineMode mode) {
    // The tester is not told of the mode; it only decides which of the two rows show_line()
    // enables.
    m_mode = mode;
    const bool connect = mode == LineMode::connect;
    set_lamp(Page::tel, connect_mode, connect ? LampState::lit : LampState::off);
    set_lamp(Page::tel, receive_mode, connect ? LampState::off : LampState::lit);
    show_line();
}

// From what the tester announces now, not from the display: a view call
// may still be on its way.
void TesterWindow::choose_announced(std::size_t number, int value) {
    FormatNumbers f = m_controls.announced();
    f[number] = static_cast<std::uint16_t>(value);
    // All six numbers go out together, five of them unchanged. m_announced and the display follow
    // when the tester reports the new format back.
    m_controls.set_announced(f);
}

void TesterWindow::call_pressed() {
    const auto address = static_cast<ui::Ipv4Field*>(control(Page::tel, call_address))->address();
    const int port = port_of(static_cast<QLineEdit*>(control(Page::tel, call_port)));
    // Nothing reaches the tester with a wrong entry. If both are wrong, only the address is named
    // in the log.
    if (!address || port == 0) {
        note(!address ? "接続先のアドレスが正しくありません"
                      : "接続先のポート番号が正しくありません");
        return;
    }
    // Until the tester tells otherwise; a second click must not call twice.
    m_line = Line::waiting;
    show_line();
    // Runs on the window's thread, so reports the tester makes meanwhile wait in the queue and are
    // applied after this method, over the waiting state set above. After a failure the window goes
    // back to idle by itself.
    if (!m_controls.call(dotted(*address), port)) {
        m_line = Line::idle;
        show_line();
    }
}

void TesterWindow::listen_pressed() {
    const auto address = static_cast<ui::Ipv4Field*>(control(Page::tel, listen_address))->address();
    const int port = port_of(static_cast<QLineEdit*>(control(Page::tel, listen_port)));
    if (!address || port == 0) {
        note(!address ? "受信のアドレスが正しくありません" : "受信のポート番号が正しくありません");
        return;
    }
    // The same order as in call_pressed(): waiting is shown before the tester is asked, and taken
    // back if it cannot listen.
    m_line = Line::waiting;
    show_line();
    if (!m_controls.listen(dotted(*address), port)) {
        m_line = Line::idle;
        show_line();
    }
}

void TesterWindow::note(const char* text) {
    // Already on the window's thread, so the entry is added directly and comes before reports that
    // are still queued.
    add_log_entry(screen::log_entry_now(tester::LogMark::none, text));
}

void TesterWindow::showEvent(QShowEvent* e) {
    m_timer.start();
    QWidget::showEvent(e);
}

// Only the window closes: the program ends the tester once its event loop
// has returned.
void TesterWindow::closeEvent(QCloseEvent* e) {
    m_timer.stop();
    e->accept();
}

// ---------------------------------------------------------------- showing

void TesterWindow::paint(Page page, int id, const Look& look) {
    if (QWidget* w = control(page, id))
        ui::MyBottin_Chng(w, look.background, look.text, look.background);
}

void TesterWindow::set_lamp(Page page, int id, LampState state) {
    // The subscript adds an entry for an unknown key, so call this only for lamps made by lamp().
    Lamp& l = m_lamps[{page, id}];
    // show_peer() sets its lamps again at each report; starting the blink anew each time would
    // make it stutter.
    if (l.state == state && state == LampState::blinking) return; // keeps its phase
    l.state = state;
    l.dark = false;
    // A lamp set to blink shows its lit colours first.
    paint(page, id, state == LampState::off ? Look{grey, white} : l.lit);
}

void TesterWindow::tick() {
    for (auto& [key, l] : m_lamps) {
        if (l.state != LampState::blinking) continue;
        // Each lamp has its own phase: one that starts to blink while another is dark will
        // alternate with it. The dark look is black, which sets it apart from the grey of a lamp
        // that is off.
        l.dark = !l.dark;
        paint(key.first, key.second, l.dark ? Look{black, white} : l.lit);
    }
}

void TesterWindow::show_line() {
    // Everything here follows from m_line and m_mode, so it can be called again at any time. While
    // idle, the chosen mode's row can be used and "回線切断" cannot; in the other three states it is
    // the reverse, and the mode is locked.
    const bool idle = m_line == Line::idle;
    const bool connect = m_mode == LineMode::connect;
    for (int id : {call_button, call_address, call_port})
        control(Page::tel, id)->setEnabled(idle && connect);
    for (int id : {listen_button, listen_address, listen_port})
        control(Page::tel, id)->setEnabled(idle && !connect);
    control(Page::tel, hang_up_button)->setEnabled(!idle);
    control(Page::tel, connect_mode)->setEnabled(idle);
    control(Page::tel, receive_mode)->setEnabled(idle);
    set_lamp(Page::main, waiting_lamp,
             m_line == Line::waiting ? LampState::blinking : LampState::off);
    set_lamp(Page::main, connected_lamp,
             m_line == Line::setting_up ? LampState::blinking
             : m_line == Line::in_call  ? LampState::lit
                                        : LampState::off);
    set_lamp(Page::main, idle_lamp, idle ? LampState::lit : LampState::off);
}

// Each lamp lit for the value shown; with a failed check, the lit lamps of
// the numbers that differ blink, and so do the time and quality captions.
void TesterWindow::show_peer() {
    // Without a peer format d is empty: all lamps go off, the bars return to their minimum and the
    // tooltips are cleared.
    const std::optional<screen::FormatDisplay> d =
        m_peer ? std::optional(screen::format_display(*m_peer)) : std::nullopt;
    auto differs = [this](std::size_t number) {
        return m_check && !m_check->equal && m_check->differs[number];
    };
    // An unlit lamp stays off even if its number differs. If the peer's rate is 1 and the
    // announced one 2, "22100" blinks and "44200" stays dark, so the operator sees what the peer
    // has.
    auto state = [&](bool lit, std::size_t number) {
        return !lit ? LampState::off : differs(number) ? LampState::blinking : LampState::lit;
    };
    for (int i = 0; i < format_lamp_count; ++i) {
        const FormatLamp& f = format_lamps[i];
        set_lamp(Page::tel, peer_ids.first_lamp + i,
                 state(d && shown_value(*d, f.number) == f.value, f.number));
    }
    set_lamp(Page::tel, peer_ids.time_text, state(d.has_value(), time_number));
    set_lamp(Page::tel, peer_ids.quality_text, state(d.has_value(), quality_number));
    auto* time = static_cast<QScrollBar*>(control(Page::tel, peer_ids.time_bar));
    auto* quality = static_cast<QScrollBar*>(control(Page::tel, peer_ids.quality_bar));
    // The bar holds a value outside its range at the nearest end, so a time of 1500 stands at
    // 1000. Nothing is connected to the peer's bars, so no signal needs blocking here.
    time->setValue(m_peer ? (*m_peer)[time_number] : min_time);
    quality->setValue(m_peer ? (*m_peer)[quality_number] : min_quality);
    time->setToolTip(d ? qt(d->msec) : QString());
    quality->setToolTip(d ? qt(d->quality) : QString());
}

void TesterWindow::show_announced() {
    const screen::FormatDisplay d = screen::format_display(m_announced);
    for (int i = 0; i < format_lamp_count; ++i) {
        const FormatLamp& f = format_lamps[i];
        set_lamp(Page::tel, announced_ids.first_lamp + i,
                 shown_value(d, f.number) == f.value ? LampState::lit : LampState::off);
    }
    // Set by the tester's word, not by a person: no new choice to pass on.
    for (auto [id, number] : {std::pair{announced_ids.time_bar, time_number},
                              std::pair{announced_ids.quality_bar, quality_number}}) {
        auto* bar = static_cast<QScrollBar*>(control(Page::tel, id));
        // Without this, setValue() would run choose_announced(). As this report was queued, it may
        // be older than the tester's present format, and an old number would then overwrite a
        // newer one.
        const QSignalBlocker quiet(bar);
        bar->setValue(m_announced[number]);
    }
    static_cast<QLabel*>(control(Page::tel, announced_ids.time_text))
        ->setText(QString::asprintf("%d msec", static_cast<int>(m_announced[time_number])));
    // The number is put behind "0.", so 5 reads "0.5 quality".
    static_cast<QLabel*>(control(Page::tel, announced_ids.quality_text))
        ->setText(
            QString::asprintf("0.%1d quality", static_cast<int>(m_announced[quality_number])));
}

void TesterWindow::add_log_entry(const std::string& entry) {
    const QString text = qt(entry);
    // Tested before adding, so the screen may pass the limit by its last entry; the next one then
    // empties it completely and starts afresh. The size is counted in UTF-16 units, with a "\r\n"
    // as two.
    if (m_log_size > static_cast<qsizetype>(screen::log_screen_limit)) {
        m_log->clear();
        m_log_size = 0;
    }
    m_log_size += text.size();
    // A separate cursor writes at the end of the document, so it does not matter where the
    // operator has put the visible one.
    QTextCursor end(m_log->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------- the view

void TesterWindow::on_gui(std::function<void()> work) {
    // Queued even when called on the window's own thread, so a report never runs window code
    // inside the tester's call, and reports from one thread keep their order. The work runs later,
    // so callers must capture values, not references. Work still waiting when the window is
    // destroyed is dropped.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void TesterWindow::log(tester::LogMark mark, const std::string& text) {
    // Stamped when told, not when the window gets to it.
    on_gui([this, entry = screen::log_entry_now(mark, text)] { add_log_entry(entry); });
}

void TesterWindow::line(Line state) {
    on_gui([this, state] {
        // Replaces the waiting state that call_pressed() or listen_pressed() put in ahead of the
        // tester.
        m_line = state;
        show_line();
    });
}

void TesterWindow::peer_format(const std::optional<FormatNumbers>& format) {
    on_gui([this, format] {
        // The check is reported separately, so a new format may be drawn for a moment with the
        // previous check; format_check() then draws it again.
        m_peer = format;
        show_peer();
    });
}

void TesterWindow::announced_format(const FormatNumbers& format) {
    on_gui([this, format] {
        m_announced = format;
        show_announced();
    });
}

void TesterWindow::format_check(const std::optional<tester::FormatCheck>& check) {
    on_gui([this, check] {
        // Stored before show_peer() runs, which reads it to choose the blinking lamps. With no
        // check, both result lamps go out and the peer's lamps stop blinking.
        m_check = check;
        set_lamp(Page::tel, equal_lamp, check && check->equal ? LampState::lit : LampState::off);
        set_lamp(Page::tel, unequal_lamp, check && !check->equal ? LampState::lit : LampState::off);
        show_peer();
    });
}

void TesterWindow::changing(LampState lamp) {
    on_gui([this, lamp] { set_lamp(Page::tel, changing_lamp, lamp); });
}

void TesterWindow::command_lamp(tester::PhoneCommand which, LampState lamp) {
    const int i = static_cast<int>(which);
    // A value beyond the four lamps would reach other controls: 4 would give id 1075, the "OK"
    // radio button.
    if (i < 0 || i >= tester::phone_command_count) return;
    on_gui([this, i, lamp] { set_lamp(Page::tel, first_command_lamp + i, lamp); });
}

void TesterWindow::send_buttons(bool start_enabled, bool stop_enabled) {
    on_gui([this, start_enabled, stop_enabled] {
        control(Page::main, start_button)->setEnabled(start_enabled);
        control(Page::main, stop_button)->setEnabled(stop_enabled);
    });
}

void TesterWindow::receiving(std::optional<bool> on) {
    on_gui([this, on] {
        // Three cases: true lights "受信開始", false lights "受信停止", and no value leaves both off. The
        // first test is for a value being there, the second for what it says.
        set_lamp(Page::main, receiving_lamp, on && *on ? LampState::lit : LampState::off);
        set_lamp(Page::main, not_receiving_lamp, on && !*on ? LampState::lit : LampState::off);
    });
}

} // namespace tester_window
