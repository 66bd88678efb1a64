/*
 * Builds the audio editing page from rows of control ids and turns what the user does there into
 * phone::Command objects for m_hooks.run. Edits, check boxes, radio buttons and lamps go through
 * command(); scroll bars go through bar_action(), which lets the core's rule choose the final
 * position. File choosers only set the text of an edit, so a chosen path takes the same route as a
 * typed one. In the other direction launch() starts the player or the mixer, and the matching
 * finished method reports the end as one more command.
 */
#include "phone/window/audio_edit_tab.h"

#include "phone/window/control_name.h"
#include "phone/window/lamp_colours.h"
#include "phone/window/save_question.h"
#include "ui/lamp_button.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <filesystem>
#include <optional>
#include <set>

namespace phone_window {

namespace ac = phone::audio_edit_control;
using phone::BarMove;
using phone::EffectMode;
using phone::EffectSide;

namespace {

// A lamp button with its normal and its focus colours.
QLabel* lamp(int id, const QString& caption, LampLook normal, LampLook focus, int width = 72) {
    // A lamp is a plain QLabel, so it has no clicked signal to connect. Its press arrives as a
    // ui::CommandEvent at the parent widget, where event() or eventFilter() picks it up.
    auto* l = named(new QLabel(caption), id);
    l->setAlignment(Qt::AlignCenter);
    l->setMinimumSize(width, 24);
    l->setMaximumHeight(30);
    ui::MyBottin_Set(l, normal.background, normal.text, normal.background, focus.background,
                     focus.text, focus.background);
    return l;
}

// A label the tab colours: no Tab stop, and a click goes to what is under it.
QLabel* coloured_label(int id, const QString& caption, LampLook look, int width = 48) {
    // The same look is given for normal and focus, so the label does not change colour with the
    // focus.
    QLabel* l = lamp(id, caption, look, look, width);
    l->setMinimumHeight(20);
    l->setFocusPolicy(Qt::NoFocus);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// setLayout() makes the box the parent of the widgets in the layout, nested layouts included. The
// builders can therefore create controls without a parent and leave ownership to the box.
QGroupBox* group(const QString& title, QLayout* layout) {
    auto* g = new QGroupBox(title);
    g->setLayout(layout);
    return g;
}

QString temporary_folder() {
    // The error_code form reports a missing temporary folder through `error` instead of throwing;
    // Qt's own answer is used then. cleanPath() drops a trailing slash, so "/tmp/" becomes "/tmp".
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return QDir::cleanPath(error ? QDir::tempPath() : QString::fromStdString(temp.string()));
}

const LampLook green_black{green, black}, cyan_black{cyan, black}, grey_white{grey, white};

} // namespace

FileChooserStart file_chooser_start(bool save, const QString& text, const QString& empty_name) {
    // A name without a folder lives in the temporary folder, as the tools
    // and the recording take it.
    if (text.isEmpty()) return {save, temporary_folder(), save ? empty_name : QString()};
    // With "take.ogg" a save dialog starts in the temporary folder and proposes take.ogg; an open
    // dialog shows the folder and proposes nothing.
    if (!text.contains('/')) return {save, temporary_folder(), save ? text : QString()};
    // With "/music/a.ogg" a save dialog gets the folder /music and the name a.ogg. A relative path
    // that has a slash is resolved against the working directory, not the temporary folder.
    const QFileInfo where(text);
    if (save) return {true, where.absolutePath(), where.fileName()};
    // Pointed at a file, the open dialog shows the file's folder.
    return {false, where.isDir() ? where.absoluteFilePath() : where.absolutePath(), QString()};
}

QStringList file_chooser_filters() {
    // The part in the last parentheses is the pattern; the dialog shows
    // only the name before it.
    return {QStringLiteral("テキストファイル(*.ogg,*.wav) (*.ogg *.wav)"),
            QStringLiteral("すべてのファイル(*.*) (*)")};
}

AudioEditTab::AudioEditTab(Hooks hooks, QWidget* parent)
    : QWidget(parent), m_hooks(std::move(hooks)) {
    build();
}

void AudioEditTab::build() {
    auto* effects = new QHBoxLayout;
    effects->addWidget(build_effect(EffectSide::playback));
    effects->addWidget(build_effect(EffectSide::capture));

    auto* tools = new QHBoxLayout;
    tools->addWidget(build_mixer(), 3);
    tools->addWidget(build_player(), 2);

    auto* page = new QVBoxLayout(this);
    page->addWidget(build_recording());
    page->addLayout(effects);
    page->addLayout(tools);
    page->addStretch(1);

    // A lamp tells its parent; a box that holds lamps passes it on here.
    std::set<QObject*> parents;
    // This search must come after the page is filled, because the labels get their parents only
    // when the boxes and layouts are put in place. Labels with a negative control id are passed
    // over, and so are children of the tab itself, whose events reach event() directly.
    for (QLabel* l : findChildren<QLabel*>())
        if (ui::control_id(l) >= 0 && l->parentWidget() != this) parents.insert(l->parentWidget());
    // The set holds each box once, however many lamps it has.
    for (QObject* p : parents)
        p->installEventFilter(this);
}

QWidget* AudioEditTab::build_recording() {
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("FileType"), 0, 2, 1, 2, Qt::AlignCenter);
    grid->addWidget(new QLabel("MaxSize"), 0, 4, 1, 2);
    grid->addWidget(new QLabel("FileName"), 0, 6);
    // The ids and captions of one direction. Both directions run through the same loop, so a
    // change to the loop body changes both.
    struct Row {
        int record, accumulate, ogg, wav, size, path, chooser;
        const char *record_caption, *wav_caption;
    };
    const Row rows[] = {
        {ac::capture_record, ac::capture_accumulate, ac::capture_ogg, ac::capture_wav,
         ac::capture_size, ac::capture_path, ac::capture_chooser, "録音側", "WAV"},
        {ac::playback_record, ac::playback_accumulate, ac::playback_ogg, ac::playback_wave,
         ac::playback_size, ac::playback_path, ac::playback_chooser, "再生側", "WAVE"},
    };
    // Grid row 0 holds the headings, so the capture side lands in row 1 and the playback side in
    // row 2.
    int line = 1;
    for (const Row& r : rows) {
        for (auto [id, caption] :
             {std::pair{r.record, r.record_caption}, std::pair{r.accumulate, "蓄積"}}) {
            auto* box = named(new QCheckBox(QString::fromUtf8(caption)), id);
            // toggled also fires when code changes the box, so a change made by the view comes
            // back here as a command too. The id is copied into the lambda because the loop
            // variable is gone by the time the user clicks.
            connect(box, &QCheckBox::toggled, this,
                    [this, id = id](bool on) { command(id, on ? 1 : 0); });
            grid->addWidget(box, line, id == r.record ? 0 : 1);
        }
        grid->addWidget(coloured_label(r.ogg, "OGG", grey_white), line, 2);
        grid->addWidget(coloured_label(r.wav, QString::fromUtf8(r.wav_caption), grey_white), line,
                        3);
        auto* size = named(new QLineEdit, r.size);
        size->setMaximumWidth(56);
        grid->addWidget(size, line, 4);
        grid->addWidget(new QLabel("MB"), line, 5);
        auto* path = named(new QLineEdit, r.path);
        path->setMaxLength(static_cast<int>(phone::path_chars));
        path->setMinimumWidth(280);
        grid->addWidget(path, line, 6);
        auto* chooser = named(new QPushButton("Ｄｉｒ"), r.chooser);
        // The button carries the id of the path edit, not its own: choose_file() uses it to find
        // the field to read and fill.
        connect(chooser, &QPushButton::clicked, this,
                [this, id = r.path] { choose_file(id, true, QStringLiteral("ZELKO")); });
        grid->addWidget(chooser, line, 7);
        // Connected after the fields are set up, so building the page sends no commands.
        // textChanged fires for setText() as well as for typing, which is how a path from the
        // chooser reaches the core.
        for (auto [id, field] : {std::pair{r.size, size}, std::pair{r.path, path}})
            connect(field, &QLineEdit::textChanged, this,
                    [this, id = id](const QString& text) { command(id, 0, text.toStdString()); });
        ++line;
    }
    grid->setColumnStretch(6, 1);
    auto* save = named(new QPushButton("保存"), ac::save);
    connect(save, &QPushButton::clicked, this, &AudioEditTab::save);
    // Spans rows 1 and 2, one button beside both directions.
    grid->addWidget(save, 1, 8, 2, 1);
    return group("音声録音設定", grid);
}

// Called once for each side. effect_controls() supplies that side's ids, so the two boxes share
// this code but send different commands.
QWidget* AudioEditTab::build_effect(EffectSide side) {
    const phone::EffectControls& ids = phone::effect_controls(side);
    const bool playback = side == EffectSide::playback;

    auto* switches = new QHBoxLayout;
    switches->addWidget(lamp(ids.start, "開始", green_black, grey_white));
    switches->addWidget(lamp(ids.stop, "停止", cyan_black, grey_white));
    switches->addStretch(1);
    // The group makes the two modes exclude each other. Each call creates its own group, so
    // choosing a mode for playback leaves the capture side alone.
    auto* modes = new QButtonGroup(this);
    for (auto [id, caption] :
         {std::pair{ids.echo_mode, "ECHO"}, std::pair{ids.repeat_mode, "REPEAT"}}) {
        auto* b = named(new QRadioButton(caption), id);
        modes->addButton(b);
        // clicked comes only from the user, so the view can check a button without sending a
        // command back.
        connect(b, &QRadioButton::clicked, this, [this, id = id] { command(id); });
        switches->addWidget(b);
    }

    auto* bars = new QGridLayout;
    struct Bar {
        int bar, value, caption;
        const char* text;
        EffectMode mode;
    };
    const Bar rows[] = {
        {ids.echo_bar, ids.echo_value, ids.echo_caption, "低    ECHO    高", EffectMode::echo},
        {ids.repeat_bar, ids.repeat_value, ids.repeat_caption, "低     ﾘﾚﾋﾟｰﾄ  高",
         EffectMode::repeat},
    };
    int line = 0;
    for (const Bar& r : rows) {
        const bool echo = r.mode == EffectMode::echo;
        auto* b = named(new QScrollBar(Qt::Horizontal), r.bar);
        b->setRange(echo ? phone::echo_low : phone::repeat_low,
                    echo ? phone::echo_high : phone::repeat_high);
        // These steps set how far Qt moves the slider before bar_action() runs. The core then gets
        // the kind of move along with that position.
        b->setSingleStep(echo ? 5 : 1);
        b->setPageStep(echo ? 10 : 1);
        b->setMinimumWidth(180);
        // actionTriggered is used instead of valueChanged because it names the kind of move and
        // stays silent when code calls setValue().
        connect(b, &QAbstractSlider::actionTriggered, this,
                [this, id = r.bar](int action) { bar_action(id, action); });
        auto* value = named(new QLabel, r.value);
        value->setMinimumWidth(40);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        bars->addWidget(b, line, 0);
        bars->addWidget(value, line, 1);
        bars->addWidget(coloured_label(r.caption, QString::fromUtf8(r.text),
                                       look_of(phone::Lamp::inactive), 180),
                        line + 1, 0);
        // Each bar takes two grid rows, its caption below it: the bars are in rows 0 and 2, the
        // captions in rows 1 and 3.
        line += 2;
    }
    bars->setColumnStretch(0, 1);

    auto* column = new QVBoxLayout;
    column->addLayout(switches);
    column->addLayout(bars);
    return group(playback ? "再生側音声加工" : "録音側音声加工", column);
}

QWidget* AudioEditTab::build_mixer() {
    auto* grid = new QGridLayout;
    // `save` decides which dialog the row's button opens. The two inputs must name files that
    // exist; the output may name a new one.
    struct Row {
        int label, edit, chooser;
        const char* caption;
        bool save;
    };
    const Row rows[] = {
        {ac::input_label, ac::mixer_input, ac::input_chooser, "入力", false},
        {ac::second_label, ac::mixer_second, ac::second_chooser, "合成", false},
        {ac::output_label, ac::mixer_output, ac::output_chooser, "出力", true},
    };
    int line = 0;
    for (const Row& r : rows) {
        grid->addWidget(coloured_label(r.label, QString::fromUtf8(r.caption), cyan_black), line, 0);
        auto* field = named(new QLineEdit, r.edit);
        field->setMaxLength(static_cast<int>(phone::path_chars));
        connect(field, &QLineEdit::textChanged, this,
                [this, id = r.edit](const QString& text) { command(id, 0, text.toStdString()); });
        grid->addWidget(field, line, 1);
        auto* chooser = named(new QPushButton("DIR"), r.chooser);
        connect(chooser, &QPushButton::clicked, this, [this, id = r.edit, save = r.save] {
            // The proposed name matters only for the output row, since file_chooser_start() gives
            // an open dialog no file name.
            choose_file(id, save, QStringLiteral("ZELKO.OGG"));
        });
        grid->addWidget(chooser, line, 2);
        ++line;
    }
    grid->setColumnStretch(1, 1);
    auto* launchers = new QHBoxLayout;
    launchers->addStretch(1);
    launchers->addWidget(lamp(ac::mix_start, "合成開始", green_black, cyan_black, 88));
    launchers->addWidget(lamp(ac::copy_start, "複写開始", green_black, cyan_black, 88));
    // `line` is 3 here, the row after the three files.
    grid->addLayout(launchers, line, 0, 1, 3);
    return group("OGG ファイル合成", grid);
}

QWidget* AudioEditTab::build_player() {
    auto* grid = new QGridLayout;
    auto* chooser = named(new QPushButton("DIR"), ac::player_chooser);
    connect(chooser, &QPushButton::clicked, this,
            [this] { choose_file(ac::player_file, false, QString()); });
    auto* field = named(new QLineEdit, ac::player_file);
    field->setMaxLength(static_cast<int>(phone::path_chars));
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& text) { command(ac::player_file, 0, text.toStdString()); });
    grid->addWidget(field, 0, 0);
    grid->addWidget(chooser, 0, 1);
    auto* launchers = new QHBoxLayout;
    launchers->addStretch(1);
    launchers->addWidget(lamp(ac::player_start, "再生開始", green_black, cyan_black, 88));
    grid->addLayout(launchers, 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
    return group("OGG　再生", grid);
}

