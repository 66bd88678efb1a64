// Cameras through V4L2 and libv4l2, which converts whatever the device
// delivers (MJPEG, YUYV, Bayer...) to RGB24 or I420 in its own buffers.
#include "platform/camera_backends.h"

#include "platform/event.h"
#include "platform/worker.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr unsigned buffer_count = 4;
constexpr int preferred_rate = 30;
// Where a driver that never ends a list of sizes or rates is cut off.
constexpr std::uint32_t longest_list = 256;

// Sizes offered from a device that gives ranges instead of a list.
// clang-format off
constexpr std::array<std::array<std::uint32_t, 2>, 8> common_sizes = {{
    {160, 120}, {176, 144}, {320, 240}, {352, 288}, {640, 480}, {800, 600}, {1280, 720},
    {1920, 1080}}};
// clang-format on

std::string errno_text(int number) {
    char buffer[128];
    // The GNU strerror_r: it returns the text, which need not be in buffer.
    return ::strerror_r(number, buffer, sizeof buffer);
}

std::string open_failed(const std::string& path, int number) {
    return "カメラを開けません: " + path + " (" + errno_text(number) + ")";
}

std::string not_a_camera(const std::string& path) {
    return "カメラではありません: " + path;
}

std::string stream_failed(const std::string& path, int number) {
    return "カメラの映像を受け取れません: " + path + " (" + errno_text(number) + ")";
}

std::string stream_ended(const std::string& path, int number) {
    return "カメラが止まりました: " + path + " (" + errno_text(number) + ")";
}

