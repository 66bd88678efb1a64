/*
 * Joins the player engine and its widgets in both directions. Clicks and scroll bar actions go
 * straight to the engine, while the engine answers through View, which queues text, enabling and
 * bar positions to the GUI thread and draws the envelope and progress canvases directly. The
 * constructor builds the widgets first, then hands the view to the engine and queues its check if
 * the engine accepted. let_go() takes the view back from the engine before anything is destroyed.
 * open_ogg_player() prepares the one lasting engine and makes a new dialog over it for each
 * opening.
 */
#include "phone/window/ogg_player_dialog.h"

#include "phone/ogg/envelope.h"
#include "phone/window/control_name.h"
#include "ui/canvas_widget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <mutex>

namespace phone_window {

namespace pc = phone::ogg::player_control;
namespace pt = phone::ogg::player_text;

namespace {

// The size is passed along, so a zero byte inside the text does not cut it short.
QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::mutex g_device_lock; // guards g_device; taken alone
std::function<std::string()> g_device;

// The setting runs while the lock is held, so it must not call set_ogg_player_sound_device(): the
// mutex is not recursive and the thread would block itself.
std::string sound_device() {
    std::lock_guard guard(g_device_lock);
    return g_device ? g_device() : std::string();
}

// Actions without a matching step, such as a jump to the minimum or maximum, set `known` to false;
// the returned step then means nothing and scrolled() drops the action.
phone::ogg::ScrollStep step_of(int action, bool* known) {
    *known = true;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        return phone::ogg::ScrollStep::line_up;
    case QAbstractSlider::SliderSingleStepAdd:
        return phone::ogg::ScrollStep::line_down;
    case QAbstractSlider::SliderPageStepSub:
        return phone::ogg::ScrollStep::page_up;
    case QAbstractSlider::SliderPageStepAdd:
        return phone::ogg::ScrollStep::page_down;
    case QAbstractSlider::SliderMove:
        return phone::ogg::ScrollStep::thumb;
    default:
        *known = false;
        return phone::ogg::ScrollStep::thumb;
    }
}

} // namespace

// The engine's side of the dialog. Any thread: the widgets are changed by
// queued calls on the GUI thread, which Qt drops once the dialog is gone;
// the canvases draw from the calling thread.
class OggPlayerDialog::View final : public phone::ogg::PlayerView {
  public:
    explicit View(OggPlayerDialog* dialog) : m_dialog(dialog) {}

    void set_text(int control, const std::string& text) override {
        // Converted before queueing, and captured by value: the caller's string may be gone by the
        // time the GUI thread runs the call.
        const QString t = qt(text);
        post([this, control, t] { m_dialog->apply_text(control, t); });
    }
    void set_enabled(int control, bool enabled) override {
        post([this, control, enabled] { m_dialog->apply_enabled(control, enabled); });
    }
    void set_scroll(int control, int value) override {
        post([this, control, value] { m_dialog->apply_scroll(control, value); });
    }
    void show_progress(int percent) override {
        phone::ogg::draw_progress(m_dialog->m_progress->canvas(), percent);
    }
    Audio_Canvas* envelope() override { return m_dialog->m_envelope->canvas(); }

  private:
    // The queued work also uses this View. That holds because the dialog's destructor deletes the
    // View on the GUI thread, so no queued call can run between that and the end of the dialog.
    template <typename F> void post(F&& work) {
        QMetaObject::invokeMethod(m_dialog, std::forward<F>(work), Qt::QueuedConnection);
    }
    OggPlayerDialog* m_dialog;
};

