// Cameras streaming: the synthetic camera's pacing, its pictures and their
// counter, its stop paths; and a real V4L2 camera where the machine has one.
#include "platform/camera.h"
#include "platform/camera_synthetic.h"
#include "platform/tests/camera_test_pictures.h"
#include "tests/support/loopback.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using namespace platform;
using namespace camera_test;

namespace {

// Long enough for a broken wait to show itself; a working camera never needs it.
constexpr auto hang_bound = 5000ms;

std::unique_ptr<Camera> synthetic(const CameraFormat& format) {
    const std::string setting = "synthetic:" + std::to_string(format.width) + "x" +
                                std::to_string(format.height) + "@" +
                                std::to_string(format.frames_per_second);
    std::string error;
    std::unique_ptr<Camera> camera = open_camera(setting, &error);
    EXPECT_TRUE(camera) << setting << ": " << error;
    if (camera && format.pixel != PixelFormat::rgb24) {
        EXPECT_TRUE(camera->set_format(format));
    }
    return camera;
}

// A first stream starts what lives for the whole process (a sanitizer's own
// thread, for one), so it runs before threads are counted.
void start_process_threads() {
    const std::unique_ptr<Camera> camera = open_camera("synthetic:16x16@60", nullptr);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(camera->start([](const std::uint8_t*, std::size_t) {}));
    camera->stop();
}

std::string describe(const CameraFormat& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) +
           (f.pixel == PixelFormat::rgb24 ? " RGB24@" : " I420@") +
           std::to_string(f.frames_per_second);
}

// Pictures in both pixel formats at sizes with and without a width that 16
// divides, and with odd chroma planes.
const CameraFormat stream_formats[] = {
    {320, 240, PixelFormat::rgb24, 15}, {320, 240, PixelFormat::i420, 15},
    {176, 144, PixelFormat::i420, 15},  {202, 118, PixelFormat::rgb24, 15},
    {202, 118, PixelFormat::i420, 15},
};

TEST(SyntheticStream, PicturesComeAtTheRateWithTheirSizeAndNumbersInTurn) {
    for (const CameraFormat& f : stream_formats) {
        const std::unique_ptr<Camera> camera = synthetic(f);
        ASSERT_TRUE(camera);
        Collector collector;
        ASSERT_TRUE(camera->start(collector.callback())) << camera->error();
        std::this_thread::sleep_for(1s);
        camera->stop();
        const std::vector<Bytes> pictures = collector.pictures();
        // 15 a second: a wide margin, for pacing, not for speed.
        EXPECT_GE(pictures.size(), 10u) << describe(f);
        EXPECT_LE(pictures.size(), 20u) << describe(f);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            ASSERT_EQ(pictures[i].size(), picture_bytes(f)) << describe(f);
            EXPECT_EQ(synthetic_frame_number(pictures[i].data(), f), static_cast<int>(i))
                << describe(f) << " picture " << i;
        }
    }
}

// The block moves: consecutive pictures differ above the counter's band.
// Ends as an unplugged camera's stream does: with an error and one `ended`
// call, nothing after it; a new start after the stop streams again.
TEST(SyntheticStream, AnUnpluggedStreamEndsWithAnErrorOnce) {
    std::string error;
    const std::unique_ptr<Camera> camera = open_camera("synthetic:160x120@60,unplug=5", &error);
    ASSERT_TRUE(camera) << error;
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> pictures{0}, ended{0};
        ASSERT_TRUE(
            camera->start([&](const std::uint8_t*, std::size_t) { ++pictures; }, [&] { ++ended; }));
        for (int i = 0; i < 100 && ended.load() == 0; ++i)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms); // nothing may follow
        EXPECT_EQ(ended.load(), 1) << round;
        EXPECT_EQ(pictures.load(), 5) << round;
        EXPECT_NE(camera->error().find("カメラが止まりました"), std::string::npos)
            << camera->error();
        camera->stop();
    }
}

