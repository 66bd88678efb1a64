// The Ogg player dialog "OGG　ＰＬＡＹＥＲ　Ver 1.0" over the player engine.
// The engine calls the dialog's view from the tool thread as well as from
// the GUI thread: every change of a widget is queued to the GUI thread, and
// the envelope and the progress bar are drawn on canvas widgets, which take
// drawing from any thread.
#pragma once

#include "phone/core/job_thread.h"
#include "phone/ogg/ogg_player.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;

namespace ui {
class CanvasWidget;
}

namespace phone_window {

class OggPlayerDialog final : public QDialog {
    Q_OBJECT
  public:
    // The player lives longer than the dialog (it keeps the file name for
    // the program's life); its job request must be set.
    explicit OggPlayerDialog(phone::ogg::OggPlayer& player, QWidget* parent = nullptr);
    // Lets the engine go first, so that no drawing reaches the widgets as
    // they are destroyed.
    ~OggPlayerDialog() override;

    ui::CanvasWidget* envelope() const { return m_envelope; }
    ui::CanvasWidget* progress() const { return m_progress; }

  private:
    class View;
    void apply_text(int control, const QString& text);
    void apply_enabled(int control, bool enabled);
    void apply_scroll(int control, int value);
    void scrolled(QScrollBar* bar, int control, int action);
    void let_go();

    phone::ogg::OggPlayer& m_player;
    View* m_view = nullptr;
    QLineEdit* m_directory = nullptr;       // 1001
    QLineEdit* m_name = nullptr;            // 1002
    QLabel* m_status = nullptr;             // 1252
    QLabel* m_info = nullptr;               // 1253
    ui::CanvasWidget* m_envelope = nullptr; // 1254
    ui::CanvasWidget* m_progress = nullptr; // 1255
    QScrollBar* m_level = nullptr;          // 1052
    QScrollBar* m_scale = nullptr;          // 1165
    bool m_let_go = false;
};

// Where the player plays: the SOUNDDEV setting as the phone holds it, read
// each time the player opens ("" the system's default output until set).
void set_ogg_player_sound_device(std::function<std::string()> setting);

// Opens the player window-modal on `file` (an empty name keeps the last)
// and returns at once; the play job runs as job 0 of `tools`. `finished`
// is called on the GUI thread when the dialog has closed.
void open_ogg_player(QWidget* parent, phone::JobThread& tools, const std::string& file,
                     std::function<void()> finished);

// The player behind open_ogg_player(), kept for the program's life.
phone::ogg::OggPlayer& ogg_player();

} // namespace phone_window
