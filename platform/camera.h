// Cameras behind one small interface, with two backends: V4L2 through
// libv4l2 (which converts whatever the device delivers to RGB24 or I420),
// and a synthetic camera that paints a moving test pattern with a frame
// counter in it, for tests, demonstrations and machines without a camera.
//
// Chosen by one setting, as the sound devices are:
//   ""                    the first V4L2 camera
//   "v4l2:/dev/videoN"    that V4L2 device
//   "synthetic:WxH@FPS"   the synthetic camera (e.g. synthetic:320x240@15)
//   "synthetic:WxH@FPS,unplug=N"
//                         one whose stream ends with an error after N
//                         pictures of each start, as an unplugged camera's
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class PixelFormat { rgb24, i420 };

struct CameraFormat {
    int width = 320;
    int height = 240;
    PixelFormat pixel = PixelFormat::rgb24;
    int frames_per_second = 15;
};

// The bytes of one picture of a format: RGB24 rows top-down, 3 bytes a
// pixel (R, G, B); I420 the Y plane, then the U and the V planes of half
// width and height (rounded up).
std::size_t picture_bytes(const CameraFormat& format);

// A camera control that the source dialog shows (brightness, contrast...).
struct CameraControl {
    std::uint32_t id = 0;
    std::string name;
    int minimum = 0, maximum = 0, step = 1, value = 0;
};

// start(), stop() and set_format() are for a controlling thread, never the
// camera's own one (stop() waits for that thread); the other calls may come
// from any thread, the picture callback's included.
class Camera {
  public:
    // Called on the camera's own thread with each picture, in the current
    // format; the bytes are valid until it returns.
    using Picture = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

    virtual ~Camera() = default; // stops streaming first
    virtual std::string name() const = 0;
    virtual CameraFormat format() const = 0;
    // The formats the camera offers (each size in RGB24 and I420).
    virtual std::vector<CameraFormat> formats() const = 0;
    // Only while not streaming; false when the camera refuses it, and then
    // the format stays as it was.
    virtual bool set_format(const CameraFormat& format) = 0;
    virtual std::vector<CameraControl> controls() const = 0;
    virtual bool set_control(std::uint32_t id, int value) = 0;
    // Streams on a thread of its own until stop(); false (with error() set)
    // when it cannot start or is streaming already. A device that fails
    // while streaming ends the stream; `ended` is then called once on the
    // camera's thread, and stop() is still needed before the next start().
    virtual bool start(Picture picture, std::function<void()> ended = {}) = 0;
    // Waits until the camera's thread has ended; no picture comes after it.
    virtual void stop() = 0;
    virtual std::string error() const = 0;
};

// Opens the camera of a setting; null with `error` (in Japanese, for the
// phone to show) when there is none or the setting is wrong. A V4L2 path
// may be any absolute one (/dev/v4l/by-id/... names stay the same across
// reboots); the synthetic size is even, 16..1920 by 16..1080, at 1..60
// pictures a second.
std::unique_ptr<Camera> open_camera(const std::string& setting, std::string* error);

// The V4L2 capture devices present ("/dev/video0", ...), in order.
std::vector<std::string> v4l2_devices();

} // namespace platform
