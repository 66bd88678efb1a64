/*
 * Runs the video page: commands reach run(), which drives the camera, the capture and the display
 * of received pictures, and keeps buttons, lamps and settings in step with them. The three states
 * m_camera, m_capturing and m_display decide what a command may do; capture needs a connected
 * camera, while the display stands alone. Timer ticks and line changes are posted as commands too,
 * so they take their turn with the user's. Nothing but open_tab has an effect until open() has
 * run, and close() takes down whatever is still running.
 */
#include "phone/core/video_tab.h"

#include "audio/sonorel_audio.h"
#include "phone/core/phone_log.h"
#include "video/dravik.h"

#include <utility>

namespace phone {

namespace vc = video_control;

namespace {

// Indexed by LampIndex in lamp(), so the order here has to match that enum.
constexpr int lamp_controls[] = {vc::format_error,      vc::camera_error,
                                 vc::start_error,       vc::compression_error,
                                 vc::compression_failing, vc::display_error};
constexpr int format_labels[] = {vc::size_small, vc::size_large, vc::pixels_rgb, vc::pixels_yuv,
                                 vc::pixels_i420};

// The receiver hands each joined picture to the display.
void picture_to_display(std::uint32_t length, const std::uint8_t* message) {
    VideoDsp_Write(length, message);
}

// start_capture() turns these two down before it asks for the camera format or calls
// EncCompCheck().
bool codec_refused_outright(std::uint32_t fourcc) {
    return fourcc == VIDEO_FOURCC('D', 'I', 'V', 'X') || fourcc == VIDEO_FOURCC('X', 'V', 'I', 'D');
}

} // namespace

// The number is the size's base plus the pixel format's place: 320x240 in I420 gives 10 + 3 = 13,
// 160x120 in RGB gives 0 + 1 = 1. A null format, another size or another compression gives the
// empty class, which classify() recognises by number 0.
FormatClass classify_camera_format(const Video_Bitmap_Header* format) {
    if (!format) return {};
    int size = 0, bmmsize = 0, base = 0;
    if (format->width == 160 && format->height == 120) {
        size = vc::size_small;
        bmmsize = 1;
        base = 0;
    } else if (format->width == 320 && format->height == 240) {
        size = vc::size_large;
        bmmsize = 2;
        base = 10;
    } else {
        return {};
    }
    switch (format->compression) {
    case 0: return {base + 1, size, vc::pixels_rgb, bmmsize};
    case VIDEO_FOURCC('I', 'Y', 'U', 'V'): return {base + 2, size, vc::pixels_yuv, bmmsize};
    case VIDEO_FOURCC('I', '4', '2', '0'): return {base + 3, size, vc::pixels_i420, bmmsize};
    default: return {};
    }
}

// The lowest byte becomes the first character: 0x30323449 gives "I420".
std::string fourcc_text(std::uint32_t fourcc) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
    return text;
}

// Zero means "not a code" and stands for any text that is not four characters long; the characters
// themselves are not checked.
std::uint32_t fourcc_of(const std::string& text) {
    if (text.size() != 4) return 0;
    return VIDEO_FOURCC(text[0], text[1], text[2], text[3]);
}

VideoTab::VideoTab(View& view, Dispatcher& dispatcher, Hooks hooks)
    : m_view(view), m_dispatcher(dispatcher), m_hooks(std::move(hooks)),
      m_own{this, vc::own_picture, {}}, m_received{this, vc::received_picture, {}},
      m_send_text{this, vc::send_statistics, {}}, m_receive_text{this, vc::receive_statistics, {}},
      m_timer({.on_start = {}, .on_tick = [this] {
                   Command c;
                   c.page = Page::video;
                   c.id = vc::tick;
                   m_dispatcher.post(std::move(c));
               }}) {
    // These callbacks capture nothing and find the tab through the context pointer. That pointer
    // is the address of a member (m_own, m_received and the two texts), so the tab has to stay
    // where it was built for as long as a surface or label is in use.
    auto draw = [](void* context, std::int32_t width, std::int32_t height, const std::uint8_t* rgb,
                   std::int32_t stride) -> std::int32_t {
        auto* p = static_cast<Picture*>(context);
        p->tab->m_view.draw_picture(Page::video, p->control, width, height, rgb, stride);
        return 1;
    };
    auto set_text = [](void* context, const char* text) {
        auto* t = static_cast<Text*>(context);
        t->tab->m_view.set_text(Page::statistics, t->control, text ? text : "");
    };
    m_own.surface = {&m_own, draw};
    m_received.surface = {&m_received, draw};
    m_send_text.label = {&m_send_text, set_text};
    m_receive_text.label = {&m_receive_text, set_text};
}