// Takes the command of a lamp that sits directly on the tab. Returning true ends the handling
// there; everything else goes on to QWidget.
bool AudioEditTab::event(QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::event(e);
}

// The same for lamps inside a box: build() installed the tab as a filter on those boxes, so the
// event is taken before the box handles it.
bool AudioEditTab::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == ui::CommandEvent::kind()) {
        command(static_cast<ui::CommandEvent*>(e)->id());
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

// The one way out for everything but the bars. `flag` is 1 or 0 for a check box and the mode for
// mixer_finished(); `text` carries an edit's content in UTF-8. With no runner set the command is
// dropped.
void AudioEditTab::command(int id, int flag, const std::string& text) {
    phone::Command c;
    c.page = phone::Page::audio_edit;
    c.id = id;
    c.flag = flag;
    c.text = text;
    if (m_hooks.run) m_hooks.run(c);
}

// Qt has already moved the slider by its own step when this runs; the
// core's rule decides where it ends, and the view moves it there.
void AudioEditTab::bar_action(int id, int action) {
    // Putting a bar back below can raise the signal again; the flag makes such a nested call
    // return at once.
    if (m_positioning) return;
    auto* b = findChild<QScrollBar*>(QStringLiteral("id%1").arg(id));
    if (!b) return;
    std::optional<BarMove> move;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        move = BarMove::line_left;
        break;
    case QAbstractSlider::SliderSingleStepAdd:
        move = BarMove::line_right;
        break;
    case QAbstractSlider::SliderPageStepSub:
        move = BarMove::page_left;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        move = BarMove::page_right;
        break;
    case QAbstractSlider::SliderMove:
        move = BarMove::thumb;
        break;
    default:
        break;
    }
    if (!move) {
        // Other moves (the ends, the keyboard's home and end) are ignored.
        m_positioning = true;
        // During actionTriggered value() still holds the old value while the slider position has
        // already moved, so this undoes the move. From 20, a press of End shows the maximum for a
        // moment and returns to 20.
        b->setSliderPosition(b->value());
        m_positioning = false;
        return;
    }
    // sliderPosition() is where Qt's step or the dragged thumb has put the slider, not yet the
    // accepted value.
    if (m_hooks.run) m_hooks.run(phone::effect_bar_command(id, *move, b->sliderPosition()));
}

