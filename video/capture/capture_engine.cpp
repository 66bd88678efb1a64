/*
 * Takes pictures from a camera, shows them locally, compresses them as JPEG or with the video
 * encoder, and sends the result to the peer or to the local display. The camera's thread stages
 * each picture and puts it into a ring of two slots; a worker thread takes the newest, compresses
 * it and sends it, and a third thread reports averages once a second. Control calls are serialized
 * by m_control, while m_ring_lock guards the slots and also keeps the encoder open while the
 * worker uses it. thread_start must succeed first; capture and preview then share one camera
 * stream until thread_end stops everything.
 */
#include "video/capture/capture_engine.h"

#include "transport/sonorel.h"
#include "video/capture/pixels.h"
#include "video/display/display.h"
#include "video/dravik.h"
#include "video/jpeg/bitmap_file.h"
#include "video/jpeg/jpeg_convert.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace video {

namespace {

// The quality the sending side gives the JPEG converter.
constexpr int jpeg_setting = 20;

// The count is cut to 32 bits and wraps after about 49.7 days; the unsigned difference of two
// readings is still right across one wrap.
std::uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::size_t picture_size(const Video_Bitmap_Header& h) { return h.size_image; }

} // namespace

// Fills the header for pictures of this format. Sizes of 0 or less are refused before the header
// is touched, but a picture too big for a slot is refused only at the end, with the header filled
// in.
bool capture_header(const platform::CameraFormat& f, Video_Bitmap_Header* h) {
    if (f.width <= 0 || f.height <= 0) return false;
    *h = Video_Bitmap_Header{};
    h->size = 40;
    h->width = f.width;
    h->height = f.height;
    h->planes = 1;
    if (f.pixel == platform::PixelFormat::rgb24) {
        h->bit_count = 24;
        h->size_image = static_cast<std::uint32_t>(bitmap_bytes(f.width, f.height));
    } else {
        // I420 has 8 bits of brightness per pixel and two colour planes of a quarter size, 12 bits
        // on average: 640x480 takes 460800 bytes, against 921600 as 24-bit RGB.
        h->bit_count = 12;
        h->compression = VIDEO_FOURCC('I', '4', '2', '0');
        h->size_image = static_cast<std::uint32_t>(i420_bytes(f.width, f.height));
    }
    // Pictures are also rendered as 24-bit bitmaps for the JPEG converter.
    return bitmap_bytes(f.width, f.height) <= slot_picture_bytes;
}

// The way back from a header to a camera format. I420 and IYUV are two names for the same layout.
// With an unknown compression the result is false, though the size has already been written to f.
bool camera_format_of(const Video_Bitmap_Header& h, platform::CameraFormat* f) {
    if (h.width <= 0 || h.height <= 0) return false;
    f->width = h.width;
    f->height = h.height;
    if (h.compression == 0 && h.bit_count == 24) {
        f->pixel = platform::PixelFormat::rgb24;
    } else if (h.compression == VIDEO_FOURCC('I', '4', '2', '0') ||
               h.compression == VIDEO_FOURCC('I', 'Y', 'U', 'V')) {
        f->pixel = platform::PixelFormat::i420;
    } else {
        return false;
    }
    return true;
}

// Created on the first call, which the language makes safe between threads, and shared by the
// whole process.
CaptureEngine& capture_engine() {
    static CaptureEngine engine;
    return engine;
}

// ---- the session -----------------------------------------------------------

void CaptureEngine::set_error(std::string text) {
    // The error text has its own lock because most callers already hold m_control, while the
    // camera's disconnect callback sets it without that lock.
    std::lock_guard guard(m_error_lock);
    m_error = std::move(text);
}

std::string CaptureEngine::last_error() const {
    std::lock_guard guard(m_error_lock);
    return m_error;
}

void CaptureEngine::set_camera(std::string setting) {
    // Only stored here; thread_start reads it when it opens the camera, so a change does not
    // affect a camera already open.
    std::lock_guard guard(m_control);
    m_setting = std::move(setting);
}

