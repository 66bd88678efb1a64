// The connection tester's window, "ZELKO電話接続試験": the line page ("TEL
// 接続") with the line mode, the call target and listen address, the peer's
// and the announced audio format, the format check and the answering of the
// phone's commands; a log screen ("ログ画面"); and below both the sending
// buttons, "終了" and the line lamps.
//
// It shows what the tester tells it (it is the tester's TesterView: every
// operation, from any thread, becomes a queued call on the GUI thread) and
// acts on the tester only through TesterControls, so it needs nothing of the
// tester's sessions. Control ids repeat across pages (1003 is the call
// target's address on "TEL 接続" and the log screen on "ログ画面"; 1069 is
// "自動応答" on the page and "接続待" below it): a control is found by page
// and id, and its objectName is "id" + its number.
#pragma once

#include "tester/tester_view.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollBar;

namespace ui {
class Ipv4Field;
}

namespace tester_window {

using tester::FormatNumbers;
using tester::TesterControls;

// The line page, the log page, and the controls below the pages.
enum class Page { tel, log, main };

class TesterWindow final : public QWidget, public tester::TesterView {
    Q_OBJECT
  public:
    // Builds the window idle in line mode "接続", showing the format that
    // `controls` announces. Nothing of the tester is started: the program
    // starts the tester and shows the window.
    explicit TesterWindow(TesterControls& controls, QWidget* parent = nullptr);
    ~TesterWindow() override;

    // The control of the page with this id, or null.
    QWidget* control(Page page, int id) const;
    // Half a blink: every blinking lamp changes phase (the window's timer
    // calls it while the window is shown; tests may too).
    void tick();

    void log(tester::LogMark mark, const std::string& text) override;
    void line(tester::Line state) override;
    void peer_format(const std::optional<FormatNumbers>& format) override;
    void announced_format(const FormatNumbers& format) override;
    void format_check(const std::optional<tester::FormatCheck>& check) override;
    void changing(tester::Lamp lamp) override;
    void command_lamp(tester::PhoneCommand which, tester::Lamp lamp) override;
    void send_buttons(bool start_enabled, bool stop_enabled) override;
    void receiving(std::optional<bool> on) override;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    struct Look {
        QColor background, text;
    };
    struct Lamp {
        Look lit;
        tester::Lamp state = tester::Lamp::off;
        bool dark = false; // a blinking lamp's black phase
    };

    template <typename W> W* named(Page page, W* widget, int id);
    QLabel* lamp(Page page, int id, const char* caption, Look lit);
    QWidget* build_tel();
    QWidget* build_line_group();
    QWidget* build_format_group(bool announced);
    QWidget* build_check_column();
    QWidget* build_answer_group();
    QWidget* build_bottom();
    QPlainTextEdit* build_log();
    QScrollBar* format_bar(int id, int minimum, int maximum, int step);

    void on_gui(std::function<void()> work);
    void set_lamp(Page page, int id, tester::Lamp state);
    void paint(Page page, int id, const Look& look);
    void command(int id);
    void choose_mode(tester::LineMode mode);
    void show_line();
    void show_peer();
    void show_announced();
    void add_log_entry(const std::string& entry);
    void note(const char* text);

    void call_pressed();
    void listen_pressed();
    void choose_announced(std::size_t number, int value);

    TesterControls& m_controls;
    std::map<std::pair<Page, int>, QWidget*> m_controls_by_id;
    std::map<std::pair<Page, int>, Lamp> m_lamps;
    tester::LineMode m_mode = tester::LineMode::connect;
    tester::Line m_line = tester::Line::idle;
    std::optional<FormatNumbers> m_peer;
    std::optional<tester::FormatCheck> m_check;
    FormatNumbers m_announced{};
    QPlainTextEdit* m_log = nullptr;
    qsizetype m_log_size = 0; // characters on the screen, "\r\n" as two
    QTimer m_timer;
};

} // namespace tester_window
