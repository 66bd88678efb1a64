#include "phone/window/telephone_tab.h"

#include "phone/window/control_name.h"
#include "audio/sonorel_audio.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/level_dialog.h"
#include "ui/canvas_widget.h"
#include "ui/lamp_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace phone_window {

namespace {

QLabel* label(int id, const QString& text = {}) {
    auto* l = named(new QLabel(text), id);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

QLineEdit* field(int id) {
    auto* f = named(new QLineEdit, id);
    f->setReadOnly(true);
    return f;
}

// A label whose text the phone sets while it runs keeps the width the layout
// gives it: a longer text is cut, it never widens the window.
void keep_width(QWidget* w, int minimum) {
    QSizePolicy policy = w->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    w->setSizePolicy(policy);
    w->setMinimumWidth(minimum);
}

// A lamp button: a label whose painting and clicks the lamp control takes.
QLabel* lamp(int id, const QString& caption) {
    QLabel* l = label(id, caption);
    keep_width(l, 72);
    l->setMinimumHeight(24);
    const LampLook off = look_of(phone::Lamp::unlit);
    ui::MyBottin_Set(l, off.background, off.text, off.background, cyan, black, cyan);
    l->setEnabled(false);
    return l;
}

QGroupBox* group(const QString& title, QLayout* layout) {
    auto* g = new QGroupBox(title);
    g->setLayout(layout);
    return g;
}

QHBoxLayout* row(std::initializer_list<QWidget*> widgets) {
    auto* r = new QHBoxLayout;
    for (QWidget* w : widgets)
        r->addWidget(w);
    return r;
}

// The audio information labels: white on teal.
QLabel* info(int id) {
    QLabel* l = label(id);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, teal);
    p.setColor(QPalette::WindowText, white);
    l->setPalette(p);
    keep_width(l, 56);
    return l;
}

} // namespace

TelephoneTab::TelephoneTab(const phone::Settings& settings, Runner run, QWidget* parent)
    : QWidget(parent), m_run(std::move(run)), m_mixotype(settings.mixotype),
      m_mixitype(settings.mixitype) {
    build(settings);
}

