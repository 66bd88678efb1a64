// zelko-soak: one long call between two headless phones on 127.0.0.1 with
// the virtual sound device, busy with in-call commands, chat and mail the
// whole time, to show that neither phone grows in memory, descriptors or
// threads and that the call never drops. Not part of the test suite: it
// runs for an hour by default.
#include "phone/headless/phone_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <getopt.h>
#include <string>
#include <vector>

namespace {

using namespace phone_test;

constexpr auto tick = 4s;            // between two in-call commands
constexpr auto bell_answer = 1500ms; // the other side's "bell" after "call-bell"
constexpr auto bell_rest = 8s;       // a ringing bell holds the reader for five cycles
constexpr auto report_every = 60s;

struct Usage {
    long rss_kb = -1;
    int descriptors = -1;
    int threads = -1;
};

// start is replaced until a sample has a memory reading; end is the last sample even if it failed.
// A failed reading of -1 cannot lower a maximum.
struct Extremes {
    Usage start, end, max;
    void add(const Usage& u) {
        if (start.rss_kb < 0) start = u;
        end = u;
        max.rss_kb = std::max(max.rss_kb, u.rss_kb);
        max.descriptors = std::max(max.descriptors, u.descriptors);
        max.threads = std::max(max.threads, u.threads);
    }
};

// main() fills this by position, so a new or moved field must be matched there. Members are
// destroyed in reverse order, so the phone goes before its folder.
struct Side {
    const char* label;
    Folder folder;
    std::unique_ptr<PhoneProcess> phone;
    std::size_t scanned = 0; // lines looked at and forgotten
    // Counts what command() sends, so listen, connect, chat and mail are in it too. The answered
    // count can therefore stay well below it without a fault.
    long commands = 0;
    long answered = 0; // own in-call commands the peer acknowledged "OK"
    long errors = 0;
    long drops = 0;
    Extremes usage;
};

// Reads the figures from Linux's /proc, so the phone takes no part in it. A pid that is not
// positive, or one whose entry is gone, leaves the fields at -1.
Usage usage_of(int pid) {
    Usage u;
    if (pid <= 0) return u;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) u.rss_kb = std::strtol(line.c_str() + 6, nullptr, 10);
        if (line.starts_with("Threads:")) u.threads = std::atoi(line.c_str() + 8);
    }
    // Each open descriptor is one entry here. The count starts from 0 once the folder opens, so -1
    // still means unreadable; "." and ".." are left out.
    if (DIR* dir = ::opendir((proc + "/fd").c_str())) {
        u.descriptors = 0;
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++u.descriptors;
        ::closedir(dir);
    }
    return u;
}

// What in a status line means the call went wrong: a refused command, a
// failed send, the call dropping or being placed again.
enum class Verdict { fine, answered, error, drop };

// The order matters: error words are looked for before the OK acknowledgement, so a line that has
// both is not counted as answered. Lines that are not status lines, such as lamps, are fine unless
// they are an error or unknown event.
Verdict judge(const std::string& text) {
    if (text.starts_with("event error") || text.starts_with("event unknown")) return Verdict::error;
    if (!text.starts_with("recv ") && !text.starts_with("send ")) return Verdict::fine;
    if (text.find("エラー") != std::string::npos || text.find("Error") != std::string::npos)
        return Verdict::error;
    if (text.starts_with("recv ACK") && text.find(" NG 受信") != std::string::npos)
        return Verdict::error;
    // Here the phone itself refuses its peer's request. A "recv ACK" line with NG on the peer is
    // judged an error as well, so one refusal can add to the counts of both sides.
    if (text.starts_with("send ACK ") && text.ends_with("NG")) return Verdict::error;
    if (text.starts_with("recv ACK") && text.find(" OK 受信") != std::string::npos)
        return Verdict::answered;
    // These are compared as whole lines, trailing blank included, so a longer line that merely
    // contains one of them is not taken for a drop.
    for (const char* dropped : {"recv 切断開始", "recv CMD_DISC 受信 ", "recv DISC0008",
                                "recv Cli_Wsock_Start 開始", "recv 受信待ち終了"})
        if (text == dropped) return Verdict::drop;
    return Verdict::fine;
}

