// The camera setting and the table of backends it chooses from.
#include "platform/camera.h"

#include "platform/camera_backends.h"
#include "platform/camera_synthetic.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace platform {

namespace {

constexpr const char* no_camera_text = "カメラが見つかりません";
constexpr const char* bad_setting_text = "カメラの設定が正しくありません: ";

// Each backend reads the text after "name:" and returns null with *error set
// when it does not understand it or cannot open the camera.
using CameraMaker = std::unique_ptr<Camera> (*)(std::string_view options,
                                                const std::string& setting, std::string* error);

// Gives a maker its failure result in one expression. The message is dropped when the caller
// passed no place for it.
std::unique_ptr<Camera> refuse(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
}

std::unique_ptr<Camera> refuse_setting(const std::string& setting, std::string* error) {
    return refuse(error, bad_setting_text + setting);
}

// Digits only: no sign, no blanks.
std::optional<int> parse_count(std::string_view text) {
    int value = 0;
    // from_chars would take a leading minus, so the first character is checked here.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text and fit an int: "30a" stops before the end, and a value
    // too large comes back with an error status.
    if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "WxH@FPS" and what follows it: nothing, or ",unplug=N" with N >= 1.
std::optional<CameraFormat> parse_synthetic(std::string_view options, int* unplug_after) {
    *unplug_after = 0;
    constexpr std::string_view unplug = ",unplug=";
    // The suffix is cut off first, so that the rate is the last thing left. "640x480@30,unplug=5"
    // has its comma at 10; the 8 characters from there match, "5" is parsed, and "640x480@30" goes
    // on. A second comma fails in parse_count.
    if (const auto comma = options.find(','); comma != std::string_view::npos) {
        if (options.substr(comma, unplug.size()) != unplug) return std::nullopt;
        const std::optional<int> after = parse_count(options.substr(comma + unplug.size()));
        if (!after || *after < 1) return std::nullopt;
        *unplug_after = *after;
        options = options.substr(0, comma);
    }
    const auto x = options.find('x');
    const auto at = options.find('@');
    // The order matters as well: with '@' before 'x' the unsigned length at - x - 1 below would
    // wrap. For "640x480@30" x is 3 and at is 7, which gives "640", "480" and "30".
    if (x == std::string_view::npos || at == std::string_view::npos || at < x) return std::nullopt;
    const std::optional<int> width = parse_count(options.substr(0, x));
    const std::optional<int> height = parse_count(options.substr(x + 1, at - x - 1));
    const std::optional<int> rate = parse_count(options.substr(at + 1));
    if (!width || !height || !rate) return std::nullopt;
    CameraFormat format;
    format.width = *width;
    format.height = *height;
    format.frames_per_second = *rate;
    // parse_count lets 0 through, so the limits on size and rate rest on this check.
    if (!synthetic_format_allowed(format)) return std::nullopt;
    return format;
}

std::unique_ptr<Camera> make_synthetic(std::string_view options, const std::string& setting,
                                       std::string* error) {
    // Stays 0 when the setting has no unplug part; a given count is at least 1.
    int unplug_after = 0;
    const std::optional<CameraFormat> format = parse_synthetic(options, &unplug_after);
    if (!format) return refuse_setting(setting, error);
    return open_synthetic_camera(*format, unplug_after);
}

// An absolute path; a zero byte would end it early and name another file.
std::unique_ptr<Camera> make_v4l2(std::string_view options, const std::string& setting,
                                  std::string* error) {
    if (!options.starts_with('/') || options.find('\0') != std::string_view::npos)
        return refuse_setting(setting, error);
    // The setting is well formed from here on, so the backend gets `error` to report its own
    // failure.
    return open_v4l2_camera(std::string(options), error);
}

struct BackendEntry {
    std::string_view name;
    CameraMaker make;
};

// Names are compared exactly, case included. A new backend needs a row here and a maker with the
// CameraMaker signature.
constexpr BackendEntry backend_table[] = {
    {"v4l2", make_v4l2},
    {"synthetic", make_synthetic},
};

} // namespace

// Widened to size_t before multiplying, so that a large picture does not overflow int. A width or
// height of zero or less gives 0 bytes.
std::size_t picture_bytes(const CameraFormat& format) {
    if (format.width <= 0 || format.height <= 0) return 0;
    const auto w = static_cast<std::size_t>(format.width);
    const auto h = static_cast<std::size_t>(format.height);
    if (format.pixel == PixelFormat::rgb24) return w * h * 3;
    // A full plane and two at half size each way, rounded up so that odd edges keep their samples:
    // 5x3 takes 15 + 2 * 3 * 2 = 27 bytes.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
}

// An empty setting means the first device v4l2_devices() lists; otherwise the name before the
// colon picks the backend, and the rest is that backend's to parse.
std::unique_ptr<Camera> open_camera(const std::string& setting, std::string* error) {
    if (setting.empty()) {
        const std::vector<std::string> devices = v4l2_devices();
        if (devices.empty()) return refuse(error, no_camera_text);
        return open_v4l2_camera(devices.front(), error);
    }
    // Only the first colon separates, so a device path may hold colons itself.
    const auto colon = setting.find(':');
    if (colon == std::string::npos) return refuse_setting(setting, error);
    const std::string_view name = std::string_view(setting).substr(0, colon);
    for (const BackendEntry& entry : backend_table)
        if (entry.name == name)
            return entry.make(std::string_view(setting).substr(colon + 1), setting, error);
    return refuse_setting(setting, error);
}

} // namespace platform
