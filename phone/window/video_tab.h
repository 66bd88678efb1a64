// The video phone tab ("テレビ電話"): the camera, capture and receive display
// buttons, both picture areas, the display, send and compression radios, the
// camera's format and error lamps, the driver dialog buttons and a waveform
// view of the received sound. Every control carries its id as objectName
// ("id1166"). Clicks become the core's commands (Page::video); the core
// answers through the view, pictures included. Only "圧縮設定" is the
// window's own: it opens the send compression dialog.
#pragma once

#include "phone/core/commands.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QScrollBar;

namespace ui {
class CanvasWidget;
}

namespace phone_window {

class VideoTab final : public QWidget {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    struct Hooks {
        Runner run;
        // The SENDCOMP setting as it is now.
        std::function<std::string()> current_codec;
        // What the send compression dialog lists (GetCompDrvName's entries).
        std::function<std::vector<std::string>()> codec_entries;
    };
    explicit VideoTab(Hooks hooks, QWidget* parent = nullptr);
    ~VideoTab() override;

    // The waveform view of the received sound runs from the main window's
    // start to its close; it stops before its surface goes.
    void start_wave();
    void stop_wave();

    // Opens the send compression dialog window-modal and returns at once;
    // "圧縮設定" is cyan while it is up.
    void open_compression_dialog();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void build();
    void command(int id);

    Hooks m_hooks;
    ui::CanvasWidget* m_wave = nullptr; // 1158
    QScrollBar* m_level = nullptr;      // 1052
    QScrollBar* m_scale = nullptr;      // 1165
    bool m_wave_running = false;
    bool m_dialog_up = false;
};

} // namespace phone_window