void CaptureEngine::set_dialogs(const Lumexo_Dialogs* dialogs) {
    std::lock_guard guard(m_control);
    // Copies the struct, so the caller's may go away; null leaves an empty one, and def_rtn then
    // shows no dialog.
    m_dialogs = dialogs ? *dialogs : Lumexo_Dialogs{};
}

// The flags are read anew for each message, so the route can change during a capture.
void CaptureEngine::set_route(bool loopback, bool listening_side) {
    m_loopback.store(loopback);
    m_listening.store(listening_side);
    set_display_loopback(loopback);
}

// Everything is allocated here at its full size, so no picture needs memory later. If one
// allocation fails, those already made are given back.
bool CaptureEngine::take_buffers() {
    try {
        for (Slot& slot : m_slots)
            slot.bytes.assign(slot_picture_bytes, 0);
        // Staging, work and send buffers keep room for the file and picture headers in front of
        // the picture, so a complete bitmap file lies in one piece.
        m_staging.assign(headers_size + slot_picture_bytes, 0);
        m_work.assign(headers_size + slot_picture_bytes, 0);
        m_send_buffer.assign(send_buffer_bytes, 0);
        m_own_rgb.assign(slot_picture_bytes, 0);
    } catch (const std::bad_alloc&) {
        release_buffers();
        return false;
    }
    m_write = m_read = 0;
    return true;
}

void CaptureEngine::release_buffers() {
    // Swapping with an empty vector frees the memory; clear() would keep it.
    for (Slot& slot : m_slots)
        std::vector<std::uint8_t>().swap(slot.bytes);
    for (auto* b : {&m_staging, &m_work, &m_send_buffer, &m_own_rgb})
        std::vector<std::uint8_t>().swap(*b);
}

// Opens the camera and takes the buffers before any thread starts, and undoes what was done if a
// step fails. A second start without thread_end returns 0.
int CaptureEngine::thread_start(const Lumexo_Capture_Params& params) {
    std::lock_guard guard(m_control);
    if (m_started.load()) return 0;
    std::string error;
    m_camera = platform::open_camera(m_setting, &error);
    if (!m_camera) {
        set_error(error.empty() ? "カメラが見つかりません" : error);
        return 0;
    }
    if (!take_buffers()) {
        m_camera.reset();
        set_error("映像のバッファを確保できません");
        return 0;
    }
    set_error({});
    m_camera_lost.store(false);
    m_params = params;
    m_count = m_time_ms = m_bytes = 0;
    // The events may still be signalled from an earlier session, and the new threads would then
    // stop at once.
    m_worker_stop.reset();
    m_picture_ready.reset();
    m_statistics_stop.reset();
    m_worker.start(platform::Priority::normal, [this](platform::Event& r) { worker(r); });
    m_statistics.start(platform::Priority::normal, [this](platform::Event& r) { statistics(r); });
    m_started.store(true);
    return 1;
}

// The order matters: the flags go down first so that on_picture ignores late pictures, then the
// camera stops, then the threads are joined, and only then do the camera and the buffers they use
// go away.
int CaptureEngine::thread_end() {
    std::lock_guard guard(m_control);
    if (!m_started.load()) return 0;
    if (m_capturing.load()) end_capture();
    m_started.store(false);
    m_running.store(false);
    m_preview.store(false);
    if (m_camera) m_camera->stop();
    m_streaming.store(false);
    m_statistics_stop.signal();
    // Both joins happen with m_control held, so neither thread may ever take that lock; it would
    // wait for this call and this call for it.
    m_statistics.join();
    m_worker_stop.signal();
    m_worker.join();
    m_camera.reset();
    release_buffers();
    return 1;
}

// The camera streams while capturing or previewing; one stream serves both.
bool CaptureEngine::stream_camera() {
    // Capture started during a preview finds the stream running and simply shares it.
    if (m_streaming.load()) return true;
    m_camera_lost.store(false);
    const bool ok = m_camera->start(
        [this](const std::uint8_t* bytes, std::size_t size) { on_picture(bytes, size); },
        [this] {
            set_error(m_camera->error().empty() ? "カメラが切断されました" : m_camera->error());
            m_camera_lost.store(true);
        });
    if (!ok) {
        set_error(m_camera->error().empty() ? "カメラを開始できません" : m_camera->error());
        return false;
    }
    m_streaming.store(true);
    return true;
}