void TelephoneTab::build(const phone::Settings& s) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // The line and its buttons.
    m_lines = named(new QComboBox, 1055);
    m_lines->setFont(fixed);
    for (int i = 0; i < s.destination_count && i < phone::max_destinations; ++i)
        m_lines->addItem(QString::fromStdString(s.destinations[static_cast<std::size_t>(i)].name));
    m_lines->setCurrentIndex(s.senduser);
    connect(m_lines, &QComboBox::activated, this, [this](int index) {
        phone::Command c;
        c.id = phone::command::select_line;
        c.flag = index;
        m_run(c);
    });
    auto button = [this](int id, const QString& caption) {
        auto* b = named(new QPushButton(caption), id);
        connect(b, &QPushButton::clicked, this, [this, id] { command(id); });
        return b;
    };
    QPushButton* receive_stop = button(phone::command::receive_stop, "受信停止");
    receive_stop->setEnabled(false);
    QPushButton* disconnect = button(phone::command::disconnect, "切断");
    disconnect->setEnabled(false);
    auto* line_box = new QGridLayout;
    line_box->addWidget(m_lines, 0, 0, 1, 2);
    line_box->addWidget(field(1001), 1, 0);
    line_box->addWidget(field(1004), 1, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(group("回線", line_box), 2);
    QPushButton* connect_button = button(phone::command::connect, "接続");
    QPushButton* listen = button(phone::command::auto_receive, "自動受信");
    m_line_buttons = new QGridLayout;
    m_line_buttons->addWidget(connect_button, 0, 0);
    m_line_buttons->addWidget(disconnect, 0, 1);
    m_line_buttons->addWidget(listen, 0, 2);
    m_line_buttons->addWidget(receive_stop, 0, 3);
    top->addLayout(m_line_buttons);
    // Keys for the main actions; the captions stay as they are.
    connect_button->setShortcut(QKeySequence(Qt::ALT | Qt::Key_C));
    disconnect->setShortcut(QKeySequence(Qt::ALT | Qt::Key_D));
    listen->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
    // The handset and the connection mode are usable from the start.
    QLabel* handset = lamp(phone::command::handset, "オフ");
    QLabel* mode = lamp(phone::command::connect_mode, "自動");
    handset->setEnabled(true);
    mode->setEnabled(true);
    top->addWidget(group("受話器", row({handset})));
    top->addWidget(group("接続MODE", row({mode})));

    auto* ends = new QHBoxLayout;
    auto* from = new QGridLayout;
    from->addWidget(new QLabel("TCP/IP"), 0, 0);
    from->addWidget(field(1009), 0, 1);
    from->addWidget(field(1023), 0, 2);
    auto* to = new QGridLayout;
    to->addWidget(new QLabel("TCP/IP"), 0, 0);
    to->addWidget(field(1003), 0, 1);
    to->addWidget(field(1006), 0, 2);
    ends->addWidget(group("受信元", from));
    ends->addWidget(group("送信先", to));

    QLabel* receive_line = label(1107);
    QLabel* send_line = label(1109);
    for (QLabel* l : {receive_line, send_line}) {
        l->setFont(fixed);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        keep_width(l, 120);
    }

    // Own receive format on the left, the requested one on the right.
    auto* formats = new QHBoxLayout;
    formats->addWidget(group("音声情報", row({info(1117), info(1118), info(1119), info(1120),
                                              info(1125), info(1126)})));
    formats->addWidget(group("音声情報", row({info(1121), info(1122), info(1123), info(1124),
                                              info(1127), info(1129)})));

    // The monitors: meter, type and scale of each side.
    m_playback_meter = named(new ui::CanvasWidget, 1158);
    m_capture_meter = named(new ui::CanvasWidget, 1160);
    // A meter lays its bars out for the size it starts with: one that was
    // resized starts again (once the resizing has settled).
    m_relayout.setSingleShot(true);
    m_relayout.setInterval(200);
    connect(&m_relayout, &QTimer::timeout, this, [this] {
        if (!m_meters) return;
        stop_meters();
        start_meters();
    });
    m_playback_meter->set_repaint_hook([this] { meter_shown(m_playback_meter, true); });
    m_capture_meter->set_repaint_hook([this] { meter_shown(m_capture_meter, false); });
    // The group holds the bar meter with its L/R labels and its scale; the
    // monitor type sits outside it, so that "WAV" can hide the whole group.
    auto monitor = [this](const QString& title, ui::CanvasWidget* meter, int led, int wav, int x1,
                          int x10, bool playback) {
        auto* box = new QGridLayout;
        meter->setMinimumSize(160, 28);
        box->addWidget(new QLabel("L"), 0, 0);
        box->addWidget(new QLabel("R"), 1, 0);
        box->addWidget(meter, 0, 1, 2, 2);
        QLabel* times1 = lamp(x1, "X 1");
        QLabel* times10 = lamp(x10, "X 10");
        for (QLabel* scale : {times1, times10}) {
            scale->setMinimumSize(48, 20);
            // The chosen scale is lit yellow and disabled: its text stays black.
            QPalette p = scale->palette();
            p.setColor(QPalette::Disabled, QPalette::WindowText, black);
            scale->setPalette(p);
        }
        box->addWidget(times1, 2, 1);
        box->addWidget(times10, 2, 2);
        box->setColumnStretch(1, 1); // the channel labels stay narrow
        box->setColumnStretch(2, 1);
        QGroupBox* meter_group = group(title, box);
        (playback ? m_playback_group : m_capture_group) = meter_group;
        auto* led_box = named(new QCheckBox("LED"), led);
        auto* wav_box = named(new QCheckBox("WAV"), wav);
        connect(led_box, &QCheckBox::clicked, this, [this, playback] { choose_monitor(playback, 1); });
        connect(wav_box, &QCheckBox::clicked, this, [this, playback] { choose_monitor(playback, 2); });
        auto* column = new QVBoxLayout;
        column->addWidget(meter_group);
        column->addLayout(row({led_box, wav_box}));
        return column;
    };
    auto* monitors = new QHBoxLayout;
    monitors->addLayout(
        monitor("再生音声モニター", m_playback_meter, 1011, 1012, 1161, 1162, true));
    monitors->addLayout(
        monitor("録音音声モニター", m_capture_meter, 1013, 1014, 1163, 1164, false));
    m_playback_levels = new LevelDialog(LevelDialog::Side::playback, this);
    m_capture_levels = new LevelDialog(LevelDialog::Side::capture, this);

    // The output volume, 0..255: arrows move it by 10, pages by 50.
    m_volume = named(new QScrollBar(Qt::Horizontal), 1165);
    m_volume->setRange(0, 255);
    m_volume->setSingleStep(10);
    m_volume->setPageStep(50);
    std::uint32_t left = 0, right = 0;
    Audio_Ot_Get_Volume(&left, &right);
    int start = static_cast<int>(std::min<std::uint32_t>(right, 255));
    Audio_Ot_Set_Volume(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(start));
    m_volume->setValue(start);
    connect(m_volume, &QScrollBar::valueChanged, this, &TelephoneTab::apply_volume);
    auto* volume = new QVBoxLayout;
    auto* volume_caption = new QLabel("小  Out volume  大");
    volume_caption->setAlignment(Qt::AlignCenter);
    volume->addWidget(volume_caption);
    volume->addWidget(m_volume);

    // Chat: what to send, what came.
    m_chat_out = named(new QPlainTextEdit, 1021);
    auto* chat_in = named(new QPlainTextEdit, 1189);
    chat_in->setReadOnly(true);
    for (QPlainTextEdit* box : {m_chat_out, chat_in}) {
        box->setFont(fixed);
        box->setMaximumHeight(64);
        box->setTabChangesFocus(true); // Tab leaves the box, as in any dialog
    }
    // Sends the chat text as a click on the send lamp would, while it can.
    auto* send_key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_S), this);
    connect(send_key, &QShortcut::activated, this, [this] {
        QWidget* send = findChild<QWidget*>(QStringLiteral("id%1").arg(phone::command::chat_send));
        if (send && send->isEnabled()) command(phone::command::chat_send);
    });
    auto* chat = new QHBoxLayout;
    chat->addWidget(m_chat_out);
    chat->addWidget(chat_in);

    auto* lamps = new QHBoxLayout;
    for (auto [id, caption] : std::initializer_list<std::pair<int, const char*>>{
             {phone::command::chat_send, "チャット"},
             {phone::command::chat_acknowledge, "チャット"},
             {phone::command::send_resume, "音声送信"},
             {phone::command::send_pause, "送信停止"},
             {phone::command::receive_start, "音声受信"},
             {phone::command::receive_halt, "受信停止"},
             {phone::command::format_switch, "音声切替"},
             {phone::command::call_bell, "呼び出し"},
             {phone::command::bell_stop, "ベル"},
             {phone::command::cancel, "取消"}})
        lamps->addWidget(lamp(id, QString::fromUtf8(caption)));

    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(ends);
    page->addWidget(receive_line);
    page->addWidget(send_line);
    page->addLayout(formats);
    page->addLayout(monitors);
    page->addLayout(volume);
    page->addLayout(chat);
    page->addLayout(lamps);

    // A lamp inside a group box tells the box; the box passes it on here.
    for (QGroupBox* box : findChildren<QGroupBox*>())
        box->installEventFilter(this);

    choose_monitor(true, m_mixotype == 2 ? 2 : 1);
    choose_monitor(false, m_mixitype == 2 ? 2 : 1);
}

