// The calling side: the connect and disconnect procedures (window thread)
// and Pipe_Thread, which reads the connecting session's pipe and drives the
// connect sequence "UDP ", "WFMT", "RING", "STRT".
#include "phone/core/phone.h"

#include "audio/sonorel_audio.h"
#include "phone/core/notification_frames.h"
#include "phone/core/phone_log.h"

#include <cstring>
#include <vector>

namespace phone {

namespace {

// A row describes one command whose ACK this side waits for. The ACK must name sub_command, ok or
// ng is shown depending on its result, and log is written in both cases. While connecting, step 1
// picks connect_acks[1], the WFMT row; during the call, step 4 picks call_acks[1], the STOP row.
struct AckText {
    const char* sub_command;
    const char* ok;
    const char* ng;
    const char* log;
};

// Indexed by step.
constexpr AckText connect_acks[] = {
    {transport::sub_udp, "接続 ACK UDP OK 受信", "接続 ACK UDP NG 受信",
     "[TOLMARI:Pipe_Thread] CONNECT UDP ACK"},
    {transport::sub_wfmt, "接続 ACK WFMT OK 受信", "接続 ACK WFMT NG 受信",
     "[TOLMARI:Pipe_Thread]  CONNECT WFMT ACK"},
    {transport::sub_ring, "接続 ACK RINGT OK 受信", "接続 ACK RING NG 受信",
     "[TOLMARI:Pipe_Thread]  CONNECT RING ACK"},
    {transport::sub_strt, "接続 ACK STRT OK 受信", "接続 ACK STRT NG 受信",
     "[TOLMARI:Pipe_Thread]  CONNECT STRT ACK"},
};
// Indexed by step - 3.
constexpr AckText call_acks[] = {
    {transport::sub_strt, "ACK STRT OK 受信", "ACK STRT NG 受信",
     "[TOLMARI:Pipe_Thread] COMMAND STRT ACK"},
    {transport::sub_stop, "ACK  STOP OK 受信", "ACK  STOP NG 受信",
     "[TOLMARI:Pipe_Thread]  COMMAND STOP ACK"},
    {transport::sub_chng, "ACK CHNG OK 受信", "ACK CHNG NG 受信",
     "[TOLMARI:Pipe_Thread]  COMMAND CHNG ACK"},
    {transport::sub_bell, "ACK BELL OK 受信", "ACK BELL NG 受信",
     "[TOLMARI:Pipe_Thread]  COMMAND BELL ACK"},
};

} // namespace

// Only starts the call. The session reports its progress later through m_calling_pipe, and
// calling_connected and calling_ack carry the sequence on from there. A connect while call_up is
// set does nothing.
void Phone::connect_procedure() {
    // The call lock is held to the end, so a CNCT that arrives early waits in calling_frame until
    // call_up is true. Without that wait it would be dropped there as the notice of an ended call.
    auto guard = call_guard();
    if (m_state.call_up.load()) return;
    m_state.playing.store(false);
    m_view.set_enabled(Page::telephone, command::connect, false);
    show_receive("Cli_Wsock_Start 開始");

    Cli_Wsock_Params params{m_calling_pipe.write_end, 1, 10000, 5000};
    // call_up is still false here, so once the button is given back a new click can try again.
    if (!Cli_Wsock_Start(&params)) {
        show_receive("Cli_Wsock_Start Error End");
        m_view.set_enabled(Page::telephone, command::connect, true);
        return;
    }
    show_receive("接続開始");
    std::string address;
    int port;
    {
        // The destination is copied out under the settings lock, which is then released before the
        // connect. The remainder keeps the index inside the list: senduser 7 with 5 destinations
        // picks index 2.
        std::lock_guard guard(m_settings_lock);
        const Destination& d =
            m_settings.destinations[static_cast<std::size_t>(m_settings.senduser) %
                                    m_settings.destinations.size()];
        m_dialled_address = format_address(d.address).substr(0, address_chars);
        m_dialled_port = d.port;
        address = m_dialled_address;
        port = m_dialled_port;
    }
    if (!Cli_Wsock_Connect(nullptr, 0, address.c_str(), static_cast<std::uint32_t>(port))) {
        show_receive("Cli_Wsock_Connect Error End");
        // The session has been started by now, so a failed connect has to end it as well.
        Cli_Wsock_End();
        m_view.set_enabled(Page::telephone, command::connect, true);
        return;
    }
    m_view.set_text(Page::telephone, 1003, address);
    m_view.set_text(Page::telephone, 1006, std::to_string(port));

    // call_up covers the whole attempt, from here until the disconnect; connected follows only
    // when the ACK to STRT arrives.
    m_state.call_up.store(true);
    m_view.set_enabled(Page::telephone, command::disconnect, true);
    m_main_thread.start();
    m_view.set_enabled(Page::telephone, command::handset, false);
    m_view.set_enabled(Page::telephone, command::connect_mode, false);
    show_handset(true);
    m_state.listen_blocked.store(true);
    m_state.mode.store(Mode::calling);
    m_state.side.store(Side::calling);
    set_tab_command(TabCommand::none);
    connection_lamps(LampSet::waiting);
}

// Works in stages: the connection is cut without the call lock, the call's state and threads are
// taken down under it, the session is ended without it, and the lamps and remaining flags are
// reset under it again. Without a call it returns at once.
void Phone::disconnect_procedure(int flag) {
    if (!m_state.call_up.load()) return;
    // The connection ends first, before the call lock is taken: a reader
    // blocked in a send to a stalled peer then lets go of the lock.
    Cli_Wsock_DisConnect();
    {
        auto guard = call_guard();
        // The first test was made without the lock, so call_up is read again now that nobody
        // holding the lock can change it.
        if (!m_state.call_up.load()) return;
        cancel_call_activities();
        show_receive("切断開始");
        m_view.set_text(Page::telephone, 1021, "");
        m_view.set_text(Page::telephone, 1189, "");
        m_state.call_up.store(false);
        // What the calling pipe still holds of this call acts on nothing.
        m_state.connected.store(false);
        m_view.set_enabled(Page::telephone, command::disconnect, false);

        // After a DISC, calling_disconnected has already closed the receiver. The exchange lets
        // whichever of the two comes first do the closing, so it happens once per call.
        if (m_state.receiver_ready.exchange(false)) Recv_Close_Wsock();
        end_playback();
        cntl_stop();
        m_message_thread.stop();

        m_main_thread.stop();
        m_view.set_enabled(Page::telephone, command::connect, true);
        m_view.set_enabled(Page::telephone, command::handset, true);
        m_view.set_enabled(Page::telephone, command::connect_mode, true);
    }
    // Without the call lock: the session thread may be finishing a pipe
    // write that the calling reader, waiting for the lock, would take.
    Cli_Wsock_End();

    auto guard = call_guard();
    show_handset(false);
    connection_lamps(LampSet::disconnected);
    lamps_grey({command::chat_send, command::receive_start, command::receive_halt,
                command::format_switch});
    m_state.receiving.store(false);
    m_state.sending.store(false);
    if (m_state.send_failure_shown.load())
        clear_send_failure();
    else
        lamps_grey({command::send_resume, command::send_pause});
    lamps_grey({command::call_bell, command::send_resume, command::send_pause});
    if (m_state.receive_failure.load() != ReceiveFailure::none) clear_receive_failure();
    main_lamp(1113, Blink::off);

    m_state.listen_blocked.store(false);
    set_tab_command(TabCommand::none);
    if (flag == 0) connection_lamps(LampSet::disconnected);
    // Posted, not called, so the video page handles it as a separate command after this procedure
    // has returned.
    post(command::stop_capture, 0, Page::video);
}

// Handles frames in pipe order until KILL or the first read that is not ok, so whatever was
// written ahead of KILL is still acted on. The call lock is taken per frame in calling_frame,
// never around the read, so waiting for a frame does not hold up the window thread.
void Phone::calling_reader() {
    std::vector<std::uint8_t> frame(max_notification_frame + 1);
    int length = 0;
    while (read_notification(m_calling_pipe.read_end, frame.data(), max_notification_frame,
                             length_digits, &length) == FrameRead::ok) {
        if (command_is(frame.data(), "KILL")) {
            show_receive(shown_frame(frame.data(), 8));
            log_text("[TOLMARI:Pipe_Thread] CMD KILL");
            break;
        }
        calling_frame(frame.data(), length);
    }
}

// Texts are shown without the call lock; everything that drives the call
// takes it.
void Phone::calling_frame(std::uint8_t* frame, int length) {
    if (command_is(frame, "OGG ") || command_is(frame, "MAIL") || command_is(frame, "OGGH")) {
        if (command_is(frame, "OGG ")) log_text("[TOLMARI:Pipe_Thread] CMD OGG ");
        if (command_is(frame, "MAIL")) log_text("[TOLMARI:Pipe_Thread] CMD MAIL");
        text_frame_received(frame, length, m_state.connected.load());
        return;
    }
    auto guard = call_guard();
    // Notices of a call the user has already ended (the session wrote them
    // as the disconnect came) start nothing and dial nothing again.
    if (!m_state.call_up.load() && (command_is(frame, "CNCT") || command_is(frame, "DISC"))) {
        log_text("[TOLMARI:Pipe_Thread] ★★★ 切断済みの呼の通知を破棄");
        return;
    }
    if (command_is(frame, "CNCT")) {
        log_text("[TOLMARI:Pipe_Thread] CMD CONNECT");
        // "GO" and "NG": the session is still trying.
        if (length >= 10 && std::memcmp(frame + 8, "OK", 2) == 0)
            calling_connected(shown_frame(frame, static_cast<std::size_t>(length)));
    } else if (command_is(frame, "DISC")) {
        log_text("[TOLMARI:Pipe_Thread] CMD DISC");
        calling_disconnected(shown_frame(frame, static_cast<std::size_t>(length)));
    } else if (command_is(frame, "ACK ")) {
        log_text("[TOLMARI:Pipe_Thread] CMD ACK");
        show_receive(shown_frame(frame, static_cast<std::size_t>(length)));
        // receiver_ready is false before CNCT OK and again once the receiver is closed; an ACK at
        // such a time is shown but moves no step.
        if (length >= 14 && m_state.receiver_ready.load()) calling_ack(frame);
    } else if (command_is(frame, "CNTL")) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL 受信");
        show_receive(shown_frame(frame, static_cast<std::size_t>(length)));
        // The body starts at byte 12, so 44 bytes leave 32 for it. Requests that come before the
        // call is connected are shown but neither carried out nor answered.
        if (length >= 44 && m_state.connected.load()) calling_command(frame);
    }
}