// Counts the new lines of a side and forgets them. `quiet` while the
// call is being set up or ended, where those lines are expected.
void scan(Side& side, bool quiet) {
    const std::size_t n = side.phone->count();
    for (; side.scanned < n; ++side.scanned) {
        const std::string text = side.phone->line(side.scanned).text;
        Verdict v = judge(text);
        if (v == Verdict::answered && !quiet) ++side.answered;
        // Quiet lines still move scanned forward, so an expected disconnect is used up here and
        // cannot be counted later as a drop.
        if (v == Verdict::fine || v == Verdict::answered || quiet) continue;
        (v == Verdict::error ? side.errors : side.drops) += 1;
        std::fprintf(stderr, "zelko-soak: %s %s: %s\n", side.label,
                     v == Verdict::error ? "error" : "call dropped", text.c_str());
    }
    side.phone->forget_before(side.scanned);
}

// Memory is sampled here and nowhere else, so a peak between two reports does not show in the
// maximum.
void report(Side& side, Clock::time_point began) {
    Usage u = usage_of(side.phone->pid());
    side.usage.add(u);
    auto minutes =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() / 60.0;
    std::printf("soak: %6.1f min %s RSS %ld kB, descriptors %d, threads %d, commands %ld "
                "(answered %ld), errors %ld, drops %ld\n",
                minutes, side.label, u.rss_kb, u.descriptors, u.threads, side.commands,
                side.answered, side.errors, side.drops);
    std::fflush(stdout);
}

// Searches from scanned but leaves it where it is, so the line found is still judged by the next
// scan. That is why set-up and hang-up are followed by quiet scans.
bool await(Side& side, const std::string& text, std::chrono::seconds limit) {
    if (side.phone->wait_for(text, limit, side.scanned)) return true;
    std::fprintf(stderr, "zelko-soak: %s: no \"%s\" within %lld s\n", side.label, text.c_str(),
                 static_cast<long long>(limit.count()));
    return false;
}

// Lets the call run for `time`, looking at both phones' lines meanwhile.
void hold(Side& a, Side& b, std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end) {
        // The extra 1 ms makes up for the cast, which cuts off fractions: with 0.4 ms left the
        // loop would sleep 0 ms and spin. The last round can thus end slightly after the deadline,
        // and its scan covers the full time.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
            200ms,
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) + 1ms));
        scan(a, false);
        scan(b, false);
    }
}

void command(Side& side, const std::string& line) {
    side.phone->send(line);
    ++side.commands;
}

const char* const chats[] = {"こんにちは、聞こえますか", "音声は良好です\\n続けます",
                             "テスト中：一時間の通話", "了解しました"};
const char* const mails[] = {"着信側|長時間通話の試験です。", "発信側|メールの受信を確認しました。",
                             "試験者|日本語の本文：音声、チャット、メール"};

struct Step {
    bool on_callee;
    const char* line;
};

// The in-call commands in turn. A side resumes right after it paused, so
// that no request of its peer meets a paused phone and is refused.
constexpr Step rotation[] = {
    {false, "switch"},        {true, "switch"},       {false, "receive-stop"},
    {false, "receive-start"}, {true, "receive-stop"}, {true, "receive-start"},
    {false, "pause"},         {false, "resume"},      {true, "pause"},
    {true, "resume"},         {false, "call-bell"},   {true, "call-bell"},
};

