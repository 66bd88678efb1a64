// zelkotest-shots: pictures of the connection tester's window for people to
// look at. The real window in a call it placed, as the tester would show
// it: the phone's format differing from the announced one, a "CHNG" of the
// phone held for a manual answer, and the log of the call so far. Each page
// is saved in turn as a PNG file.
//
//   zelkotest-shots OUT_FOLDER
#include "tester/window/tester_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>

namespace {

using tester::LogMark;

// A tester that is never there: the pictures need only its displays.
class PictureControls final : public tester::TesterControls {
  public:
    bool call(const std::string&, int) override { return true; }
    bool listen(const std::string&, int) override { return true; }
    void hang_up() override {}
    void start_sending() override {}
    void stop_sending() override {}
    void change_format() override {}
    void set_announced(const tester::FormatNumbers&) override {}
    tester::FormatNumbers announced() const override { return {1, 1, 0, 500, 1, 5}; }
    void sync_format() override {}
    void set_manual(bool) override {}
    void set_manual_answer(bool) override {}
    void click_command(tester::PhoneCommand) override {}
};

void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void show_call(tester_window::TesterWindow& w) {
    const struct {
        LogMark mark;
        const char* text;
    } entries[] = {
        {LogMark::none, "接続開始"},
        {LogMark::sent, "UDP コマンド送信"},
        {LogMark::received, "接続 ACK UDP OK 受信"},
        {LogMark::sent, "音声形式送信"},
        {LogMark::received, "接続 ACK WFMT OK 受信"},
        {LogMark::sent, "呼出しコマンド送信"},
        {LogMark::received, "接続 ACK RINGT OK 受信"},
        {LogMark::sent, "音声送信開始要求送信"},
        {LogMark::received, "接続 ACK STRT OK 受信"},
        {LogMark::received, "CNTL CHNG 00,01,01,0250,01,0005"},
    };
    w.line(tester::Line::in_call);
    for (const auto& e : entries)
        w.log(e.mark, e.text);
    w.peer_format(tester::FormatNumbers{0, 1, 1, 250, 1, 5});
    w.format_check(tester::FormatCheck{false, {true, false, true, true, false, false}});
    w.command_lamp(tester::PhoneCommand::chng, tester::Lamp::blinking);
    w.send_buttons(false, true);
    w.receiving(true);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelkotest-shots OUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    PictureControls controls;
    tester_window::TesterWindow window(controls);
    window.show();
    show_call(window);
    run_events_for(300);
    // Its own timer stopped, a blinking lamp is lit until the next tick: all
    // blink in one phase, as they were set together.
    window.close();
    if (window.control(tester_window::Page::tel, 1073)->grab().toImage().pixelColor(3, 3) ==
        QColor(0, 0, 0))
        window.tick();
    auto* tabs = window.findChild<QTabWidget*>();
    bool ok = tabs != nullptr;
    const char* names[] = {"tester-tel.png", "tester-log.png"};
    for (int page = 0; ok && page < 2; ++page) {
        tabs->setCurrentIndex(page);
        run_events_for(200);
        const QString path = out + '/' + names[page];
        const bool saved = window.grab().save(path);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        ok = ok && saved;
    }
    return ok ? 0 : 1;
}
