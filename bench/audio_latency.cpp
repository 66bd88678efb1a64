// How long a click takes from the capture device to the playback device
// across a loopback connection: capture, encoding, the packet sender, both
// sessions, the receiver, decoding and the device queue. Not a pass/fail
// test: it prints figures for 100 and 500 ms blocks.
//
// The input is the virtual device playing a file with a click every two
// seconds; the output is a device of this program's own that knows when each
// buffer it is given would start to play, so the moment the click is heard
// can be read off exactly.
#include "audio/capture.h"
#include "audio/playback.h"
#include "audio/receiver.h"
#include "audio/recording.h"
#include "audio/sender.h"
#include "platform/wave_backends.h"
#include "platform/wave_device.h"
#include "transport/connecting_session.h"
#include "transport/listening_session.h"
#include "transport/media_routes.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Length of the click file, and the spacing measure() assumes when it matches a heard click to the
// one that went in.
constexpr double click_period_s = 2.0;
// Place of the click within the file; with the period above, clicks go in 1, 3, 5... seconds after
// recording starts.
constexpr double click_at_s = 1.0;

// Links the two device ends to measure(): NotedInput writes the start time, ScheduleOutput adds
// the clicks, and measure() reads both once the call is over. Both values are accessed under the
// lock.
struct Timeline {
    std::mutex lock;
    Clock::time_point input_started;
    std::vector<Clock::time_point> heard;
} g_timeline;

// Forwards to the virtual input and notes when recording began.
class NotedInput final : public platform::WaveStream {
  public:
    explicit NotedInput(std::unique_ptr<platform::WaveStream> inner) : m_inner(std::move(inner)) {}
    bool queue(platform::WaveBuffer* b) override { return m_inner->queue(b); }
    bool start() override {
        {
            // The time is taken before the inner stream starts, so any start-up time of the device
            // counts towards the delay. The lock is released before the inner start().
            std::lock_guard guard(g_timeline.lock);
            g_timeline.input_started = Clock::now();
        }
        return m_inner->start();
    }
    bool stop() override { return m_inner->stop(); }
    bool reset() override { return m_inner->reset(); }

  private:
    std::unique_ptr<platform::WaveStream> m_inner;
};

// Plays nothing, but keeps the schedule a real device would: a buffer starts
// when the one before it ends, or at once when none is playing.
class ScheduleOutput final : public platform::WaveStream {
  public:
    ScheduleOutput(const platform::WaveFormat& f, platform::Event* done)
        : m_format(f), m_done(done) {}
    bool queue(platform::WaveBuffer* b) override {
        // With 500 ms buffers, one queued at 0 ends at 500; a second queued at 300 begins at 500,
        // and a third queued at 1200 begins at once, after a gap. m_end starts at the clock's
        // epoch, so the first buffer begins immediately.
        Clock::time_point begin = std::max(Clock::now(), m_end);
        std::uint32_t frames = b->length / m_format.block_align;
        // The LL constant widens the product, which would overflow 32 bits from 4295 frames on. At
        // 11025 Hz, 5512 frames last 499954 microseconds.
        m_end = begin + std::chrono::microseconds(frames * 1000000LL / m_format.samples_per_second);
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Only the first channel is examined, as 16-bit little-endian; write_click_file() puts
            // the click in every channel.
            auto s = static_cast<std::int16_t>(b->data[i * m_format.block_align] |
                                               (b->data[i * m_format.block_align + 1] << 8));
            bool loud = std::abs(static_cast<int>(s)) > 8000;
            // A click is a 1 kHz wave that drops below the threshold many times. Asking for more
            // than half a second of quiet first counts it once, at its first loud sample, while
            // the next click about two seconds later still qualifies.
            if (loud && m_quiet_frames > m_format.samples_per_second / 2) {
                std::lock_guard guard(g_timeline.lock);
                g_timeline.heard.push_back(
                    begin + std::chrono::microseconds(i * 1000000LL / m_format.samples_per_second));
            }
            m_quiet_frames = loud ? 0 : m_quiet_frames + 1;
        }
        // The buffer is handed back at once, not when its sound would have ended; only m_end
        // carries the playing time. done is set before the signal so that a woken waiter finds it
        // set.
        b->done.store(true);
        if (m_done) m_done->signal();
        return true;
    }
    bool start() override { return true; }
    bool stop() override { return true; }
    bool reset() override { return true; }

  private:
    platform::WaveFormat m_format;
    platform::Event* m_done;
    Clock::time_point m_end;
    // Starts as a long silence so that the first click counts however early it comes. The count
    // runs on across buffers, since quiet may span several of them.
    std::uint32_t m_quiet_frames = 1u << 30;
};

// Replaces only the output: capture still goes through the virtual device that plays the click
// file, wrapped to note its start.
class MeasuringBackend final : public platform::WaveBackend {
  public:
    explicit MeasuringBackend(const std::string& input_file)
        : m_virtual(platform::make_virtual_backend("in=" + input_file + ",out=none")) {}
    const char* name() const override { return "measuring"; }
    std::vector<platform::WaveDeviceInfo> devices(platform::WaveDirection d) override {
        return m_virtual->devices(d);
    }
    std::unique_ptr<platform::WaveStream> open(platform::WaveDirection d, int index,
                                               const platform::WaveFormat& f, platform::Event* done,
                                               std::string* error) override {
        if (d == platform::WaveDirection::output) return std::make_unique<ScheduleOutput>(f, done);
        auto inner = m_virtual->open(d, index, f, done, error);
        // A failed open is passed on as null, because NotedInput calls its inner stream without
        // checking it.
        return inner ? std::make_unique<NotedInput>(std::move(inner)) : nullptr;
    }

  private:
    std::unique_ptr<platform::WaveBackend> m_virtual;
};