void CaptureEngine::stop_camera_unless_previewing() {
    // The caller clears m_preview first if it is the preview that ends; otherwise a running
    // preview keeps the stream when the capture stops.
    if (m_preview.load() || !m_streaming.load()) return;
    m_camera->stop();
    m_streaming.store(false);
}

int CaptureEngine::cap_start(const Lumexo_Cap_Settings& settings) {
    std::lock_guard guard(m_control);
    if (!m_started.load() || m_capturing.load()) return 0;
    Video_Bitmap_Header header;
    const platform::CameraFormat format = m_camera->format();
    if (!capture_header(format, &header)) {
        set_error("カメラの画像が大きすぎます (640x480 まで)");
        return 0;
    }
    {
        // The ring starts empty for the new format, so no picture left from an earlier capture can
        // be compressed with the new header.
        std::lock_guard ring(m_ring_lock);
        m_format = format;
        m_header = header;
        m_write = m_read = 0;
        m_slots[0].length = m_slots[1].length = 0;
    }
    m_codec.store(settings.codec != 0);
    // From here until m_running is set, arriving pictures are at most previewed and not captured.
    m_capturing.store(true);
    if (!stream_camera()) {
        m_capturing.store(false);
        return 0;
    }
    m_compression_error.store(false);
    // The encoder opens before pictures are taken, so that none reaches it
    // half open; without one, pictures are not taken at all (Cap_End ends
    // the capture).
    if (m_codec.load() && EncCompOpen(&header, m_fourcc.load()) != 0) return 0;
    m_running.store(true);
    return 1;
}

int CaptureEngine::cap_end() {
    std::lock_guard guard(m_control);
    if (!m_started.load() || !m_capturing.load()) return 0;
    end_capture();
    return 1;
}

// Under the control lock.
void CaptureEngine::end_capture() {
    // Clearing this first stops new pictures from entering the ring and makes the worker skip
    // compression when it next looks.
    m_running.store(false);
    stop_camera_unless_previewing();
    // The worker processes a picture under the ring lock: once the lock is
    // had, it no longer uses the encoder, which may then close.
    { std::lock_guard ring(m_ring_lock); }
    if (m_codec.load()) EncCompClose();
    m_capturing.store(false);
    m_compression_error.store(false);
}

// Request 1 starts the preview and 2 ends it, both refused during a capture; 3 to 6 are passed on
// to the dialogs, and any other number is accepted without effect.
int CaptureEngine::def_rtn(std::int32_t request) {
    std::unique_lock guard(m_control);
    if (!m_started.load()) return 0;
    switch (request) {
    case 1:
        if (m_capturing.load() || m_preview.load()) return 0;
        m_preview.store(true);
        if (!stream_camera()) {
            m_preview.store(false);
            return 0;
        }
        return 1;
    case 2:
        if (m_capturing.load() || !m_preview.load()) return 0;
        m_preview.store(false);
        stop_camera_unless_previewing();
        return 1;
    case 3:
    case 4:
    case 5:
    case 6:
        // The dialogs are copied while the lock is held, so set_dialogs can replace them while one
        // is open.
        if (const Lumexo_Dialogs dialogs = m_dialogs; dialogs.show) {
            // A dialog may set the camera's format, which takes this lock.
            guard.unlock();
            dialogs.show(dialogs.context, request);
        }
        return 1;
    default:
        return 1;
    }
}

int CaptureEngine::format_get(Video_Bitmap_Header* header) {
    std::lock_guard guard(m_control);
    if (!m_started.load() || !header) return 0;
    Video_Bitmap_Header h;
    capture_header(m_camera->format(), &h);
    *header = h;
    return 1;
}

int CaptureEngine::format_set(const Video_Bitmap_Header& header) {
    std::lock_guard guard(m_control);
    // The format is fixed while the camera streams, because pictures on their way are read by the
    // size it had.
    if (!m_started.load() || m_streaming.load()) return 0;
    platform::CameraFormat format = m_camera->format();
    if (!camera_format_of(header, &format)) return 0;
    // Serves only as a test that pictures of this format fit a slot, before the camera is asked to
    // change.
    Video_Bitmap_Header check;
    if (!capture_header(format, &check)) return 0;
    return m_camera->set_format(format) ? 1 : 0;
}

