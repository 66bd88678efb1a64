#include "phone/window/video_tab.h"

#include "audio/sonorel_audio.h"
#include "phone/core/video_tab.h"
#include "phone/window/control_name.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/send_compression_dialog.h"
#include "ui/canvas_widget.h"
#include "ui/lamp_button.h"
#include "ui/picture_area.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <set>

namespace phone_window {

namespace vc = phone::video_control;

namespace {

// A label whose text the phone sets keeps the width the layout gives it: a
// longer text is cut, it never widens the window.
void keep_width(QWidget* w, int minimum) {
    QSizePolicy policy = w->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    w->setSizePolicy(policy);
    w->setMinimumWidth(minimum);
}

// A lamp button: a label whose painting and clicks the lamp control takes,
// grey until the core lights it.
QLabel* lamp(int id, const QString& caption, int width = 56) {
    auto* l = named(new QLabel(caption), id);
    l->setAlignment(Qt::AlignCenter);
    keep_width(l, width);
    // Buttons keep a button's height when the page grows.
    l->setMinimumHeight(24);
    l->setMaximumSize(150, 30);
    const LampLook off = look_of(phone::Lamp::unlit);
    ui::MyBottin_Set(l, off.background, off.text, off.background, cyan, black, cyan);
    return l;
}

// A lamp that only shows a state: no Tab stop, and a click goes to what is
// under it.
QLabel* indicator(int id, const QString& caption, int width = 56) {
    QLabel* l = lamp(id, caption, width);
    l->setFocusPolicy(Qt::NoFocus);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// An error lamp that a click switches off: no Tab stop, but it takes clicks.
QLabel* clickable_indicator(int id, const QString& caption) {
    QLabel* l = lamp(id, caption);
    l->setFocusPolicy(Qt::NoFocus);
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

QScrollBar* level_bar(Qt::Orientation orientation, int id, int value) {
    auto* bar = named(new QScrollBar(orientation), id);
    bar->setRange(1, 10);
    bar->setSingleStep(1);
    bar->setPageStep(2);
    bar->setValue(value);
    return bar;
}

// Holds a picture area at 4:3, the shape of every camera size the phone
// sends, as large as the room it is given allows and centred in it.
class FourByThree final : public QWidget {
  public:
    explicit FourByThree(QWidget* inner) : m_inner(inner) {
        inner->setParent(this);
        setMinimumSize(320, 240);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    QSize sizeHint() const override { return {320, 240}; }

  protected:
    void resizeEvent(QResizeEvent*) override {
        int w = width(), h = height();
        if (w * 3 > h * 4)
            w = h * 4 / 3;
        else
            h = w * 3 / 4;
        m_inner->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }

  private:
    QWidget* m_inner;
};

QWidget* picture(int id) {
    auto* area = named(new ui::PictureArea, id);
    area->setMinimumSize(320, 240);
    return new FourByThree(area);
}

} // namespace

VideoTab::VideoTab(Hooks hooks, QWidget* parent) : QWidget(parent), m_hooks(std::move(hooks)) {
    build();
}

VideoTab::~VideoTab() {
    stop_wave();
}

void VideoTab::build() {
    // Each pair of radios is a group of its own: the core checks one and
    // unchecks the other.
    auto radios = [this](int on, int off, const QString& on_text, const QString& off_text) {
        auto* pair = new QButtonGroup(this);
        auto* r = new QHBoxLayout;
        for (auto [id, text] : {std::pair{on, on_text}, std::pair{off, off_text}}) {
            auto* b = named(new QRadioButton(text), id);
            pair->addButton(b);
            connect(b, &QRadioButton::clicked, this, [this, id = id] { command(id); });
            r->addWidget(b);
        }
        r->addStretch(1);
        return r;
    };

    // The camera and its state.
    auto* camera = new QVBoxLayout;
    camera->addLayout(
        row({lamp(vc::camera_connect, "ｶﾒﾗ接続"), lamp(vc::camera_disconnect, "ｶﾒﾗ切離")}));
    camera->addLayout(row({indicator(vc::camera_ok, "カメラ正常"),
                           clickable_indicator(vc::camera_error, "カメラ異常"),
                           clickable_indicator(vc::start_error, "異常発生中")}));
    // Why the camera could not be connected, in the engine's words.
    auto* why = named(new QLabel, vc::camera_message);
    why->setWordWrap(true);
    keep_width(why, 120);
    QPalette warning = why->palette();
    warning.setColor(QPalette::WindowText, red);
    why->setPalette(warning);

    auto* format = new QGridLayout;
    format->addWidget(indicator(vc::size_small, "160*120"), 0, 0);
    format->addWidget(indicator(vc::size_large, "320*240"), 0, 1);
    format->addWidget(indicator(vc::format_error, "ERROR"), 0, 2);
    format->addWidget(indicator(vc::pixels_rgb, "RGB"), 1, 0);
    format->addWidget(indicator(vc::pixels_yuv, "YUV"), 1, 1);
    format->addWidget(indicator(vc::pixels_i420, "I420"), 1, 2);

    auto* drivers = row({lamp(vc::source_dialog, "ソース切替"), lamp(vc::format_dialog, "映像形式"),
                         lamp(vc::display_dialog, "表示画面")});

    auto* camera_column = new QVBoxLayout;
    camera_column->addWidget(group("USBカメラ接続", camera));
    camera_column->addWidget(why);
    camera_column->addWidget(group("カメラ形式", format));
    camera_column->addWidget(group("カメラ設定", drivers));
    camera_column->addStretch(1);

    // The two pictures and the camera beside them.
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(group("映像受信画面", row({picture(vc::received_picture)})), 1);
    pictures->addWidget(group("映像送信画面", row({picture(vc::own_picture)})), 1);
    pictures->addLayout(camera_column);

    // The receive display and the call.
    auto* receive_column = new QVBoxLayout;
    receive_column->addWidget(
        group("映像受信起動", row({lamp(vc::display_start, "開始"), lamp(vc::display_stop, "停止"),
                                   indicator(vc::display_error, "ERROR")})));
    receive_column->addWidget(group("回線状態", row({indicator(vc::line_up_label, "接続"),
                                                     indicator(vc::line_down_label, "停止")})));

    // Capture and sending.
    auto* send_column = new QVBoxLayout;
    send_column->addWidget(group(
        "映像取り込み", row({lamp(vc::capture_start, "開始"), lamp(vc::capture_stop, "停止")})));
    send_column->addWidget(group("送信", radios(vc::send_on, vc::send_off, "開始", "停止")));

    auto* display = new QGridLayout;
    display->addWidget(new QLabel("受信画面"), 0, 0);
    display->addLayout(radios(vc::draw_on, vc::draw_off, "開始", "停止"), 0, 1);
    display->addWidget(new QLabel("送信画面"), 1, 0);
    display->addLayout(radios(vc::own_on, vc::own_off, "開始", "停止"), 1, 1);

    auto* compression = new QGridLayout;
    compression->addLayout(radios(vc::jpeg_mode, vc::codec_mode, "JPG", "VCM"), 0, 0, 1, 2);
    compression->addWidget(indicator(vc::compression_label, "", 56), 0, 2);
    compression->addWidget(lamp(vc::compression_dialog, "圧縮設定"), 1, 0);
    compression->addWidget(indicator(vc::compression_error, "ERROR"), 1, 1);
    compression->addWidget(indicator(vc::compression_failing, "圧縮異常"), 1, 2);

    auto* settings_column = new QVBoxLayout;
    settings_column->addWidget(group("表示", display));
    settings_column->addWidget(group("圧縮", compression));

    auto* controls = new QHBoxLayout;
    controls->addLayout(receive_column);
    controls->addLayout(send_column);
    controls->addLayout(settings_column);

    // The received sound: the envelope, its level (how tall) and scale (how
    // much of each block).
    m_wave = named(new ui::CanvasWidget, 1158);
    m_wave->setMinimumSize(120, 72);
    m_level = level_bar(Qt::Vertical, 1052, 5);
    m_scale = level_bar(Qt::Horizontal, 1165, 1);
    connect(m_scale, &QScrollBar::valueChanged, this,
            [](int v) { Audi_Draw_Wave_Hlvl(static_cast<std::uint32_t>(v)); });
    connect(m_level, &QScrollBar::valueChanged, this,
            [](int v) { Audi_Draw_Wave_Vlvl(static_cast<std::uint32_t>(v)); });
    auto* wave = new QGridLayout;
    wave->addWidget(m_wave, 0, 0);
    wave->addWidget(m_level, 0, 1);
    wave->addWidget(new QLabel("ＬＥＶＥＬ"), 0, 2);
    wave->addWidget(m_scale, 1, 0);
    wave->addWidget(new QLabel("SCALE"), 1, 2);
    wave->setColumnStretch(0, 1);

    // Where the engine converted pictures in a window of its own; kept for
    // the control's id, never shown.
    auto* conversion = named(new QLabel, 1188);
    conversion->hide();

    // The waveform takes what the controls leave of their row: the page
    // stays low enough for a small screen.
    controls->addWidget(group("受信音声", wave), 1);

    auto* page = new QVBoxLayout(this);
    page->addLayout(pictures, 1);
    page->addLayout(controls);
    page->addWidget(conversion);

    // A lamp tells its parent; a box that holds lamps passes it on here.
    std::set<QObject*> parents;
    for (QLabel* l : findChildren<QLabel*>())
        if (ui::control_id(l) >= 0 && l->parentWidget() != this) parents.insert(l->parentWidget());
    for (QObject* p : parents)
        p->installEventFilter(this);
}

bool VideoTab::event(QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::event(e);
}

bool VideoTab::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void VideoTab::command(int id) {
    if (id == vc::compression_dialog) {
        open_compression_dialog();
        return;
    }
    phone::Command c;
    c.page = phone::Page::video;
    c.id = id;
    if (m_hooks.run) m_hooks.run(c);
}

void VideoTab::open_compression_dialog() {
    if (m_dialog_up) return;
    QWidget* button = findChild<QWidget*>(QStringLiteral("id%1").arg(vc::compression_dialog));
    if (!button) return;
    m_dialog_up = true;
    ui::MyBottin_Chng(button, cyan, black, cyan);
    // A child of the main window, not of this page: the view finds the
    // page's own controls by their ids, and the dialog repeats some.
    auto* dialog = new SendCompressionDialog(
        m_hooks.current_codec ? m_hooks.current_codec() : std::string(), m_hooks.run,
        m_hooks.codec_entries ? m_hooks.codec_entries : phone::installed_codec_entries, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this, button] {
        m_dialog_up = false;
        ui::MyBottin_Chng(button, green, black, green);
    });
    dialog->open();
}

void VideoTab::start_wave() {
    if (m_wave_running) return;
    m_wave_running = Audi_Draw_Wave_Start(m_wave->canvas()) != 0;
    Audi_Draw_Wave_Hlvl(static_cast<std::uint32_t>(m_scale->value()));
    Audi_Draw_Wave_Vlvl(static_cast<std::uint32_t>(m_level->value()));
}

void VideoTab::stop_wave() {
    if (!m_wave_running) return;
    m_wave_running = false;
    Audi_Draw_Wave_Stop();
}

} // namespace phone_window
