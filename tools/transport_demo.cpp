// A real call's transport on loopback, without the phone: a listening and a
// connecting session exchange frames with keep-alive while both notification
// pipes are printed. Runs headless; the phone program replaces it later.
#include "transport/sonorel.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Set before main() begins, so the printed times count from the start of the program; the steady
// clock is not moved by changes of the system time.
const Clock::time_point started = Clock::now();

long elapsed_ms() {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
}

// Bytes outside printable ASCII become four characters such as \x83. The second byte of a CP932
// character may itself be ASCII, so the mail text sent in main() shows as \x83e\x83X\x83g.
std::string printable(const char* data, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A pipe may hand over fewer bytes than asked, so the loop goes on from where the last read
// stopped. End of file and an error both give false and may leave the buffer partly filled.
bool read_exact(int fd, char* into, int n) {
    while (n > 0) {
        ssize_t got = ::read(fd, into, static_cast<std::size_t>(n));
        if (got <= 0) return false;
        into += got;
        n -= static_cast<int>(got);
    }
    return true;
}

// Prints every frame of a notification pipe until "KILL".
std::thread print_pipe(const char* name, int fd) {
    return std::thread([name, fd] {
        // The header carries the length in four digits, so a frame of up to 9999 bytes fits.
        char frame[10000];
        for (;;) {
            if (!read_exact(fd, frame, 8)) return;
            // The length counts the 8 header bytes: 0025 leaves 17 bytes to read. The body is read
            // before the frame is looked at, so the next read starts at a header.
            int length = Com_Asc_To_Bin(frame + 4, 4);
            if (length > 8 && length <= 9999 && !read_exact(fd, frame + 8, length - 8)) return;
            if (std::memcmp(frame, "KILL", 4) == 0) return;
            int shown = length > 8 && length <= 9999 ? length : 8;
            std::string body = shown > 80 ? printable(frame, 80) + "..." : printable(frame, shown);
            std::printf("%6ld ms  %-16s %s\n", elapsed_ms(), name, body.c_str());
            std::fflush(stdout);
        }
    });
}

void step(const char* what) {
    std::printf("%6ld ms  ---------------- %s\n", elapsed_ms(), what);
    std::fflush(stdout);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace

int main() {
    std::printf("ZELKO transport demonstration: no phone window exists yet, so this runs "
                "headless on 127.0.0.1.\n");
    // The log goes to a folder of its own, so the keep-alive traffic can be shown.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zelko-demo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The log is later opened by its bare name, so this must come before logging starts and the
    // folder must not change afterwards.
    std::filesystem::current_path(dir);
    Com_Log_Switch(1, 2);

    Com_Wsock1_Start();
    Com_Pipe_Record client_pipe{-1, -1, 256}, server_pipe{-1, -1, 4096};
    if (!Com_Pipe_Create(&client_pipe) || !Com_Pipe_Create(&server_pipe)) {
        std::fprintf(stderr, "cannot create the notification pipes\n");
        return 1;
    }
    std::thread client_printer = print_pipe("calling pipe", client_pipe.read_end);
    std::thread server_printer = print_pipe("listening pipe", server_pipe.read_end);

    std::uint32_t port = 6000;
    Srv_Wsock_Params listen{server_pipe.write_end, "127.0.0.1", port, 1, 1000, 1000};
    while (!Srv_Wsock_Start(&listen) && port < 6050) listen.port = ++port;
    if (port >= 6050) {
        std::fprintf(stderr, "no free port from 6000 to 6049 on 127.0.0.1\n");
        return 1;
    }
    Cli_Wsock_Params connect{client_pipe.write_end, 1, 1000, 1000};
    Cli_Wsock_Start(&connect);
    std::printf("listening on 127.0.0.1:%u, keep-alive every 1000 ms on both sides\n", port);

    step("connect to a port where nothing listens: attempts every 2 s");
    // This port lies above the range tried for listening: for 6000 it is 6100. With an attempt
    // every 2 s, the 2.5 s wait leaves room for two.
    Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port + 100);
    pause_ms(2500);
    Cli_Wsock_DisConnect();

    step("the listener allows a caller; the caller connects");
    // The listener is told to allow a caller before the connect; the second call below does this
    // again.
    Srv_Wsock_Accept();
    Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port);
    pause_ms(300);

    step("frames both ways");
    Cli_Wsock_Send("OGG 0025hello from caller", 25);
    const char mail[] = "MAIL0014\x83\x65\x83\x58\x83\x67"; // CP932 text
    Srv_Wsock_Send(mail, 14);
    // The size is 2 * 9500 + 1000 = 20000 bytes: two chunks of 9500 and a rest of 1000.
    std::string picture(2 * 9500 + 1000, 'v');
    std::printf("          a %zu-byte picture goes out as 3 \"MPEG\" chunks; the receiver drops "
                "it until the video engine exists\n",
                picture.size());
    Cli_Wsock_Send_Mpeg(picture.data(), static_cast<int32_t>(picture.size()));
    // A length of 10001 does not fit the four digits of the frame header.
    std::string too_long(10001, 'x');
    std::printf("          a 10001-byte frame is refused: result %d\n",
                Cli_Wsock_Send(too_long.data(), 10001));

    step("keep-alive for 3.5 s");
    pause_ms(3500);

    step("the caller hangs up");
    Cli_Wsock_DisConnect();
    pause_ms(300);

    step("a second call, ended by the listener");
    Srv_Wsock_Accept();
    Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port);
    pause_ms(300);
    Srv_Wsock_DisConnect();
    pause_ms(300);

    step("end");
    Cli_Wsock_DisConnect();
    Cli_Wsock_End();
    Srv_Wsock_End();
    ::write(client_pipe.write_end, "KILL0008", 8);
    ::write(server_pipe.write_end, "KILL0008", 8);
    // The KILL frames are written after both sessions end. A pipe keeps its order, so the printers
    // show what came before and then return, which lets the joins finish.
    client_printer.join();
    server_printer.join();
    Com_Wsock1_End();
    Com_Log_Switch(0, 0);

    std::ifstream log("RUVELIN.LOG");
    int keep_alive_sent = 0, echoes = 0;
    for (std::string line; std::getline(log, line);) {
        // The two searches tell the lines apart: an echo line has a blank after HELS, so it does
        // not match the first text.
        if (line.find("HELS送信") != std::string::npos) ++keep_alive_sent;
        if (line.find("HELS 応答送信") != std::string::npos) ++echoes;
    }
    std::printf("keep-alive frames sent: %d, echoed back to the peer: %d\n", keep_alive_sent,
                echoes);
    std::printf("log of both sessions: %s\n", (dir / "RUVELIN.LOG").c_str());
    return keep_alive_sent > 0 && echoes > 0 ? 0 : 1;
}