// Opens the receiver and playback, then sends the first command of the sequence. The later
// commands are each sent from calling_ack when the previous one is acknowledged.
void Phone::calling_connected(const std::string& shown) {
    show_receive(shown);
    m_state.playing.store(false);
    m_state.paused.store(false);
    if (!Recv_Init_Wsock()) {
        post(command::disconnect);
    } else {
        m_state.receiver_ready.store(true);
        // Failed playback is shown but does not stop the connect sequence, unlike a failed
        // receiver, which ends the call.
        if (start_playback())
            m_state.playing.store(true);
        else
            show_receive_failure(ReceiveFailure::playback);
        // While connected is false, calling_ack reads step as a place in the connect sequence and
        // peer requests are held off.
        m_state.connected.store(false);
        m_state.step.store(step_udp);
    }
    if (!m_state.receiver_ready.load()) return;
    // The timer ends the call if no UDP ACK comes in time; calling_ack stops it when the matching
    // ACK arrives.
    if (send_command(0))
        start_timer(10000, command::disconnect);
    else
        post(command::disconnect);
}

void Phone::calling_disconnected(const std::string& shown) {
    show_receive(shown);
    cancel_call_activities();
    if (m_state.receiver_ready.exchange(false)) Recv_Close_Wsock();
    end_playback();
    show_receive("受信待ち終了");
    m_state.connected.store(false);
    // Must be posted before the connect below: call_up stays true until the disconnect has run,
    // and connect_procedure would return at once.
    post(command::disconnect, 1);
    set_tab_command(TabCommand::none);
    // The call is placed again once the disconnect has run.
    post(command::connect);
    post(command::stop_capture, 0, Page::video);
    connection_lamps(LampSet::disconnected);
    main_lamp(1113, Blink::off);
    main_lamp(1149, Blink::off);
    if (m_state.send_failure_shown.load()) clear_send_failure();
    if (m_state.receive_failure.load() != ReceiveFailure::none) clear_receive_failure();
}