TEST(SyntheticStream, ThePatternMovesFromPictureToPicture) {
    for (const CameraFormat& f : stream_formats) {
        const std::unique_ptr<Camera> camera = synthetic({f.width, f.height, f.pixel, 60});
        ASSERT_TRUE(camera);
        Collector collector;
        ASSERT_TRUE(camera->start(collector.callback()));
        ASSERT_TRUE(collector.wait_for(4, hang_bound));
        camera->stop();
        const std::vector<Bytes> pictures = collector.pictures();
        const std::size_t above_band = static_cast<std::size_t>(f.width) *
                                       (f.height - f.height / 8) *
                                       (f.pixel == PixelFormat::rgb24 ? 3 : 1);
        for (std::size_t i = 1; i < pictures.size(); ++i)
            EXPECT_FALSE(std::equal(pictures[i].begin(), pictures[i].begin() + above_band,
                                    pictures[i - 1].begin()))
                << describe(f) << " picture " << i;
    }
}

TEST(SyntheticStream, CounterOfStreamedPicturesSurvivesDamageAndScaling) {
    for (const CameraFormat& f : {stream_formats[0], stream_formats[1]}) {
        const std::unique_ptr<Camera> camera = synthetic({f.width, f.height, f.pixel, 60});
        ASSERT_TRUE(camera);
        Collector collector;
        ASSERT_TRUE(camera->start(collector.callback()));
        ASSERT_TRUE(collector.wait_for(6, hang_bound));
        camera->stop();
        const std::vector<Bytes> pictures = collector.pictures();
        const CameraFormat half{f.width / 2, f.height / 2, f.pixel, f.frames_per_second};
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            Bytes damaged = pictures[i];
            add_noise(damaged, 40, static_cast<unsigned>(i));
            average_blocks(damaged, f, 2);
            EXPECT_EQ(synthetic_frame_number(damaged.data(), f), static_cast<int>(i))
                << describe(f);
            Bytes smaller = scale(pictures[i], f, half);
            add_noise(smaller, 40, static_cast<unsigned>(i) + 100);
            EXPECT_EQ(synthetic_frame_number(smaller.data(), half), static_cast<int>(i))
                << describe(f) << " halved";
        }
    }
}

TEST(SyntheticStream, FormatStaysWhileStreamingAndChangesAfterwards) {
    const std::unique_ptr<Camera> camera = synthetic({320, 240, PixelFormat::rgb24, 30});
    ASSERT_TRUE(camera);
    Collector collector;
    ASSERT_TRUE(camera->start(collector.callback()));
    const CameraFormat other{160, 120, PixelFormat::i420, 30};
    EXPECT_FALSE(camera->set_format(other));
    EXPECT_FALSE(camera->error().empty());
    EXPECT_EQ(camera->format().width, 320);
    EXPECT_EQ(camera->format().pixel, PixelFormat::rgb24);
    // A second start while streaming is refused and the first stream goes on.
    Collector second;
    EXPECT_FALSE(camera->start(second.callback()));
    ASSERT_TRUE(collector.wait_for(collector.count() + 2, hang_bound));
    camera->stop();
    EXPECT_EQ(second.count(), 0u);
    for (const Bytes& p : collector.pictures())
        EXPECT_EQ(p.size(), 320u * 240 * 3);

    ASSERT_TRUE(camera->set_format(other));
    Collector after;
    ASSERT_TRUE(camera->start(after.callback()));
    ASSERT_TRUE(after.wait_for(2, hang_bound));
    camera->stop();
    for (const Bytes& p : after.pictures()) {
        ASSERT_EQ(p.size(), picture_bytes(other));
        EXPECT_GE(synthetic_frame_number(p.data(), other), 0);
    }
    // Each stream counts from 0.
    EXPECT_EQ(synthetic_frame_number(after.pictures().front().data(), other), 0);
}

// A picture callback that holds the thread makes the camera skip the
// pictures it missed, not send them in a burst afterwards.
TEST(SyntheticStream, ALateCallbackLosesPicturesInsteadOfBunchingThem) {
    constexpr int rate = 10;
    const std::unique_ptr<Camera> camera = synthetic({160, 120, PixelFormat::rgb24, rate});
    ASSERT_TRUE(camera);
    Collector collector;
    const Camera::Picture keep = collector.callback();
    std::atomic<int> seen{0};
    ASSERT_TRUE(camera->start([&](const std::uint8_t* bytes, std::size_t size) {
        keep(bytes, size);
        if (seen.fetch_add(1) == 1) std::this_thread::sleep_for(350ms);
    }));
    ASSERT_TRUE(collector.wait_for(7, hang_bound));
    camera->stop();
    const std::vector<Clock::time_point> times = collector.times();
    // The picture after the late one comes at once and the next at the
    // following slot, which may be near; from then on they keep to the
    // period (100 ms) with a wide margin. A burst of the lost slots would
    // bring these together too.
    for (std::size_t i = 4; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 40ms) << "picture " << i;
    const std::vector<Bytes> pictures = collector.pictures();
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_EQ(synthetic_frame_number(pictures[i].data(), {160, 120, PixelFormat::rgb24, rate}),
                  static_cast<int>(i));
}

