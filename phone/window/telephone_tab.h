// The telephone tab ("TEL 接続"): the line selection, both ends' addresses,
// the two status lines, both audio formats, the monitors, the output volume,
// the chat boxes and the row of lamp buttons. Every control carries its id
// as objectName ("id1057"). Clicks become the core's commands; the core
// answers through the view.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/settings.h"

#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>

class QComboBox;
class QGroupBox;
class QGridLayout;
class QScrollBar;
class QPlainTextEdit;

namespace ui {
class CanvasWidget;
}

namespace phone_window {

class LevelDialog;

class TelephoneTab final : public QWidget {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    TelephoneTab(const phone::Settings& settings, Runner run, QWidget* parent = nullptr);
    ~TelephoneTab() override;

    // The two bar meters run from the main window's start to its close.
    void start_meters();
    void stop_meters();
    // MIXOTYPE and MIXITYPE as the user chose them: 1 "LED", 2 "WAV".
    int mixer_type(bool playback) const { return playback ? m_mixotype : m_mixitype; }
    // Puts "自動受信" in the place of "接続" and "受信停止" in that of "切断".
    void stack_line_buttons();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void build(const phone::Settings& settings);
    void command(int id);
    void apply_volume(int value);
    void choose_monitor(bool playback, int type);
    void choose_scale(bool playback, bool times10);
    void meter_shown(ui::CanvasWidget* meter, bool playback);

    Runner m_run;
    QComboBox* m_lines = nullptr;
    QGridLayout* m_line_buttons = nullptr; // 接続, 切断, 自動受信, 受信停止
    QScrollBar* m_volume = nullptr;
    QPlainTextEdit* m_chat_out = nullptr;
    ui::CanvasWidget* m_playback_meter = nullptr; // 1158
    ui::CanvasWidget* m_capture_meter = nullptr;  // 1160
    LevelDialog* m_playback_levels = nullptr;     // "WOTLVL"
    LevelDialog* m_capture_levels = nullptr;      // "WINLVL"
    QGroupBox* m_playback_group = nullptr;        // meter, L/R and scale of each side
    QGroupBox* m_capture_group = nullptr;
    bool m_meters = false;
    QSize m_playback_size, m_capture_size; // what the running meters were laid out for
    QTimer m_relayout;
    int m_mixotype = 1, m_mixitype = 1;
};

} // namespace phone_window
