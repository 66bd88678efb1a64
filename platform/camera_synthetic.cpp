// The synthetic camera: a test pattern with a frame counter (drawn as
// camera_synthetic.h says), painted on its own thread at the format's rate.
#include "platform/camera_synthetic.h"

#include "platform/event.h"
#include "platform/worker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* synthetic_name = "ZELKO synthetic";
constexpr int counter_bits = 16;
constexpr int band_fraction = 8; // the band is the last height/8 rows

// A colour in both pixel formats: RGB, and BT.601 limited-range YUV, which is
// what libv4l2 hands out for I420 and what video codecs expect.
struct Colour {
    std::uint8_t r, g, b, y, u, v;
};

constexpr Colour colour(int r, int g, int b) {
    return {static_cast<std::uint8_t>(r),
            static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b),
            static_cast<std::uint8_t>(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)),
            static_cast<std::uint8_t>(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)),
            static_cast<std::uint8_t>(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8))};
}

constexpr Colour black = colour(0, 0, 0);
constexpr Colour white = colour(255, 255, 255);
constexpr std::array<Colour, 8> bars = {white,
                                        colour(255, 255, 0),
                                        colour(0, 255, 255),
                                        colour(0, 255, 0),
                                        colour(255, 0, 255),
                                        colour(255, 0, 0),
                                        colour(0, 0, 255),
                                        black};

struct Rect {
    int x0, y0, x1, y1; // x1 and y1 excluded
};

int band_top(const CameraFormat& f) {
    return f.height - f.height / band_fraction;
}

Rect counter_square(const CameraFormat& f, int k) {
    return {k * f.width / counter_bits, band_top(f), (k + 1) * f.width / counter_bits, f.height};
}

