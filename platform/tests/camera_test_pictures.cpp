/*
 * Paints pictures that carry a 16-bit number, damages or resizes them, and collects the pictures a
 * camera callback delivers. Averaging and scaling both split a packed picture into planes and take
 * means over rectangles, so the same loops serve RGB24 and I420. The collector is separate from
 * this: its callback stores pictures and arrival times under one mutex and wakes waiters, while
 * readers get copies made under the same mutex.
 */
#include "platform/tests/camera_test_pictures.h"

#include <algorithm>
#include <random>

namespace camera_test {

using platform::CameraFormat;
using platform::PixelFormat;

namespace {

// One plane of a picture: RGB24 is one plane of three channels, I420 three
// planes of one.
struct Plane {
    // In bytes from the start of the picture. Width and height count pixels of this plane, and
    // rows have no padding, so a row takes width * channels bytes.
    std::size_t offset;
    int width, height, channels;
};

std::vector<Plane> planes_of(const CameraFormat& f) {
    if (f.pixel == PixelFormat::rgb24) return {{0, f.width, f.height, 3}};
    // Odd sides round up. 17x9 has 153 luma bytes and chroma planes of 9x5, which start at 153 and
    // 198.
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    const std::size_t luma = static_cast<std::size_t>(f.width) * f.height;
    const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
    return {{0, f.width, f.height, 1}, {luma, cw, ch, 1}, {luma + chroma, cw, ch, 1}};
}

// The right and bottom ends are exclusive, and the rectangle must hold at least one pixel, or the
// division is by zero. Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives 3.
std::uint8_t mean_of(const Bytes& picture, const Plane& p, int x0, int y0, int x1, int y1,
                     int channel) {
    unsigned long sum = 0, count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++count)
            sum += picture[p.offset + (static_cast<std::size_t>(y) * p.width + x) * p.channels +
                           channel];
    return static_cast<std::uint8_t>((sum + count / 2) / count);
}

} // namespace

Bytes counter_picture(const CameraFormat& f, int number) {
    const bool rgb = f.pixel == PixelFormat::rgb24;
    Bytes picture(platform::picture_bytes(f), 128);
    // The division rounds down: 50 rows give a band of 6 starting at row 44, and fewer than 8 rows
    // give none.
    const int top = f.height - f.height / 8;
    for (int y = top; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            // The last square that begins at or before x.
            int square = 15;
            // Computing x * 16 / width instead would disagree with the rounded-down edges: at 100
            // columns, square 1 begins at 6, yet 6 * 16 / 100 is 0. Square 0 begins at 0, so the
            // search always ends.
            while (square * f.width / 16 > x)
                --square;
            const bool one = (number >> (15 - square)) & 1;
            // In I420 this index stays within the luma plane, which comes first; chroma keeps its
            // neutral 128.
            const std::size_t at = static_cast<std::size_t>(y) * f.width + x;
            if (rgb)
                std::fill_n(picture.begin() + at * 3, 3, one ? 255 : 0);
            else
                picture[at] = one ? 235 : 16;
        }
    }
    return picture;
}

void add_noise(Bytes& picture, int amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    // Clamping stops wrap-around: 250 + 40 becomes 255, not 34.
    for (std::uint8_t& b : picture)
        b = static_cast<std::uint8_t>(std::clamp(b + noise(random), 0, 255));
}

void average_blocks(Bytes& picture, const CameraFormat& format, int n) {
    for (const Plane& p : planes_of(format)) {
        for (int y0 = 0; y0 < p.height; y0 += n) {
            for (int x0 = 0; x0 < p.width; x0 += n) {
                // Blocks at the right and bottom edges are cut to what is left of the plane.
                const int x1 = std::min(x0 + n, p.width), y1 = std::min(y0 + n, p.height);
                for (int c = 0; c < p.channels; ++c) {
                    // The mean is taken before the block is overwritten, and blocks do not
                    // overlap, so working in place is sound.
                    const std::uint8_t mean = mean_of(picture, p, x0, y0, x1, y1, c);
                    for (int y = y0; y < y1; ++y)
                        for (int x = x0; x < x1; ++x)
                            picture[p.offset +
                                    (static_cast<std::size_t>(y) * p.width + x) * p.channels + c] =
                                mean;
                }
            }
        }
    }
}

Bytes scale(const Bytes& picture, const CameraFormat& from, const CameraFormat& to) {
    Bytes out(platform::picture_bytes(to));
    // Both formats must have the same pixel format, so that the planes pair up by index.
    const std::vector<Plane> source = planes_of(from), target = planes_of(to);
    for (std::size_t i = 0; i < source.size(); ++i) {
        const Plane& s = source[i];
        const Plane& t = target[i];
        for (int y = 0; y < t.height; ++y) {
            const int y0 = y * s.height / t.height;
            // When enlarging, the covered span can be empty: from 240 to 480 rows, row 0 covers 0
            // to 0. It is widened to one source row.
            const int y1 = std::max(y0 + 1, (y + 1) * s.height / t.height);
            for (int x = 0; x < t.width; ++x) {
                const int x0 = x * s.width / t.width;
                const int x1 = std::max(x0 + 1, (x + 1) * s.width / t.width);
                for (int c = 0; c < t.channels; ++c)
                    out[t.offset + (static_cast<std::size_t>(y) * t.width + x) * t.channels + c] =
                        mean_of(picture, s, x0, y0, x1, y1, c);
            }
        }
    }
    return out;
}

platform::Camera::Picture Collector::callback() {
    // The function keeps a pointer to this collector, which must outlive every call to it.
    return [this](const std::uint8_t* bytes, std::size_t size) {
        {
            // Both lists grow under one lock, so equal indexes belong to the same picture.
            std::lock_guard guard(m_lock);
            m_pictures.emplace_back(bytes, bytes + size);
            m_times.push_back(Clock::now());
        }
        // Notifying after the lock is released lets a woken waiter take it at once.
        m_arrived.notify_all();
    };
}

bool Collector::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock guard(m_lock);
    // The condition is tested before waiting, so pictures that arrived earlier count too.
    return m_arrived.wait_for(guard, timeout, [&] { return m_pictures.size() >= count; });
}

std::size_t Collector::count() const {
    std::lock_guard guard(m_lock);
    return m_pictures.size();
}

std::vector<Bytes> Collector::pictures() const {
    // Each getter locks on its own, so a picture may arrive between a call to this and a call to
    // times().
    std::lock_guard guard(m_lock);
    return m_pictures;
}

std::vector<Clock::time_point> Collector::times() const {
    std::lock_guard guard(m_lock);
    return m_times;
}

} // namespace camera_test
