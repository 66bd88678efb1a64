// zelkosvr-shots: pictures of the relay's window for people to look at.
// The real window, listening, with two phones in its slots as the relay
// would show them, each page saved in turn as a PNG file.
//
//   zelkosvr-shots OUT_FOLDER
#include "relay/window/relay_window.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTabWidget>

#include <cstdio>

namespace {

// A relay that is never there: the pictures need only its displays.
class PictureControls final : public relay_window::RelayControls {
  public:
    bool start(const std::string&, int) override { return true; }
    void stop() override {}
    void disconnect(int) override {}
    void start_sessions() override {}
    void end_sessions() override {}
};

void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

void show_two_phones(relay_window::RelayWindow& w) {
    w.slot_lamp(1, true);
    w.slot_peer(1, "192.168.123.31", "6001");
    w.slot_format(1, {1, 1, 0, 500, 1, 5});
    w.slot_active(1, true);
    w.slot_disconnect_enabled(1, true);
    w.slot_lamp(2, true);
    w.slot_peer(2, "192.168.123.45", "6001");
    w.slot_format(2, {0, 1, 2, 250, 0, 3});
    w.slot_active(2, true);
    w.slot_disconnect_enabled(2, true);
    const char* entries[] = {"CMD_CONNECT 受信 ", "接続 CNTL UDP 受信 ", "接続 CNTL WFMT 受信 ",
                             "接続 CNTL RUNG 受信 ", "接続 CNTL STRT 受信 "};
    for (int slot = 1; slot <= 2; ++slot) {
        for (const char* e : entries) w.slot_log(slot, relay::LogMark::received, e);
        w.slot_log(slot, relay::LogMark::sent, "音声変更要求送信");
        w.slot_log(slot, relay::LogMark::none, "CMD STRT  送信");
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zelkosvr-shots OUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    PictureControls controls;
    relay::RelaySettings settings;
    settings.auto_start = true;
    relay_window::RelayWindow window(controls, settings, "/dev/null");
    window.open();
    show_two_phones(window);
    run_events_for(300);
    for (int i = 0; i < 84; ++i) window.tick(); // 1 minute 24 seconds; blinking lamps lit
    auto* tabs = qobject_cast<QTabWidget*>(window.control(relay_window::Page::main, 1068));
    bool ok = tabs != nullptr;
    const char* names[] = {"relay-status.png", "relay-log1.png", "relay-log2.png"};
    for (int page = 0; ok && page < 3; ++page) {
        tabs->setCurrentIndex(page);
        run_events_for(200);
        const QString path = out + '/' + names[page];
        const bool saved = window.grab().save(path);
        std::printf("%s %s\n", saved ? "saved" : "could not save", qPrintable(path));
        ok = ok && saved;
    }
    return ok ? 0 : 1;
}