// Relies on the objectName form "id" plus the number; a field named otherwise gives null, and
// choose_file() then does nothing.
QLineEdit* AudioEditTab::edit(int id) const {
    return findChild<QLineEdit*>(QStringLiteral("id%1").arg(id));
}

void AudioEditTab::choose_file(int id, bool save, const QString& empty_name) {
    QLineEdit* field = edit(id);
    if (!field) return;
    const FileChooserStart start = file_chooser_start(save, field->text(), empty_name);
    // Owned by the main window, as every dialog of the phone.
    auto* dialog = new QFileDialog(window(), QString(), start.directory);
    dialog->setObjectName(QStringLiteral("file_chooser"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    // Without a question: the tools write their output under a temporary
    // name and replace the file only once it is complete.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = file_chooser_filters();
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.first());
    if (!start.file.isEmpty()) dialog->selectFile(start.file);
    // A cancel leaves the edit as it was.
    connect(dialog, &QFileDialog::fileSelected, field,
            [field](const QString& path) { field->setText(path); });
    // open() returns at once and the answer comes later through fileSelected. The dialog therefore
    // lives on the heap and deletes itself on closing.
    dialog->open();
}

void AudioEditTab::save() {
    // The recording controls are in the settings already: each edit wrote
    // through as it changed.
    ask_and_save(this, [this] { return m_hooks.write_settings && m_hooks.write_settings(); });
}

// Without a tool set, the finished method is called right here, so the core hears of the end in
// either case and is not left waiting.
void AudioEditTab::launch(const phone::ToolLaunch& t) {
    if (t.tool == phone::ToolLaunch::Tool::play) {
        if (play)
            play(t.input);
        else
            player_finished();
        return;
    }
    if (mix)
        mix(t.input, t.second, t.output, t.mixer_mode());
    else
        mixer_finished(t.mixer_mode());
}

void AudioEditTab::player_finished() {
    command(ac::player_finished);
}

// The mode goes back in the command's flag, so it must be the one launch() passed to `mix`: 0 for
// mixing, 1 for copying.
void AudioEditTab::mixer_finished(int mode) {
    command(ac::mixer_finished, mode);
}

} // namespace phone_window
