// zelko-video-demo: a video call between two processes on 127.0.0.1 with
// the synthetic camera on each side, for machines without a display or a
// camera. The listening side sends in codec mode (msvideo1), the calling
// side in JPEG mode; each draws what it receives, prints its statistics
// lines as they come, and at the end saves the last picture it received as
// a PNG file.
//
//   zelko-video-demo [FOLDER]                    both sides, as child processes
//   zelko-video-demo --side listen|call PORT PNG one side (what the children run)
#include "audio/sonorel_audio.h"
#include "transport/sonorel.h"
#include "video/lumexo.h"
#include "video/png/png_file.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto call_time = 8s;

// Keeps the newest picture drawn.
struct LastPicture {
    std::mutex lock;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    std::atomic<int> count{0};
    Lumexo_Surface surface{this, &LastPicture::draw};

    static int32_t draw(void* context, int32_t w, int32_t h, const uint8_t* pixels,
                        int32_t stride) {
        auto* self = static_cast<LastPicture*>(context);
        std::lock_guard guard(self->lock);
        self->width = w;
        self->height = h;
        self->rgb.resize(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::memcpy(self->rgb.data() + static_cast<std::size_t>(y) * w * 3,
                        pixels + static_cast<std::size_t>(y) * stride,
                        static_cast<std::size_t>(w) * 3);
        ++self->count;
        return 1;
    }
    bool save(const std::string& path) {
        std::lock_guard guard(lock);
        if (rgb.empty()) return false;
        return video::save_png(path, width, height, rgb.data(), width * 3);
    }
};

// Prints each statistics text as one line, with the side's name.
struct PrintedLabel {
    const char* side;
    const char* half;
    Lumexo_Label label{this, &PrintedLabel::set};
    static void set(void* context, const char* text) {
        auto* self = static_cast<PrintedLabel*>(context);
        std::string line = text;
        for (char& c : line)
            if (c == '\n') c = ' ';
        std::printf("%s %s: %s\n", self->side, self->half, line.c_str());
        std::fflush(stdout);
    }
};

// Joined pictures go to the display.
void show_picture(uint32_t length, const uint8_t* message) { VideoDsp_Write(length, message); }

// The sessions write their notices into a pipe; nobody here needs them, but
// the pipe must not fill up.
void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

int run_side(bool listen, int port, const std::string& png) {
    const char* side = listen ? "[受信側 codec]" : "[発信側 JPEG]";
    Com_Pipe_Record pipe{-1, -1, 65536};
    if (!Com_Wsock1_Start() || !Com_Pipe_Create(&pipe)) return 1;
    std::thread drainer(drain, pipe.read_end);
    bool connected = false;
    if (listen) {
        Srv_Wsock_Params p{pipe.write_end, "127.0.0.1", static_cast<uint32_t>(port), 1, 10000, 5000};
        connected = Srv_Wsock_Start(&p) && Srv_Wsock_Accept();
    } else {
        Cli_Wsock_Params p{pipe.write_end, 1, 10000, 5000};
        connected = Cli_Wsock_Start(&p) &&
                    Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", static_cast<uint32_t>(port));
    }
    LastPicture received, own;
    PrintedLabel sent_stats{side, "送信"}, shown_stats{side, "表示"};
    VideoDsp_Params display{nullptr, &received.surface, &shown_stats.label};
    Lumexo_Capture_Params capture{nullptr, &own.surface, &sent_stats.label, nullptr};
    Lumexo_Cap_Settings settings{320, 240, 50, 0, static_cast<uint16_t>(listen ? 1 : 0)};
    bool ok = connected && Recv_Init_Wsock() && VideoDsp_Thread_Start(&display) &&
              Recv_Set_Picture_Sink(&show_picture);
    Lumexo_Camera_Set("synthetic:320x240@15");
    Lumexo_fccHandler(VIDEO_FOURCC('M', 'S', 'V', 'C'));
    ok = ok && Lumexo_Thread_Start(&capture);
    if (!ok) {
        char why[200] = "";
        Lumexo_Last_Error(why, sizeof why);
        std::printf("%s cannot start the video call %s\n", side, why);
    }
    if (ok) {
        Lumexo_Cap_Send_Chng(0, listen ? 1 : 0);
        Lumexo_Cap_Send_Go();
        ok = Lumexo_Cap_Start(&settings) == 1;
        std::this_thread::sleep_for(call_time);
        Lumexo_Cap_End();
        Lumexo_Thread_End();
    }
    Recv_Set_Picture_Sink(nullptr);
    VideoDsp_Thread_End();
    Recv_Close_Wsock();
    if (listen) Srv_Wsock_End();
    else Cli_Wsock_End();
    ::close(pipe.write_end);
    drainer.join();
    const bool saved = received.save(png);
    std::printf("%s received %d pictures, sent its own %d; %s\n", side, received.count.load(),
                own.count.load(), saved ? ("last one saved as " + png).c_str() : "none saved");
    return ok && saved ? 0 : 1;
}

int spawn(const char* self, const char* side, int port, const std::string& png) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string port_text = std::to_string(port);
        ::execl(self, self, "--side", side, port_text.c_str(), png.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int free_port() {
    // A port below the range the system takes for outgoing connections.
    return 20000 + static_cast<int>(::getpid() % 20000);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--side")
        return run_side(std::string(argv[2]) == "listen", std::atoi(argv[3]), argv[4]);
    std::string folder = argc > 1 ? argv[1] : "";
    if (folder.empty()) {
        char pattern[] = "/tmp/zelko-video-XXXXXX";
        if (!::mkdtemp(pattern)) return 1;
        folder = pattern;
    }
    std::filesystem::create_directories(folder);
    const int port = free_port();
    std::printf("video demo: two processes on 127.0.0.1 port %d, each with a synthetic camera;\n"
                "video demo: the listening side sends in codec mode (MSVC), the caller in JPEG "
                "mode, for %lld s.\n",
                port, static_cast<long long>(call_time.count()));
    std::fflush(stdout);
    const int listener = spawn(argv[0], "listen", port, folder + "/received-by-listener.png");
    std::this_thread::sleep_for(500ms);
    const int caller = spawn(argv[0], "call", port, folder + "/received-by-caller.png");
    int status_listener = 0, status_caller = 0;
    ::waitpid(caller, &status_caller, 0);
    ::waitpid(listener, &status_listener, 0);
    const bool ok = WIFEXITED(status_listener) && WEXITSTATUS(status_listener) == 0 &&
                    WIFEXITED(status_caller) && WEXITSTATUS(status_caller) == 0;
    std::printf("video demo: %s; pictures under %s\n", ok ? "done" : "FAILED", folder.c_str());
    return ok ? 0 : 1;
}
