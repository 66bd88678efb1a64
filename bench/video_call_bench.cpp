// A video call's picture path end to end, in one process: the synthetic
// camera, the capture half compressing and sending "MPEG" messages through
// the connecting session, the listening session's receiver joining them,
// the display half decoding and drawing them. Per size and mode it prints
// the pictures drawn per second, the delay from capture to drawing (from
// the counter painted into each picture) and the CPU per picture of the
// sending and of the receiving side. Not a pass/fail test.
//
//   video_call_bench [--seconds S]    (default 5 per case)
//
// The sending side's CPU is measured in a second run of the same case with
// the receiver dropping the pictures it joined; the receiving side's is the
// difference. Both sessions are on 127.0.0.1.
#include "audio/sonorel_audio.h"
#include "bench/measure.h"
#include "platform/camera_synthetic.h"
#include "tests/support/session_pair.h"
#include "video/lumexo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int camera_rate = 30;
constexpr int bench_port = 47611;

// The time each picture number was first drawn on a surface.
struct TimedSurface {
    std::mutex lock;
    std::map<int, Clock::time_point> drawn;
    int count = 0;
    Lumexo_Surface surface{this, &TimedSurface::draw};

    static int32_t draw(void* context, int32_t w, int32_t h, const uint8_t* rgb, int32_t stride) {
        const Clock::time_point now = Clock::now();
        auto* self = static_cast<TimedSurface*>(context);
        std::vector<std::uint8_t> packed(static_cast<std::size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::memcpy(packed.data() + static_cast<std::size_t>(y) * w * 3,
                        rgb + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w) * 3);
        platform::CameraFormat f;
        f.width = w;
        f.height = h;
        f.pixel = platform::PixelFormat::rgb24;
        const int number = platform::synthetic_frame_number(packed.data(), f);
        std::lock_guard guard(self->lock);
        ++self->count;
        if (number >= 0) self->drawn.try_emplace(number, now);
        return 1;
    }
    void clear() {
        std::lock_guard guard(lock);
        drawn.clear();
        count = 0;
    }
};

void to_display(uint32_t length, const uint8_t* message) {
    VideoDsp_Write(length, message);
}

struct Case {
    int width, height;
    bool codec;
};

struct Result {
    double pictures_per_second = 0;
    double median_ms = 0, p95_ms = 0;
    double cpu_per_picture_ms = 0; // of the whole process
    int sent = 0, drawn = 0;
};

Result run(const Case& c, int seconds, bool receive) {
    TimedSurface own, shown;
    Lumexo_Label no_label{nullptr, [](void*, const char*) {}};
    VideoDsp_Params display{nullptr, &shown.surface, &no_label};
    Lumexo_Capture_Params capture{nullptr, &own.surface, &no_label, nullptr};
    Result r;
    if (VideoDsp_Thread_Start(&display) != 1) return r;
    Recv_Set_Picture_Sink(receive ? &to_display : nullptr);
    const std::string camera = "synthetic:" + std::to_string(c.width) + "x" +
                               std::to_string(c.height) + "@" + std::to_string(camera_rate);
    Lumexo_Camera_Set(camera.c_str());
    Lumexo_fccHandler(VIDEO_FOURCC('M', 'S', 'V', 'C'));
    Lumexo_Cap_Send_Chng(0, 0); // the calling side's session sends
    Lumexo_Cap_Send_Go();
    Lumexo_Cap_Disp_Set(1);
    const Lumexo_Cap_Settings settings{static_cast<uint16_t>(c.width),
                                       static_cast<uint16_t>(c.height), 50, 0,
                                       static_cast<uint16_t>(c.codec ? 1 : 0)};
    if (Lumexo_Thread_Start(&capture) == 1 && Lumexo_Cap_Start(&settings) == 1) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // settle
        own.clear();
        shown.clear();
        const double cpu_before = bench::process_cpu_ms();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double cpu = bench::process_cpu_ms() - cpu_before;
        Lumexo_Cap_End();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last ones in
        std::lock_guard a(own.lock);
        std::lock_guard b(shown.lock);
        r.sent = own.count;
        r.drawn = shown.count;
        std::vector<double> delays;
        for (const auto& [number, at] : shown.drawn)
            if (auto it = own.drawn.find(number); it != own.drawn.end())
                delays.push_back(std::chrono::duration<double, std::milli>(at - it->second).count());
        std::sort(delays.begin(), delays.end());
        if (!delays.empty()) {
            r.median_ms = delays[delays.size() / 2];
            r.p95_ms = delays[delays.size() * 95 / 100];
        }
        const int pictures = receive ? r.drawn : r.sent;
        r.pictures_per_second = double(pictures) / seconds;
        r.cpu_per_picture_ms = pictures ? cpu / pictures : 0;
    }
    Lumexo_Thread_End();
    Recv_Set_Picture_Sink(nullptr);
    VideoDsp_Thread_End();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    test_support::SessionPair line;
    if (!line.open(bench_port)) {
        std::fprintf(stderr, "video_call_bench: the two sessions on 127.0.0.1:%d do not connect\n",
                     bench_port);
        return 1;
    }
    std::printf("synthetic camera at %d pictures/s, %d s per case, one process, 127.0.0.1\n",
                camera_rate, seconds);
    std::printf("%-8s %-6s %9s %10s %8s %14s %14s\n", "size", "mode", "drawn/s", "delay p50",
                "p95", "sender ms/pic", "receiver ms/pic");
    const Case cases[] = {{160, 120, true}, {160, 120, false}, {320, 240, true}, {320, 240, false}};
    for (const Case& c : cases) {
        const Result whole = run(c, seconds, true);
        const Result sender = run(c, seconds, false);
        const double receiver = whole.drawn ? (whole.cpu_per_picture_ms * whole.drawn -
                                               sender.cpu_per_picture_ms * whole.drawn) /
                                                  whole.drawn
                                            : 0;
        std::printf("%3dx%-4d %-6s %9.1f %8.1f ms %5.1f ms %14.2f %14.2f\n", c.width, c.height,
                    c.codec ? "MSVC" : "JPEG", whole.pictures_per_second, whole.median_ms,
                    whole.p95_ms, sender.cpu_per_picture_ms, std::max(0.0, receiver));
    }
    std::printf("(the phone's video tab sends 320x240 only in codec mode; the JPEG row at that\n"
                " size shows what the engine itself does)\n");
    return 0;
}
