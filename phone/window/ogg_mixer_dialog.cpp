/*
 * Shows the Ogg mixing engine's state in a dialog and passes the user's choices to it. The engine
 * addresses controls by number through a view, which applies calls from the GUI thread at once and
 * queues those from job threads. open_ogg_mixer gives the one shared engine its job and the means
 * to request a run on the tool thread, and only then builds the dialog, which attaches the view
 * and opens the engine. On destruction the view is cut off first, then a running job is cancelled
 * and waited for, since the engine outlives the dialog.
 */
#include "phone/window/ogg_mixer_dialog.h"

#include "phone/window/control_name.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

#include <chrono>
#include <mutex>
#include <thread>

namespace phone_window {

namespace mc = phone::ogg::mixer_control;

namespace {

// Takes the length from the string, so an embedded zero byte does not cut the text short.
QString qt(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The progress bar: white, filled from the left over the percentage.
class ProgressArea final : public QWidget {
  public:
    // The percentage is kept as a dynamic property, so it can be read through QObject without
    // knowing this local class; it is set here so that the first paint finds a value.
    ProgressArea() {
        setMinimumSize(240, 14);
        setProperty("percent", 0);
    }
    void set_percent(int percent) {
        setProperty("percent", percent);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        // Whole pixels, rounded down: a width of 240 at 33 percent fills 79. Nothing limits the
        // value here; above 100 the fill is clipped at the widget's edge.
        const int filled = width() * property("percent").toInt() / 100;
        if (filled > 0) painter.fillRect(0, 0, filled, height(), QColor(0, 0, 160));
        painter.setPen(Qt::black);
        // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height,
        // so without the adjustment the right and bottom lines would fall outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

// The field is for display: the user cannot type in it, and its text arrives through show_text
// under this id.
QLineEdit* display_edit(int id, int width) {
    auto* edit = named(new QLineEdit, id);
    edit->setReadOnly(true);
    edit->setMinimumWidth(width);
    return edit;
}

QLabel* format_label(int id) {
    auto* label = named(new QLabel, id);
    label->setMinimumWidth(64);
    return label;
}

// How long a closing program waits for a running job to see its cancel.
constexpr std::chrono::seconds job_end_wait{30};

} // namespace

// The engine's view: calls on the GUI thread go straight to the dialog,
// calls from the job's threads are queued to it. m_lock guards m_dialog, so
// that no call is posted to a dialog that is going away.
class OggMixerDialog::View final : public phone::ogg::MixerView {
  public:
    explicit View(OggMixerDialog* dialog) : m_dialog(dialog) {}
    // Waits for a delivery in progress to leave the lock. After it returns, later calls find no
    // dialog and are dropped, so the view itself may live on without one.
    void detach() {
        std::lock_guard guard(m_lock);
        m_dialog = nullptr;
    }
    void set_text(int control, const std::string& text) override {
        // The text is converted and copied into the call before it is queued, so the engine's
        // string need not outlive set_text.
        deliver([control, text = qt(text)](OggMixerDialog& d) { d.show_text(control, text); });
    }
    void set_checked(int control, bool on) override {
        deliver([control, on](OggMixerDialog& d) { d.show_checked(control, on); });
    }
    void set_enabled(int control, bool on) override {
        deliver([control, on](OggMixerDialog& d) { d.show_enabled(control, on); });
    }
    void set_progress(int percent) override {
        deliver([percent](OggMixerDialog& d) { d.show_progress(percent); });
    }

  private:
    // The lock is held while a direct call runs, and std::mutex is not recursive, so the dialog's
    // show methods must not lead back into the view on the same thread. Queued calls run later
    // without the lock. A direct call from the GUI thread can therefore overtake updates still
    // waiting in the queue.
    template <typename F> void deliver(F&& apply) {
        std::lock_guard guard(m_lock);
        if (!m_dialog) return;
        if (QThread::currentThread() == m_dialog->thread()) {
            apply(*m_dialog);
            return;
        }
        // The posted call may come up after the dialog has gone, when detach can no longer stop
        // it; the QPointer is null by then.
        QPointer<OggMixerDialog> target(m_dialog);
        QMetaObject::invokeMethod(
            m_dialog,
            [target, apply = std::forward<F>(apply)] {
                if (target) apply(*target);
            },
            Qt::QueuedConnection);
    }

    std::mutex m_lock;
    OggMixerDialog* m_dialog;
};

// Created at the first call and kept until the program ends. As it outlives each dialog, no
// pointer to a destroyed view may stay in it.
phone::ogg::OggMixer& shared_ogg_mixer() {
    static phone::ogg::OggMixer mixer;
    return mixer;
}

// The view gets the dialog's address before the dialog is complete, which is fine because the
// engine does not know the view until set_view near the end.
OggMixerDialog::OggMixerDialog(phone::ogg::OggMixer& mixer, QWidget* parent)
    : QDialog(parent), m_mixer(mixer), m_view(std::make_unique<View>(this)) {
    setObjectName("OGGFILE");
    setWindowTitle("OGGファイル合成　Ver 1.0");

    auto* files = new QGridLayout;
    const struct {
        const char* caption;
        int directory, name;
    } rows[] = {{"入力１", mc::input1_directory, mc::input1_name},
                {"入力２", mc::input2_directory, mc::input2_name},
                {"出力", mc::output_directory, mc::output_name}};
    int row = 0;
    for (const auto& r : rows) {
        files->addWidget(new QLabel(r.caption), row, 0);
        files->addWidget(display_edit(r.directory, 220), row, 1);
        files->addWidget(display_edit(r.name, 140), row, 2);
        ++row;
    }

    auto format_group = [](const char* title, int channels, int bits, int rate) {
        auto* group = new QGroupBox(title);
        auto* layout = new QVBoxLayout(group);
        layout->addWidget(format_label(channels));
        layout->addWidget(format_label(bits));
        layout->addWidget(format_label(rate));
        return group;
    };
    auto* input1 = format_group("INPUT1", mc::input1_channels, mc::input1_bits, mc::input1_rate);
    auto* input2 = format_group("INPUT2", mc::input2_channels, mc::input2_bits, mc::input2_rate);

    auto* output = new QGroupBox("OUTPUT");
    auto* output_layout = new QGridLayout(output);
    // Two groups, so that a channel count and a rate can be chosen side by side. The button ids
    // within them are the values themselves, such as 2 or 44100.
    m_channels = new QButtonGroup(this);
    m_rates = new QButtonGroup(this);
    const struct {
        int id;
        const char* caption;
        int value;
        bool channels;
    } radios[] = {{mc::mono, "mono", 1, true},
                  {mc::stereo, "streo", 2, true},
                  {mc::rate_11025, "11025", 11025, false},
                  {mc::rate_22050, "22050", 22050, false},
                  {mc::rate_44100, "44100", 44100, false}};
    // Each row counts its own columns: the two channel buttons take columns 0 and 1 of row 0, the
    // three rates columns 0 to 2 of row 1.
    int channel_column = 0, rate_column = 0;
    for (const auto& r : radios) {
        auto* radio = named(new QRadioButton(r.caption), r.id);
        (r.channels ? m_channels : m_rates)->addButton(radio, r.value);
        output_layout->addWidget(radio, r.channels ? 0 : 1,
                                 r.channels ? channel_column++ : rate_column++);
        // Copied for the handlers, which run long after this local table is gone. They listen to
        // clicked, which setChecked does not emit, so a state shown by the engine is not sent back
        // to it as a choice.
        const int value = r.value;
        if (r.channels)
            connect(radio, &QRadioButton::clicked, this,
                    [this, value] { m_mixer.choose_channels(value); });
        else
            connect(radio, &QRadioButton::clicked, this,
                    [this, value] { m_mixer.choose_rate(value); });
    }

    auto* formats = new QHBoxLayout;
    formats->addWidget(input1);
    formats->addWidget(input2);
    formats->addWidget(output, 1);

    auto* progress = new QHBoxLayout;
    progress->addWidget(named(new ProgressArea, mc::progress_bar), 1);
    auto* percentage = named(new QLabel, mc::percentage);
    percentage->setMinimumWidth(80);
    progress->addWidget(percentage);
    auto* status = named(new QLabel, mc::status);
    status->setFrameShape(QFrame::Panel);
    status->setFrameShadow(QFrame::Sunken);
    status->setMinimumWidth(300);

    auto* start = named(new QPushButton("開始"), mc::start);
    auto* cancel = named(new QPushButton("中止"), mc::cancel);
    auto* close = named(new QPushButton("終了"), mc::close);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one
    // of them.
    for (QPushButton* b : {start, cancel, close})
        b->setAutoDefault(false);
    connect(start, &QPushButton::clicked, this, [this] { m_mixer.start(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_mixer.cancel(); });
    // Goes through reject, as Escape and the window's close button do, so all three are refused
    // while a job runs.
    connect(close, &QPushButton::clicked, this, &OggMixerDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(start);
    buttons->addWidget(cancel);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(files);
    layout->addLayout(formats);
    layout->addLayout(progress);
    layout->addWidget(status);
    layout->addLayout(buttons);

    // Attached once all controls exist, because show_text and its siblings silently drop anything
    // for a control they cannot find.
    m_mixer.set_view(m_view.get());
    m_mixer.open();
    // Queued so that the check runs from the event loop, after the constructor has returned and
    // open_ogg_mixer has gone on to show the dialog. If the dialog is destroyed before that, the
    // call is discarded.
    QMetaObject::invokeMethod(
        this, [this] { m_mixer.check(); }, Qt::QueuedConnection);
}

OggMixerDialog::~OggMixerDialog() {
    // Must come before the wait: this thread is blocked there and the job may still report
    // progress, which is now dropped instead of being queued to a dying dialog.
    m_view->detach();
    if (m_mixer.running()) {
        m_mixer.cancel();
        const auto until = std::chrono::steady_clock::now() + job_end_wait;
        // Polls every 10 ms and gives up after job_end_wait. The steady clock keeps a change of
        // the system time from stretching or cutting the wait.
        while (m_mixer.running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_mixer.running()) {
        // Still busy: the job keeps a view that shows nothing, for good.
        (void)m_view.release();
        return;
    }
    // The engine is idle and m_view is about to be destroyed with the dialog, so the shared engine
    // must let go of it.
    m_mixer.set_view(nullptr);
}

void OggMixerDialog::reject() {
    // A running job has to be cancelled or finish before the dialog can be closed this way; until
    // then the request is ignored.
    if (m_mixer.running()) return;
    QDialog::reject();
}

// Finds a control by its object name and gives null for an unknown id, which the callers turn into
// doing nothing.
QWidget* OggMixerDialog::control(int id) const {
    return findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

void OggMixerDialog::show_text(int id, const QString& text) {
    QWidget* w = control(id);
    // The engine does not say which kind of control an id is, so both kinds that carry text are
    // tried.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
}

void OggMixerDialog::show_checked(int id, bool on) {
    auto* radio = qobject_cast<QRadioButton*>(control(id));
    if (!radio) return;
    // An exclusive group would not let the checked button go, and an input
    // of an unsupported format leaves none checked.
    QButtonGroup* group = radio->group();
    // While the group is not exclusive, checking one button leaves the others as they are, so
    // unchecking another takes its own call.
    if (group) group->setExclusive(false);
    radio->setChecked(on);
    if (group) group->setExclusive(true);
}

void OggMixerDialog::show_enabled(int id, bool on) {
    if (QWidget* w = control(id)) w->setEnabled(on);
}

void OggMixerDialog::show_progress(int percent) {
    // ProgressArea has no Q_OBJECT macro, so qobject_cast cannot be used for it.
    if (auto* area = dynamic_cast<ProgressArea*>(control(mc::progress_bar)))
        area->set_percent(percent);
}

void open_ogg_mixer(QWidget* parent, phone::JobThread& tools, const std::string& input1,
                    const std::string& input2, const std::string& output, int mode,
                    std::function<void()> finished) {
    // Becomes null by itself when the closed dialog is deleted, and the next call can then open a
    // new one.
    static QPointer<OggMixerDialog> open_dialog;
    if (open_dialog) {
        // One mixer, one dialog: the open one's closing reports back.
        open_dialog->raise();
        // The new request's files, mode and finished callback are dropped here, and the job
        // already set stays untouched.
        open_dialog->activateWindow();
        return;
    }
    phone::ogg::OggMixer& mixer = shared_ogg_mixer();
    // Mode 1 copies; any other value mixes.
    mixer.set_job(input1, input2, output,
                  mode == 1 ? phone::ogg::MixMode::copy : phone::ogg::MixMode::mix);
    // Both hooks are in place before the dialog is built, since its constructor already opens the
    // engine. Starting then goes from the engine to the tool thread, which calls run_job. The
    // thread is held by reference and must live as long as the engine may request a run.
    tools.set_job(mixer_job_index, [&mixer] { mixer.run_job(); });
    mixer.set_request([&tools] { tools.request(mixer_job_index); });
    auto* dialog = new OggMixerDialog(mixer, parent);
    open_dialog = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The signal comes when the dialog is closed; QDialog does not emit it if the dialog is
    // deleted while visible, for instance with its parent, and then the callback is not called.
    QObject::connect(dialog, &QDialog::finished, dialog, [finished = std::move(finished)] {
        if (finished) finished();
    });
    // Returns at once with the dialog modal to its parent window, which is why the dialog is on
    // the heap and the end is reported by callback.
    dialog->open();
}

} // namespace phone_window
