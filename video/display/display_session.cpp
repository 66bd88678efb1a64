#include "video/display/display_session.h"

#include "platform/page_memory.h"
#include "video/jpeg/bitmap_file.h"
#include "video/jpeg/jpeg_convert.h"

#include <cstdio>
#include <cstring>

namespace video {

namespace {

constexpr std::uint32_t divx = VIDEO_FOURCC('D', 'I', 'V', 'X');
constexpr std::uint32_t xvid = VIDEO_FOURCC('X', 'V', 'I', 'D');

// The label's text, as the phone has always shown it (half-width katakana).
constexpr char statistics_format[] = "ﾌﾚｰﾑ　%lu 件\n解凍 %lu Msec \nｻｲｽﾞ %d Byte";

} // namespace

std::string display_statistics_text(unsigned long count, unsigned long milliseconds, int bytes) {
    char text[128];
    std::snprintf(text, sizeof text, statistics_format, count, milliseconds, bytes);
    return text;
}

bool DisplaySession::Block::take(std::size_t size) {
    release();
    m_data = static_cast<std::uint8_t*>(platform::pages_alloc(size));
    return m_data != nullptr;
}

void DisplaySession::Block::release() {
    if (m_data) platform::pages_free(m_data);
    m_data = nullptr;
}

DisplaySession::DisplaySession(PictureDecoder& decoder, Clock clock)
    : m_decoder(decoder), m_clock(clock) {}

DisplaySession::~DisplaySession() {
    thread_end();
}

int DisplaySession::thread_start(const VideoDsp_Params* params) {
    std::lock_guard control(m_control_lock);
    if (m_started.load() || !params) return 0;
    m_error.store(false);
    if (!m_ring.take(ring_size) || !m_decode.take(decode_buffer_size) ||
        !m_rgb.take(rgb_buffer_size)) {
        m_ring.release();
        m_decode.release();
        m_rgb.release();
        return 0;
    }
    {
        std::lock_guard ring(m_ring_lock);
        m_write = m_read = 0;
    }
    // A surface or label without its function is no window at all.
    m_surface = params->display && params->display->draw_rgb ? params->display : nullptr;
    m_label = params->statistics && params->statistics->set_text ? params->statistics : nullptr;
    m_worker_stop.reset();
    m_picture_ready.reset();
    m_statistics_stop.reset();
    m_worker.start(platform::Priority::normal,
                   [this](platform::Event& ready) { run_worker(ready); });
    m_statistics.start(platform::Priority::below_normal,
                       [this](platform::Event& ready) { run_statistics(ready); });
    m_started.store(true);
    std::lock_guard ring(m_ring_lock);
    m_accepting.store(true);
    return 1;
}

int DisplaySession::thread_end() {
    std::lock_guard control(m_control_lock);
    if (!m_started.load()) return 0;
    {
        // Under the lock: a writer that is copying finishes before the ring
        // goes, and none starts after.
        std::lock_guard ring(m_ring_lock);
        m_accepting.store(false);
    }
    m_started.store(false);
    m_statistics_stop.signal();
    m_worker_stop.signal();
    // The threads use the buffers and the surfaces, so both must have ended
    // before they go: past the usual wait, keep waiting.
    if (!m_statistics.join_for(stop_wait)) m_statistics.join();
    if (!m_worker.join_for(stop_wait)) m_worker.join();
    m_surface = nullptr;
    m_label = nullptr;
    m_ring.release();
    m_decode.release();
    m_rgb.release();
    m_error.store(false);
    return 1;
}

int DisplaySession::write(std::uint32_t length, const std::uint8_t* message) {
    if (!message || length == 0 || length > max_message) return 0;
    {
        std::lock_guard ring(m_ring_lock);
        if (!m_accepting.load()) return 0;
        std::uint8_t* slot = m_ring.data() + std::size_t(m_write) * slot_size;
        put_u16le(slot, static_cast<std::uint16_t>(length));
        std::memcpy(slot + 2, message, length);
        m_write ^= 1;
        if (m_write == m_read) m_read ^= 1; // the older waiting message is dropped
    }
    m_picture_ready.signal();
    return 1;
}

void DisplaySession::run_worker(platform::Event& ready) {
    ready.signal();
    while (platform::wait_any({&m_worker_stop, &m_picture_ready}) == 1) {
        if (!m_started.load()) continue;
        Taken taken = take_newest();
        if (taken.kind == Kind::none) continue; // a wake-up with nothing waiting
        convert(taken);
        if (m_draw.load()) draw(taken);
        m_handled_total.fetch_add(1);
        if (!m_started.load()) break;
    }
    // The decoder is opened on this thread, so it is closed here.
    if (m_decoder_open) m_decoder.close();
    m_decoder_open = false;
}

DisplaySession::Taken DisplaySession::take_newest() {
    std::lock_guard ring(m_ring_lock);
    Taken taken;
    if (m_read == m_write) return taken;
    const std::uint8_t* slot = m_ring.data() + std::size_t(m_read) * slot_size;
    // Only write() fills a slot, and never with more than max_message.
    taken.length = get_u16le(slot);
    const std::uint8_t* message = slot + 2;
    if (starts_with_bm(message, taken.length)) {
        taken.kind = Kind::codec_picture;
        std::memcpy(m_decode.data(), message, taken.length);
    } else {
        taken.kind = Kind::jpeg;
        std::memcpy(m_ring.data() + 2 * std::size_t(slot_size) + 2, message, taken.length);
    }
    // Every waiting message is consumed; only the newest was taken.
    m_read = m_write;
    return taken;
}

void DisplaySession::convert(Taken& taken) {
    const std::int64_t start = m_clock();
    if (taken.kind == Kind::codec_picture) {
        taken.result = static_cast<int>(taken.length) - static_cast<int>(headers_size);
    } else {
        const std::uint8_t* image = m_ring.data() + 2 * std::size_t(slot_size) + 2;
        taken.result = Jpg_Bmp(image, taken.length, m_decode.data(), decode_buffer_size);
    }
    count(m_clock() - start, taken.result);
}

void DisplaySession::count(std::int64_t milliseconds, int result) {
    std::lock_guard guard(m_statistics_lock);
    ++m_count;
    m_milliseconds += static_cast<std::uint64_t>(milliseconds > 0 ? milliseconds : 0);
    m_bytes += static_cast<std::uint64_t>(result > 0 ? result : 0);
}

void DisplaySession::run_statistics(platform::Event& ready) {
    {
        std::lock_guard guard(m_statistics_lock);
        m_count = m_milliseconds = m_bytes = 0;
    }
    ready.signal();
    while (!m_statistics_stop.wait(statistics_period))
        publish_statistics();
}

void DisplaySession::publish_statistics() {
    std::uint64_t count, milliseconds, bytes;
    {
        std::lock_guard guard(m_statistics_lock);
        count = m_count;
        milliseconds = m_milliseconds;
        bytes = m_bytes;
        m_count = m_milliseconds = m_bytes = 0;
    }
    if (count == 0 || !m_label) return;
    const std::string text = display_statistics_text(
        static_cast<unsigned long>(count), static_cast<unsigned long>(milliseconds / count),
        static_cast<int>(bytes / count));
    m_label->set_text(m_label->context, text.c_str());
}

// A picture that should have been drawn and was not sets the display error:
// a JPEG image that did not convert, a codec picture that is damaged, in a
// format without a decoder or that did not decode, a surface that refused.
void DisplaySession::draw(const Taken& taken) {
    bool drawn = false;
    if (taken.result > 0) {
        if (taken.kind == Kind::codec_picture) {
            drawn = draw_codec_picture(taken.length);
        } else {
            // Jpg_Bmp wrote the headers and the pixels; checked all the same.
            const Video_Bitmap_Header header =
                read_picture_header(m_decode.data() + file_header_size);
            auto rows = uncompressed_rows(header, m_decode.data() + headers_size,
                                          static_cast<std::uint64_t>(taken.result));
            drawn = rows && draw_rows(*rows);
        }
    }
    if (!drawn) set_error();
}

bool DisplaySession::draw_codec_picture(std::uint32_t length) {
    auto message = read_codec_message(m_decode.data(), length);
    if (!message) return false;
    const Video_Bitmap_Header& header = message->header;
    if (header.compression == 0) {
        auto rows = uncompressed_rows(header, message->data, message->size);
        return rows && draw_rows(*rows);
    }
    // Pictures of these two formats are never drawn; the phone shows the
    // display error for them.
    if (header.compression == divx || header.compression == xvid) return false;
    return draw_decoded(header, message->data, message->size);
}

bool DisplaySession::draw_decoded(const Video_Bitmap_Header& header, const std::uint8_t* data,
                                  std::uint32_t size) {
    const FormatKey format{header.compression, header.width, header.height, header.bit_count};
    if (!m_decoder_open || !(format == m_open_format)) {
        if (m_decoder_open) m_decoder.close();
        m_decoder_open = m_decoder.open(header) == 0;
        if (!m_decoder_open) return false;
        m_open_format = format;
    }
    constexpr std::uint32_t capacity = decode_buffer_size - codec_output_offset;
    std::uint8_t* out = m_decode.data() + codec_output_offset;
    Video_Bitmap_Header decoded{};
    const int written = m_decoder.decode(header, data, size, &decoded, out, capacity);
    if (written <= 0 || static_cast<std::uint32_t>(written) > capacity) return false;
    auto rows = decoded_rows(decoded, out, static_cast<std::uint64_t>(written));
    return rows && draw_rows(*rows);
}

bool DisplaySession::draw_rows(const BgrRows& rows) {
    const std::uint64_t bytes = std::uint64_t(rows.width) * 3 * std::uint64_t(rows.rows);
    if (bytes > rgb_buffer_size) return false;
    if (!m_surface) return true; // no window: nothing to draw, nothing failed
    to_top_down_rgb(rows, m_rgb.data());
    return m_surface->draw_rgb(m_surface->context, rows.width, rows.rows, m_rgb.data(),
                               rows.width * 3) == 1;
}

} // namespace video