// v4l2_ioctl, again after a signal. The errno of a failure is returned
// (0 on success), so that it survives the calls made after it.
int device_call(int fd, unsigned long request, void* argument) {
    for (;;) {
        if (::v4l2_ioctl(fd, request, argument) >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

std::uint32_t fourcc_of(PixelFormat pixel) {
    return pixel == PixelFormat::rgb24 ? V4L2_PIX_FMT_RGB24 : V4L2_PIX_FMT_YUV420;
}

// The capabilities of the device node itself, not of the whole driver.
std::uint32_t node_capabilities(const v4l2_capability& caps) {
    return (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
}

bool can_stream_capture(const v4l2_capability& caps) {
    const std::uint32_t c = node_capabilities(caps);
    return (c & V4L2_CAP_VIDEO_CAPTURE) && (c & V4L2_CAP_STREAMING);
}

void copy_rows(const std::uint8_t* from, std::size_t from_line, std::uint8_t* to,
               std::size_t to_line, std::size_t rows) {
    for (std::size_t r = 0; r < rows; ++r)
        std::memcpy(to + r * to_line, from + r * from_line, to_line);
}

int rate_of(const v4l2_fract& interval) {
    if (interval.numerator == 0) return 0;
    return static_cast<int>((std::uint64_t{interval.denominator} + interval.numerator / 2) /
                            interval.numerator);
}

struct Mapping {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

class V4l2Camera final : public Camera {
  public:
    V4l2Camera(int fd, std::string path, std::string name)
        : m_fd(fd), m_path(std::move(path)), m_name(std::move(name)) {}
    ~V4l2Camera() override {
        stop();
        ::v4l2_close(m_fd);
    }

    // Settles on a format we can hand out: the device's present size in
    // RGB24, unless it is in I420 already. The errno when it cannot.
    int choose_first_format();

    std::string name() const override { return m_name; }
    CameraFormat format() const override {
        std::lock_guard guard(m_state);
        return m_format;
    }
    std::vector<CameraFormat> formats() const override;
    bool set_format(const CameraFormat& format) override;
    std::vector<CameraControl> controls() const override;
    bool set_control(std::uint32_t id, int value) override;
    bool start(Picture picture, std::function<void()> ended) override;
    void stop() override;
    std::string error() const override {
        std::lock_guard guard(m_state);
        return m_error;
    }

  private:
    int apply_format(const CameraFormat& wanted, CameraFormat& got, V4l2Layout& layout);
    int frame_rate() const;
    int apply_frame_rate(int rate);
    std::vector<std::array<std::uint32_t, 2>> frame_sizes(std::uint32_t fourcc) const;
    int best_rate(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
    std::optional<CameraControl> read_control(const v4l2_queryctrl& query) const;
    int map_buffers();
    void release_buffers();
    void run(Event& ready);
    int take_picture(bool device_error);
    void hand_over(const v4l2_buffer& buffer);
    void set_error(const std::string& text) {
        std::lock_guard guard(m_state);
        m_error = text;
    }

    const int m_fd;
    const std::string m_path;
    const std::string m_name;
    // Lock order: m_control, then m_state. m_control serialises start, stop
    // and set_format and is held while the thread is joined; the thread never
    // takes it. m_state is held only to copy. Ioctls need neither: libv4l2
    // locks a device's stream for the format and buffer calls itself, and
    // controls go to the driver, which serialises them.
    std::mutex m_control;
    mutable std::mutex m_state;
    CameraFormat m_format;    // m_state
    V4l2Layout m_layout;      // m_state
    std::string m_error;      // m_state
    bool m_streaming = false; // m_control
    // Set by start() before the thread runs; then the thread's alone until
    // stop() has joined it.
    CameraFormat m_stream_format;
    V4l2Layout m_stream_layout;
    std::array<Mapping, buffer_count> m_mappings;
    unsigned m_mapped = 0;
    std::vector<std::uint8_t> m_packed; // only when the device's rows are padded
    Picture m_picture;
    std::function<void()> m_ended;
    Event m_stop{Reset::manual};
    Worker m_thread;
};

int V4l2Camera::apply_format(const CameraFormat& wanted, CameraFormat& got, V4l2Layout& layout) {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = static_cast<std::uint32_t>(wanted.width);
    f.fmt.pix.height = static_cast<std::uint32_t>(wanted.height);
    f.fmt.pix.pixelformat = fourcc_of(wanted.pixel);
    f.fmt.pix.field = V4L2_FIELD_NONE;
    if (const int e = device_call(m_fd, VIDIOC_S_FMT, &f)) return e;
    got = wanted;
    got.width = static_cast<int>(f.fmt.pix.width);
    got.height = static_cast<int>(f.fmt.pix.height);
    if (f.fmt.pix.pixelformat != fourcc_of(wanted.pixel)) return EINVAL;
    // V4L2 leaves the chroma of odd I420 sizes undefined.
    if (wanted.pixel == PixelFormat::i420 && (got.width % 2 || got.height % 2)) return EINVAL;
    // A driver that reports no line length, or one too short, packs its rows.
    layout.bytes_per_line = std::max<std::size_t>(f.fmt.pix.bytesperline, packed_line(got));
    return 0;
}

int V4l2Camera::frame_rate() const {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_call(m_fd, VIDIOC_G_PARM, &parm) != 0) return 0;
    const v4l2_fract& t = parm.parm.capture.timeperframe;
    if (t.denominator == 0) return 0;
    return rate_of(t);
}

// The rate the device settled on; 0 when it has no say in it.
int V4l2Camera::apply_frame_rate(int rate) {
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device_call(m_fd, VIDIOC_G_PARM, &parm) != 0) return 0;
    if (!(parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) return frame_rate();
    parm.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(rate)};
    device_call(m_fd, VIDIOC_S_PARM, &parm);
    return frame_rate();
}

int V4l2Camera::choose_first_format() {
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int e = device_call(m_fd, VIDIOC_G_FMT, &f)) return e;
    CameraFormat wanted;
    wanted.width = static_cast<int>(f.fmt.pix.width);
    wanted.height = static_cast<int>(f.fmt.pix.height);
    const bool even = wanted.width % 2 == 0 && wanted.height % 2 == 0;
    wanted.pixel = f.fmt.pix.pixelformat == V4L2_PIX_FMT_YUV420 && even ? PixelFormat::i420
                                                                        : PixelFormat::rgb24;
    CameraFormat got;
    V4l2Layout layout;
    if (const int e = apply_format(wanted, got, layout)) return e;
    const int rate = frame_rate();
    got.frames_per_second = rate > 0 ? rate : wanted.frames_per_second;
    std::lock_guard guard(m_state);
    m_format = got;
    m_layout = layout;
    return 0;
}

std::vector<std::array<std::uint32_t, 2>> V4l2Camera::frame_sizes(std::uint32_t fourcc) const {
    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (std::uint32_t i = 0; i < longest_list; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = fourcc;
        if (device_call(m_fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) break;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({e.discrete.width, e.discrete.height});
            continue;
        }
        const v4l2_frmsize_stepwise& s = e.stepwise;
        return sizes_within({s.min_width, s.max_width, s.step_width, s.min_height, s.max_height,
                             s.step_height}); // a range is the only entry
    }
    sort_sizes(sizes);
    return sizes;
}

// The rate formats() offers at a size; 0 when the device does not say.
int V4l2Camera::best_rate(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const {
    std::vector<int> rates;
    for (std::uint32_t i = 0; i < longest_list; ++i) {
        v4l2_frmivalenum e{};
        e.index = i;
        e.pixel_format = fourcc;
        e.width = width;
        e.height = height;
        if (device_call(m_fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
        if (e.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            // A range of intervals: the longest one is the slowest rate.
            const int slowest = std::max(1, rate_of(e.stepwise.max));
            const int fastest = std::max(slowest, rate_of(e.stepwise.min));
            return std::clamp(preferred_rate, slowest, fastest);
        }
        rates.push_back(rate_of(e.discrete));
    }
    return rate_to_offer(rates);
}

std::vector<CameraFormat> V4l2Camera::formats() const {
    const CameraFormat current = format();
    std::vector<CameraFormat> out;
    for (PixelFormat pixel : {PixelFormat::rgb24, PixelFormat::i420}) {
        for (const auto& [w, h] : frame_sizes(fourcc_of(pixel))) {
            const int rate = best_rate(fourcc_of(pixel), w, h);
            out.push_back({static_cast<int>(w), static_cast<int>(h), pixel,
                           rate > 0 ? rate : current.frames_per_second});
        }
    }
    if (!out.empty()) return out;
    // A driver that lists no sizes still has the one it is in.
    for (PixelFormat pixel : {PixelFormat::rgb24, PixelFormat::i420})
        out.push_back({current.width, current.height, pixel, current.frames_per_second});
    return out;
}

bool V4l2Camera::set_format(const CameraFormat& format) {
    std::lock_guard control(m_control);
    if (m_streaming) {
        set_error("映像を送っている間は形式を変えられません");
        return false;
    }
    if (format.width <= 0 || format.height <= 0 || format.frames_per_second <= 0) {
        set_error("この形式は使えません");
        return false;
    }
    const CameraFormat before = this->format();
    CameraFormat got;
    V4l2Layout layout;
    const int e = apply_format(format, got, layout);
    if (e != 0 || got.width != format.width || got.height != format.height) {
        // Back to where it was; the device may have moved to a size of its own.
        CameraFormat again;
        V4l2Layout old_layout;
        apply_format(before, again, old_layout);
        apply_frame_rate(before.frames_per_second);
        // EINVAL: the driver has no such pixel format; any other errno is
        // the device's own trouble (EBUSY while another program streams).
        set_error(e != 0 && e != EINVAL
                      ? "カメラの形式を変えられません: " + m_path + " (" + errno_text(e) + ")"
                      : "この形式は使えません");
        return false;
    }
    const int rate = apply_frame_rate(format.frames_per_second);
    got.frames_per_second = rate > 0 ? rate : format.frames_per_second;
    std::lock_guard guard(m_state);
    m_format = got;
    m_layout = layout;
    return true;
}

std::optional<CameraControl> V4l2Camera::read_control(const v4l2_queryctrl& query) const {
    if (query.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) return std::nullopt;
    if (query.type != V4L2_CTRL_TYPE_INTEGER && query.type != V4L2_CTRL_TYPE_BOOLEAN)
        return std::nullopt;
    v4l2_control value{};
    value.id = query.id;
    if (device_call(m_fd, VIDIOC_G_CTRL, &value) != 0) value.value = query.default_value;
    CameraControl c;
    c.id = query.id;
    const auto* name = reinterpret_cast<const char*>(query.name);
    c.name.assign(name, ::strnlen(name, sizeof query.name));
    c.minimum = query.minimum;
    c.maximum = query.maximum;
    c.step = std::max(1, query.step);
    c.value = value.value;
    return c;
}

std::vector<CameraControl> V4l2Camera::controls() const {
    std::vector<CameraControl> out;
    v4l2_queryctrl query{};
    query.id = V4L2_CTRL_CLASS_USER | V4L2_CTRL_FLAG_NEXT_CTRL;
    bool listed = false;
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < longest_list; ++i) {
        if (device_call(m_fd, VIDIOC_QUERYCTRL, &query) != 0) break;
        listed = true;
        // A driver that steps backwards would go round for ever.
        if (V4L2_CTRL_ID2CLASS(query.id) != V4L2_CTRL_CLASS_USER || query.id <= previous) break;
        previous = query.id;
        if (std::optional<CameraControl> c = read_control(query)) out.push_back(*c);
        const std::uint32_t next = query.id | V4L2_CTRL_FLAG_NEXT_CTRL;
        query = {};
        query.id = next;
    }
    if (listed) return out;
    // Drivers that cannot step from control to control: the user class's
    // standard ones one by one.
    for (std::uint32_t id = V4L2_CID_BASE; id < V4L2_CID_LASTP1; ++id) {
        query = {};
        query.id = id;
        if (device_call(m_fd, VIDIOC_QUERYCTRL, &query) != 0) continue;
        if (std::optional<CameraControl> c = read_control(query)) out.push_back(*c);
    }
    return out;
}

bool V4l2Camera::set_control(std::uint32_t id, int value) {
    v4l2_control c{};
    c.id = id;
    c.value = value;
    if (const int e = device_call(m_fd, VIDIOC_S_CTRL, &c)) {
        set_error("カメラの調整を変えられません: " + m_path + " (" + errno_text(e) + ")");
        return false;
    }
    return true;
}

// Asks for the buffers, maps them and queues them all. The errno when it
// cannot; what was mapped stays for release_buffers().
int V4l2Camera::map_buffers() {
    v4l2_requestbuffers request{};
    request.count = buffer_count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int e = device_call(m_fd, VIDIOC_REQBUFS, &request)) return e;
    if (request.count < 2) return ENOMEM;
    const unsigned count = std::min(request.count, buffer_count);
    for (unsigned i = 0; i < count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (const int e = device_call(m_fd, VIDIOC_QUERYBUF, &buffer)) return e;
        void* start = ::v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd,
                                  buffer.m.offset);
        if (start == MAP_FAILED) return errno;
        m_mappings[i] = {start, buffer.length};
        m_mapped = i + 1;
        if (const int e = device_call(m_fd, VIDIOC_QBUF, &buffer)) return e;
    }
    return 0;
}

void V4l2Camera::release_buffers() {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device_call(m_fd, VIDIOC_STREAMOFF, &type);
    for (unsigned i = 0; i < m_mapped; ++i)
        ::v4l2_munmap(m_mappings[i].start, m_mappings[i].length);
    m_mappings = {};
    m_mapped = 0;
    v4l2_requestbuffers none{};
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    device_call(m_fd, VIDIOC_REQBUFS, &none);
}

bool V4l2Camera::start(Picture picture, std::function<void()> ended) {
    std::lock_guard control(m_control);
    if (m_streaming) {
        set_error("カメラはすでに映像を送っています");
        return false;
    }
    {
        std::lock_guard guard(m_state);
        m_stream_format = m_format;
        m_stream_layout = m_layout;
    }
    int e = map_buffers();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (e == 0) e = device_call(m_fd, VIDIOC_STREAMON, &type);
    if (e != 0) {
        release_buffers();
        set_error(stream_failed(m_path, e));
        return false;
    }
    if (m_stream_layout.bytes_per_line == packed_line(m_stream_format))
        m_packed.clear();
    else
        m_packed.assign(picture_bytes(m_stream_format), 0);
    m_picture = std::move(picture);
    m_ended = std::move(ended);
    m_stop.reset();
    m_thread.start(Priority::above_normal, [this](Event& ready) { run(ready); });
    m_streaming = true;
    return true;
}

void V4l2Camera::stop() {
    std::lock_guard control(m_control);
    if (!m_streaming) return;
    m_stop.signal();
    m_thread.join();
    release_buffers();
    m_picture = nullptr;
    m_ended = nullptr;
    m_streaming = false;
}

void V4l2Camera::run(Event& ready) {
    ready.signal();
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        int e = 0;
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            e = errno;
        }
        if (fds[1].revents & POLLIN) return;
        const bool device_error = fds[0].revents & (POLLERR | POLLHUP | POLLNVAL);
        if (e == 0 && ((fds[0].revents & POLLIN) || device_error)) e = take_picture(device_error);
        if (e != 0) {
            set_error(stream_ended(m_path, e));
            if (m_ended) m_ended();
            return;
        }
    }
}

// One buffer from the device to the callback and back to the device; the
// errno that ends the stream, or 0.
int V4l2Camera::take_picture(bool device_error) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (const int e = device_call(m_fd, VIDIOC_DQBUF, &buffer)) {
        // Nothing ready after poll() reported an error would only spin.
        if (e == EAGAIN) return device_error ? EIO : 0;
        return e;
    }
    if (buffer.index >= m_mapped) return EINVAL;
    if (!(buffer.flags & V4L2_BUF_FLAG_ERROR)) hand_over(buffer);
    return device_call(m_fd, VIDIOC_QBUF, &buffer);
}

