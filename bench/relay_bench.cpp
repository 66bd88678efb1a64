// Throughput of the relay: two phones joined through a headless zelkosvr
// push "WAVE" frames at each other at the same time, against the same bytes
// through socat (-b 65536) and over one direct loopback connection. Prints
// frames per second and, for the process in the middle, CPU seconds per
// megabyte forwarded.
//
//   relay_bench ZELKOSVR [--frames N]
#include "phone/headless/phone_process.h"
#include "relay/core/relay_settings.h"
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::Bytes;
using test_support::WirePeer;

// Times the same two-way exchange of frames over three paths: through the relay, through socat and
// over a direct connection. Each path function connects two peers and passes them to exchange(),
// then returns the elapsed time and the CPU time of the process in the middle. Only the relay
// needs a handshake first: call_in() for one peer and then the other, then establish() for both.
// main runs the paths one after another for each frame size, so they do not compete for the
// processor, and prints their ratios.
constexpr int sizes[] = {44, 9502};

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// sub must be exactly four characters, since the body follows it directly at offset 12. The WFMT
// body of 21 characters makes 33, and 11 spaces fill the frame to the 44 its header states; a body
// over 32 characters would be cut.
Bytes command(const std::string& sub, const std::string& body = "") {
    std::string f = "CNTL0044" + sub + body;
    f.resize(44, ' ');
    return bytes(f);
}

// Unlike a command, an acknowledgement is filled up with zero bytes: 14 characters and 30 zeros.
Bytes ack(const std::string& sub) {
    std::string f = "ACK 0044" + sub + "OK";
    f.resize(44, '\0');
    return bytes(f);
}

// The next frame that is not keep-alive, or nothing.
std::optional<Bytes> next(WirePeer& p) {
    for (;;) {
        // The 10 s limit applies to each read, so every keep-alive starts it afresh.
        std::optional<Bytes> f = p.read_frame(10s);
        if (!f || std::memcmp(f->data(), "HELS", 4) != 0) return f;
    }
}

// A phone's connect sequence, then waiting for the relay's "WFMT" and "STRT"
// once the other phone is in; the relay's log lines are not looked at.
bool call_in(WirePeer& p) {
    // Each command waits for one reply before the next is sent. Only its arrival counts; the
    // content is not examined.
    for (const char* sub : {"UDP ", "WFMT", "RING", "STRT"}) {
        p.send_frame(command(sub, std::strcmp(sub, "WFMT") == 0 ? "01,01,00,0500,01,0005" : ""));
        if (!next(p)) return false;
    }
    return next(p).has_value(); // the greeting
}

// Call this only when both peers are in, or the first read has nothing to wait for. WFMT must come
// before STRT; OGGH frames in between are passed over, and each of the two is acknowledged.
bool establish(WirePeer& p) {
    for (const char* sub : {"WFMT", "STRT"}) {
        std::optional<Bytes> f;
        do
            f = next(p);
        while (f && std::memcmp(f->data(), "OGGH", 4) == 0);
        // The four-character name stands at offset 8, after the kind and length, where command()
        // also puts it.
        if (!f || std::memcmp(f->data() + 8, sub, 4) != 0) return false;
        p.send_frame(ack(sub));
    }
    return true;
}

Bytes wave_frame(int size) {
    // Eight characters and the terminator, which is not copied into the frame. The length has four
    // digits, so sizes must not exceed 9999.
    char header[9];
    std::snprintf(header, sizeof header, "WAVE%04d", size);
    Bytes f(static_cast<std::size_t>(size), 'w');
    std::memcpy(f.data(), header, 8);
    return f;
}

