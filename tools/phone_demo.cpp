// zelko-demo: a call between two headless phones on 127.0.0.1 with the
// virtual sound device, for machines without a display. The called phone
// hears a 440 Hz tone from its caller's side and the caller a 660 Hz one;
// both record what they send and what they play. Prints the status lines of
// both phones as they come and, at the end, where the recordings are. With a
// relay program, two more headless phones then call one headless relay
// (zelkosvr) and talk and chat through it; the relay's log lines are printed
// too. With a tester program, one more phone calls a headless connection
// tester (zelkotest), which sends everything back: the phone hears its own
// tone and gets its own chat.
//
//   zelko-demo PHONE_PROGRAM [FOLDER] [--relay RELAY_PROGRAM] [--tester TESTER_PROGRAM]
#include "phone/headless/phone_process.h"
#include "relay/core/relay_settings.h"

#include <csignal>

#include <cmath>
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
    bool every_line = false; // a program whose every line is a log entry
};

// Status lines, events and the relay's log lines only; lamps and
// statistics would drown them.
void print_new_lines(Side& side) {
    for (std::size_t n = side.phone->count(); side.shown < n; ++side.shown) {
        std::string text = side.phone->line(side.shown).text;
        if (side.every_line || text.starts_with("recv ") || text.starts_with("send ") ||
            text.starts_with("event ") || text.starts_with("log "))
            std::printf("%s %s\n", side.label, text.c_str());
    }
    std::fflush(stdout);
}

void print_all(std::initializer_list<Side*> all) {
    for (Side* s : all)
        print_new_lines(*s);
}