void write_click_file(const std::string& path, const platform::WaveFormat& f) {
    auto frames = static_cast<std::uint32_t>(f.samples_per_second * click_period_s);
    std::vector<std::uint8_t> pcm(frames * f.block_align, 0);
    auto start = static_cast<std::uint32_t>(f.samples_per_second * click_at_s);
    for (std::uint32_t i = 0; i < f.samples_per_second / 100; ++i) { // 10 ms of 1 kHz
        // The added quarter turn starts the wave at its peak, so the first sample is already 0.8 *
        // 32767, about 26214, and passes the 8000 threshold in ScheduleOutput. A plain sine would
        // start at 0 and be noticed some samples late.
        double v = 0.8 * std::sin(2 * M_PI * 1000.0 * i / f.samples_per_second + M_PI / 2);
        auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767)));
        for (int c = 0; c < f.channels; ++c) {
            std::size_t at = (start + i) * f.block_align + c * 2;
            pcm[at] = static_cast<std::uint8_t>(s);
            pcm[at + 1] = static_cast<std::uint8_t>(s >> 8);
        }
    }
    std::uint8_t header[audio::wave_header_size];
    auto size = static_cast<std::uint32_t>(pcm.size());
    audio::put_wave_header(header, f, size + 36, size);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
}

// One process's call path, both ends on loopback.
struct Path {
    transport::ListeningSession server;
    transport::ConnectingSession client;
    // The callbacks look Path up when they are called. They must not run while it is being
    // constructed, because path() would then re-enter its own static initialisation.
    audio::AudioSender sender{
        [](bool, const void* m, int n) { return path().client.send_wave(m, n); }};
    audio::AudioPlayback playback;
    audio::AudioReceiver receiver{
        [](const std::uint8_t* p, std::uint32_t n) { return path().playback.play(p, n); }};
    audio::AudioCapture capture{sender, nullptr};
    static Path& path() {
        // Never deleted, so the sessions and audio objects serve all four measurements and no
        // destructor runs at exit while a callback could still reach them.
        static Path* instance = new Path;
        return *instance;
    }
};

void measure(std::uint16_t block_ms, std::uint16_t form, int seconds, const std::string& dir) {
    audio::FormatRecord format{1, 1, 0, block_ms, form, 5};
    std::string input = dir + "/clicks.wav";
    write_click_file(input, audio::device_format(format, audio::Side::capture));
    // Installed before the audio threads start, so that the devices they open come from this
    // backend. Each measurement gets a new one that reads the file just written.
    platform::use_wave_backend(std::make_unique<MeasuringBackend>(input));
    {
        std::lock_guard guard(g_timeline.lock);
        // The timeline outlives a measurement, so clicks from the previous one must be dropped.
        g_timeline.heard.clear();
    }
    Path& p = Path::path();
    transport::set_media_handlers(
        [](const std::uint8_t* f, int n) { Path::path().receiver.on_wave_frame(f, n); },
        [](const std::uint8_t* f, int n) { Path::path().receiver.on_mpeg_frame(f, n); });
    std::uint16_t port = 6400;
    transport::ListenParams lp;
    lp.address = "127.0.0.1";
    // The comma sets lp.port before each attempt. A failed start moves on to the next port, up to
    // 6500, and the client then connects to the port tried last.
    while (lp.port = port, !p.server.start(lp) && port < 6500)
        ++port;
    p.server.accept();
    p.client.start({});
    p.client.connect("127.0.0.1", port);
    // Waits for the connection by polling, for about 1 second at most (200 * 5 ms).
    for (int i = 0; i < 200 && !p.client.is_connected(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    audio::StreamParams params;
    params.format = format;
    // The receiving side is brought up before capture starts, so the first block finds a receiver
    // that knows the format and a running playback.
    p.receiver.init();
    p.receiver.set_expected_format(format);
    p.playback.thread_start(params, nullptr);
    p.sender.init(false);
    p.capture.thread_start(params, nullptr);
    p.sender.start_sending();
    p.capture.start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    p.sender.stop_sending();
    p.capture.stop();
    p.capture.thread_end();
    p.sender.close();
    p.receiver.close();
    p.playback.thread_end();
    p.client.disconnect();
    p.client.end();
    p.server.end();

    std::vector<double> delays;
    std::lock_guard guard(g_timeline.lock);
    for (Clock::time_point heard : g_timeline.heard) {
        double since = std::chrono::duration<double>(heard - g_timeline.input_started).count();
        // The click that went in last before it was heard.
        double entered =
            click_at_s + std::floor((since - click_at_s) / click_period_s) * click_period_s;
        delays.push_back((since - entered) * 1000);
    }
    std::printf("%4u ms blocks, %s: ", block_ms, form ? "Ogg q0.5" : "PCM     ");
    // Returns early because the mean would divide by zero and minmax_element would yield end
    // iterators that must not be dereferenced.
    if (delays.empty()) {
        std::printf("no click came through\n");
        return;
    }
    double mean = std::accumulate(delays.begin(), delays.end(), 0.0) / delays.size();
    auto [lo, hi] = std::minmax_element(delays.begin(), delays.end());
    std::printf("click to speaker %6.0f ms on average (%zu clicks, %4.0f to %4.0f ms)\n", mean,
                delays.size(), *lo, *hi);
}

} // namespace

int main() {
    std::string dir = (std::filesystem::temp_directory_path() / "zelko-latency-bench").string();
    std::filesystem::create_directories(dir);
    std::printf("audio_latency: 11025 Hz stereo 16-bit, loopback connection, one process\n");
    for (std::uint16_t block : {100, 500})
        for (std::uint16_t form : {1, 0})
            measure(block, form, 13, dir);
    std::filesystem::remove_all(dir);
    return 0;
}
