// The video phone tab's logic over liblumexo.so: the camera, capture, the
// receive display, the display and send radios, codec or JPEG mode, the
// driver dialogs and the six error lamps. The front end only lays out the
// controls and posts their ids (Page::video); everything it shows comes
// through the View, the pictures included (View::draw_picture).
//
// Threads: every operation but line_state() runs on the window thread (the
// phone's run hands it the video page's commands; its once-a-second tick is
// posted there too). line_state() may come from any thread: it only shows
// the call state and posts the rest.
#pragma once

#include "phone/core/commands.h"
#include "phone/core/settings.h"
#include "phone/core/statistics.h"
#include "phone/core/view.h"
#include "video/lumexo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace phone {

namespace video_control {
inline constexpr int camera_connect = 1166, camera_disconnect = 1167;
inline constexpr int capture_start = 1168, capture_stop = command::stop_capture;
inline constexpr int display_start = 1173, display_stop = 1174;
inline constexpr int line_up_label = 1213, line_down_label = 1214;
inline constexpr int received_picture = 1175, own_picture = 1170;
inline constexpr int draw_on = 1031, draw_off = 1032, own_on = 1033, own_off = 1034;
inline constexpr int send_on = 1037, send_off = 1039;
inline constexpr int jpeg_mode = 1011, codec_mode = 1014;
inline constexpr int compression_label = 1341;
inline constexpr int compression_dialog = 1189;
inline constexpr int source_dialog = 1176, format_dialog = 1177, display_dialog = 1187;
inline constexpr int size_small = 1178, size_large = 1184;
inline constexpr int pixels_rgb = 1185, pixels_yuv = 1186, pixels_i420 = 1179;
inline constexpr int format_error = 1180;
inline constexpr int camera_ok = 1181, camera_error = 1182, start_error = 1183;
inline constexpr int compression_error = 1342, compression_failing = 1190;
inline constexpr int display_error = 1343;
// Why the camera could not be connected, in words (empty once it is).
inline constexpr int camera_message = 1344;
// The statistics tab's labels of the two halves.
inline constexpr int send_statistics = 1171, receive_statistics = 1172;
// Commands of the core's own, never a control: the tick, a change of the
// call's state, a codec chosen (text: its four characters; flag 1: and
// codec mode), and the tab's creation (flag 1: the phone is the called side).
inline constexpr int tick = 30001, line_changed = 30002, choose_codec = 30003, open_tab = 30004;
} // namespace video_control

// The main window's "映像送信中" lamp.
inline constexpr int video_sending_lamp = 1149;

// The camera format classes and what each lights.
struct FormatClass {
    int number;      // 1, 2, 3, 11, 12, 13; 0 for anything unusable
    int size_label;  // video_control::size_small or size_large; 0 for class 0
    int pixel_label; // pixels_rgb, pixels_yuv or pixels_i420; 0 for class 0
    int bmmsize;     // 1 for 160 x 120, 2 for 320 x 240, 0 unusable
};
// A camera format as Lumexo_Cap_Format_Get gives it; null for no format.
FormatClass classify_camera_format(const Video_Bitmap_Header* format);

// The four characters of a FourCC, and back; a text of other than four
// bytes gives 0.
std::string fourcc_text(std::uint32_t fourcc);
std::uint32_t fourcc_of(const std::string& text);

class VideoTab {
  public:
    struct Hooks {
        std::function<Settings()> settings;
        std::function<void(const std::function<void(Settings&)>&)> change_settings;
    };
    VideoTab(View& view, Dispatcher& dispatcher, Hooks hooks);
    ~VideoTab();
    VideoTab(const VideoTab&) = delete;
    VideoTab& operator=(const VideoTab&) = delete;

    // The tab's creation: its first look, its posted first commands and the
    // tick; `listening` is whether the phone is the called side. The phone
    // posts it as open_tab, so that it runs on the window thread too.
    void open(bool listening);
    // The tab's destruction: display, capture and camera end, the tick stops.
    void close();
    void run(const Command& command);

    // The call came up (both sides started their audio) or ended; any thread.
    void line_state(bool up, bool listening);

    // What the tab holds, for the front ends and tests.
    bool camera_connected() const { return m_camera; }
    bool capturing() const { return m_capturing; }
    bool display_running() const { return m_display; }

  private:
    enum LampIndex { format_lamp, camera_lamp, start_lamp, compression_lamp, failing_lamp,
                     display_lamp, lamp_count };
    void post(int id);
    void run_own(int id);
    void show_line(bool up);
    void connect_camera();
    void disconnect_camera();
    void start_capture();
    void stop_capture();
    void start_display();
    void stop_display();
    void driver_dialog(int button, int request);
    void choose_codec(const std::string& fourcc);
    void timer_tick();
    void classify();
    void camera_lost();
    void camera_back();
    void apply_sending();
    void mode(bool codec);
    void radio(int on, int off, bool first);
    void lamp(LampIndex which, bool blinking);
    void enable(std::initializer_list<int> controls, bool enabled);
    void light(int control, Lamp lamp);
    bool codec_mode() const;

    View& m_view;
    Dispatcher& m_dispatcher;
    Hooks m_hooks;

    // Where the engine draws and writes: forwarded to the view.
    struct Picture {
        VideoTab* tab;
        int control;
        Lumexo_Surface surface;
    };
    struct Text {
        VideoTab* tab;
        int control;
        Lumexo_Label label;
    };
    Picture m_own, m_received;
    Text m_send_text, m_receive_text;

    // Window thread only.
    bool m_opened = false;
    bool m_camera = false, m_capturing = false, m_display = false;
    bool m_send_radio = false;
    bool m_camera_lost = false; // the stream ended by itself, told once
    bool m_sending = false; // what the engine was last told
    Blink m_sending_lamp = Blink::off;
    std::array<bool, lamp_count> m_blinking{};
    // Set by line_state() from any thread.
    std::atomic<bool> m_line_up{false};
    std::atomic<bool> m_listening{false};
    StatisticsThread m_timer;
};

} // namespace phone