// Waits for a line of `side`, printing every program's lines meanwhile.
bool await(Side& side, std::initializer_list<Side*> all, const std::string& text,
           std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::optional<std::size_t> found = side.phone->wait_for(text, 200ms, side.passed);
        print_all(all);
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

void pause_printing(std::initializer_list<Side*> all, std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        print_all(all);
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

// Two more phones call one headless relay; each is greeted, they are
// joined, sound flows both ways and a chat crosses each way.
bool relay_call(const std::string& relay_program, const std::string& program,
                const std::string& root) {
    Side server{"[Server]", root + "/relay", nullptr, 0, 0};
    Side first{"[中継1]", root + "/relay-1", nullptr, 0, 0};
    Side second{"[中継2]", root + "/relay-2", nullptr, 0, 0};
    for (Side* s : {&server, &first, &second})
        std::filesystem::create_directories(s->folder + "/recordings");
    relay::RelaySettings rs;
    rs.address = {127, 0, 0, 1};
    rs.port = free_port();
    if (!relay::write_relay_settings(server.folder + "/zelkosvr.ini", rs)) return false;
    std::printf("demo: now two more phones call the relay zelkosvr (headless) on port %d.\n",
                rs.port);
    server.phone = std::make_unique<PhoneProcess>(relay_program, server.folder, nullptr,
                                                  std::vector<std::string>{"--headless"});
    phone::Settings s1 = demo_settings(free_port(), static_cast<std::uint16_t>(rs.port), 440,
                                       first.folder);
    phone::Settings s2 = demo_settings(free_port(), static_cast<std::uint16_t>(rs.port), 660,
                                       second.folder);
    s1.destinations[0].name = s2.destinations[0].name = "デモ中継";
    first.phone = std::make_unique<PhoneProcess>(program, first.folder, &s1);
    second.phone = std::make_unique<PhoneProcess>(program, second.folder, &s2);
    const auto all = {&server, &first, &second};
    bool ok = await(server, all, "listening on", 10s) && await(first, all, "event ready", 10s) &&
              await(second, all, "event ready", 10s);
    if (ok) {
        first.phone->send("connect");
        ok = await(first, all, "recv Server Messageを受信", 30s);
    }
    if (ok) {
        second.phone->send("connect");
        ok = await(second, all, "send ACK 0044STRTOK", 30s) &&
             await(first, all, "send ACK 0044STRTOK", 30s);
    }
    if (ok) {
        std::printf("demo: both phones are joined through the relay; sound flows both ways.\n");
        pause_printing(all, 3s);
        first.phone->send("chat 中継経由のチャットです");
        second.phone->send("chat こちらも届いています");
        ok = await(second, all, "recv CHAT を受信", 10s) && await(first, all, "recv CHAT を受信", 10s);
        pause_printing(all, 2s);
    }
    const std::optional<double> heard_1 = main_frequency(first.folder + "/play.wav");
    const std::optional<double> heard_2 = main_frequency(second.folder + "/play.wav");
    std::printf("demo: through the relay, phone 1 heard %.0f Hz (660 sent), phone 2 %.0f Hz "
                "(440 sent)\n",
                heard_1.value_or(0), heard_2.value_or(0));
    ok = ok && heard_1 && heard_2 && std::abs(*heard_1 - 660) < 20 && std::abs(*heard_2 - 440) < 20;
    // The first hangs up; the relay tells the second, which stays connected.
    first.phone->send("disconnect");
    ok = await(second, all, "recv Server Messageを受信", 15s) && ok;
    int status_1 = first.phone->quit();
    int status_2 = second.phone->quit();
    // The relay ends as a service does, on SIGTERM.
    ::kill(server.phone->pid(), SIGTERM);
    int status_relay = server.phone->quit(10s);
    print_all(all);
    return ok && status_1 == 0 && status_2 == 0 && status_relay == 0;
}

// One more phone calls a headless tester, which sends everything back; the
// tester ends by itself once the call is over.
bool tester_call(const std::string& tester_program, const std::string& program,
                 const std::string& root) {
    Side tester{"[試験]", root + "/tester", nullptr, 0, 0, true};
    Side caller{"[試験発信]", root + "/tester-phone", nullptr, 0, 0};
    for (Side* s : {&tester, &caller})
        std::filesystem::create_directories(s->folder + "/recordings");
    const std::uint16_t port = free_port();
    std::printf("demo: now a phone calls the connection tester zelkotest (headless) on port %u,\n"
                "demo: which sends the phone's sound, chat and mail straight back.\n",
                static_cast<unsigned>(port));
    tester.phone = std::make_unique<PhoneProcess>(
        tester_program, tester.folder, nullptr,
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port), "--once"});
    phone::Settings s = demo_settings(free_port(), port, 440, caller.folder);
    s.destinations[0].name = "デモ試験";
    caller.phone = std::make_unique<PhoneProcess>(program, caller.folder, &s);
    const auto all = {&tester, &caller};
    bool ok = await(caller, all, "event ready", 10s);
    if (ok) {
        caller.phone->send("connect");
        // The phone answers the tester's own "STRT": the call is up.
        ok = await(caller, all, "send ACK 0044STRTOK", 30s);
    }
    if (ok) {
        pause_printing(all, 1s);
        caller.phone->send("chat 折り返しの試験です");
        ok = await(caller, all, "text tel 1189 折り返しの試験です", 10s);
        pause_printing(all, 3s);
    }
    const std::optional<double> heard = main_frequency(caller.folder + "/play.wav");
    std::printf("demo: from the tester, the phone heard %.0f Hz (it sent 440) and %s its chat\n",
                heard.value_or(0), ok ? "got back" : "did not get back");
    ok = ok && heard && std::abs(*heard - 440) < 20;
    caller.phone->send("disconnect");
    const int status_phone = caller.phone->quit();
    const int status_tester = tester.phone->quit(10s);
    print_all(all);
    return ok && status_phone == 0 && status_tester == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string relay_program, tester_program;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--relay" && i + 1 < argc)
            relay_program = argv[++i];
        else if (std::string(argv[i]) == "--tester" && i + 1 < argc)
            tester_program = argv[++i];
        else
            args.emplace_back(argv[i]);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: zelko-demo PHONE_PROGRAM [FOLDER] [--relay RELAY_PROGRAM] "
                             "[--tester TESTER_PROGRAM]\n");
        return 2;
    }
    const std::string program = args[0];
    std::string root;
    if (args.size() > 1) {
        root = args[1];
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

    bool ok = await(callee, {&callee, &caller}, "event ready", 10s) && await(caller, {&callee, &caller}, "event ready", 10s);
    if (ok) {
        callee.phone->send("listen");
        ok = await(callee, {&callee, &caller}, "recv 受信待ち開始", 10s);
    }
    if (ok) {
        caller.phone->send("connect");
        ok = await(callee, {&callee, &caller}, "blink main 1111 blinking", 30s) &&
             await(caller, {&callee, &caller}, "send ACK 0044STRTOK", 30s);
    }
    if (ok) {
        std::printf("demo: the call is up; sound flows both ways for six seconds.\n");
        pause_printing({&callee, &caller}, 3s);
        caller.phone->send("chat こんにちは、着信側です");
        callee.phone->send("mail 着信側|デモ通話のメールです。");
        pause_printing({&callee, &caller}, 3s);
        caller.phone->send("disconnect");
        ok = await(callee, {&callee, &caller}, "recv CMD_DISC 受信 ", 15s);
        callee.phone->send("stop");
        await(callee, {&callee, &caller}, "recv 受信待ち終了", 10s);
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
    bool relayed = relay_program.empty() || relay_call(relay_program, program, root);
    bool tested = tester_program.empty() || tester_call(tester_program, program, root);
    return ok && relayed && tested && files >= 4 && status_a == 0 && status_b == 0 ? 0 : 1;
}
