// zelko: the phone with its window. Reads zelko.ini from the current
// directory, or with --home (as the desktop menu starts it) from its own
// folder; without a socket layer or its pipes the window is not shown.
#include "phone/core/phone.h"
#include "phone/window/desktop.h"
#include "phone/window/main_window.h"
#include "phone/window/qt_view.h"
#include "platform/data_path.h"
#include "ui/desktop_start.h"

#include <QApplication>

#include <unistd.h>

int main(int argc, char** argv) {
    // Before Qt reads the arguments, which it would keep as the program's own.
    if (platform::take_option(argc, argv, platform::home_option)) {
        const platform::UserFolder folder = platform::enter_user_data_folder("zelko");
        if (!folder.error.empty())
            return ui::refuse_start(argc, argv, "zelko", "ZELKO電話", folder.error);
    }
    QApplication app(argc, argv);
    phone_window::install_japanese_translations(app);
    ui::meet_desktop(app, "zelko", phone_window::phone_icon());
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
