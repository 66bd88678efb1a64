// zelko-phone: the phone without a window. It reads zelko.ini from the
// current directory like the windowed phone, takes the user's actions as
// line commands on standard input and prints every status text, lamp change
// and event as one line on standard output. End of input quits.
#include "audio/sonorel_audio.h"
#include "phone/core/command_loop.h"
#include "phone/core/phone.h"
#include "phone/headless/line_view.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

std::string current_directory() {
    char path[1025];
    if (!::getcwd(path, sizeof path)) return ".";
    return path;
}

bool save_format(phone::Phone& phone, const transport::FormatNumbers& v) {
    phone::Settings s = phone.settings();
    s.channel = v[0];
    s.bit_samp = v[1];
    s.per_samp = v[2];
    s.rectime = v[3];
    s.form = v[4];
    s.mpgrate = v[5];
    return phone.save_settings(s);
}

// The hit counts of the allow and deny entries that have any.
void print_hits(const phone::Phone& phone, phone::LineView& view) {
    using List = phone::IpFilter::List;
    for (auto [list, name, entries] : {std::tuple{List::allow, "allow", phone::allow_entries},
                                       std::tuple{List::deny, "deny", phone::deny_entries}})
        for (int i = 0; i < entries; ++i)
            if (std::int32_t n = phone.filter_hits(list, i))
                view.event(std::string("hits ") + name + " " + std::to_string(i) + " " +
                           std::to_string(n));
    view.event("hits end");
}

// The sound devices PortAudio offers, default first, by the names that
// SOUNDDEV=portaudio:NAME matches.
void print_devices(phone::LineView& view) {
    for (auto [output, direction] : {std::pair{0u, "in"}, std::pair{1u, "out"}}) {
        char name[256];
        for (std::uint32_t i = 0; Com_Sound_Device_Name(output, i, name, sizeof name); ++i)
            view.event(std::string("device ") + direction + " " + std::to_string(i) + " " +
                       phone::one_line(name));
    }
    view.event("device end");
}

} // namespace

int main() {
    phone::LineView view(stdout);
    phone::CommandLoop loop;
    phone::Phone phone(view, loop, current_directory());
    loop.begin([&phone](const phone::Command& c) { phone.run(c); });
    if (!phone.start()) {
        view.event("error start-up failed (socket layer or pipes)");
        loop.end();
        phone.shut_down();
        return 1;
    }
    view.event("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::optional<phone::LineCommand> c = phone::parse_line_command(line);
        if (!c) {
            if (!line.empty()) view.event("unknown " + line);
            continue;
        }
        using Kind = phone::LineCommand::Kind;
        if (c->kind == Kind::quit) break;
        if (c->kind == Kind::wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(c->wait_ms));
        } else if (c->kind == Kind::picture) {
            unsigned count = 0;
            const bool saved = view.save_received_picture(c->path, &count);
            view.event(std::string(saved ? "picture saved " : "picture none ") + c->path + " " +
                       std::to_string(count));
        } else if (c->kind == Kind::hits) {
            print_hits(phone, view);
        } else if (c->kind == Kind::devices) {
            print_devices(view);
        } else if (c->kind == Kind::save_settings) {
            // The audio editing and line settings tabs' "保存": what their
            // commands set.
            if (!phone.write_settings_file()) view.event("error settings not written");
        } else if (c->kind == Kind::save_format) {
            if (!c->format_numbers || !save_format(phone, *c->format_numbers))
                view.event("error format " + c->format);
        } else {
            loop.post(std::move(c->command));
        }
    }
    phone::Command close;
    close.page = phone::Page::main;
    close.id = phone::command::close_window;
    phone.begin_close();
    loop.post(close);
    loop.end();
    phone.shut_down();
    view.event("bye");
    return 0;
}