TEST(SyntheticStream, StartingAndStoppingAHundredTimesLeavesNothingBehind) {
    const std::unique_ptr<Camera> camera = synthetic({320, 240, PixelFormat::i420, 60});
    ASSERT_TRUE(camera);
    start_process_threads();
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    Collector collector;
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(camera->start(collector.callback())) << i;
        camera->stop();
    }
    // Every stream paints its first picture before it looks at a stop request.
    EXPECT_GE(collector.count(), 100u);
    const std::size_t after_stop = collector.count();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(collector.count(), after_stop);
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

TEST(SyntheticStream, StopsFromAnotherThreadAndWhenDestroyed) {
    start_process_threads();
    const int threads = test_support::settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    {
        std::unique_ptr<Camera> camera = synthetic({320, 240, PixelFormat::rgb24, 30});
        ASSERT_TRUE(camera);
        Collector collector;
        ASSERT_TRUE(camera->start(collector.callback()));
        ASSERT_TRUE(collector.wait_for(2, hang_bound));
        std::thread stopper([&] { camera->stop(); });
        stopper.join();
        const std::size_t stopped_at = collector.count();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(collector.count(), stopped_at);
        // Stopping again, and stopping a camera that never started, do nothing.
        camera->stop();
        Collector destroyed;
        ASSERT_TRUE(camera->start(destroyed.callback()));
        ASSERT_TRUE(destroyed.wait_for(2, hang_bound));
        camera.reset();
        const std::size_t destroyed_at = destroyed.count();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(destroyed.count(), destroyed_at);
    }
    EXPECT_EQ(test_support::settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

// The callback may ask the camera about itself while stop() waits for it.
TEST(SyntheticStream, CallbackMayReadTheFormatWhileStopWaits) {
    const std::unique_ptr<Camera> camera = synthetic({160, 120, PixelFormat::rgb24, 60});
    ASSERT_TRUE(camera);
    std::atomic<int> widths{0};
    ASSERT_TRUE(camera->start([&](const std::uint8_t*, std::size_t) {
        std::this_thread::sleep_for(5ms);
        if (camera->format().width == 160 && camera->error().empty()) widths.fetch_add(1);
    }));
    std::this_thread::sleep_for(50ms);
    camera->stop();
    EXPECT_GT(widths.load(), 0);
}

TEST(V4l2Stream, TheFirstCameraStreamsAFewPictures) {
    const std::vector<std::string> devices = v4l2_devices();
    if (devices.empty()) GTEST_SKIP() << "no V4L2 camera on this machine";
    std::string error;
    const std::unique_ptr<Camera> camera = open_camera("v4l2:" + devices.front(), &error);
    ASSERT_TRUE(camera) << error;
    EXPECT_FALSE(camera->name().empty());
    const CameraFormat f = camera->format();
    EXPECT_GT(f.width, 0);
    EXPECT_GT(f.height, 0);
    EXPECT_FALSE(camera->formats().empty());
    for (const CameraControl& c : camera->controls()) {
        EXPECT_LE(c.minimum, c.maximum) << c.name;
        EXPECT_FALSE(c.name.empty());
    }
    Collector collector;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(camera->start(collector.callback(), [&] { ended = true; })) << camera->error();
    const bool arrived = collector.wait_for(5, hang_bound);
    camera->stop();
    ASSERT_TRUE(arrived) << "pictures: " << collector.count();
    EXPECT_FALSE(ended.load());
    for (const Bytes& p : collector.pictures())
        EXPECT_EQ(p.size(), picture_bytes(f));
}

} // namespace
