// The relay's window, "ZELKO電話Server": the local address and port, start,
// stop, save and auto-start, the listening and slot lamps, a status page
// with each slot's peer, format and connect time, and a log screen per slot.
//
// It shows what the relay tells it (it is the relay's RelayView: every
// operation, from any thread, becomes a queued call on the GUI thread) and
// acts on the relay only through RelayControls, so it needs nothing of the
// relay's sockets. Control ids repeat across pages ("切断" of slot 1 is
// 1000 on the status page, "終了" is 1000 on the dialog): a control is
// found by page and id, and its objectName is "id" + its number.
#pragma once

#include "relay/core/relay_settings.h"
#include "relay/relay_view.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <map>
#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ui {
class Ipv4Field;
}

namespace relay_window {

using RelayControls = relay::RelayControls;

// The dialog's own controls, the status page, and the two log screens.
enum class Page { main, status, log1, log2 };

class RelayWindow final : public QWidget, public relay::RelayView {
    Q_OBJECT
  public:
    // `settings` are what the file gave; "保存" writes them to
    // `settings_path` with the dialog's values.
    RelayWindow(RelayControls& controls, relay::RelaySettings settings, std::string settings_path,
                QWidget* parent = nullptr);
    ~RelayWindow() override;

    // Shows the settings and the window, lights "停止中", starts the
    // slots' sessions and the one-second timer, and starts the relay when
    // auto-start is set. "終了" or closing the window disconnects both
    // slots, stops the timer and ends the sessions, once; destroying an
    // open window does none of that, so the program closes it first and
    // stops the relay's threads before the window goes (their view calls
    // queued for a window that has gone are dropped by Qt).
    void open();
    // The control of the page with this id, or null.
    QWidget* control(Page page, int id) const;
    // One second: blinking lamps change phase, active slots' connect times
    // grow (the timer calls it; tests may too).
    void tick();

    // The relay's own word moves the two listener lamps only; the buttons
    // follow "起動" and "停止".
    void listening(bool on) override;
    void slot_lamp(int slot, bool on) override;
    void slot_peer(int slot, const std::string& address, const std::string& port) override;
    void slot_format(int slot, const transport::FormatNumbers& format) override;
    void slot_active(int slot, bool active) override;
    void slot_disconnect_enabled(int slot, bool enabled) override;
    void slot_ended(int slot) override;
    void slot_log(int slot, relay::LogMark mark, const std::string& text) override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Look {
        QColor background, text;
    };
    enum class LampState { out, lit, blinking };
    struct Lamp {
        Look lit;
        LampState state = LampState::out;
        bool dark = false; // a blinking lamp's black phase
    };
    struct Slot {
        bool active = false;
        int seconds = 0;
    };

    template <typename W> W* named(Page page, W* widget, int id);
    QWidget* lamp(Page page, int id, const char* caption, Look lit);
    QWidget* build_main();
    QWidget* build_status();
    QWidget* build_slot_group(int slot);
    QPlainTextEdit* build_log(Page page);

    void on_gui(std::function<void()> work);
    void set_lamp(Page page, int id, LampState state);
    void paint(Page page, int id, const Look& look);
    void show_running(bool running);
    void show_connect_time(int slot);
    void clear_format(int slot);
    void add_log_entry(int slot, const std::string& entry);

    void start_pressed();
    void stop_pressed();
    void save_pressed();
    void quit();

    RelayControls& m_controls;
    relay::RelaySettings m_settings;
    std::string m_settings_path;
    std::map<std::pair<Page, int>, QWidget*> m_controls_by_id;
    std::map<std::pair<Page, int>, Lamp> m_lamps;
    std::array<Slot, 2> m_slots{};
    std::array<QPlainTextEdit*, 2> m_log_boxes{};
    std::array<qsizetype, 2> m_log_sizes{}; // characters on each screen, "\r\n" as two
    ui::Ipv4Field* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QCheckBox* m_auto_start = nullptr;
    QTimer m_timer;
    bool m_closed = false;
};

// Posts the relay threads' window commands to the GUI thread, where the
// runner (the relay's command handler) runs them in order.
class QtRelayDispatcher final : public QObject, public relay::RelayDispatcher {
    Q_OBJECT
  public:
    using Runner = std::function<void(int command)>;
    void set_runner(Runner runner) { m_runner = std::move(runner); }
    void post(int command) override;

  private:
    Runner m_runner;
};

} // namespace relay_window