bool TelephoneTab::event(QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::event(e);
}

bool TelephoneTab::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void TelephoneTab::command(int id) {
    switch (id) {
    case 1161: choose_scale(true, false); return;
    case 1162: choose_scale(true, true); return;
    case 1163: choose_scale(false, false); return;
    case 1164: choose_scale(false, true); return;
    default: break;
    }
    phone::Command c;
    c.id = id;
    if (id == phone::command::chat_send) {
        // The wire carries CR LF between lines.
        c.text = m_chat_out->toPlainText().replace('\n', QStringLiteral("\r\n")).toStdString();
    }
    m_run(c);
}

void TelephoneTab::apply_volume(int value) {
    auto v = static_cast<std::uint32_t>(value);
    Audio_Ot_Set_Volume(v, v);
}

// Each line mode shows its pair of buttons in the same place: "自動受信"
// where "接続" is, "受信停止" where "切断" is.
void TelephoneTab::stack_line_buttons() {
    for (auto [moved, place] : {std::pair{phone::command::auto_receive, 0},
                                std::pair{phone::command::receive_stop, 1}}) {
        QWidget* w = findChild<QWidget*>(QStringLiteral("id%1").arg(moved));
        if (!w) continue;
        m_line_buttons->removeWidget(w);
        m_line_buttons->addWidget(w, 0, place);
    }
}

