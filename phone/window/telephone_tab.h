// The telephone tab ("TEL 接続"): the line selection, both ends' addresses,
// the two status lines, both audio formats, the monitors, the output volume,
// the chat boxes and the row of lamp buttons. Every control carries its id
// as objectName ("id1057"). Clicks become the core's commands; the core
// answers through the view.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/settings.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QScrollBar;
class QPlainTextEdit;

namespace phone_window {

class TelephoneTab final : public QWidget {
    Q_OBJECT
  public:
    using Runner = std::function<void(const phone::Command&)>;
    TelephoneTab(const phone::Settings& settings, Runner run, QWidget* parent = nullptr);

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void build(const phone::Settings& settings);
    void command(int id);
    void apply_volume(int value);
    void choose_monitor(bool playback, int type);

    Runner m_run;
    QComboBox* m_lines = nullptr;
    QScrollBar* m_volume = nullptr;
    QPlainTextEdit* m_chat_out = nullptr;
    int m_mixotype = 1, m_mixitype = 1;
};

} // namespace phone_window