// A picture too short for the format (a device that sent less than it
// said) is dropped, never handed out.
void V4l2Camera::hand_over(const v4l2_buffer& buffer) {
    const Mapping& mapping = m_mappings[buffer.index];
    const std::size_t held =
        buffer.bytesused ? std::min<std::size_t>(buffer.bytesused, mapping.length) : mapping.length;
    const auto* bytes = static_cast<const std::uint8_t*>(mapping.start);
    const std::size_t size = picture_bytes(m_stream_format);
    if (!m_picture) return;
    if (m_packed.empty()) {
        if (held >= size) m_picture(bytes, size);
        return;
    }
    if (held < laid_out_bytes(m_stream_format, m_stream_layout)) return;
    pack_picture(bytes, m_stream_format, m_stream_layout, m_packed.data());
    m_picture(m_packed.data(), size);
}

} // namespace

std::size_t packed_line(const CameraFormat& f) {
    return static_cast<std::size_t>(f.width) * (f.pixel == PixelFormat::rgb24 ? 3 : 1);
}

std::size_t laid_out_bytes(const CameraFormat& f, const V4l2Layout& layout) {
    const std::size_t h = static_cast<std::size_t>(f.height);
    const std::size_t luma = layout.bytes_per_line * h;
    if (f.pixel == PixelFormat::rgb24) return luma;
    return luma + 2 * (layout.bytes_per_line / 2) * (h / 2);
}

