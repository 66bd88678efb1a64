// The sending half of the video engine: one capture session per process. A
// camera of the platform delivers pictures on its own thread; each one is
// put into a ring of two slots (the older picture dropped), the worker
// thread compresses the newest (codec mode through the codec wrapper, JPEG
// mode through Bmp_Jpg) and sends it as a video message on the session of
// the call, or hands it to the local display in loopback mode. A statistics
// thread sets the label's text once a second.
//
// Threads and their stop paths:
//   the camera's thread    Camera::stop (preview off, Cap_End, Thread_End)
//   the worker             its stop event (Thread_End)
//   the statistics thread  its stop event (Thread_End)
// Locks, in this order: the control lock (every export), then the ring
// lock (the camera callback, the worker while it processes one picture).
// The camera callback never takes the control lock, so an export may stop
// the camera while holding it.
#pragma once

#include "platform/camera.h"
#include "platform/event.h"
#include "platform/worker.h"
#include "video/lumexo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace video {

// A video message of this size or more is never sent: the receiver joins
// pictures in 50000 bytes.
inline constexpr std::uint32_t message_limit = 50000;
inline bool message_sendable(std::uint32_t size) { return size > 0 && size < message_limit; }
// The largest camera picture a ring slot takes: 640 x 480 at 24 bits.
inline constexpr std::size_t slot_picture_bytes = 921664;
inline constexpr std::size_t send_buffer_bytes = 60000;

// The 40-byte header of a camera format; false for a format the capture
// side does not take (too large for a ring slot).
bool capture_header(const platform::CameraFormat& format, Video_Bitmap_Header* header);
// The camera format a header asks for; false when it names none (only
// 24-bit RGB and "I420"/"IYUV").
bool camera_format_of(const Video_Bitmap_Header& header, platform::CameraFormat* format);
// The 14-byte file header of a video message or bitmap file image.
void put_file_header(std::uint8_t* at, std::uint32_t total_size);

class CaptureEngine {
  public:
    CaptureEngine() = default;
    ~CaptureEngine() { thread_end(); }
    CaptureEngine(const CaptureEngine&) = delete;
    CaptureEngine& operator=(const CaptureEngine&) = delete;

    int thread_start(const Lumexo_Capture_Params& params);
    int thread_end();
    int cap_start(const Lumexo_Cap_Settings& settings);
    int cap_end();
    int def_rtn(std::int32_t request);
    int format_get(Video_Bitmap_Header* header);
    int format_set(const Video_Bitmap_Header& header);

    void set_own_display(bool on) { m_own_display.store(on); }
    void set_send(bool on) { m_send.store(on); }
    void set_route(bool loopback, bool listening_side);
    void set_fourcc(std::uint32_t fourcc) { m_fourcc.store(fourcc); }
    int comp_stat() { return m_compression_error.exchange(false) ? 1 : 0; }
    // 1 once the camera's stream ended by itself (unplugged) and until it
    // is started again.
    int camera_stat() const { return m_camera_lost.load() ? 1 : 0; }
    void set_camera(std::string setting);
    std::string last_error() const;
    void set_dialogs(const Lumexo_Dialogs* dialogs);

  private:
    bool take_buffers();
    void release_buffers();
    bool stream_camera();
    void end_capture();
    void stop_camera_unless_previewing();
    void on_picture(const std::uint8_t* bytes, std::size_t size);
    void draw_own(const std::uint8_t* bytes);
    std::uint32_t stage(const std::uint8_t* bytes);
    void worker(platform::Event& ready);
    void process(std::uint32_t length);
    std::uint32_t compress(std::uint32_t length);
    void send_message(std::uint32_t size);
    void statistics(platform::Event& ready);
    void set_error(std::string text);

    std::mutex m_control; // see the lock order above
    std::atomic<bool> m_started{false}, m_capturing{false}, m_running{false}, m_preview{false};
    std::atomic<bool> m_codec{false}, m_send{false}, m_listening{false}, m_loopback{false};
    std::atomic<bool> m_own_display{true}, m_compression_error{false};
    std::atomic<bool> m_camera_lost{false};
    std::atomic<bool> m_streaming{false};
    std::atomic<std::uint32_t> m_fourcc{0};

    Lumexo_Capture_Params m_params{};
    Lumexo_Dialogs m_dialogs{};
    std::string m_setting;            // under the control lock
    mutable std::mutex m_error_lock;  // guards m_error only
    std::string m_error;
    std::unique_ptr<platform::Camera> m_camera;
    platform::CameraFormat m_format;   // read when capture starts
    Video_Bitmap_Header m_header{};    // the capture format

    // Taken once per session.
    std::mutex m_ring_lock;
    struct Slot {
        std::uint32_t length = 0;
        Video_Bitmap_Header header{};
        std::vector<std::uint8_t> bytes;
    };
    Slot m_slots[2];
    int m_write = 0, m_read = 0; // under the ring lock
    std::vector<std::uint8_t> m_staging, m_work, m_send_buffer, m_own_rgb;
    Video_Bitmap_Header m_staged{};

    platform::Event m_worker_stop, m_picture_ready, m_statistics_stop;
    platform::Worker m_worker, m_statistics;

    // Counted by the worker, read and reset by the statistics thread.
    std::atomic<std::uint32_t> m_count{0}, m_time_ms{0}, m_bytes{0};
};

CaptureEngine& capture_engine();

} // namespace video