// ---- pictures ----------------------------------------------------------------

// On the camera's thread.
void CaptureEngine::on_picture(const std::uint8_t* bytes, std::size_t size) {
    if (!m_started.load()) return;
    const bool capture = m_capturing.load() && m_running.load();
    if (!capture) {
        // Previewing: the own picture only.
        if (m_preview.load() && size > 0) draw_own(bytes);
        return;
    }
    // A short picture is dropped, since stage() reads as many bytes as the format calls for.
    if (size == 0 || size < platform::picture_bytes(m_format)) return;
    if (m_own_display.load()) draw_own(bytes);
    // Converted before the ring lock is taken, so the conversion does not hold up the worker.
    const std::uint32_t length = stage(bytes);
    {
        std::lock_guard ring(m_ring_lock);
        Slot& slot = m_slots[m_write];
        slot.length = length;
        slot.header = m_staged;
        std::memcpy(slot.bytes.data(), m_staging.data() + headers_size, length);
        // Equal indexes mean an empty ring. From 0/0 the first picture goes to slot 0 and m_write
        // becomes 1; the second goes to slot 1, m_write returns to 0 and meets m_read, which moves
        // to 1. So at most one picture waits, the newest.
        m_write ^= 1;
        // The older picture makes room for the newer one.
        if (m_write == m_read) m_read ^= 1;
    }
    m_picture_ready.signal();
}

void CaptureEngine::draw_own(const std::uint8_t* bytes) {
    Lumexo_Surface* surface = m_params.own_picture;
    if (!surface || !surface->draw_rgb) return;
    // Asks the camera for the format because m_format is set only by cap_start, and a preview may
    // run without a capture.
    const platform::CameraFormat f = m_camera->format();
    const std::uint8_t* rgb = bytes;
    if (f.pixel == platform::PixelFormat::i420) {
        if (static_cast<std::size_t>(f.width) * f.height * 3 > m_own_rgb.size()) return;
        i420_to_rgb(bytes, f.width, f.height, m_own_rgb.data());
        rgb = m_own_rgb.data();
    }
    surface->draw_rgb(surface->context, f.width, f.height, rgb, f.width * 3);
}

// The picture into the staging buffer, in the form its mode compresses;
// its length.
std::uint32_t CaptureEngine::stage(const std::uint8_t* bytes) {
    std::uint8_t* to = m_staging.data() + headers_size;
    const int w = m_format.width, h = m_format.height;
    // A copy, so that the change to a 24-bit bitmap below applies to this picture and leaves the
    // capture's own header alone.
    m_staged = m_header;
    if (m_format.pixel == platform::PixelFormat::rgb24) {
        rgb_to_bitmap(bytes, w, h, to);
    } else if (m_codec.load()) {
        // The encoder takes I420 as the camera delivers it, so the bytes are only copied.
        std::memcpy(to, bytes, i420_bytes(w, h));
    } else {
        // The JPEG converter takes 24-bit bitmaps.
        i420_to_bitmap(bytes, w, h, to);
        m_staged.bit_count = 24;
        m_staged.compression = 0;
        m_staged.size_image = static_cast<std::uint32_t>(bitmap_bytes(w, h));
    }
    std::memcpy(m_staging.data() + file_header_size, &m_staged, sizeof m_staged);
    return static_cast<std::uint32_t>(picture_size(m_staged));
}

void CaptureEngine::worker(platform::Event& ready) {
    ready.signal();
    for (;;) {
        // Index 1 is m_picture_ready; the stop event, or any other answer, ends the thread.
        if (platform::wait_any({&m_worker_stop, &m_picture_ready}) != 1) return;
        if (!m_started.load() || !m_running.load()) continue;
        // Held through compression and sending, which is what lets end_capture wait for the
        // encoder to be free; the camera's thread waits here too if it has a new picture.
        std::lock_guard ring(m_ring_lock);
        // One signal can stand for two pictures, or for one already taken, so the ring decides
        // whether there is work.
        if (m_read != m_write && m_slots[m_read].length > 0) {
            const Slot& slot = m_slots[m_read];
            std::memcpy(m_work.data() + file_header_size, &slot.header, sizeof slot.header);
            std::memcpy(m_work.data() + headers_size, slot.bytes.data(), slot.length);
            process(slot.length);
        }
        // Everything waiting has been taken: the ring is empty.
        m_read = m_write = m_read ^ 1;
    }
}