VideoTab::~VideoTab() {
    close();
}

void VideoTab::post(int id) {
    Command c;
    c.page = Page::video;
    c.id = id;
    m_dispatcher.post(std::move(c));
}

void VideoTab::open(bool listening) {
    if (m_opened) return;
    // Set before anything else, because run_own() at the end goes through run(), which drops
    // commands while this is false.
    m_opened = true;
    for (int id : {vc::display_start, vc::camera_connect, vc::capture_start, vc::source_dialog,
                   vc::format_dialog, vc::display_dialog, vc::compression_dialog})
        light(id, Lamp::active);
    for (int id : {vc::display_stop, vc::camera_disconnect, vc::capture_stop})
        light(id, Lamp::available);
    enable({vc::camera_connect}, true);
    enable({vc::capture_start, vc::capture_stop, vc::own_on, vc::own_off, vc::send_on,
            vc::send_off, vc::camera_disconnect, vc::display_stop, vc::source_dialog,
            vc::format_dialog, vc::display_dialog, vc::compression_dialog},
           false);
    m_listening.store(listening);
    Lumexo_Cap_Send_Chng(0, listening ? 1 : 0);
    m_timer.begin();
    m_timer.start();
    for (int id : format_labels)
        light(id, Lamp::unlit);
    for (int id : {vc::camera_ok, vc::compression_label})
        light(id, Lamp::unlit);
    for (int id : lamp_controls) {
        light(id, Lamp::unlit);
        m_view.set_blink(Page::video, id, Blink::off);
    }
    // The line may have changed before the tab was opened: line_state() stores the state even
    // then, but run() drops the line_changed it posts. Here the labels catch up, and send_on below
    // catches up with the sending.
    show_line(m_line_up.load());
    // What the tab's first commands do, at once: the tab is opened on the
    // window thread, and commands posted now could be dropped by a window
    // that is already closing.
    for (int id : {vc::own_on, vc::send_on, vc::draw_on, codec_mode() ? vc::codec_mode : vc::jpeg_mode})
        run_own(id);
}

void VideoTab::run_own(int id) {
    Command c;
    c.page = Page::video;
    c.id = id;
    run(c);
}

void VideoTab::close() {
    if (!m_opened) return;
    // Cleared before the teardown, so that ticks and other commands still queued are dropped by
    // run() when they arrive.
    m_opened = false;
    m_timer.end();
    if (m_display) stop_display();
    if (m_capturing) stop_capture();
    if (m_camera) disconnect_camera();
}

void VideoTab::run(const Command& c) {
    // Handled ahead of the check below, which would otherwise drop the very command that opens the
    // tab. The flag tells whether the phone is listening.
    if (c.id == vc::open_tab) open(c.flag != 0);
    if (!m_opened) return;
    switch (c.id) {
    case vc::camera_connect: connect_camera(); break;
    case vc::camera_disconnect: disconnect_camera(); break;
    case vc::capture_start: start_capture(); break;
    case vc::capture_stop: stop_capture(); break;
    case vc::display_start: start_display(); break;
    case vc::display_stop: stop_display(); break;
    case vc::draw_on:
    case vc::draw_off:
        radio(vc::draw_on, vc::draw_off, c.id == vc::draw_on);
        VideoDsp_DspSet(c.id == vc::draw_on ? 1 : 0);
        // A picture of 0 by 0 without data takes the place of the last one drawn.
        if (c.id == vc::draw_off) m_view.draw_picture(Page::video, vc::received_picture, 0, 0, nullptr, 0);
        break;
    case vc::own_on:
    case vc::own_off:
        radio(vc::own_on, vc::own_off, c.id == vc::own_on);
        Lumexo_Cap_Disp_Set(c.id == vc::own_on ? 1 : 0);
        if (c.id == vc::own_off) m_view.draw_picture(Page::video, vc::own_picture, 0, 0, nullptr, 0);
        break;
    case vc::send_on:
    case vc::send_off:
        radio(vc::send_on, vc::send_off, c.id == vc::send_on);
        m_send_radio = c.id == vc::send_on;
        apply_sending();
        break;
    case vc::jpeg_mode:
    case vc::codec_mode: mode(c.id == vc::codec_mode); break;
    case vc::source_dialog: driver_dialog(vc::source_dialog, 3); break;
    case vc::format_dialog: driver_dialog(vc::format_dialog, 6); break;
    case vc::display_dialog: driver_dialog(vc::display_dialog, 5); break;
    // Puts the lamp out without trying the camera again. After a lost camera it also stays out,
    // since timer_tick() does not ask again while m_camera_lost is set.
    case vc::camera_error: if (m_blinking[camera_lamp]) lamp(camera_lamp, false); break;
    case vc::start_error: if (m_blinking[start_lamp]) lamp(start_lamp, false); break;
    case vc::choose_codec:
        // Stored before the mode changes, because mode(true) shows the codec it finds in the
        // settings.
        choose_codec(c.text);
        if (c.flag) mode(true); // the headless phone's "codec FOURCC"
        break;
    case vc::tick: timer_tick(); break;
    case vc::line_changed:
        // Uses the state stored now, not the one at the time of posting: if the line goes up and
        // down before this runs, both commands see it down.
        if (m_line_up.load()) Lumexo_Cap_Send_Chng(0, m_listening.load() ? 1 : 0);
        apply_sending();
        break;
    default: break;
    }
}

