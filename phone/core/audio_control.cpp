// Starting, stopping and changing the two audio directions of a call, the
// end of a call on the called side, and the ring and the bell. Shared by
// both sides: the calling side runs them for the callee's commands.
#include "phone/core/phone.h"

#include "audio/sonorel_audio.h"
#include "phone/core/phone_log.h"

#include <cstring>

namespace phone {

namespace {

Audio_Format audio_format(const transport::FormatNumbers& f) {
    return {f[0], f[1], f[2], f[3], f[4], f[5]};
}

// The stream parameters of one direction; `path` must outlive the call
// that takes them.
Audio_Stream_Params stream_params(const transport::FormatNumbers& format, std::int32_t recording,
                                  std::int32_t size_limit, std::int32_t naming,
                                  const std::string& path) {
    Audio_Stream_Params p{};
    p.format = audio_format(format);
    p.recording = static_cast<std::uint16_t>(recording);
    p.size_limit = static_cast<std::uint16_t>(size_limit);
    p.naming = static_cast<std::uint16_t>(naming);
    p.path = path.c_str();
    return p;
}

constexpr int ring_cycles = 60;
constexpr int bell_cycles = 30;
constexpr int bell_first_stop_cycle = 5;
constexpr int first_command_ms = 10000; // the caller's first reply time

} // namespace

CaptureStartCalls sonorel_capture_start_calls() {
    return {Audio_In_Echo_Cancel, Audio_In_Thread_Start};
}

void Phone::store_requested(const std::uint8_t* body) {
    transport::FormatNumbers f = transport::read_format_body(body);
    m_state.set_requested(f);
    show_requested_format(f);
}

bool Phone::start_capture() {
    Settings s = settings();
    Audio_Stream_Params p =
        stream_params(m_state.requested(), s.d8inf_sw, s.d8inf_size, s.d8inlp_sw, s.oggrdir);
    Audio_Device_Format device{};
    // The engine reads the switch as the stream starts: a change of the
    // setting reaches the next capture start, never a running stream.
    m_capture_calls.echo_cancel(s.echo_cancel != 0 ? 1 : 0);
    const bool started = m_capture_calls.thread_start(&p, &device) != 0;
    // A start switches the engine's effects off, failed or not.
    m_audio_edit.streams_changed();
    if (started) return true;
    // Otherwise the call would go on in silence with nobody told why.
    show_send("録音デバイスを開けません");
    return false;
}

// Gives the receiver and the playback the own receive format as it is now.
bool Phone::start_playback() {
    Settings s = settings();
    transport::FormatNumbers format = own_format(s);
    {
        std::lock_guard guard(m_settings_lock);
        m_receive_format = format;
    }
    Audio_Format record = audio_format(format);
    Recv_Set_Form_Wsock(&record);
    Audio_Stream_Params p = stream_params(format, s.d8otf_sw, s.d8ptf_size, s.d8otlp_sw, s.oggpdir);
    Audio_Device_Format device{};
    const bool started = Audio_Ot_Thread_Start(&p, &device) != 0;
    m_audio_edit.streams_changed();
    if (started) return true;
    show_receive("再生デバイスを開けません");
    return false;
}

void Phone::end_playback() {
    if (!m_state.playing.exchange(false)) return;
    Audio_Ot_Thread_End();
    m_audio_edit.streams_changed();
}

// The called side's playback once the caller acknowledged the own "STRT".
void Phone::playback_started() {
    if (!start_playback()) {
        show_receive_failure(ReceiveFailure::playback);
    } else {
        m_state.playing.store(true);
        light_call_lamps();
    }
    m_state.receiving.store(true);
}

// The caller of these procedures holds the call lock.
int Phone::cntl_start() {
    // A send path already set up for this call keeps running as it is: a
    // repeated "STRT" is refused and changes nothing.
    if (m_state.send_open.load()) {
        log_text("[WAVEIN:Cntl_Start] ★★★ 送信中のため STRT を拒否");
        return 0;
    }
    m_state.send_open.store(true);
    log_text("[WAVEIN:Cntl_Start] Send_Init_Wsock () CALL ");
    if (!Send_Init_Wsock(static_cast<std::uint32_t>(m_state.side.load()))) {
        log_text("[WAVEIN:Cntl_Start] ★★★ Send_Init_Wsock () ERROR RETURN ");
        m_state.capturing.store(false);
        m_state.send_open.store(false);
        return 0;
    }
    log_text("[WAVEIN:Cntl_Start] Audio_In_Thread_Start  () CALL ");
    if (!start_capture()) {
        // The send channel stays open until Cntl_Stop or the end of the call.
        log_text("[WAVEIN:Cntl_Start] ★★★ Audio_In_Thread_Start () ERROR RETUN ");
        m_state.capturing.store(false);
        return 0;
    }
    m_state.capturing.store(true);
    log_text("[WAVEIN:Cntl_Start] Send_Audio_Start () CALL ");
    Send_Audio_Start();
    log_text("[WAVEIN:Cntl_Start] Audio_In_Start () CALL ");
    Audio_In_Start();
    m_view.set_lamp(Page::telephone, command::send_resume, Lamp::active);
    m_view.set_lamp(Page::telephone, command::send_pause, Lamp::available);
    m_view.set_enabled(Page::telephone, command::send_resume, true);
    m_view.set_enabled(Page::telephone, command::send_pause, true);
    m_state.sending.store(true);
    main_lamp(1113, Blink::blinking);
    return 1;
}

// The log texts of one way of stopping the send path; null: no such step.
struct SendPathTexts {
    const char* send_stop;
    const char* capture_stop;
    const char* capture_end;
    const char* send_close;
};

namespace {

constexpr SendPathTexts cntl_stop_texts = {
    "[WAVEIN:Cntl_Stop] Send_Audio_Stop() CALL ", "[WAVEIN:Cntl_Stop] Audio_In_Stop\t() CALL ",
    "[WAVEIN:Cntl_Stop] Audio_In_Thread_End () CALL ",
    "[WAVEIN:Cntl_Stop] Send_Close_Wsock  () CALL "};
constexpr SendPathTexts disconnect_texts = {
    "[WAVEIN:DisConnect_Rtn] Send_Audio_Stop () CALL ", nullptr,
    "[WAVEIN:DisConnect_Rtn] Audio_In_Thread_End () CALL ",
    "[WAVEIN:DisConnect_Rtn] Send_Close_Wsock () CALL "};

} // namespace

// Capture and sender are stopped whatever the flags say: these stops do
// nothing when there is nothing to stop, and a microphone left streaming
// would reach the next peer. The texts are logged for what the flags say
// was running. The caller holds the call lock.
void Phone::stop_send_path(const SendPathTexts& texts) {
    const bool capturing = m_state.capturing.exchange(false);
    auto step = [capturing](const char* text, int (*stop)()) {
        if (capturing && text) log_text(text);
        if (text) stop();
    };
    step(texts.send_stop, Send_Audio_Stop);
    step(texts.capture_stop, Audio_In_Stop);
    step(texts.capture_end, Audio_In_Thread_End);
    if (capturing) m_audio_edit.streams_changed();
    const bool open = m_state.send_open.exchange(false);
    if (open) log_text(texts.send_close);
    Send_Close_Wsock();
    if (open) {
        m_state.sending.store(false);
        lamps_grey({command::send_resume, command::send_pause});
    }
}

int Phone::cntl_stop() {
    const bool open = m_state.send_open.load();
    stop_send_path(cntl_stop_texts);
    if (open) main_lamp(1113, Blink::off);
    return 1;
}

int Phone::cntl_chng(const std::uint8_t* body) {
    store_requested(body);
    if (!m_state.capturing.load()) return 1;
    log_text("[WAVEIN:Cntl_Chng] Send_Audio_Stop() CALL ");
    Send_Audio_Stop();
    log_text("[WAVEIN:Cntl_Chng] Audio_In_Stop\t() CALL ");
    Audio_In_Stop();
    log_text("[WAVEIN:Cntl_Chng] Audio_In_Thread_End () CALL ");
    Audio_In_Thread_End();
    log_text("[WAVEIN:Cntl_Chng] Audio_In_Thread_Start  () CALL ");
    if (!start_capture()) {
        log_text("[WAVEIN:Cntl_Chng] ★★★ Audio_In_Thread_Start () ERROR RETUN ");
        m_state.capturing.store(false);
        return 0;
    }
    log_text("[WAVEIN:Cntl_Chng] Send_Audio_Start () CALL ");
    Send_Audio_Start();
    log_text("[WAVEIN:Cntl_Chng] Audio_In_Start () CALL ");
    Audio_In_Start();
    return 1;
}

// The own "CHNG" was acknowledged: receive and play in the new format.
void Phone::recv_afmt_set() {
    Audio_Ot_Thread_End();
    m_state.playing.store(false);
    bool started = start_playback();
    if (!started) {
        log_text("[Recv_Afmt_Set] Audio_Ot_Thread_StartERROR End");
        post(m_state.mode.load() == Mode::listening ? command::receive_stop : command::disconnect);
    }
    m_state.receiving.store(true);
    if (started) m_state.playing.store(true);
}

int Phone::disconnect_routine() {
    m_state.accepted.store(false);
    m_state.ring_answered.store(false);
    set_tab_command(TabCommand::none);
    stop_send_path(disconnect_texts);
    if (m_state.receiver_ready.exchange(false)) Recv_Close_Wsock();
    end_playback();
    if (m_state.receiving.exchange(false)) lamps_grey({command::receive_start, command::receive_halt});
    post(command::stop_capture, 0, Page::video);
    return 1;
}

// The ring, the bell and the wait for a caller's first command run as
// timed activities; whoever ends a call cancels them under the call lock.
void Phone::cancel_call_activities() {
    m_ring.cancel();
    m_bell.cancel();
    m_first_command.cancel();
}

// Waits between beeps; false when the activity was cancelled or the phone
// is closing.
bool Phone::cycle_wait(TimedActivity& activity, int ms) {
    return activity.wait(ms) && !m_quitting.is_signalled();
}

int Phone::ring(TimedActivity& activity) {
    main_lamp(1130, Blink::blinking);
    int result = 0;
    for (int n = 1; n <= ring_cycles; ++n) {
        Audio_Beep(0);
        if (!cycle_wait(activity, 500)) break;
        Audio_Beep(1);
        // A caller that has gone is not answered.
        if (!cycle_wait(activity, 500) || !m_state.accepted.load()) break;
        Settings s = settings();
        if (n <= s.recvtime) continue;
        if (s.autorecv) {
            if (!m_state.handset.load()) post(command::handset); // the phone lifts it itself
            result = 1;
            break;
        }
        if (m_state.handset.load()) {
            result = 1;
            break;
        }
    }
    main_lamp(1130, Blink::off);
    return result;
}

int Phone::bell(TimedActivity& activity) {
    main_lamp(1130, Blink::blinking);
    m_view.set_lamp(Page::telephone, command::bell_stop, Lamp::available);
    m_view.set_enabled(Page::telephone, command::bell_stop, true);
    m_view.set_blink(Page::telephone, command::bell_stop, Blink::blinking);
    m_state.bell_running.store(true);
    int result = 0;
    for (int n = 1; n <= bell_cycles; ++n) {
        Audio_Beep(0);
        if (!cycle_wait(activity, 500)) break;
        Audio_Beep(0);
        if (!cycle_wait(activity, 500)) break;
        if (n >= bell_first_stop_cycle && !m_state.bell_running.load()) {
            result = 1;
            break;
        }
    }
    main_lamp(1130, Blink::off);
    m_view.set_blink(Page::telephone, command::bell_stop, Blink::off);
    lamps_grey({command::bell_stop});
    m_state.bell_running.store(false);
    return result;
}

// The answer goes out when the ring ends, unless the call ended first. A
// "RING" while the phone already rings is not answered.
void Phone::start_ring(const std::uint8_t* command) {
    transport::ControlFrame frame;
    std::memcpy(frame.data(), command, frame.size());
    m_ring.start([this, frame](TimedActivity& activity) {
        int result = ring(activity);
        std::lock_guard guard(m_call_lock);
        if (activity.cancelled()) return;
        if (result == 1) m_state.ring_answered.store(true);
        send_ack(result == 1, frame.data());
    });
}

// A "BELL" while the bell already sounds is answered "NG" at once.
void Phone::start_bell(const std::uint8_t* command) {
    transport::ControlFrame frame;
    std::memcpy(frame.data(), command, frame.size());
    bool started = m_bell.start([this, frame](TimedActivity& activity) {
        int result = bell(activity);
        std::lock_guard guard(m_call_lock);
        if (activity.cancelled()) return;
        send_ack(result == 1, frame.data());
    });
    if (!started) send_ack(false, command);
}

// A caller that sends no "UDP " within the first step's reply time is
// disconnected, so that silent connections cannot hold the listening
// session (its backlog is 3) and lock good callers out. A refused caller
// is never answered; it is cut only after twice that time, so that an
// honest one has given up on its own by then and does not dial again.
void Phone::start_first_command_watch(bool accepted) {
    const int wait_ms = accepted ? first_command_ms : 2 * first_command_ms;
    m_first_command.start([this, wait_ms](TimedActivity& activity) {
        if (!activity.wait(wait_ms)) return;
        std::lock_guard guard(m_call_lock);
        if (activity.cancelled()) return;
        log_text("[WAVEIN:Pipe_Thread] ★★★ UDP 未着 --> 切断");
        Srv_Wsock_DisConnect();
    });
}

} // namespace phone