// Matches an ACK to the command last sent. An ACK that names another sub-command is ignored and
// leaves the timer running, so a stray reply cannot advance the sequence.
void Phone::calling_ack(const std::uint8_t* frame) {
    const bool ok = transport::ack_is_ok(frame);
    const int step = m_state.step.load();
    if (m_state.connected.load()) {
        // This range check also keeps the table index within 0 to 3.
        if (step < step_strt || step > step_bell) return;
        const AckText& t = call_acks[step - step_strt];
        if (!transport::sub_command_is(frame, t.sub_command)) return;
        log_text(t.log);
        show_receive(ok ? t.ok : t.ng);
        stop_timer();
        // Each command has an OK id followed by its NG id. For a refused CHNG, step 5, this gives
        // 28672 + 2 * 2 + 1 = 28677, chng_ng.
        post(command::strt_ok + 2 * (step - step_strt) + (ok ? 0 : 1));
        return;
    }
    if (step < step_udp || step > step_strt) return;
    const AckText& t = connect_acks[step];
    if (!transport::sub_command_is(frame, t.sub_command)) return;
    log_text(t.log);
    show_receive(ok ? t.ok : t.ng);
    stop_timer();
    // A refusal of UDP, WFMT or RING ends the call. A refused STRT does not: the call comes up
    // without receiving.
    if (!ok && step != step_strt) {
        post(command::disconnect);
        return;
    }
    switch (step) {
    case step_udp:
        m_view.set_text(Page::telephone, 1009, trimmed(frame + 14, 20));
        m_view.set_text(Page::telephone, 1023, trimmed(frame + 34, 5));
        send_step(step_wfmt, 10000);
        break;
    // RING gets 60000 ms for its reply, six times as long as the other steps.
    case step_wfmt: send_step(step_ring, 60000); break;
    case step_ring: send_step(step_strt, 10000); break;
    default: // step_strt: the call is up, receiving or not
        // From here ACKs are matched against call_acks, and the peer's CNTL requests are carried
        // out.
        m_state.step.store(step_done);
        m_state.connected.store(true);
        show_receive("受信待ち開始");
        if (ok) {
            light_call_lamps();
            m_state.receiving.store(true);
        }
        connection_lamps(LampSet::connected);
        if (ok)
            log_text("[TOLMARI:Pipe_Thread]  ＊＊＊＊接続完了＊＊＊＊");
        else
            show_receive_failure(ReceiveFailure::refused);
        break;
    }
}