// Only stores the state and shows it; the calls that start or stop sending wait for line_changed
// in run(). Listening is stored before the line, so a reader that sees the line up and then loads
// listening gets a value at least as new.
void VideoTab::line_state(bool up, bool listening) {
    m_listening.store(listening);
    m_line_up.store(up);
    show_line(up);
    post(vc::line_changed);
}

void VideoTab::show_line(bool up) {
    m_view.set_lamp(Page::video, vc::line_up_label, up ? Lamp::active : Lamp::unlit);
    m_view.set_lamp(Page::video, vc::line_down_label, up ? Lamp::unlit : Lamp::refused);
}

// ---- the camera --------------------------------------------------------------

void VideoTab::connect_camera() {
    if (m_camera) return;
    enable({vc::camera_connect}, false);
    Lumexo_Camera_Set(m_hooks.settings().video_device.c_str());
    Lumexo_Capture_Params params{nullptr, &m_own.surface, &m_send_text.label, nullptr};
    // On failure m_camera stays false and the connect button comes back, so the user can simply
    // try again; the reason goes to the page and the log.
    if (Lumexo_Thread_Start(&params) != 1) {
        char why[256] = "";
        Lumexo_Last_Error(why, sizeof why);
        m_view.set_text(Page::video, vc::camera_message, why);
        log_format("[Dlg_Proc4] Lumexo_Thread_Start () ERROR %s", why);
        enable({vc::camera_connect}, true);
        lamp(camera_lamp, true);
        return;
    }
    m_camera = true;
    m_view.set_text(Page::video, vc::camera_message, "");
    enable({vc::camera_disconnect, vc::capture_start, vc::own_on, vc::own_off, vc::send_on,
            vc::send_off},
           true);
    enable({vc::capture_stop}, false);
    // Also writes the picture size to the settings as bmmsize, from which start_capture() takes
    // its width and height.
    classify();
    lamp(camera_lamp, false);
    light(vc::camera_ok, Lamp::active);
    enable({vc::source_dialog, vc::format_dialog, vc::display_dialog}, true);
    const bool codec = codec_mode();
    enable({vc::compression_dialog}, codec);
    light(vc::compression_label, codec ? Lamp::available : Lamp::unlit);
}

// Works without a camera as well: the buttons and lamps then just go to the disconnected state. A
// running capture is stopped first, while the camera thread still exists.
void VideoTab::disconnect_camera() {
    if (m_capturing) stop_capture();
    enable({vc::camera_connect}, true);
    if (m_camera) Lumexo_Thread_End();
    m_camera = false;
    m_camera_lost = false;
    enable({vc::camera_disconnect, vc::capture_start, vc::capture_stop, vc::own_on, vc::own_off,
            vc::send_on, vc::send_off, vc::source_dialog, vc::format_dialog, vc::display_dialog,
            vc::compression_dialog},
           false);
    light(vc::camera_ok, Lamp::unlit);
    light(vc::compression_label, Lamp::unlit);
    // The display lamp is left out, because it belongs to the received pictures, which go on
    // without a camera.
    for (LampIndex i : {format_lamp, camera_lamp, start_lamp, compression_lamp, failing_lamp})
        lamp(i, false);
}

// The camera's stream ended by itself (unplugged): the tab says so and keeps
// its state; stopping the capture and starting it again, or disconnecting
// and connecting the camera, tries again.
void VideoTab::camera_lost() {
    // Keeps timer_tick() from reporting the same loss at each tick. It is cleared by a successful
    // start of the capture, through camera_back(), or by disconnecting.
    m_camera_lost = true;
    char why[256] = "";
    Lumexo_Last_Error(why, sizeof why);
    m_view.set_text(Page::video, vc::camera_message, why);
    log_format("[Dlg_Proc4] カメラ停止 %s", why);
    light(vc::camera_ok, Lamp::unlit);
    lamp(camera_lamp, true);
}

