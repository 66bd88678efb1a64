// zelkosvr: the relay that joins two phones. With a desktop it shows its
// window "ZELKO電話Server"; without one (no DISPLAY or WAYLAND_DISPLAY), or
// with --headless, it reads zelkosvr.ini from its working directory, listens
// at once, prints what its log screens would show, and ends on SIGTERM or
// SIGINT with both slots disconnected. --home (as the desktop menu starts
// it) first changes to the relay's own folder, where its zelkosvr.ini is.
#include "relay/core/command_thread.h"
#include "relay/core/relay_server.h"
#include "relay/core/relay_settings.h"
#include "relay/headless/relay_line_view.h"
#include "platform/data_path.h"
#include "relay/window/relay_window.h"
#include "transport/log_writer.h"
#include "ui/desktop_start.h"

#include <QApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace {

// The window is made after the relay it drives, so the relay shows itself
// through this until the window is there.
class LateView final : public relay::RelayView {
  public:
    void set(relay::RelayView* target) { m_target.store(target); }
    void listening(bool on) override { with([&](auto& v) { v.listening(on); }); }
    void slot_lamp(int s, bool on) override { with([&](auto& v) { v.slot_lamp(s, on); }); }
    void slot_peer(int s, const std::string& a, const std::string& p) override {
        with([&](auto& v) { v.slot_peer(s, a, p); });
    }
    void slot_format(int s, const transport::FormatNumbers& f) override {
        with([&](auto& v) { v.slot_format(s, f); });
    }
    void slot_active(int s, bool on) override { with([&](auto& v) { v.slot_active(s, on); }); }
    void slot_disconnect_enabled(int s, bool on) override {
        with([&](auto& v) { v.slot_disconnect_enabled(s, on); });
    }
    void slot_ended(int s) override { with([&](auto& v) { v.slot_ended(s); }); }
    void slot_log(int s, relay::LogMark m, const std::string& t) override {
        with([&](auto& v) { v.slot_log(s, m, t); });
    }

  private:
    template <typename F> void with(F f) {
        if (relay::RelayView* v = m_target.load()) f(*v);
    }
    std::atomic<relay::RelayView*> m_target{nullptr};
};

bool wants_headless(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0) return true;
    return !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
}

int run_headless(const relay::RelaySettings& settings, bool settings_read) {
    // The signals are taken by sigwait below, on this thread only: every
    // thread started from here on inherits the mask.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    relay::RelayLineView view(stdout);
    relay::CommandThread commands;
    relay::RelayServer server(view, commands);
    commands.begin([&server](int command) { server.run_command(command); });
    server.start_sessions();
    const std::string address = relay::address_text(settings.address);
    // A service's operator reads this in the journal: without it a relay on
    // its built-in address looks configured.
    if (!settings_read)
        std::fprintf(stderr, "zelkosvr: %s missing or not six numbers; using %s port %d\n",
                     relay::settings_file_name, address.c_str(), settings.port);
    int status = 0;
    if (server.start(address, settings.port)) {
        std::printf("zelkosvr: headless (no display), listening on %s port %d; SIGTERM or "
                    "SIGINT ends it\n",
                    address.c_str(), settings.port);
        view.listening(true);
        std::fflush(stdout);
        int signal = 0;
        sigwait(&quit, &signal);
        server.stop();
        view.listening(false);
    } else {
        std::fprintf(stderr, "zelkosvr: cannot listen on %s port %d\n", address.c_str(),
                     settings.port);
        status = 1;
    }
    server.end_sessions();
    commands.end();
    std::printf("zelkosvr: ended\n");
    return status;
}

int run_window(int argc, char** argv, const relay::RelaySettings& settings) {
    QApplication app(argc, argv);
    ui::meet_desktop(app, "zelkosvr", ui::program_icon("zelkosvr"));
    LateView view;
    relay_window::QtRelayDispatcher dispatcher;
    relay::RelayServer server(view, dispatcher);
    dispatcher.set_runner([&server](int command) { server.run_command(command); });
    relay_window::RelayWindow window(server, settings, relay::settings_file_name);
    view.set(&window);
    window.open();
    window.show();
    const int status = app.exec();
    // The relay's threads end before the window they show in.
    server.stop();
    server.end_sessions();
    view.set(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // Before the settings are read from the working directory, and before
    // Qt sees the arguments.
    if (platform::take_option(argc, argv, platform::home_option)) {
        const platform::UserFolder folder = platform::enter_user_data_folder("zelkosvr");
        if (!folder.error.empty()) {
            if (wants_headless(argc, argv)) {
                std::fprintf(stderr, "zelkosvr: %s\n", folder.error.c_str());
                return 1;
            }
            return ui::refuse_start(argc, argv, "zelkosvr", "ZELKO電話Server", folder.error);
        }
    }
    // POSIX sockets need no start-up of their own.
    relay::RelaySettings settings;
    const bool settings_read = relay::read_relay_settings(relay::settings_file_name, settings);
    transport::process_log().configure(settings.log_switch != 0, settings.log_level);
    return wants_headless(argc, argv) ? run_headless(settings, settings_read)
                                      : run_window(argc, argv, settings);
}