// The next command of the connect sequence, with its reply time; a send
// that fails ends the call.
void Phone::send_step(int step, std::uint32_t reply_ms) {
    m_state.step.store(step);
    if (send_command(step))
        start_timer(reply_ms, command::disconnect);
    else
        post(command::disconnect);
}

// Carries out a request from the peer and answers it with an ACK. While paused, STRT, STOP and
// CHNG are refused with NG and change nothing; WFMT and BELL do not look at the pause.
void Phone::calling_command(const std::uint8_t* frame) {
    const std::uint8_t* body = frame + 12;
    if (transport::sub_command_is(frame, transport::sub_wfmt)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL FMT 受信");
        show_receive("音声形式受信");
        store_requested(body);
        send_ack(true, frame);
    } else if (transport::sub_command_is(frame, transport::sub_strt)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL START 受信");
        show_receive("音声送信開始要求受信 ");
        if (m_state.paused.load()) {
            send_ack(false, frame);
            return;
        }
        int result = cntl_start();
        if (!result) show_send_failure();
        m_message_thread.start();
        // Only a result of 1 is acknowledged as OK; 0 is answered with NG and also shown as a send
        // failure.
        send_ack(result == 1, frame);
    } else if (transport::sub_command_is(frame, transport::sub_stop)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL STOP 受信");
        show_receive("音声送信停止要求受信 ");
        if (m_state.paused.load()) {
            send_ack(false, frame);
            return;
        }
        cntl_stop();
        m_message_thread.stop();
        send_ack(true, frame);
    } else if (transport::sub_command_is(frame, transport::sub_chng)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL CHNG 受信");
        show_receive("音声形式変更要求受信");
        if (m_state.paused.load()) {
            send_ack(false, frame);
            return;
        }
        send_ack(cntl_chng(body) == 1, frame);
    } else if (transport::sub_command_is(frame, transport::sub_bell)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL BELL 受信");
        show_receive("CMD_CNTL BELL 受信 ");
        start_bell(frame); // answered when the bell ends
    }
}

} // namespace phone