void VideoTab::camera_back() {
    if (!m_camera_lost) return;
    m_camera_lost = false;
    m_view.set_text(Page::video, vc::camera_message, "");
    light(vc::camera_ok, Lamp::active);
}

// A format that cannot be read is treated like an unsupported one: no label is lit and the format
// lamp blinks.
void VideoTab::classify() {
    Video_Bitmap_Header format{};
    const bool known = Lumexo_Cap_Format_Get(&format) == 1;
    const FormatClass c = classify_camera_format(known ? &format : nullptr);
    m_hooks.change_settings([&](Settings& s) { s.bmmsize = c.bmmsize; });
    for (int id : format_labels)
        light(id, id == c.size_label || id == c.pixel_label ? Lamp::available : Lamp::unlit);
    lamp(format_lamp, c.number == 0);
}

void VideoTab::driver_dialog(int button, int request) {
    // No dialog during a capture: the size handed over at its start would no longer be sure to
    // match the camera's format.
    if (!m_camera || m_capturing) return;
    light(button, Lamp::available);
    Lumexo_Def_Rtn(request);
    // The source and format dialogs may leave another picture format behind, so the settings and
    // labels are read anew; request 5, the display dialog, skips this.
    if (request != 5) classify();
    light(button, Lamp::active);
}

// ---- capture -----------------------------------------------------------------

void VideoTab::start_capture() {
    if (!m_camera || m_capturing) return;
    const Settings s = m_hooks.settings();
    const bool codec = s.sendfmt == 1;
    std::uint16_t width = 0, height = 0;
    if (s.bmmsize == 1) {
        width = 160;
        height = 120;
    } else if (s.bmmsize == 2 && codec) {
        width = 320;
        height = 240;
    } else if (s.bmmsize == 2) {
        lamp(format_lamp, true);
        lamp(compression_lamp, true);
        return;
    } else {
        lamp(start_lamp, true);
        return;
    }
    const std::uint32_t fourcc = fourcc_of(s.sendcomp);
    Video_Bitmap_Header format{};
    // The order matters: Lumexo_Cap_Format_Get() fills in the format that EncCompCheck() then
    // tests against the codec.
    if (codec_refused_outright(fourcc) || Lumexo_Cap_Format_Get(&format) != 1 ||
        EncCompCheck(&format, fourcc) != 0) {
        lamp(compression_lamp, true);
        return;
    }
    enable({vc::capture_start}, false);
    Lumexo_fccHandler(fourcc);
    const Lumexo_Cap_Settings settings{width, height, 50, 0, static_cast<std::uint16_t>(codec)};
    if (Lumexo_Cap_Start(&settings) != 1) {
        // stop_capture() makes this call only while m_capturing is set, so after a failed start it
        // has to be made here.
        Lumexo_Cap_End();
        enable({vc::capture_start}, true);
        lamp(start_lamp, true);
        return;
    }
    m_capturing = true;
    camera_back();
    enable({vc::capture_stop}, true);
    enable({vc::camera_disconnect}, false);
    for (LampIndex i : {format_lamp, camera_lamp, start_lamp, compression_lamp, failing_lamp})
        lamp(i, false);
    // Comes after m_capturing is set, since the sending lamp on the main page blinks only while a
    // capture runs.
    apply_sending();
    // Size and mode were fixed by the settings given to Lumexo_Cap_Start(), so whatever could
    // change them is locked until stop_capture().
    enable({vc::source_dialog, vc::format_dialog, vc::display_dialog, vc::compression_dialog,
            vc::jpeg_mode, vc::codec_mode},
           false);
}

void VideoTab::stop_capture() {
    if (m_capturing) {
        enable({vc::capture_stop}, false);
        Lumexo_Cap_End();
        m_capturing = false;
    }
    lamp(start_lamp, false);
    lamp(failing_lamp, false);
    // With m_capturing now false this puts out the sending lamp. m_sending itself follows the
    // radio and the line, so it can stay true and the next capture sends at once.
    apply_sending();
    // Posted at every end of a call, also without a camera: the buttons
    // follow what is connected.
    if (!m_camera) return;
    enable({vc::capture_start, vc::camera_disconnect, vc::source_dialog, vc::format_dialog,
            vc::display_dialog, vc::jpeg_mode, vc::codec_mode},
           true);
    enable({vc::compression_dialog}, codec_mode());
}

