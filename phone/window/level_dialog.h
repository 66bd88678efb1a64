// The level dialogs of the telephone tab: an envelope view of the captured
// ("WINLVL") or the played ("WOTLVL") sound, with its scale (how much of
// each block shows) and its level (how tall the same sound draws), both 1
// to 10. Shown instead of the bar meter when the monitor type is "WAV".
#pragma once

#include <QDialog>

class QScrollBar;

namespace ui {
class CanvasWidget;
}

namespace phone_window {

class LevelDialog final : public QDialog {
    Q_OBJECT
  public:
    enum class Side { capture, playback };
    LevelDialog(Side side, QWidget* parent);
    ~LevelDialog() override;

  private:
    void scale_changed(int value);
    void level_changed(int value);

    Side m_side;
    ui::CanvasWidget* m_view = nullptr;
    bool m_started = false;
};

} // namespace phone_window