// Both peers send `frames` frames and read the other's at the same time;
// seconds until both have read all of them, or nothing.
std::optional<double> exchange(WirePeer& a, WirePeer& b, int size, int frames) {
    const Bytes f = wave_frame(size);
    Bytes wire;
    // Sixty-four frames are laid out in advance, each between a 0x02 and a 0x03 byte, so that
    // building them costs nothing while the clock runs. With 44-byte frames this is 46 * 64 = 2944
    // bytes.
    wire.reserve(static_cast<std::size_t>(size + 2) * 64);
    for (int i = 0; i < 64; ++i) {
        wire.push_back(0x02);
        wire.insert(wire.end(), f.begin(), f.end());
        wire.push_back(0x03);
    }
    auto reader = [&](WirePeer& p) {
        for (int i = 0; i < frames; ++i) {
            std::optional<Bytes> got = next(p);
            if (!got || got->size() != static_cast<std::size_t>(size)) return false;
        }
        return true;
    };
    auto writer = [&](WirePeer& p) {
        for (int sent = 0; sent < frames; sent += 64) {
            // The last batch may be smaller: 100 frames go out as 64 and then 36.
            const int batch = std::min(64, frames - sent);
            if (!p.send_raw(Bytes(wire.begin(), wire.begin() + (size + 2) * batch))) return;
        }
    };
    const auto start = Clock::now();
    bool ok_a = false, ok_b = false;
    // Reading and writing have separate threads on each peer. If both peers wrote everything
    // before reading, full socket buffers could block them both for good.
    std::thread ra([&] { ok_a = reader(a); }), rb([&] { ok_b = reader(b); });
    std::thread wa([&] { writer(a); }), wb([&] { writer(b); });
    wa.join();
    wb.join();
    ra.join();
    rb.join();
    // The flags are plain bools, read only after the joins have ended the threads that set them.
    if (!ok_a || !ok_b) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// utime + stime of a process, in seconds.
double cpu_seconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The process name stands in parentheses and may itself contain spaces or brackets, so fields
    // are counted from the last closing one.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    // What remains starts at the third field of the stat line. Skipping 11 leads to the fourteenth
    // and fifteenth, user and system time in clock ticks; at 100 ticks a second, 250 ticks are 2.5
    // s.
    for (int i = 0; i < 11; ++i)
        fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A listener on 127.0.0.1 and the one connection it accepts.
int listener(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // Once listen succeeds the kernel can complete a connection before accept is called. direct()
    // relies on this, as it connects and accepts on one thread.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Result {
    double seconds = 0;
    double cpu = -1; // of the process in the middle; -1 for none
};

void print(const char* what, int size, int frames, const Result& r) {
    // Counts the two framing bytes as well: 100000 frames of 9502 bytes come to 1900.8 MB. The
    // frame rate printed beside it is for one direction only.
    const double mb = 2.0 * frames * (size + 2) / 1e6; // both directions
    std::printf("  %-22s %9.0f frames/s each way  %8.1f MB/s", what, frames / r.seconds,
                mb / r.seconds);
    if (r.cpu >= 0) std::printf("  %6.3f CPU s/MB", r.cpu / mb);
    std::printf("\n");
}

std::optional<Result> through_relay(const std::string& program, int size, int frames) {
    phone_test::Folder folder("relay-bench");
    relay::RelaySettings s;
    s.address = {127, 0, 0, 1};
    s.port = test_support::closed_port();
    relay::write_relay_settings(folder.path() + "/zelkosvr.ini", s);
    phone_test::PhoneProcess relay(program, folder.path(), nullptr, {"--headless"});
    relay.limit_stored_lines(256);
    // Connecting before the relay reports that it listens could be refused.
    if (!relay.wait_for("listening on", 10s)) return std::nullopt;
    WirePeer a = WirePeer::connect_to(static_cast<std::uint16_t>(s.port));
    if (!call_in(a)) return std::nullopt;
    WirePeer b = WirePeer::connect_to(static_cast<std::uint16_t>(s.port));
    if (!call_in(b) || !establish(a) || !establish(b)) return std::nullopt;
    std::this_thread::sleep_for(200ms);
    const double cpu_before = cpu_seconds(relay.pid());
    std::optional<double> t = exchange(a, b, size, frames);
    // Read before the relay is told to stop, because its /proc entry goes away with it.
    const double cpu = cpu_seconds(relay.pid()) - cpu_before;
    ::kill(relay.pid(), SIGTERM);
    relay.quit(10s);
    if (!t) return std::nullopt;
    return Result{*t, cpu};
}

std::optional<Result> through_socat(int size, int frames) {
    const std::uint16_t front = test_support::closed_port(), back = test_support::closed_port();
    // Our end must already listen when socat makes its onward connection.
    int back_listener = listener(back);
    if (back_listener < 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string listen = "TCP-LISTEN:" + std::to_string(front) + ",bind=127.0.0.1,reuseaddr";
        const std::string to = "TCP:127.0.0.1:" + std::to_string(back);
        ::execlp("socat", "socat", "-b", "65536", listen.c_str(), to.c_str(), nullptr);
        ::_exit(127);
    }
    std::optional<Result> out;
    // Tries for about two seconds until socat listens, with a new socket for each attempt. If
    // socat cannot be started, every attempt fails and the result stays empty.
    for (int i = 0; i < 100 && !out; ++i) {
        std::this_thread::sleep_for(20ms);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(front);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            continue;
        }
        WirePeer left(fd);
        WirePeer right(::accept(back_listener, nullptr, nullptr));
        const double cpu_before = cpu_seconds(pid);
        std::optional<double> t = exchange(left, right, size, frames);
        if (t) out = Result{*t, cpu_seconds(pid) - cpu_before};
        // One exchange is all there is, whether it succeeded or not: without its fork option socat
        // serves a single connection.
        break;
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(back_listener);
    return out;
}

std::optional<Result> direct(int size, int frames) {
    const std::uint16_t port = test_support::closed_port();
    int l = listener(port);
    if (l < 0) return std::nullopt;
    WirePeer left = WirePeer::connect_to(port);
    WirePeer right(::accept(l, nullptr, nullptr));
    ::close(l);
    std::optional<double> t = exchange(left, right, size, frames);
    if (!t) return std::nullopt;
    return Result{*t, -1};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: relay_bench ZELKOSVR [--frames N]\n");
        return 2;
    }
    const std::string program = argv[1];
    int frames = 100000;
    if (argc == 4 && std::strcmp(argv[2], "--frames") == 0) frames = std::atoi(argv[3]);
    // Also catches a count that atoi reads as 0.
    if (frames < 64) frames = 64;
    std::printf("relay_bench: %d frames each way at once, 127.0.0.1\n", frames);
    bool ok = true;
    for (int size : sizes) {
        std::printf("\nframe size %d bytes (%d on the wire)\n", size, size + 2);
        std::optional<Result> r = through_relay(program, size, frames);
        std::optional<Result> s = through_socat(size, frames);
        std::optional<Result> d = direct(size, frames);
        if (r) print("through zelkosvr", size, frames, *r);
        if (s) print("through socat -b 65536", size, frames, *s);
        if (d) print("direct", size, frames, *d);
        // Both runs move the same number of frames, so the ratio of rates is the inverse ratio of
        // times: 2 s for socat against 2.5 s for the relay prints 0.800.
        if (r && s) std::printf("  zelkosvr / socat: %.3f of the rate\n", s->seconds / r->seconds);
        if (r && d) std::printf("  zelkosvr / direct: %.3f of the rate\n", d->seconds / r->seconds);
        // One failed path makes the exit status 1, but the figures of the others are still printed
        // and the next size still runs.
        ok = ok && r && s && d;
    }
    if (!ok) std::fprintf(stderr, "relay_bench: a run failed (is socat installed?)\n");
    return ok ? 0 : 1;
}