OggPlayerDialog::OggPlayerDialog(phone::ogg::OggPlayer& player, QWidget* parent)
    : QDialog(parent), m_player(player) {
    setObjectName("OGGPLAY");
    setWindowTitle(pt::title);

    m_directory = named(new QLineEdit, pc::directory);
    m_name = named(new QLineEdit, pc::name);
    for (QLineEdit* edit : {m_directory, m_name})
        edit->setReadOnly(true);
    m_directory->setMinimumWidth(220);

    auto* start = named(new QPushButton("開始"), pc::start);
    auto* pause = named(new QPushButton(pt::pause_caption), pc::pause);
    auto* stop = named(new QPushButton("中止"), pc::stop);
    auto* close = named(new QPushButton("終了"), pc::close);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // one of them.
    for (QPushButton* b : {start, pause, stop, close})
        b->setAutoDefault(false);

    m_status = named(new QLabel, pc::status);
    m_info = named(new QLabel, pc::info);
    for (QLabel* label : {m_status, m_info}) {
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
    }
    // Room for three lines of text: with a font height of 15 this gives 3 * 15 + 6 = 51 pixels.
    m_info->setMinimumHeight(3 * fontMetrics().height() + 6);
    m_info->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_envelope = named(new ui::CanvasWidget, pc::envelope);
    m_envelope->setMinimumSize(320, 120);
    m_progress = named(new ui::CanvasWidget, pc::progress);
    m_progress->setFixedHeight(14);

    m_level = named(new QScrollBar(Qt::Vertical), pc::level);
    m_scale = named(new QScrollBar(Qt::Horizontal), pc::scale);
    for (QScrollBar* bar : {m_level, m_scale}) {
        bar->setRange(phone::ogg::lowest_setting, phone::ogg::highest_setting);
        bar->setSingleStep(1);
        bar->setPageStep(2);
    }
    m_level->setValue(phone::ogg::OggPlayer::default_level);
    m_scale->setValue(phone::ogg::OggPlayer::default_scale);

    connect(start, &QPushButton::clicked, this, [this] { m_player.press_start(); });
    connect(pause, &QPushButton::clicked, this, [this] { m_player.press_pause(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_player.press_stop(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // actionTriggered comes from slider actions and not from setValue(), so a position set by
    // apply_scroll() is not sent back to the engine as a new step.
    connect(m_level, &QScrollBar::actionTriggered, this,
            [this](int action) { scrolled(m_level, pc::level, action); });
    connect(m_scale, &QScrollBar::actionTriggered, this,
            [this](int action) { scrolled(m_scale, pc::scale, action); });
    // Closed any way (終了, Escape, the title bar): the engine lets go first.
    connect(this, &QDialog::finished, this, [this] { let_go(); });

    auto* file_row = new QHBoxLayout;
    file_row->addWidget(new QLabel("ファイル名"));
    file_row->addWidget(m_directory, 2);
    file_row->addWidget(m_name, 1);
    auto* view = new QGridLayout;
    view->addWidget(m_envelope, 0, 0);
    view->addWidget(m_level, 0, 1);
    auto* scale_row = new QHBoxLayout;
    scale_row->addWidget(new QLabel("Wave Scale"));
    scale_row->addWidget(m_scale, 1);
    view->addLayout(scale_row, 1, 0);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {start, pause, stop, close})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(file_row);
    layout->addLayout(view, 1);
    layout->addWidget(m_info);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);

    // Made after the canvases, because envelope() and show_progress() use them without a null
    // check. The check is queued, so it runs from the event loop once construction is over.
    m_view = new View(this);
    if (m_player.open_dialog(m_view))
        QMetaObject::invokeMethod(
            this, [this] { m_player.check(); }, Qt::QueuedConnection);
}

// Covers a dialog destroyed without having sent finished(). The engine must let go before the view
// is deleted, and the canvases still exist here because child widgets are destroyed later, by the
// base class.
OggPlayerDialog::~OggPlayerDialog() {
    let_go();
    delete m_view;
}

// Reached from finished() and again from the destructor; the flag lets close_dialog() run once per
// dialog.
void OggPlayerDialog::let_go() {
    if (m_let_go) return;
    m_let_go = true;
    m_player.close_dialog();
}

// The labels and edits are matched by number; other numbers are looked up as a button named "id"
// plus the number, which is how the pause button's caption can change. A number that matches
// nothing is ignored.
void OggPlayerDialog::apply_text(int control, const QString& text) {
    if (control == pc::status)
        m_status->setText(text);
    else if (control == pc::info)
        m_info->setText(text);
    else if (control == pc::directory)
        m_directory->setText(text);
    else if (control == pc::name)
        m_name->setText(text);
    else if (auto* button = findChild<QPushButton*>(QStringLiteral("id%1").arg(control)))
        button->setText(text);
}

void OggPlayerDialog::apply_enabled(int control, bool enabled) {
    if (auto* w = findChild<QWidget*>(QStringLiteral("id%1").arg(control))) w->setEnabled(enabled);
}

void OggPlayerDialog::apply_scroll(int control, int value) {
    QScrollBar* bar = control == pc::level ? m_level : control == pc::scale ? m_scale : nullptr;
    if (bar) bar->setValue(value);
}

// Qt sends actionTriggered after moving the slider position but before changing the value. With a
// page step of 2 from 3, sliderPosition() is already 5 while value() still gives 3, so the
// position is what the engine must get.
void OggPlayerDialog::scrolled(QScrollBar* bar, int control, int action) {
    bool known = false;
    const phone::ogg::ScrollStep step = step_of(action, &known);
    if (known) m_player.scroll(control, step, bar->sliderPosition());
}

// Takes effect at the next open_ogg_player(); a player already open keeps the device it was given.
void set_ogg_player_sound_device(std::function<std::string()> setting) {
    std::lock_guard guard(g_device_lock);
    g_device = std::move(setting);
}

phone::ogg::OggPlayer& ogg_player() {
    // Never destroyed: the tool thread may still be ending a job while the
    // program exits.
    static phone::ogg::OggPlayer* player = new phone::ogg::OggPlayer;
    return *player;
}

void open_ogg_player(QWidget* parent, phone::JobThread& tools, const std::string& file,
                     std::function<void()> finished) {
    phone::ogg::OggPlayer& player = ogg_player();
    player.set_file(file);
    player.set_device(sound_device());
    // The job and its request are set before the dialog exists, since its queued check may already
    // need them. The engine keeps a reference to `tools`, which must therefore outlive any
    // request.
    tools.set_job(0, [&player] { player.play_job(); });
    player.set_job_request([&tools] { tools.request(0); });
    auto* dialog = new OggPlayerDialog(player, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Slots run in the order they were connected, and the constructor connected let_go() first, so
    // the engine has let go of the dialog before the caller hears that it closed.
    QObject::connect(dialog, &QDialog::finished, dialog, [finished = std::move(finished)] {
        if (finished) finished();
    });
    dialog->open();
}

} // namespace phone_window