void pack_picture(const std::uint8_t* from, const CameraFormat& f, const V4l2Layout& layout,
                  std::uint8_t* to) {
    const std::size_t line = layout.bytes_per_line, h = static_cast<std::size_t>(f.height);
    copy_rows(from, line, to, packed_line(f), h);
    if (f.pixel == PixelFormat::rgb24) return;
    const std::size_t chroma_w = static_cast<std::size_t>(f.width) / 2, chroma_h = h / 2;
    const std::uint8_t* u = from + line * h;
    const std::uint8_t* v = u + line / 2 * chroma_h;
    std::uint8_t* to_u = to + packed_line(f) * h;
    copy_rows(u, line / 2, to_u, chroma_w, chroma_h);
    copy_rows(v, line / 2, to_u + chroma_w * chroma_h, chroma_w, chroma_h);
}

std::vector<std::array<std::uint32_t, 2>> sizes_within(const SizeRange& range) {
    const std::uint32_t step_w = std::max(1u, range.step_width);
    const std::uint32_t step_h = std::max(1u, range.step_height);
    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (const auto& [w, h] : common_sizes)
        if (w >= range.min_width && w <= range.max_width && (w - range.min_width) % step_w == 0 &&
            h >= range.min_height && h <= range.max_height && (h - range.min_height) % step_h == 0)
            sizes.push_back({w, h});
    return sizes;
}