// Fills a rectangle inside the picture. In I420 the chroma of every 2x2 block
// the rectangle touches takes the colour, so the last rectangle painted over
// a block decides it.
void fill(std::uint8_t* picture, const CameraFormat& f, Rect r, const Colour& c) {
    if (f.pixel == PixelFormat::rgb24) {
        for (int y = r.y0; y < r.y1; ++y) {
            std::uint8_t* p = picture + (static_cast<std::size_t>(y) * f.width + r.x0) * 3;
            for (int x = r.x0; x < r.x1; ++x, p += 3) {
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
        return;
    }
    const std::size_t w = static_cast<std::size_t>(f.width);
    for (int y = r.y0; y < r.y1; ++y)
        std::fill_n(picture + y * w + r.x0, r.x1 - r.x0, c.y);
    const std::size_t cw = (w + 1) / 2, ch = (static_cast<std::size_t>(f.height) + 1) / 2;
    std::uint8_t* u = picture + w * f.height;
    std::uint8_t* v = u + cw * ch;
    for (int y = r.y0 / 2; y < (r.y1 + 1) / 2; ++y) {
        std::fill_n(u + y * cw + r.x0 / 2, (r.x1 + 1) / 2 - r.x0 / 2, c.u);
        std::fill_n(v + y * cw + r.x0 / 2, (r.x1 + 1) / 2 - r.x0 / 2, c.v);
    }
}

// Where the moving block is in picture n: it runs to the right edge and back.
Rect moving_block(const CameraFormat& f, std::uint32_t n) {
    // At most half the width, so that it always has room to run.
    const int side = std::max(2, std::min(f.height / 4, f.width / 2) & ~1);
    const int step = std::max(2, (f.width / 80) & ~1);
    // Whole steps only, so that no two pictures in a row put it in one place.
    const int steps = std::max(1, (f.width - side) / step);
    const int turn = static_cast<int>(n % (2u * steps));
    const int x = (turn <= steps ? turn : 2 * steps - turn) * step;
    const int y = ((band_top(f) - side) / 2) & ~1;
    return {x, y, x + side, y + side};
}

void paint(std::uint8_t* picture, const CameraFormat& f, std::uint32_t n) {
    const int top = band_top(f);
    for (int k = 0; k < static_cast<int>(bars.size()); ++k) {
        const int x0 = k * f.width / static_cast<int>(bars.size());
        const int x1 = (k + 1) * f.width / static_cast<int>(bars.size());
        fill(picture, f, {x0, 0, x1, top}, bars[k]);
    }
    // Black with a white middle, so that it shows on every bar.
    const Rect block = moving_block(f, n);
    const int quarter = (block.x1 - block.x0) / 4;
    fill(picture, f, block, black);
    fill(picture, f,
         {block.x0 + quarter, block.y0 + quarter, block.x1 - quarter, block.y1 - quarter}, white);
    for (int k = 0; k < counter_bits; ++k) {
        const bool one = (n >> (counter_bits - 1 - k)) & 1;
        fill(picture, f, counter_square(f, k), one ? white : black);
    }
}

// The mean brightness (0..255) of a rectangle.
int mean_brightness(const std::uint8_t* picture, const CameraFormat& f, Rect r) {
    std::uint64_t sum = 0;
    for (int y = r.y0; y < r.y1; ++y) {
        for (int x = r.x0; x < r.x1; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * f.width + x;
            if (f.pixel == PixelFormat::rgb24) {
                const std::uint8_t* p = picture + at * 3;
                sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
            } else {
                // Limited range to full: 16 is black, 235 white.
                sum +=
                    static_cast<std::uint64_t>(std::clamp((picture[at] - 16) * 255 / 219, 0, 255));
            }
        }
    }
    const auto count = static_cast<std::uint64_t>(r.x1 - r.x0) * (r.y1 - r.y0);
    return static_cast<int>(sum / count);
}

// Pictures are due at start + k / rate, whatever the picture callback costs,
// so that the rate does not drift.
Clock::duration due_after(std::uint64_t k, int frames_per_second) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(static_cast<std::int64_t>(
            k * 1'000'000'000ull / static_cast<unsigned>(frames_per_second))));
}

// Rounded up, so that a wait for a moment never ends just before it.
Millis time_until(Clock::time_point due) {
    const auto left = due - Clock::now();
    if (left <= Clock::duration::zero()) return Millis(0);
    return std::chrono::ceil<Millis>(left);
}

class SyntheticCamera final : public Camera {
  public:
    SyntheticCamera(const CameraFormat& format, int unplug_after)
        : m_format(format), m_setting(format), m_unplug_after(unplug_after) {}
    ~SyntheticCamera() override { stop(); }

    std::string name() const override { return synthetic_name; }
    CameraFormat format() const override {
        std::lock_guard guard(m_state);
        return m_format;
    }
    std::vector<CameraFormat> formats() const override;
    bool set_format(const CameraFormat& format) override;
    std::vector<CameraControl> controls() const override { return {}; }
    bool set_control(std::uint32_t, int) override {
        set_error("この調整はありません");
        return false;
    }
    bool start(Picture picture, std::function<void()> ended) override;
    void stop() override;
    std::string error() const override {
        std::lock_guard guard(m_state);
        return m_error;
    }

  private:
    void run(Event& ready);
    void set_error(const std::string& text) {
        std::lock_guard guard(m_state);
        m_error = text;
    }

    // Lock order: m_control, then m_state. m_control serialises start, stop
    // and set_format and is held while the thread is joined; the thread never
    // takes it. m_state is held only to copy.
    std::mutex m_control;
    mutable std::mutex m_state;
    CameraFormat m_format; // m_state
    std::string m_error;   // m_state
    const CameraFormat m_setting;
    const int m_unplug_after; // 0: never
    bool m_streaming = false; // m_control
    // Set by start() before the thread runs; then the thread's alone until
    // stop() has joined it.
    CameraFormat m_stream_format;
    std::vector<std::uint8_t> m_picture_bytes;
    Picture m_picture;
    std::function<void()> m_ended;
    Event m_stop{Reset::manual};
    Worker m_thread;
};

std::vector<CameraFormat> SyntheticCamera::formats() const {
    const std::array<std::array<int, 2>, 4> sizes = {
        {{m_setting.width, m_setting.height}, {160, 120}, {320, 240}, {640, 480}}};
    std::vector<CameraFormat> out;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto& [w, h] = sizes[i];
        if (std::find(sizes.begin(), sizes.begin() + i, sizes[i]) != sizes.begin() + i) continue;
        for (PixelFormat pixel : {PixelFormat::rgb24, PixelFormat::i420})
            out.push_back({w, h, pixel, m_setting.frames_per_second});
    }
    return out;
}

bool SyntheticCamera::set_format(const CameraFormat& format) {
    std::lock_guard control(m_control);
    if (m_streaming) {
        set_error("映像を送っている間は形式を変えられません");
        return false;
    }
    if (!synthetic_format_allowed(format)) {
        set_error("この形式は使えません");
        return false;
    }
    std::lock_guard guard(m_state);
    m_format = format;
    return true;
}

bool SyntheticCamera::start(Picture picture, std::function<void()> ended) {
    std::lock_guard control(m_control);
    if (m_streaming) {
        set_error("カメラはすでに映像を送っています");
        return false;
    }
    m_stream_format = format();
    // One buffer for the format: assign keeps its memory when the size
    // stays or shrinks.
    m_picture_bytes.assign(picture_bytes(m_stream_format), 0);
    m_picture = std::move(picture);
    m_ended = std::move(ended);
    m_stop.reset();
    m_thread.start(Priority::above_normal, [this](Event& ready) { run(ready); });
    m_streaming = true;
    return true;
}

void SyntheticCamera::stop() {
    std::lock_guard control(m_control);
    if (!m_streaming) return;
    m_stop.signal();
    m_thread.join();
    m_picture = nullptr;
    m_ended = nullptr;
    m_streaming = false;
}

void SyntheticCamera::run(Event& ready) {
    ready.signal();
    const Clock::time_point start = Clock::now();
    const int rate = m_stream_format.frames_per_second;
    std::uint64_t slot = 0; // the slot of the picture being made
    for (std::uint32_t n = 0;; ++n) {
        paint(m_picture_bytes.data(), m_stream_format, n);
        if (m_picture) m_picture(m_picture_bytes.data(), m_picture_bytes.size());
        if (m_unplug_after > 0 && n + 1 == static_cast<std::uint32_t>(m_unplug_after)) {
            set_error("カメラが止まりました: " + std::string(synthetic_name) + " (切断)");
            if (m_ended) m_ended();
            return;
        }
        ++slot;
        // A callback that held the thread past whole slots loses them rather
        // than getting a burst of pictures to catch up.
        const auto late = Clock::now() - start;
        while (due_after(slot + 1, rate) <= late)
            ++slot;
        if (m_stop.wait(time_until(start + due_after(slot, rate)))) return;
    }
}

} // namespace

bool synthetic_format_allowed(const CameraFormat& f) {
    return f.width >= 16 && f.width <= 1920 && f.width % 2 == 0 && f.height >= 16 &&
           f.height <= 1080 && f.height % 2 == 0 && f.frames_per_second >= 1 &&
           f.frames_per_second <= 60;
}

std::unique_ptr<Camera> open_synthetic_camera(const CameraFormat& format, int unplug_after) {
    if (!synthetic_format_allowed(format) || unplug_after < 0) return nullptr;
    return std::make_unique<SyntheticCamera>(format, unplug_after);
}

int synthetic_frame_number(const std::uint8_t* bytes, const CameraFormat& format) {
    if (!bytes || format.width < counter_bits || format.height < band_fraction) return -1;
    constexpr int dark = 128 - 32, light = 128 + 32;
    int number = 0;
    for (int k = 0; k < counter_bits; ++k) {
        // Only the middle of a square: its edges blur under scaling and codecs.
        const Rect s = counter_square(format, k);
        const int dx = (s.x1 - s.x0) / 4, dy = (s.y1 - s.y0) / 4;
        const int level =
            mean_brightness(bytes, format, {s.x0 + dx, s.y0 + dy, s.x1 - dx, s.y1 - dy});
        if (level > dark && level < light) return -1;
        number = (number << 1) | (level >= light ? 1 : 0);
    }
    return number;
}

} // namespace platform
