// The display session: keeps the newest video message, turns it into a
// picture and draws it; counts the pictures and publishes the statistics
// once a second.
//
// Threads:
// - writers: the receiver's "MPEG" handler on a session thread (through
//   VideoDsp_Write) and, in loopback mode, the capture worker (through the
//   local display feed). They copy the message into the ring and return.
// - the display worker: takes the newest message, converts it, draws it.
// - the statistics thread: publishes and resets the counters every 1000 ms.
// - the window thread: start, end, the draw flag and the error flag.
//
// Locks, in this order: m_control_lock (start and end), then m_ring_lock
// (ring positions, slots, the accepting flag). A writer holds the receiver's
// media lock when it takes m_ring_lock, so the order there is the
// receiver's media lock, then m_ring_lock; nothing here takes the media
// lock. m_statistics_lock guards the three counters and is never held
// together with another lock.
//
// The ring lock is held only to copy a message in or out: a JPEG image is
// converted from the staging slot, and every picture is drawn, without it,
// so a writer waits for at most one copy.
#pragma once

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/worker.h"
#include "video/display/display_picture.h"
#include "video/display/picture_decoder.h"
#include "video/lumexo.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace video {

// The statistics text: pictures, milliseconds per picture, bytes per picture.
std::string display_statistics_text(unsigned long count, unsigned long milliseconds, int bytes);

class DisplaySession {
  public:
    static constexpr std::uint32_t max_message = 50000;
    // A message length (16 bits) and up to 50000 message bytes.
    static constexpr std::uint32_t slot_size = 2 + max_message;
    // Slots 0 and 1 are the ring, slot 2 is where a JPEG image is converted.
    static constexpr std::uint32_t ring_size = 3 * slot_size;
    // A bitmap file image of up to 1845146 bytes of pixels: every picture
    // whose rows, padded to 4 bytes, fit, e.g. 640 x 480 (921600 bytes) and
    // 800 x 600 (1440000), at most 4096 pixels each way.
    static constexpr std::uint32_t decode_buffer_size = 1845200;
    // A codec picture stays at the start of the decode buffer while the
    // codec decodes it into the rest: up to 1795088 bytes, 640 x 480 and
    // 800 x 600 at 24 bits included.
    static constexpr std::uint32_t codec_output_offset = 50112;
    // What the surface draws, 3 bytes a pixel without padding.
    static constexpr std::uint32_t rgb_buffer_size = decode_buffer_size - 54;
    static constexpr platform::Millis statistics_period{1000};
    static constexpr platform::Millis stop_wait{5000};

    using Clock = std::int64_t (*)();

    // The decoder and the clock (the statistics' milliseconds) must outlive
    // the session.
    explicit DisplaySession(PictureDecoder& decoder, Clock clock = platform::monotonic_ms);
    ~DisplaySession();
    DisplaySession(const DisplaySession&) = delete;
    DisplaySession& operator=(const DisplaySession&) = delete;

    // VideoDsp_Thread_Start: 1, or 0 when a session runs, `params` is null
    // or the buffers cannot be taken.
    int thread_start(const VideoDsp_Params* params);
    // VideoDsp_Thread_End: 1, or 0 when no session runs. Waits until both
    // threads have ended, so a surface must not block for good.
    int thread_end();
    // VideoDsp_Write without the loopback check: 1 queued, 0 refused (no
    // session, not accepting, no message, a length of 0 or over 50000).
    int write(std::uint32_t length, const std::uint8_t* message);
    void set_draw(bool on) { m_draw.store(on); }
    // VideoDsp_Err_Get: the display error, which is cleared.
    int take_error() { return m_error.exchange(false) ? 1 : 0; }
    bool started() const { return m_started.load(); }
    // Messages the worker has finished with since construction (converted,
    // and drawn or refused when draw is on); for tests and diagnosis.
    std::uint64_t handled_total() const { return m_handled_total.load(); }

  private:
    enum class Kind { none, codec_picture, jpeg };
    struct Taken {
        Kind kind = Kind::none;
        std::uint32_t length = 0;
        int result = 0; // n: the picture's bytes, 0 or less for nothing to draw
    };
    struct FormatKey {
        std::uint32_t fourcc = 0;
        std::int32_t width = 0, height = 0;
        std::uint16_t bit_count = 0;
        bool operator==(const FormatKey&) const = default;
    };
    // Page memory taken at start and returned at end.
    class Block {
      public:
        ~Block() { release(); }
        bool take(std::size_t size);
        void release();
        std::uint8_t* data() const { return m_data; }

      private:
        std::uint8_t* m_data = nullptr;
    };

    void run_worker(platform::Event& ready);
    void run_statistics(platform::Event& ready);
    Taken take_newest();
    void convert(Taken& taken);
    void count(std::int64_t milliseconds, int result);
    void publish_statistics();
    void draw(const Taken& taken);
    bool draw_codec_picture(std::uint32_t length);
    bool draw_decoded(const Video_Bitmap_Header& header, const std::uint8_t* data,
                      std::uint32_t size);
    bool draw_rows(const BgrRows& rows);
    void set_error() { m_error.store(true); }

    PictureDecoder& m_decoder;
    Clock m_clock;

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_accepting{false};
    std::atomic<bool> m_draw{true};
    std::atomic<bool> m_error{false};
    std::atomic<std::uint64_t> m_handled_total{0};

    std::mutex m_control_lock;
    // Set at start before the threads run, cleared after they ended.
    Lumexo_Surface* m_surface = nullptr;
    Lumexo_Label* m_label = nullptr;

    std::mutex m_ring_lock;
    int m_write = 0, m_read = 0;
    Block m_ring;

    // Display worker only.
    Block m_decode, m_rgb;
    bool m_decoder_open = false;
    FormatKey m_open_format;

    std::mutex m_statistics_lock;
    std::uint64_t m_count = 0, m_milliseconds = 0, m_bytes = 0;

    platform::Event m_worker_stop{platform::Reset::manual};
    platform::Event m_picture_ready;
    platform::Event m_statistics_stop{platform::Reset::manual};
    platform::Worker m_worker, m_statistics;
};

} // namespace video