// Each step sends one in-call command and one chat or mail. For n = 13 the index is 13 % 12 = 1,
// the called phone's "switch"; 13 % 4 = 1 picks the caller as writer, and the odd n sends mail
// number 6 % 3 = 0.
void run_step(Side& callee, Side& caller, long n) {
    const Step& step = rotation[n % std::size(rotation)];
    Side& own = step.on_callee ? callee : caller;
    Side& peer = step.on_callee ? caller : callee;
    command(own, step.line);
    // Chat and mail by turns, from alternating sides.
    Side& writer = n % 4 < 2 ? caller : callee;
    // Halving n moves through the texts one at a time, as chat and mail each take every other
    // step: n = 0, 2, 4, 6, 8 give chats 0, 1, 2, 3, 0.
    if (n % 2 == 0)
        command(writer, std::string("chat ") + chats[(n / 2) % std::size(chats)]);
    else
        command(writer, std::string("mail ") + mails[(n / 2) % std::size(mails)]);
    if (std::strcmp(step.line, "call-bell") == 0) {
        hold(callee, caller, bell_answer);
        command(peer, "bell");
        hold(callee, caller, bell_rest - bell_answer);
    } else {
        hold(callee, caller, tick);
    }
}

// The figures are for the reader to compare; the exit status in main() does not depend on them.
// All at -1 can mean that no report was made, as after a failed set-up.
void print_summary(const Side& side) {
    const Extremes& e = side.usage;
    std::printf("soak: %s RSS kB start %ld end %ld max %ld; descriptors start %d end %d max %d; "
                "threads start %d end %d max %d\n",
                side.label, e.start.rss_kb, e.end.rss_kb, e.max.rss_kb, e.start.descriptors,
                e.end.descriptors, e.max.descriptors, e.start.threads, e.end.threads,
                e.max.threads);
}

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: zelko-soak [OPTION]...\n"
                 "Hold a call between two headless phones on 127.0.0.1 with in-call commands,\n"
                 "chat and mail every few seconds; print each phone's memory, descriptors and\n"
                 "threads every minute.\n\n"
                 "  -d, --duration SECONDS  how long the call is held (default 3600)\n"
                 "  -p, --phone PROGRAM     the headless phone (default %s)\n"
                 "  -k, --keep              keep the phones' folders\n"
                 "  -h, --help              show this help and exit\n\n"
                 "Exit status is 0 when both phones stayed in the call without errors\n"
                 "and ended cleanly.\n",
                 ZELKO_PHONE_PROGRAM);
}

} // namespace