TelephoneTab::~TelephoneTab() {
    stop_meters();
}

// Playback meter: bars growing to the left; capture meter: to the right;
// 32 bars each, redrawn every 250 ms.
void TelephoneTab::start_meters() {
    if (m_meters) return;
    // Bars of an earlier layout go first: a new one need not cover them.
    for (ui::CanvasWidget* meter : {m_playback_meter, m_capture_meter}) {
        const QColor c = meter->palette().color(QPalette::Window);
        const std::uint32_t rgb = AUDIO_RGB(c.red(), c.green(), c.blue());
        Audio_Canvas* canvas = meter->canvas();
        canvas->clear(canvas->context, rgb, rgb);
    }
    Mixer_Params playback{m_playback_meter->canvas(), 2, 0, 1, 250};
    Mixer_Params capture{m_capture_meter->canvas(), 1, 0, 1, 250};
    MixerWav_Thread_Start(&playback);
    MixerWin_Thread_Start(&capture);
    m_playback_size = m_playback_meter->size();
    m_capture_size = m_capture_meter->size();
    m_meters = true;
    choose_scale(true, false);
    choose_scale(false, false);
}

void TelephoneTab::meter_shown(ui::CanvasWidget* meter, bool playback) {
    QSize& laid_out = playback ? m_playback_size : m_capture_size;
    if (m_meters && meter->size() != laid_out) {
        m_relayout.start();
        return;
    }
    if (playback)
        MixerWav_Repaint();
    else
        MixerWin_Repaint();
}

void TelephoneTab::stop_meters() {
    if (!m_meters) return;
    m_meters = false;
    MixerWav_Thread_End();
    MixerWin_Thread_End();
}

// "LED" shows the bar meter with its scale, "WAV" the envelope dialog; the
// engine feeds the chosen one.
void TelephoneTab::choose_monitor(bool playback, int type) {
    int led_id = playback ? 1011 : 1013, wav_id = playback ? 1012 : 1014;
    if (auto* led = findChild<QCheckBox*>(QStringLiteral("id%1").arg(led_id))) led->setChecked(type == 1);
    if (auto* wav = findChild<QCheckBox*>(QStringLiteral("id%1").arg(wav_id)))
        wav->setChecked(type == 2);
    LevelDialog* levels = playback ? m_playback_levels : m_capture_levels;
    (playback ? m_playback_group : m_capture_group)->setVisible(type == 1);
    levels->setVisible(type == 2);
    if (playback) {
        m_mixotype = type;
        Audio_Ot_MixerType(static_cast<std::uint32_t>(type));
    } else {
        m_mixitype = type;
        Audio_In_MixerType(static_cast<std::uint32_t>(type));
    }
}

// "X 1" gives the meter a scale of 1, "X 10" one of 100; the chosen label is
// lit yellow and disabled, the other grey and enabled.
void TelephoneTab::choose_scale(bool playback, bool times10) {
    const float scale = times10 ? 100.0f : 1.0f;
    if (playback) {
        MixerWav_Scale_Change(scale);
        MixerWav2_Scale_Change(scale);
    } else {
        MixerWin_Scale_Change(scale);
    }
    const int chosen = (playback ? 1161 : 1163) + (times10 ? 1 : 0);
    const int other = (playback ? 1161 : 1163) + (times10 ? 0 : 1);
    if (auto* c = findChild<QWidget*>(QStringLiteral("id%1").arg(chosen))) {
        ui::MyBottin_Chng(c, yellow, black, yellow);
        c->setEnabled(false);
    }
    if (auto* o = findChild<QWidget*>(QStringLiteral("id%1").arg(other))) {
        const LampLook off = look_of(phone::Lamp::unlit);
        ui::MyBottin_Chng(o, off.background, off.text, off.background);
        o->setEnabled(true);
    }
}

} // namespace phone_window
