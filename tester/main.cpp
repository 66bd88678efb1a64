// zelkotest: the connection tester. Without options it opens its window on
// the desktop; with --call or --listen it runs headless, prints its log
// screen on standard output and follows the line by itself until the line
// goes idle (--once) or SIGTERM or SIGINT ends it. --home (as the desktop
// menu starts it) first changes to the tester's own folder. `zelkotest
// --help` tells the options and the exit statuses.
#include "platform/data_path.h"
#include "tester/core/tester.h"
#include "tester/headless/line_follower.h"
#include "tester/headless/options.h"
#include "tester/headless/signal_waiter.h"
#include "tester/headless/tester_line_view.h"
#include "tester/late_view.h"

#include "tester/window/tester_window.h"
#include "ui/desktop_start.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using tester_cli::exit_failed;
using tester_cli::exit_ok;
using tester_cli::exit_usage;

bool has_display() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::string format_text(const tester::FormatNumbers& f) {
    std::string text;
    for (std::size_t i = 0; i < f.size(); ++i)
        text += (i ? "," : "") + std::to_string(f[i]);
    return text;
}

std::string start_line(const tester_cli::Options& o) {
    const std::string where = o.address + " port " + std::to_string(o.port);
    std::string line = "zelkotest: headless, ";
    line += o.mode == tester::LineMode::connect ? "接続: calling " + where
                                                : "受信: listening on " + where;
    line += ", format " + format_text(o.format);
    if (o.manual_answer)
        line += std::string(", manual answering with ") + (*o.manual_answer ? "OK" : "NG");
    else
        line += ", automatic answering";
    if (o.once) line += ", once";
    return line + "; SIGTERM or SIGINT ends it";
}

int run_headless(const tester_cli::Options& options) {
    tester_cli::EventQueue events;
    // First: the tester's threads, started below, inherit the blocked
    // signals, so that only the waiter's thread takes them.
    tester_cli::SignalWaiter signals(events);
    tester_cli::TesterLineView view(stdout, events);
    view.set_clicking(options.manual_answer.has_value());
    tester::Tester tester(view);
    if (!tester.start()) {
        std::fprintf(stderr, "zelkotest: cannot start the tester (its pipes cannot be made)\n");
        return exit_failed;
    }
    tester.set_announced(options.format);
    tester.set_manual(options.manual_answer.has_value());
    if (options.manual_answer) tester.set_manual_answer(*options.manual_answer);

    view.print(start_line(options));
    tester_cli::LineFollower follower(
        tester, events, options, [&view](const std::string& s) { view.print("zelkotest: " + s); },
        [](const std::string& s) { std::fprintf(stderr, "zelkotest: %s\n", s.c_str()); });
    const int status = follower.begin() ? follower.run() : exit_failed;
    tester.close();
    view.print("zelkotest: ended, exit status " + std::to_string(status));
    return status;
}

int run_window(int& argc, char** argv) {
    QApplication app(argc, argv);
    ui::meet_desktop(app, "zelkotest", ui::program_icon("zelkotest"));
    tester::LateView view;
    tester::Tester tester(view);
    if (!tester.start()) {
        std::fprintf(stderr, "zelkotest: cannot start the tester (its pipes cannot be made)\n");
        return exit_failed;
    }
    tester_window::TesterWindow window(static_cast<tester::TesterControls&>(tester));
    view.set(&window);
    window.show();
    const int status = app.exec();
    // The tester's threads end before the window they show in.
    tester.close();
    view.set(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const tester_cli::Parsed parsed = tester_cli::parse_options(argc, argv);
    switch (parsed.run) {
    case tester_cli::Run::help:
        std::fputs(tester_cli::usage_text().c_str(), stdout);
        return exit_ok;
    case tester_cli::Run::usage_error:
        std::fprintf(stderr, "zelkotest: %s\nTry 'zelkotest --help'.\n", parsed.error.c_str());
        return exit_usage;
    case tester_cli::Run::headless:
    case tester_cli::Run::window:
        break;
    }
    // The parser has seen --home; Qt need not.
    platform::take_option(argc, argv, platform::home_option);
    if (parsed.home) {
        const platform::UserFolder folder = platform::enter_user_data_folder("zelkotest");
        if (!folder.error.empty()) {
            if (parsed.run == tester_cli::Run::window)
                return ui::refuse_start(argc, argv, "zelkotest", "ZELKO電話接続試験",
                                        folder.error);
            std::fprintf(stderr, "zelkotest: %s\n", folder.error.c_str());
            return exit_failed;
        }
    }
    if (parsed.run == tester_cli::Run::headless) return run_headless(parsed.options);
    if (!has_display()) {
        std::fprintf(stderr, "zelkotest: no display for the window (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set).\n"
                             "Without one, run the tester from the command line:\n"
                             "  zelkotest --call ADDR:PORT     to call a phone\n"
                             "  zelkotest --listen ADDR:PORT   to wait for a phone's call\n"
                             "See 'zelkotest --help' for the other options.\n");
        return exit_usage;
    }
    return run_window(argc, argv);
}
