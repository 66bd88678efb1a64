// zelko: the phone with its window. Reads zelko.ini from the current
// directory; without a socket layer or its pipes the window is not shown.
#include "phone/core/phone.h"
#include "phone/window/desktop.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    phone_window::install_japanese_translations(app);
    app.setWindowIcon(phone_window::phone_icon());
    char cwd[1025];
    std::string directory = ::getcwd(cwd, sizeof cwd) ? cwd : ".";

    phone_window::QtView view;
    phone_window::QtDispatcher dispatcher;
    phone::Phone phone(view, dispatcher, directory);
    dispatcher.set_runner([&phone](const phone::Command& c) { phone.run(c); });
    phone.set_settings_trouble(
        [](const std::string& text) { phone_window::tell_later(QString::fromStdString(text)); });
    view.set_sources([&phone] { return phone.log_view_text(); },
                     [&phone] { return phone.mail().unread(); });

    int status = 1;
    if (phone.start()) {
        // What the core showed while starting waits in the event queue
        // until the window exists.
        phone_window::MainWindow window(phone, view, phone.settings());
        window.show();
        status = app.exec();
    }
    phone.shut_down();
    return status;
}
