// zelko-demo: a call between two headless phones on 127.0.0.1 with the
// virtual sound device, for machines without a display. The called phone
// hears a 440 Hz tone from its caller's side and the caller a 660 Hz one;
// both record what they send and what they play. Prints the status lines of
// both phones as they come and, at the end, where the recordings are.
//
//   zelko-demo PHONE_PROGRAM [FOLDER]
#include "phone/headless/phone_process.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace phone_test;

struct Side {
    const char* label;
    std::string folder;
    std::unique_ptr<PhoneProcess> phone;
    std::size_t shown = 0;  // lines printed
    std::size_t passed = 0; // lines searched by await()
};

// Status lines and events only; lamps and statistics would drown them.
void print_new_lines(Side& side) {
    for (std::size_t n = side.phone->count(); side.shown < n; ++side.shown) {
        std::string text = side.phone->line(side.shown).text;
        if (text.starts_with("recv ") || text.starts_with("send ") || text.starts_with("event "))
            std::printf("%s %s\n", side.label, text.c_str());
    }
    std::fflush(stdout);
}

// Waits for a line of `side`, printing both phones' lines meanwhile.
bool await(Side& side, Side& other, const std::string& text, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::optional<std::size_t> found = side.phone->wait_for(text, 200ms, side.passed);
        print_new_lines(side);
        print_new_lines(other);
        if (found) {
            side.passed = *found + 1;
            return true;
        }
        if (side.phone->output_ended()) break;
    }
    std::printf("demo: %s no \"%s\" within %lld s\n", side.label, text.c_str(),
                static_cast<long long>(limit.count()));
    return false;
}

void pause_printing(Side& a, Side& b, std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        print_new_lines(a);
        print_new_lines(b);
    }
}

phone::Settings demo_settings(std::uint16_t own, std::uint16_t destination, int tone,
                              const std::string& folder) {
    phone::Settings s = loopback_settings(own, destination, tone);
    s.destinations[0].name = "デモ着信側";
    s.d8inf_sw = 1; // record what is sent
    s.d8otf_sw = 1; // and what is played
    s.oggrdir = folder + "/recordings/";
    s.oggpdir = folder + "/recordings/";
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zelko-demo PHONE_PROGRAM [FOLDER]\n");
        return 2;
    }
    const std::string program = argv[1];
    std::string root;
    if (argc > 2) {
        root = argv[2];
    } else {
        char pattern[] = "/tmp/zelko-demo-XXXXXX";
        if (!::mkdtemp(pattern)) return 1;
        root = pattern;
    }
    Side callee{"[着信側]", root + "/callee", nullptr, 0, 0};
    Side caller{"[発信側]", root + "/caller", nullptr, 0, 0};
    std::uint16_t port = free_port();
    for (Side* s : {&callee, &caller})
        std::filesystem::create_directories(s->folder + "/recordings");
    phone::Settings sa = demo_settings(port, 6001, 660, callee.folder);
    phone::Settings sb = demo_settings(free_port(), port, 440, caller.folder);
    std::printf("demo: two headless phones on 127.0.0.1 (no display needed), virtual sound;\n"
                "demo: the called phone listens on port %u, the caller dials it.\n",
                static_cast<unsigned>(port));
    callee.phone = std::make_unique<PhoneProcess>(program, callee.folder, &sa);
    caller.phone = std::make_unique<PhoneProcess>(program, caller.folder, &sb);

    bool ok = await(callee, caller, "event ready", 10s) && await(caller, callee, "event ready", 10s);
    if (ok) {
        callee.phone->send("listen");
        ok = await(callee, caller, "recv 受信待ち開始", 10s);
    }
    if (ok) {
        caller.phone->send("connect");
        ok = await(callee, caller, "blink main 1111 blinking", 30s) &&
             await(caller, callee, "send ACK 0044STRTOK", 30s);
    }
    if (ok) {
        std::printf("demo: the call is up; sound flows both ways for six seconds.\n");
        pause_printing(callee, caller, 3s);
        caller.phone->send("chat こんにちは、着信側です");
        callee.phone->send("mail 着信側|デモ通話のメールです。");
        pause_printing(callee, caller, 3s);
        caller.phone->send("disconnect");
        ok = await(callee, caller, "recv CMD_DISC 受信 ", 15s);
        callee.phone->send("stop");
        await(callee, caller, "recv 受信待ち終了", 10s);
    }
    int status_a = callee.phone->quit();
    int status_b = caller.phone->quit();
    print_new_lines(callee);
    print_new_lines(caller);

    std::printf("demo: recordings (rNN.ogg what a phone sent, pNN.ogg what it played):\n");
    int files = 0;
    for (Side* s : {&callee, &caller})
        for (const auto& entry : std::filesystem::directory_iterator(s->folder + "/recordings")) {
            std::printf("demo:   %s  %ju bytes\n", entry.path().c_str(),
                        static_cast<std::uintmax_t>(entry.file_size()));
            ++files;
        }
    std::printf("demo: each phone's folder also holds its zelko.ini and play.wav (what it played)\n"
                "demo: under %s\n",
                root.c_str());
    return ok && files >= 4 && status_a == 0 && status_b == 0 ? 0 : 1;
}
