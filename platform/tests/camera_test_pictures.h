// Pictures for the camera tests: the frame counter band painted from its
// documented layout, the damage a codec and a scaler do to a picture, and a
// collector of streamed pictures.
#pragma once

#include "platform/camera.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace camera_test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// A mid-grey picture with `number`'s 16 bits in the bottom height/8 rows,
// most significant on the left, square k over columns k*width/16 up to
// (k+1)*width/16: the layout camera_synthetic.h promises, drawn apart from it.
Bytes counter_picture(const platform::CameraFormat& format, int number);

// Adds a value drawn evenly from -amplitude..amplitude to every byte.
void add_noise(Bytes& picture, int amplitude, unsigned seed);
// Replaces every block of n x n pixels (in each plane) by its mean.
void average_blocks(Bytes& picture, const platform::CameraFormat& format, int n);
// The picture at another size, each pixel the mean of the area it covers.
Bytes scale(const Bytes& picture, const platform::CameraFormat& from,
            const platform::CameraFormat& to);

// The pictures a camera delivered, copied, with the time each arrived.
class Collector {
  public:
    platform::Camera::Picture callback();
    // True once `count` pictures arrived within the time-out.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout);
    std::size_t count() const;
    std::vector<Bytes> pictures() const;
    std::vector<Clock::time_point> times() const;

  private:
    mutable std::mutex m_lock; // guards everything below; taken alone
    std::condition_variable m_arrived;
    std::vector<Bytes> m_pictures;
    std::vector<Clock::time_point> m_times;
};

} // namespace camera_test
