// The telephone tab's part of the call: its lamps and buttons, the own
// in-call commands and their results, pausing and resuming the own sending,
// the indications, chat and mail, and the window's close.
#include "phone/core/phone.h"

#include "phone/core/line_settings.h"

#include "audio/sonorel_audio.h"
#include "phone/core/phone_log.h"
#include "phone/core/text_frames.h"

#include <cstdio>
#include <cstring>

namespace phone {

namespace {

// The longest result, a sign with ten digits and a suffix such as " m", stays well inside the 32
// bytes, and snprintf would cut a longer one rather than run past the buffer.
std::string number_text(const char* format, int value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// One row per in-call command. The same command travels under a different index depending on which
// side this phone took, so own_command picks between the first two fields. The last two are handed
// to the reply timer: how long to wait, and the refusal id that stands for no answer.
struct OwnCommand {
    int calling_index; // Cntl_Cli_Send
    int called_index;  // Cntl_Srv_Send
    int lamp;
    std::uint32_t reply_ms;
    int ng_result;
};

// Indexed by TabCommand - 1.
constexpr OwnCommand own_commands[] = {
    {3, 1, command::receive_start, 10000, command::strt_ng},
    {4, 2, command::receive_halt, 10000, command::stop_ng},
    {5, 3, command::format_switch, 10000, command::chng_ng},
    {6, 4, command::call_bell, 60000, command::bell_ng},
};

} // namespace

// Shortcut for the lamps of the main page; the rest of this code addresses the telephone and mail
// pages by name.
void Phone::main_lamp(int control, Blink blink) {
    m_view.set_blink(Page::main, control, blink);
}

// At most one of the three lamps blinks, because each is compared with the same form. The video
// part is told of the line from here too, so a change of connection that bypassed this method
// would leave it with the old state.
void Phone::connection_lamps(LampSet form) {
    auto lamp = [&](int control, bool on) { main_lamp(control, on ? Blink::blinking : Blink::off); };
    lamp(1110, form == LampSet::waiting);
    lamp(1111, form == LampSet::connected);
    lamp(1112, form == LampSet::disconnected);
    m_video.line_state(form == LampSet::connected, m_state.mode.load() == Mode::listening);
}

// "取消" can be pressed exactly while an in-call command waits for its answer.
void Phone::set_tab_command(TabCommand which) {
    // The lamp, the button and the stored command change together here, so passing none both
    // forgets the command and greys the cancel button.
    const bool pending = which != TabCommand::none;
    m_state.tab_command.store(which);
    m_view.set_lamp(Page::telephone, command::cancel, pending ? Lamp::available : Lamp::unlit);
    m_view.set_enabled(Page::telephone, command::cancel, pending);
}

// Changes the colour and the enabling only. A blinking lamp keeps blinking, which is why callers
// such as clear_receive_failure set the blink to off themselves.
void Phone::lamps_grey(std::initializer_list<int> controls) {
    for (int id : controls) {
        m_view.set_lamp(Page::telephone, id, Lamp::unlit);
        m_view.set_enabled(Page::telephone, id, false);
    }
}

// A call that receives: chat, receive-stop and call available, receive and
// switch active.
void Phone::light_call_lamps() {
    for (int id : {command::chat_send, command::receive_halt, command::call_bell}) {
        m_view.set_lamp(Page::telephone, id, Lamp::available);
        m_view.set_enabled(Page::telephone, id, true);
    }
    for (int id : {command::receive_start, command::format_switch}) {
        m_view.set_lamp(Page::telephone, id, Lamp::active);
        m_view.set_enabled(Page::telephone, id, true);
    }
}

// The stored flag, the text and the lamp are written together so that they agree; tab_command
// toggles by reading the flag back.
void Phone::show_handset(bool lifted) {
    m_state.handset.store(lifted);
    m_view.set_text(Page::telephone, command::handset, lifted ? "オン" : "オフ");
    m_view.set_lamp(Page::telephone, command::handset, lifted ? Lamp::active : Lamp::available);
}

// The order in the array is not the order on the screen: index 3 is the "m" number and index 4 the
// file form. For example {1, 1, 2, 500, 1, 5} shows STREO, 16 bit, 44 Khz, OGG, "500 m" and "0.5".
void Phone::show_own_format() {
    transport::FormatNumbers f = own_format(settings());
    m_view.set_text(Page::telephone, 1117, f[0] ? "STREO" : "MONO");
    m_view.set_text(Page::telephone, 1118, f[1] ? "16 bit" : " 8 bit");
    m_view.set_text(Page::telephone, 1119, f[2] == 0 ? "11 Khz" : f[2] == 1 ? "22 Khz" : "44 Khz");
    m_view.set_text(Page::telephone, 1120, f[4] ? "OGG" : "PCM");
    m_view.set_text(Page::telephone, 1125, number_text("%d m", f[3]));
    m_view.set_text(Page::telephone, 1126, number_text("0.%d", f[5]));
    m_audio_edit.show_formats();
}

// Uses the same array layout as show_own_format but a second set of controls, so both formats can
// stand side by side.
void Phone::show_requested_format(const transport::FormatNumbers& f) {
    m_view.set_text(Page::telephone, 1121, f[0] ? "ｽﾃﾚｵ" : "MONO");
    m_view.set_text(Page::telephone, 1122, f[1] ? "16 bit" : " 8 bit");
    static const char* const rates[] = {"11Khz", "22Khz", "44Khz"};
    // The number is used as an array index, so 3 or more must not reach it; the rate field then
    // keeps its former text while the others are still updated.
    if (f[2] < 3) m_view.set_text(Page::telephone, 1123, rates[f[2]]);
    m_view.set_text(Page::telephone, 1124, f[4] ? "OGG" : "PCM");
    m_view.set_text(Page::telephone, 1127, number_text("%d m", f[3]));
    m_view.set_text(Page::telephone, 1129, number_text("0.%d", f[5]));
    m_audio_edit.show_formats();
}

// Puts the tab into the state of a phone without a call. The grey lamps come first, and
// set_tab_command then clears a command that might still be marked as pending.
void Phone::show_initial_tab() {
    for (int id : {command::call_bell, command::chat_send, command::send_resume,
                   command::send_pause, command::chat_acknowledge, command::bell_stop,
                   command::format_switch, command::receive_halt, command::receive_start,
                   command::cancel})
        lamps_grey({id});
    connection_lamps(LampSet::disconnected);
    set_tab_command(TabCommand::none);
    show_handset(false); // the handset always starts lowered
    Settings s = settings();
    m_view.set_text(Page::telephone, command::connect_mode, s.autorecv ? "自動" : "手動");
    m_view.set_lamp(Page::telephone, command::connect_mode, s.autorecv ? Lamp::active : Lamp::pending);
    // Exactly one of these two lamps blinks: 1211 when prgmode is 1, and 1210 for other values.
    main_lamp(1210, s.prgmode == 1 ? Blink::off : Blink::blinking);
    main_lamp(1211, s.prgmode == 1 ? Blink::blinking : Blink::off);
    select_line(s.senduser);
    // Where this phone listens, before it does.
    m_view.set_text(Page::telephone, 1009, s.ip_addr);
    m_view.set_text(Page::telephone, 1023, s.port_no);
    show_own_format();
    m_view.set_enabled(Page::mail, command::mail_acknowledge, false);
}

// An index outside the table is ignored, leaving both the setting and the shown address as they
// were.
void Phone::select_line(int index) {
    Destination d;
    {
        // The lock covers only the check, the store and the copy. The view is called with the copy
        // after the block ends, so no drawing happens while the settings are held.
        std::lock_guard guard(m_settings_lock);
        if (index < 0 || index >= max_destinations) return;
        m_settings.senduser = index;
        d = m_settings.destinations[static_cast<std::size_t>(index)];
    }
    m_view.set_text(Page::telephone, 1001, format_address(d.address));
    m_view.set_text(Page::telephone, 1004, std::to_string(d.port));
}

// The two sides keep their call in different flags: the called side in listening, the calling side
// in call_up. Either way connected must also be set, so a phone that merely waits for a call or is
// still dialling does not count.
bool Phone::call_in_progress() const {
    if (m_state.side.load() == Side::called)
        return m_state.listening.load() && m_state.connected.load();
    return m_state.call_up.load() && m_state.connected.load();
}

void Phone::tab_command(const Command& c) {
    // Chat only sends; everything else of the tab acts on the call.
    if (c.id == command::chat_send) {
        // Handled before the call guard is taken, so sending a chat neither waits for the call
        // lock nor holds it while the frame goes out.
        if (call_in_progress()) chat_send(c.text);
        return;
    }
    auto guard = call_guard();
    switch (c.id) {
    case command::handset:
        // While call_up is set the handset stays as it is; the click has no effect.
        if (!m_state.call_up.load()) show_handset(!m_state.handset.load());
        break;
    case command::select_line: select_line(c.flag); break;
    // The line settings page owns the answering mode: the lamp asks it for
    // the other mode.
    case command::connect_mode:
        // Nothing is changed or redrawn here. The posted command leads to answering_mode, which
        // stores the new mode and then updates this lamp along with the line page.
        post(settings().autorecv ? line_control::manual : line_control::automatic, 0, Page::line);
        break;
    case command::send_resume: send_resume(); break;
    case command::send_pause: send_pause(); break;
    case command::receive_start: own_command(TabCommand::strt); break;
    case command::receive_halt: own_command(TabCommand::stop); break;
    case command::format_switch: own_command(TabCommand::chng); break;
    case command::call_bell: own_command(TabCommand::bell); break;
    case command::cancel: {
        // Cancelling is treated as a refusal: the pending command's own refusal id goes through
        // command_result, which colours its lamp. With strt pending that is strt_ng from row 0.
        // With nothing pending the row index would be -1, hence the test.
        TabCommand pending = m_state.tab_command.load();
        if (pending != TabCommand::none)
            command_result(own_commands[static_cast<int>(pending) - 1].ng_result);
        set_tab_command(TabCommand::none);
        break;
    }
    case command::chat_acknowledge:
        // Undoes what text_frame_received lit: the blink, the main page's lamp 1146 and the
        // button.
        m_view.set_blink(Page::telephone, command::chat_acknowledge, Blink::off);
        main_lamp(1146, Blink::off);
        lamps_grey({command::chat_acknowledge});
        break;
    case command::bell_stop: m_state.bell_running.store(false); break;
    default:
        // The range check also protects the table lookup in command_result, which derives a row
        // from the id; other ids are dropped.
        if (c.id >= command::strt_ok && c.id <= command::bell_ng) command_result(c.id);
        break;
    }
}

// "自動接続" and "手動接続" of the line settings page, also posted by the
// telephone tab's connection-mode lamp; each acts only when it changes the
// mode.
void Phone::answering_mode(int id) {
    if (id != line_control::automatic && id != line_control::manual) return;
    const bool automatic = id == line_control::automatic;
    bool changed = false;
    change_settings([&](Settings& s) {
        // Any nonzero autorecv counts as automatic. The comparison is made inside the change so
        // that it judges the very value it may replace.
        changed = (s.autorecv != 0) != automatic;
        if (changed) s.autorecv = automatic ? 1 : 0;
    });
    if (!changed) return;
    m_view.set_checked(Page::line, line_control::automatic, automatic);
    m_view.set_checked(Page::line, line_control::manual, !automatic);
    m_view.set_text(Page::telephone, command::connect_mode, automatic ? "自動" : "手動");
    m_view.set_lamp(Page::telephone, command::connect_mode, automatic ? Lamp::active : Lamp::pending);
}

// "エコーキャンセル" of the line settings page (flag 1 on, 0 off), also
// the headless phone's "echo-cancel": kept in memory at once like the
// page's other edits, and used from the next capture start on.
void Phone::echo_cancel_switch(bool on) {
    change_settings([on](Settings& s) { s.echo_cancel = on ? 1 : 0; });
    m_view.set_checked(Page::line, line_control::echo_cancel, on);
}

// Returns true only when the command was sent and its reply timer started. False covers both a
// command that the current state forbids and a failed send, and only the second leaves a mark on
// the tab.
bool Phone::own_command(TabCommand which) {
    const bool called = m_state.side.load() == Side::called;
    // The called side may send as soon as its receiver is ready, the calling side once it is
    // connected.
    const bool up = called ? m_state.receiver_ready.load() : m_state.connected.load();
    const bool failure_shown = m_state.send_failure_shown.load() ||
                               m_state.receive_failure.load() != ReceiveFailure::none;
    // The bell has its own rule: it may also ring while a send or receive failure is displayed,
    // and it is not held back by another command that is pending. The others need a usable line
    // and no pending command, and strt and stop must actually change the receiving state.
    if (which == TabCommand::bell) {
        if (!up && !failure_shown) return false;
    } else {
        if (!up || m_state.tab_command.load() != TabCommand::none) return false;
        if (which == TabCommand::strt && m_state.receiving.load()) return false;
        if (which == TabCommand::stop && !m_state.receiving.load()) return false;
    }
    const OwnCommand& own = own_commands[static_cast<int>(which) - 1];
    // The lamp, the pending command and the index are set before the frame goes out, so that an
    // answer arriving at once already finds the command it belongs to.
    m_view.set_lamp(Page::telephone, own.lamp, Lamp::pending);
    set_tab_command(which);
    if (called)
        m_state.pending.store(own.called_index);
    else
        m_state.step.store(own.calling_index);
    if (!send_command(called ? own.called_index : own.calling_index))
        return false; // stays pending until cancelled
    // The timer carries the refusal id, so silence ends like a refusal. An answer that came first
    // has cleared the pending command, and command_result then ignores the timer's id.
    start_timer(own.reply_ms, own.ng_result);
    return true;
}

// A result acts only on the command it answers while that command is
// pending, so a late or repeated result after the call has gone, or after
// the user cancelled, changes nothing.
void Phone::command_result(int id) {
    // The ids run in pairs, ok then ng, in the order of own_commands. For example strt_ok + 5
    // gives 5 / 2 = 2, the row of chng, which matches the stored TabCommand 3. Inserting an id
    // into this sequence would break the mapping.
    const int index = (id - command::strt_ok) / 2;
    if (static_cast<int>(m_state.tab_command.load()) != index + 1) return;
    // The call ended while the answer was on its way: the command is forgotten, but neither the
    // lamps nor the receiving flag are touched.
    if (!call_in_progress()) {
        set_tab_command(TabCommand::none);
        return;
    }
    set_tab_command(TabCommand::none);
    switch (id) {
    // The two lamps swap roles with stop_ok below: active marks the state the phone is in,
    // available the button that would leave it. The receiving flag set here is what own_command
    // checks before the next strt or stop.
    case command::strt_ok:
        m_state.receiving.store(true);
        m_view.set_lamp(Page::telephone, command::receive_start, Lamp::active);
        m_view.set_lamp(Page::telephone, command::receive_halt, Lamp::available);
        break;
    case command::stop_ok:
        m_state.receiving.store(false);
        m_view.set_lamp(Page::telephone, command::receive_start, Lamp::available);
        m_view.set_lamp(Page::telephone, command::receive_halt, Lamp::active);
        break;
    case command::chng_ok:
        m_view.set_lamp(Page::telephone, command::format_switch, Lamp::active);
        recv_afmt_set();
        break;
    case command::bell_ok: m_view.set_lamp(Page::telephone, command::call_bell, Lamp::available); break;
    // Only the four refusal ids get here. The lamp turns to refused and the receiving flag stays,
    // since nothing was switched.
    default: m_view.set_lamp(Page::telephone, own_commands[index].lamp, Lamp::refused); break;
    }
}

void Phone::send_resume() {
    // Needs an open sending side that was paused before; a second click finds paused already
    // cleared and does nothing.
    if (!m_state.send_open.load() || !m_state.paused.load()) return;
    m_view.set_lamp(Page::telephone, command::send_resume, Lamp::active);
    m_view.set_lamp(Page::telephone, command::send_pause, Lamp::available);
    // The capture starts before the sending that uses it, and send_pause takes them down in the
    // opposite order.
    Audio_In_Start();
    Send_Audio_Start();
    main_lamp(1113, Blink::blinking);
    m_state.paused.store(false);
}

void Phone::send_pause() {
    // Pausing needs sending to be running as well as open, and a repeated click ends here because
    // paused is already set.
    if (!m_state.send_open.load() || !m_state.sending.load() || m_state.paused.load()) return;
    // Refusals start with the click, not once the capture has stopped.
    m_state.paused.store(true);
    m_view.set_lamp(Page::telephone, command::send_resume, Lamp::available);
    m_view.set_lamp(Page::telephone, command::send_pause, Lamp::active);
    Send_Audio_Stop();
    Audio_In_Stop();
    main_lamp(1113, Blink::off);
}

// Both sending buttons blink in the refused colour. The flag set at the end is what still allows
// own_command to send the bell without a usable line.
void Phone::show_send_failure() {
    for (int id : {command::send_resume, command::send_pause}) {
        m_view.set_lamp(Page::telephone, id, Lamp::refused);
        m_view.set_blink(Page::telephone, id, Blink::blinking);
    }
    m_view.set_enabled(Page::telephone, 1117, false);
    m_view.set_enabled(Page::telephone, 1118, false);
    m_state.send_failure_shown.store(true);
}

// Stops the blinking and enables the two format fields again, but leaves the lamps in their
// refused colour; whoever sets up the next state has to recolour them.
void Phone::clear_send_failure() {
    for (int id : {command::send_resume, command::send_pause})
        m_view.set_blink(Page::telephone, id, Blink::off);
    m_view.set_enabled(Page::telephone, 1117, true);
    m_view.set_enabled(Page::telephone, 1118, true);
    m_state.send_failure_shown.store(false);
}

// Chat and the bell stay usable while the three receiving commands are disabled and blink. The
// form only decides the colour: refused for a refusal, pending for other forms.
void Phone::show_receive_failure(ReceiveFailure form) {
    for (int id : {command::chat_send, command::call_bell}) {
        m_view.set_lamp(Page::telephone, id, Lamp::available);
        m_view.set_enabled(Page::telephone, id, true);
    }
    for (int id : {command::receive_start, command::receive_halt, command::format_switch}) {
        m_view.set_enabled(Page::telephone, id, false);
        m_view.set_lamp(Page::telephone, id,
                        form == ReceiveFailure::refused ? Lamp::refused : Lamp::pending);
        m_view.set_blink(Page::telephone, id, Blink::blinking);
    }
    m_state.receive_failure.store(form);
}

// Greys all five controls that show_receive_failure touched, including chat and the bell, so a
// call that goes on must light its lamps again afterwards.
void Phone::clear_receive_failure() {
    for (int id : {command::chat_send, command::call_bell, command::receive_start,
                   command::receive_halt, command::format_switch}) {
        m_view.set_blink(Page::telephone, id, Blink::off);
        lamps_grey({id});
    }
    m_state.receive_failure.store(ReceiveFailure::none);
}

// The typed text is cut to the mail box's limit of characters first, and an empty one sends
// nothing and leaves the status line alone.
void Phone::chat_send(const std::string& typed) {
    std::string text = first_chars(typed, MailBox::body_chars);
    if (text.empty()) return;
    m_view.set_blink(Page::telephone, command::chat_send, Blink::once);
    std::vector<std::uint8_t> frame = text_frame("OGG ", text);
    show_send(send_frame(frame.data(), frame.size()) ? "チャットを送信" : "チャット送信エラー");
    m_view.set_text(Page::telephone, 1021, "");
    show_send("CHAT 送信");
    m_view.set_blink(Page::telephone, command::chat_send, Blink::once);
}

void Phone::mail_send(const std::string& sender, const std::string& typed) {
    std::string body = first_chars(typed, MailBox::body_chars);
    if (body.empty()) return;
    std::string text =
        mail_text(first_chars(sender, MailBox::sender_chars), body, platform::local_time_now());
    // The mail enters the send log before it is sent, so the log also holds a mail whose sending
    // failed; only the status line tells the difference.
    m_mail.sent(text);
    m_view.set_text(Page::mail, 1001, m_mail.send_log());
    m_view.set_text(Page::mail, 1004, "");
    std::vector<std::uint8_t> frame = text_frame("MAIL", text);
    show_send(send_frame(frame.data(), frame.size()) ? "メールを送信" : "メール送信エラー");
}

// A log loaded or cleared on the mail tab; other commands pass.
void Phone::mail_log_replace(int id, const std::string& text) {
    if (id == command::mail_load_receive_log) {
        m_mail.replace_receive_log(text, [this](const std::string& log) {
            m_view.set_text(Page::mail, 1021, log);
        });
    } else if (id == command::mail_load_send_log || id == command::mail_clear_send_log) {
        m_mail.replace_send_log(id == command::mail_load_send_log ? text : std::string());
        m_view.set_text(Page::mail, 1001, m_mail.send_log());
    }
}

void Phone::text_frame_received(const std::uint8_t* frame, int length, bool in_call) {
    // The first four bytes tell the kind, so the frame must hold at least those; whatever is
    // neither chat nor mail is taken as a server notice.
    const bool chat = std::memcmp(frame, "OGG ", 4) == 0;
    const bool mail = std::memcmp(frame, "MAIL", 4) == 0;
    show_receive(chat ? "CHAT を受信" : mail ? "メールを受信" : "Server Messageを受信");
    if (!in_call) return; // only the status line tells of it
    std::string text = frame_text(frame, length);
    if (mail) {
        // The callback appends just the new mail, so the log already on the page is not rewritten.
        m_mail.received(text, [this](const std::string& mail) {
            m_view.append_text(Page::mail, 1021, mail);
        });
        m_view.set_lamp(Page::mail, command::mail_acknowledge, Lamp::pending);
        m_view.set_enabled(Page::mail, command::mail_acknowledge, true);
        return;
    }
    // Chat and server notices share this one field, so the later text replaces the earlier one.
    m_view.set_text(Page::telephone, 1189, text);
    if (!chat) return; // a server notice changes no lamp
    // Lit in the colour of a lamp that can be pressed, not the grey of one
    // that cannot.
    m_view.set_lamp(Page::telephone, command::chat_acknowledge, Lamp::available);
    m_view.set_blink(Page::telephone, command::chat_acknowledge, Blink::blinking);
    m_view.set_enabled(Page::telephone, command::chat_acknowledge, true);
    main_lamp(1146, Blink::blinking);
}

// The main window's close and the telephone tab's end: the connection of
// a call first, then its media and its session.
void Phone::end_call_for_close() {
    // Closed before the call guard is taken; the side decides which of the two connections this
    // is.
    if (m_state.side.load() == Side::called)
        Srv_Wsock_DisConnect();
    else
        Cli_Soket_Close_Rtn();
    bool placed, listening;
    {
        auto guard = call_guard();
        cancel_call_activities();
        // Each exchange reads and clears in one step, so a second close finds both flags false and
        // returns early, and the old values survive for the session ends below.
        placed = m_state.call_up.exchange(false);
        listening = m_state.listening.exchange(false);
        if (!placed && !listening) return;
        // The receiver is closed only if it had been made ready, and the exchange keeps a repeat
        // from closing it twice. Playback and the control part end after it, and the state flags
        // are lowered last.
        if (m_state.receiver_ready.exchange(false)) Recv_Close_Wsock();
        end_playback();
        cntl_stop();
        m_state.connected.store(false);
        m_state.accepted.store(false);
        m_state.listen_blocked.store(false);
    }
    // Without the call lock, as the disconnect and receive-stop procedures.
    if (placed) Cli_Wsock_End();
    if (listening) Srv_Wsock_End();
}

} // namespace phone