int main(int argc, char** argv) {
    long duration = 3600;
    std::string program = ZELKO_PHONE_PROGRAM;
    bool keep = false;
    const option options[] = {{"duration", required_argument, nullptr, 'd'},
                              {"phone", required_argument, nullptr, 'p'},
                              {"keep", no_argument, nullptr, 'k'},
                              {"help", no_argument, nullptr, 'h'},
                              {nullptr, 0, nullptr, 0}};
    for (int c; (c = ::getopt_long(argc, argv, "d:p:kh", options, nullptr)) != -1;) {
        switch (c) {
        case 'd': {
            char* end = nullptr;
            // strtol sets errno on overflow but does not clear it on success, so an old value
            // would reject a good number.
            errno = 0;
            duration = std::strtol(optarg, &end, 10);
            // end == optarg catches text without digits, and *end != 0 catches trailing text such
            // as "10m"; zero and negative durations are refused too.
            if (errno != 0 || end == optarg || *end != 0 || duration <= 0) {
                std::fprintf(stderr, "zelko-soak: invalid duration '%s'\n", optarg);
                return 2;
            }
            break;
        }
        case 'p':
            program = optarg;
            break;
        case 'k':
            keep = true;
            break;
        case 'h':
            usage(stdout);
            return 0;
        default:
            std::fprintf(stderr, "Try 'zelko-soak --help' for more information.\n");
            return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "zelko-soak: unexpected argument '%s'\n", argv[optind]);
        std::fprintf(stderr, "Try 'zelko-soak --help' for more information.\n");
        return 2;
    }
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "zelko-soak: %s: not an executable program\n", program.c_str());
        return 1;
    }

    Side callee{"[着信側]", Folder("soak-callee"), nullptr, 0, 0, 0, 0, 0, {}};
    Side caller{"[発信側]", Folder("soak-caller"), nullptr, 0, 0, 0, 0, 0, {}};
    if (callee.folder.path().empty() || caller.folder.path().empty()) {
        std::fprintf(stderr, "zelko-soak: cannot make the phones' folders\n");
        return 1;
    }
    if (keep) {
        callee.folder.keep();
        caller.folder.keep();
    }
    const std::uint16_t port = free_port();
    // The called phone only listens in this run, so its destination port 6001 is not dialled. The
    // caller's destination is the called phone's own port.
    phone::Settings sa = loopback_settings(port, 6001, 660);
    phone::Settings sb = loopback_settings(free_port(), port, 440);
    // The played sound would grow a file by 40 kB a second for the hour.
    sa.sound_device = "virtual:in=tone:660,out=none";
    sb.sound_device = "virtual:in=tone:440,out=none";
    std::printf("soak: two phones on 127.0.0.1 for %ld s, folders %s and %s\n", duration,
                callee.folder.path().c_str(), caller.folder.path().c_str());
    callee.phone = std::make_unique<PhoneProcess>(program, callee.folder.path(), &sa);
    caller.phone = std::make_unique<PhoneProcess>(program, caller.folder.path(), &sb);

    // The set-up steps depend on each other: both phones ready, then the called one listening,
    // then the connect. A failure skips the rest but still reaches quit() and the summary.
    bool ok = await(callee, "event ready", 10s) && await(caller, "event ready", 10s);
    if (ok) {
        command(callee, "listen");
        ok = await(callee, "recv 受信待ち開始", 10s);
    }
    if (ok) {
        command(caller, "connect");
        ok = await(callee, "blink main 1111 blinking", 30s) &&
             await(caller, "send ACK 0044STRTOK", 30s);
    }
    // The set-up's own lines are not faults.
    scan(callee, true);
    scan(caller, true);

    const Clock::time_point began = Clock::now();
    if (ok) {
        report(callee, began);
        report(caller, began);
        const auto end = began + std::chrono::seconds(duration);
        auto next_report = began + report_every;
        // The time is checked between steps, so the last step runs to its end and the loop can
        // last about 8 s longer than asked.
        for (long n = 0; Clock::now() < end; ++n) {
            if (callee.phone->output_ended() || caller.phone->output_ended()) {
                std::fprintf(stderr, "zelko-soak: a phone ended during the call\n");
                ok = false;
                break;
            }
            run_step(callee, caller, n);
            if (Clock::now() >= next_report) {
                report(callee, began);
                report(caller, began);
                // Stepping from the planned time, not from now, keeps a late report from delaying
                // the later ones.
                next_report += report_every;
            }
        }
        // Answers to the last commands.
        hold(callee, caller, 3s);
        // Taken before the hang-up, so the end figures describe phones that have not yet been told
        // to leave the call.
        report(callee, began);
        report(caller, began);

        command(caller, "disconnect");
        // await() stands first so that it runs even when ok is already false; the other order
        // would skip the wait.
        ok = await(callee, "recv CMD_DISC 受信 ", 15s) && ok;
        command(callee, "stop");
        ok = await(callee, "recv 受信待ち終了", 10s) && ok;
        scan(callee, true);
        scan(caller, true);
    }
    int status_a = callee.phone->quit();
    int status_b = caller.phone->quit();
    if (status_a != 0 || status_b != 0)
        std::fprintf(stderr, "zelko-soak: exit statuses %d (called) and %d (calling)\n", status_a,
                     status_b);

    print_summary(callee);
    print_summary(caller);
    const long errors = callee.errors + caller.errors;
    const long drops = callee.drops + caller.drops;
    const bool success = ok && errors == 0 && drops == 0 && status_a == 0 && status_b == 0;
    std::printf("soak: %s: %ld commands, %ld errors, %ld drops\n", success ? "passed" : "FAILED",
                callee.commands + caller.commands, errors, drops);
    return success ? 0 : 1;
}
