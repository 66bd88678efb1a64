/*
 * Lets the sound library draw an envelope of the captured or the played sound on a canvas owned by
 * the dialog. The constructor builds the widgets, starts the drawing and sends the first scale and
 * level; after that the two bars forward their moves, and the destructor stops the drawing. The
 * side given at construction picks which function of each pair is called throughout.
 */
#include "phone/window/level_dialog.h"

#include "audio/sonorel_audio.h"
#include "ui/canvas_widget.h"

#include <QGridLayout>
#include <QLabel>
#include <QScrollBar>

namespace phone_window {

namespace {

QScrollBar* level_bar(Qt::Orientation orientation, int id, int value) {
    auto* bar = new QScrollBar(orientation);
    bar->setObjectName(QStringLiteral("id%1").arg(id));
    bar->setRange(1, 10);
    bar->setSingleStep(1);
    bar->setPageStep(2);
    bar->setValue(value);
    return bar;
}

} // namespace

LevelDialog::LevelDialog(Side side, QWidget* parent) : QDialog(parent), m_side(side) {
    const bool capture = side == Side::capture;
    setObjectName(capture ? "WINLVL" : "WOTLVL");
    setWindowTitle(capture ? "録音音声モニター" : "再生音声モニター");
    m_view = new ui::CanvasWidget;
    m_view->setObjectName(capture ? "id1350" : "id1351");
    m_view->setMinimumSize(320, 120);
    QScrollBar* scale = level_bar(Qt::Horizontal, 1165, 1);
    QScrollBar* level = level_bar(Qt::Vertical, 1052, 5);

    auto* grid = new QGridLayout(this);
    grid->addWidget(m_view, 0, 0);
    grid->addWidget(level, 0, 1);
    grid->addWidget(new QLabel("ＬＥＶＥＬ"), 1, 1);
    grid->addWidget(scale, 1, 0);
    grid->addWidget(new QLabel("SCALE"), 2, 0);

    // Remembered so that the destructor stops only a drawing that really started.
    m_started = (capture ? MixIn_Draw_Start(m_view->canvas()) : MixOt_Draw_Start(m_view->canvas())) != 0;
    // The bars got their values before they were connected, so no signal has told the library.
    // These two calls repeat the 1 and 5 given to level_bar and must change with them.
    scale_changed(1);
    level_changed(5);
    connect(scale, &QScrollBar::valueChanged, this, &LevelDialog::scale_changed);
    connect(level, &QScrollBar::valueChanged, this, &LevelDialog::level_changed);
}

// The view stops before its surface goes.
LevelDialog::~LevelDialog() {
    // This body runs before the base class deletes the child widgets, so the canvas still exists
    // during the stop.
    if (!m_started) return;
    if (m_side == Side::capture)
        MixIn_Draw_Stop();
    else
        MixOt_Draw_Stop();
}

void LevelDialog::scale_changed(int value) {
    auto v = static_cast<std::uint32_t>(value);
    if (m_side == Side::capture)
        MixIn_Draw_Hlvl(v);
    else
        MixOt_Draw_Hlvl(v);
}

void LevelDialog::level_changed(int value) {
    auto v = static_cast<std::uint32_t>(value);
    if (m_side == Side::capture)
        MixIn_Draw_Vlvl(v);
    else
        MixOt_Draw_Vlvl(v);
}

} // namespace phone_window