void sort_sizes(std::vector<std::array<std::uint32_t, 2>>& sizes) {
    std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) {
        const std::uint64_t area_a = std::uint64_t{a[0]} * a[1],
                            area_b = std::uint64_t{b[0]} * b[1];
        return area_a != area_b ? area_a < area_b : a < b;
    });
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
}

int rate_to_offer(const std::vector<int>& rates) {
    int up_to = 0, above = 0;
    for (int rate : rates) {
        if (rate <= 0) continue;
        if (rate <= preferred_rate) up_to = std::max(up_to, rate);
        if (rate > preferred_rate) above = above ? std::min(above, rate) : rate;
    }
    return up_to ? up_to : above;
}

// The device is opened and asked what it is before libv4l2 takes it over
// (v4l2_fd_open is what v4l2_open does after its open): that tells a path
// that does not open from one that opens but is no camera, and spares
// libv4l2's complaints on stderr about files that are no V4L2 device.
std::unique_ptr<Camera> open_v4l2_camera(const std::string& path, std::string* error) {
    auto fail = [error](std::string text) -> std::unique_ptr<Camera> {
        if (error) *error = std::move(text);
        return nullptr;
    };
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(open_failed(path, errno));
    v4l2_capability caps{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) != 0 || !can_stream_capture(caps)) {
        ::close(fd);
        return fail(not_a_camera(path));
    }
    if (::v4l2_fd_open(fd, 0) < 0) {
        const int e = errno;
        ::close(fd);
        return fail(open_failed(path, e));
    }
    const auto* card = reinterpret_cast<const char*>(caps.card);
    std::string name(card, ::strnlen(card, sizeof caps.card));
    auto camera = std::make_unique<V4l2Camera>(fd, path, name.empty() ? path : name);
    if (const int e = camera->choose_first_format()) return fail(open_failed(path, e));
    return camera;
}

std::vector<std::string> v4l2_devices() {
    std::vector<std::pair<int, std::string>> nodes; // videoN by N
    if (DIR* dev = ::opendir("/dev")) {
        while (const dirent* entry = ::readdir(dev)) {
            const std::string_view name = entry->d_name;
            if (!name.starts_with("video") || name.size() == 5) continue;
            if (name[5] < '0' || name[5] > '9') continue; // from_chars takes a sign
            int n = 0;
            const auto [end, status] =
                std::from_chars(name.data() + 5, name.data() + name.size(), n);
            if (status == std::errc() && end == name.data() + name.size())
                nodes.emplace_back(n, "/dev/" + std::string(name));
        }
        ::closedir(dev);
    }
    std::sort(nodes.begin(), nodes.end());
    std::vector<std::string> devices;
    for (const auto& [n, path] : nodes) {
        // Plain open and ioctl: listing needs none of libv4l2's conversions.
        const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability caps{};
        if (::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && can_stream_capture(caps))
            devices.push_back(path);
        ::close(fd);
    }
    return devices;
}

} // namespace platform
