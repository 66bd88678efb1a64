// zelko-shots: pictures of the phone's window for people to look at. Runs
// the real window (the same classes as zelko) in a folder of its own with
// the virtual sound device, saves each page in turn, then calls a headless
// phone and saves the window during the call.
//
//   zelko-shots OUT_FOLDER HEADLESS_PHONE_PROGRAM
#include "phone/core/phone.h"
#include "phone/headless/phone_process.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void run_events_for(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool save(QWidget& window, const QString& path) {
    bool ok = window.grab().save(path);
    std::printf("%s %s\n", ok ? "saved" : "could not save", qPrintable(path));
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: zelko-shots OUT_FOLDER HEADLESS_PHONE_PROGRAM\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QDir(argv[1]).absolutePath();
    QDir().mkpath(out);
    const std::string program = argv[2];

    phone_test::Folder window_folder("shots-window"), peer_folder("shots-peer");
    const std::uint16_t window_port = phone_test::free_port(), peer_port = phone_test::free_port();
    phone::Settings mine = phone_test::loopback_settings(window_port, peer_port, 440);
    mine.destinations[0].name = "試験相手（ヘッドレス）";
    phone::write_settings(window_folder.path() + "/zelko.ini", mine);
    if (::chdir(window_folder.path().c_str()) != 0) return 1;

    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone(view, dispatcher, window_folder.path());
    dispatcher.set_runner([&phone](const phone::Command& c) { phone.run(c); });
    view.set_sources([&phone] { return phone.log_view_text(); },
                     [&phone] { return phone.mail().unread(); });
    if (!phone.start()) return 1;
    int failures = 0;
    {
        phone_window::MainWindow window(phone, view, phone.settings());
        window.resize(1100, 760);
        window.show();
        run_events_for(1500);
        for (int i = 0; i < window.tabs()->count(); ++i) {
            window.tabs()->setCurrentIndex(i);
            run_events_for(300);
            failures += !save(window, QStringLiteral("%1/tab-%2.png").arg(out).arg(i));
        }

        // A call to a headless phone that listens and answers by itself.
        phone::Settings peer = phone_test::loopback_settings(peer_port, window_port, 660);
        phone_test::PhoneProcess other(program, peer_folder.path(), &peer);
        other.wait_for("event ready", std::chrono::seconds(10));
        other.send("listen");
        other.wait_for("recv 受信待ち開始", std::chrono::seconds(10));
        window.tabs()->setCurrentIndex(0);
        phone::Command connect;
        connect.id = phone::command::connect;
        phone.run(connect);
        run_events_for(7000);
        failures += !save(window, out + "/call.png");
        window.tabs()->setCurrentIndex(7);
        run_events_for(1200);
        failures += !save(window, out + "/call-statistics.png");
        window.tabs()->setCurrentIndex(8);
        run_events_for(300);
        failures += !save(window, out + "/call-log.png");
        window.close();
        other.quit();
    }
    phone.shut_down();
    return failures == 0 ? 0 : 1;
}
