// The line settings page ("回線設定"): the own receive format with its
// presets, the buffer time, quality and connection wait bars, the line mode
// lamps, the answering mode, the own address and port with "保存", and the
// choice of the sound devices with the echo canceller's switch. Every
// control carries its id as objectName ("id1052"). Changes take effect in
// memory at once; "保存" writes the file.
#pragma once

#include "phone/core/line_settings.h"
#include "phone/core/phone.h"

#include <QTimer>
#include <QWidget>

#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QScrollBar;

namespace phone_window {

class TelephoneTab;

class LineSettingsTab final : public QWidget {
    Q_OBJECT
  public:
    // `view` shows the main window's lamps and the telephone tab's labels;
    // the page shows and hides the telephone tab's line buttons itself.
    LineSettingsTab(phone::Phone& phone, phone::View& view, TelephoneTab& telephone,
                    QWidget* parent = nullptr);
    ~LineSettingsTab() override;

    // One tick of the lamps' blink timer (the timer calls it; tests may too).
    void tick();

  protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    struct BlinkEntry {
        int state = 0; // 0 idle, 1 blinking, 2 stop requested
        int phase = 0;
    };
    void build();
    QWidget* build_sound_devices();
    void command(int id);
    void post(int id);
    void format_radio(int id);
    void refresh_format();
    void preset(const phone::FormatPreset& p);
    void bar_action(phone::LineBar bar, int action);
    void show_bar(phone::LineBar bar, int value);
    void line_mode(phone::LineMode wanted);
    void show_line_mode(phone::LineMode mode);
    void save_own_address();
    void choose_sound_device(bool output);
    void test_beep();
    QScrollBar* bar(phone::LineBar bar) const;
    QLabel* lamp(int id) const;

    phone::Phone& m_phone;
    phone::View& m_view;
    TelephoneTab& m_telephone;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QComboBox* m_sound_in = nullptr;
    QComboBox* m_sound_out = nullptr;
    QLabel* m_sound_status = nullptr;
    std::array<BlinkEntry, 2> m_blink{}; // 1136, 1147
    bool m_positioning = false;          // a bar is being positioned by the page itself
    QTimer m_timer;
};

} // namespace phone_window