// Under the ring lock: compress, count and send one picture.
void CaptureEngine::process(std::uint32_t length) {
    const std::uint32_t started_at = now_ms();
    // Checked again under the ring lock: the capture may have ended, and the encoder closed, after
    // the worker's first check.
    const std::uint32_t size = m_running.load() ? compress(length) : 0;
    // A picture that failed to compress is counted too, with 0 bytes, and so lowers the average
    // size shown.
    m_count.fetch_add(1);
    m_time_ms.fetch_add(now_ms() - started_at);
    m_bytes.fetch_add(size);
    if (message_sendable(size) && m_send.load() && m_running.load()) send_message(size);
}

// Leaves a complete message in the send buffer and returns its length, or 0 for none. The JPEG
// path turns the work buffer into a bitmap file for the converter; the codec path puts the
// encoder's output behind the headers, which are written once its length is known.
std::uint32_t CaptureEngine::compress(std::uint32_t length) {
    std::uint8_t* send = m_send_buffer.data();
    if (!m_codec.load()) {
        write_file_header(m_work.data(), length + headers_size);
        const int n = Bmp_Jpg(jpeg_setting, m_work.data(), length + headers_size, send,
                              static_cast<std::uint32_t>(m_send_buffer.size()));
        return n > 0 ? static_cast<std::uint32_t>(n) : 0;
    }
    Video_Bitmap_Header input, output{};
    std::memcpy(&input, m_work.data() + file_header_size, sizeof input);
    // The output starts behind the headers, so the room given is smaller by their size.
    const int n = EncComp(&input, m_work.data() + headers_size, &output, send + headers_size,
                          static_cast<std::uint32_t>(m_send_buffer.size() - headers_size));
    // 1 is also the answer of an encoder that is not open: no picture.
    if (n <= 1) {
        m_compression_error.store(true);
        return 0;
    }
    std::memcpy(send + file_header_size, &output, sizeof output);
    write_file_header(send, static_cast<std::uint32_t>(n) + headers_size);
    m_compression_error.store(false);
    return static_cast<std::uint32_t>(n) + headers_size;
}

void CaptureEngine::send_message(std::uint32_t size) {
    const auto* message = m_send_buffer.data();
    // In loopback the message goes to the local display and not to the network.
    if (m_loopback.load()) {
        local_display_feed(size, message);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(message);
    const auto n = static_cast<std::int32_t>(size);
    if (m_listening.load()) Srv_Wsock_Send_Mpeg(text, n);
    else Cli_Wsock_Send_Mpeg(text, n);
}

void CaptureEngine::statistics(platform::Event& ready) {
    m_count = m_time_ms = m_bytes = 0;
    ready.signal();
    // The wait ends early when stop is signalled, so thread_end need not sit out the second.
    while (!m_statistics_stop.wait(platform::Millis(1000))) {
        // exchange reads and clears in one step, so a picture counted in between goes to the next
        // second and is not lost.
        const std::uint32_t count = m_count.exchange(0);
        const std::uint32_t time = m_time_ms.exchange(0);
        const std::uint32_t bytes = m_bytes.exchange(0);
        Lumexo_Label* label = m_params.statistics;
        // With no pictures the averages would divide by zero; the label keeps its last text.
        if (count == 0 || !label || !label->set_text) continue;
        char text[160];
        // 10 pictures taking 250 ms and 80000 bytes together are shown as 10, 25 and 8000.
        std::snprintf(text, sizeof text, "ﾌﾚｰﾑ　%lu 件\n圧縮 %lu Msec \nｻｲｽﾞ %d Byte",
                      static_cast<unsigned long>(count), static_cast<unsigned long>(time / count),
                      static_cast<int>(bytes / count));
        label->set_text(label->context, text);
    }
}

} // namespace video