// Pictures leave only while the call is up: the radio says what the user
// wants, the call whether anyone has accepted them.
void VideoTab::apply_sending() {
    const bool send = m_send_radio && m_line_up.load();
    // Go and Ed are called only on a change, so this may be called after any event. With the radio
    // on, a line going up calls Go once; starting a capture afterwards changes just the lamp.
    if (send != m_sending) {
        if (send)
            Lumexo_Cap_Send_Go();
        else
            Lumexo_Cap_Send_Ed();
        m_sending = send;
    }
    const Blink lamp = m_capturing && m_sending ? Blink::blinking : Blink::off;
    if (lamp != m_sending_lamp) {
        m_sending_lamp = lamp;
        m_view.set_blink(Page::main, video_sending_lamp, lamp);
    }
}

// ---- the receive display -----------------------------------------------------

void VideoTab::start_display() {
    if (m_display) return;
    enable({vc::display_start}, false);
    VideoDsp_Params params{nullptr, &m_received.surface, &m_receive_text.label};
    if (VideoDsp_Thread_Start(&params) != 1) {
        enable({vc::display_start}, true);
        return;
    }
    // Set only once the display thread has started, so that no picture is handed to a display that
    // is not there.
    Recv_Set_Picture_Sink(&picture_to_display);
    m_display = true;
    enable({vc::display_stop}, true);
}

void VideoTab::stop_display() {
    if (!m_display) return;
    enable({vc::display_stop}, false);
    // The reverse of the start: pictures are cut off before the thread is ended. If the end is
    // refused with 0, the sink is put back, m_display stays true and the stop button returns for
    // another try.
    Recv_Set_Picture_Sink(nullptr);
    if (VideoDsp_Thread_End() == 0) {
        Recv_Set_Picture_Sink(&picture_to_display);
        enable({vc::display_stop}, true);
        return;
    }
    m_display = false;
    enable({vc::display_start}, true);
}

// ---- modes, codecs, lamps ----------------------------------------------------

bool VideoTab::codec_mode() const {
    return m_hooks.settings().sendfmt == 1;
}

void VideoTab::mode(bool codec) {
    radio(vc::jpeg_mode, vc::codec_mode, !codec);
    m_hooks.change_settings([&](Settings& s) { s.sendfmt = codec ? 1 : 0; });
    m_view.set_text(Page::video, vc::compression_label, codec ? m_hooks.settings().sendcomp : "JPG");
    // The choice is stored even without a camera; connect_camera() reads it later and sets the
    // dialog button and the label's lamp from it.
    if (!m_camera) return;
    enable({vc::compression_dialog}, codec);
    light(vc::compression_label, codec ? Lamp::available : Lamp::unlit);
}

void VideoTab::choose_codec(const std::string& fourcc) {
    // Text that is not four characters long leaves the earlier codec in place. Whether the encoder
    // takes the new one shows only in start_capture().
    if (fourcc_of(fourcc) == 0) return;
    m_hooks.change_settings([&](Settings& s) { s.sendcomp = fourcc; });
    m_view.set_text(Page::video, vc::compression_label, fourcc);
}

// The lost camera is reported once, while the failing and display lamps follow their status both
// ways and go out by themselves when the error is gone.
void VideoTab::timer_tick() {
    if (m_camera && !m_camera_lost && Lumexo_Camera_Stat() != 0) camera_lost();
    if (m_capturing) lamp(failing_lamp, Lumexo_CompStat() != 0);
    if (m_display) lamp(display_lamp, VideoDsp_Err_Get() != 0);
}

void VideoTab::radio(int first, int second, bool first_checked) {
    m_view.set_checked(Page::video, first, first_checked);
    m_view.set_checked(Page::video, second, !first_checked);
}

// A lamp is told only when it changes: the tick asks every second.
void VideoTab::lamp(LampIndex which, bool blinking) {
    if (m_blinking[which] == blinking) return;
    m_blinking[which] = blinking;
    const int id = lamp_controls[which];
    m_view.set_lamp(Page::video, id, blinking ? Lamp::refused : Lamp::unlit);
    m_view.set_blink(Page::video, id, blinking ? Blink::blinking : Blink::off);
}

void VideoTab::enable(std::initializer_list<int> controls, bool enabled) {
    for (int id : controls)
        m_view.set_enabled(Page::video, id, enabled);
}

void VideoTab::light(int control, Lamp lamp) {
    m_view.set_lamp(Page::video, control, lamp);
}

} // namespace phone
