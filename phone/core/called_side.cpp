// The called side: the listen and receive-stop procedures (window thread),
// Srv_Pipe_Thread with the caller check, and Cntl_Pipe_Thread with the
// called side's half of the connect sequence and the in-call commands.
#include "phone/core/phone.h"

#include "audio/sonorel_audio.h"
#include "phone/core/notification_frames.h"
#include "phone/core/phone_log.h"
#include "platform/pipe.h"

#include <cstring>
#include <vector>

namespace phone {

namespace {

constexpr std::size_t max_control_frame = 255; // Cntl_Pipe_Thread reads a body only below 256

// An answer has to name sub_command to count as the reply to the pending command; ok and ng are
// the status texts for its two outcomes.
struct AckText {
    const char* sub_command;
    const char* ok;
    const char* ng;
};

// In-call acknowledgements, indexed by the pending command - 1.
constexpr AckText call_acks[] = {
    {transport::sub_strt, "ACK STRT OK 受信", "ACK STRT NG 受信"},
    {transport::sub_stop, "ACK STOP OK 受信", "ACK STOP NG 受信"},
    {transport::sub_chng, "ACK CHNG OK 受信", "ACK CHNG NG 受信"},
    {transport::sub_bell, "ACK BELL OK 受信", "ACK BELL NG 受信"},
};

} // namespace

// Holds the call lock from start to end, so a caller's "CNCT", which needs the same lock, is
// handled only after listening, mode and side are set. Once listen_busy is taken, each way out has
// to clear it, or no later listen request would get past the exchange.
void Phone::listen_procedure() {
    auto guard = call_guard();
    if (m_state.listen_blocked.load()) return; // a placed call is up
    if (m_state.listen_busy.exchange(true)) return;
    m_state.playing.store(false);
    show_receive("受信待ち開始");
    log_text("[WAVEIN:Dlg_Proc1] Dlg_Proc1 WINDOWS MESSAGE --> CAP_ST ");
    // Already listening: the playing flag and the status text have been reset, but the session is
    // left as it is.
    if (m_state.listening.load()) {
        m_state.listen_busy.store(false);
        return;
    }
    // Off while the start is under way. A failed start turns it on again below; after a good one
    // it stays off until receive_stop_procedure() has ended the session.
    m_view.set_enabled(Page::telephone, command::auto_receive, false);

    Settings s = settings();
    std::string address = s.ip_addr.substr(0, address_chars);
    // Text that does not begin with a number gives port 0, which is then shown and passed on as
    // such.
    auto port = static_cast<std::uint32_t>(std::strtoul(s.port_no.c_str(), nullptr, 10));
    m_view.set_text(Page::telephone, 1009, address);
    m_view.set_text(Page::telephone, 1023, std::to_string(port));

    log_text("[WAVEIN:Dlg_Proc1] Srv_Wsock_Start () CALL ");
    // The parameters point into address, so that string has to live until the start call returns.
    // What the session writes to this pipe end is read by called_reader().
    Srv_Wsock_Params params{m_called_pipe.write_end, address.c_str(), port, 1, 10000, 5000};
    if (!Srv_Wsock_Start(&params)) {
        log_text("[WAVEIN:Dlg_Proc1] Srv_Wsock_Start () ★★★ ERROR END ");
        post(command::receive_stop);
        m_state.listen_busy.store(false);
        m_view.set_enabled(Page::telephone, command::auto_receive, true);
        return;
    }
    // Takes the first caller; for later ones called_disconnected() asks again while automatic
    // receiving is on.
    Srv_Wsock_Accept();
    m_state.listening.store(true);
    m_state.listen_busy.store(false);
    m_view.set_enabled(Page::telephone, command::receive_stop, true);
    m_state.mode.store(Mode::listening);
    m_state.side.store(Side::called);
    connection_lamps(LampSet::waiting);
    set_tab_command(TabCommand::none);
}

// Ends the listening period in stages: connection, timed activities, receiver, playback, sending,
// flags and last the session itself. stop_busy keeps a second stop out for the whole run,
// including the stretch where the call lock is given up.
void Phone::receive_stop_procedure() {
    if (m_state.listen_blocked.load()) return;
    if (m_state.stop_busy.exchange(true)) return;
    // Nothing listens, as after a failed start that posted receive_stop: the busy mark is taken
    // back and nothing else changes.
    if (!m_state.listening.load()) {
        m_state.stop_busy.store(false);
        return;
    }
    // The connection ends first: a send blocked on a stalled peer (a reader
    // holding the call lock, or the audio sender that Cntl_Stop waits for)
    // then gives up at once.
    Srv_Wsock_DisConnect();
    auto guard = call_guard();
    cancel_call_activities();
    m_view.set_enabled(Page::telephone, command::receive_stop, false);
    m_view.set_text(Page::telephone, 1021, "");
    m_view.set_text(Page::telephone, 1189, "");
    show_receive("受信待ち終了");
    log_text("[WAVEIN:Dlg_Proc1] WINDOWS MESSAGE --> CAP_ED ");

    // control_ack() sets receiver_ready only after Recv_Init_Wsock() has succeeded, so the
    // exchange closes the receiver just when there is one, and not twice.
    if (m_state.receiver_ready.exchange(false)) {
        Recv_Close_Wsock();
        m_main_thread.stop();
    }
    end_playback();
    cntl_stop();
    m_message_thread.stop();
    // The call of this listening period is over with it; a "DISC" the
    // called-side reader still holds takes no next caller.
    m_state.connected.store(false);
    m_state.accepted.store(false);
    m_state.ring_answered.store(false);
    // Cleared while the lock is still held: a "DISC" handled in the gap below then finds listening
    // false and asks for no next caller on a session that is ending.
    m_state.listening.store(false);
    m_state.sending.store(false);
    log_text("[WAVEIN:Dlg_Proc1] Srv_Wsock_End\t() CALL ");
    // Without the call lock: the session thread may be finishing a pipe
    // write that the called-side reader, waiting for the lock, would take.
    guard.unlock();
    Srv_Wsock_End();
    guard.lock();
    m_state.stop_busy.store(false);

    lamps_grey({command::chat_send, command::send_resume, command::send_pause, command::call_bell,
                command::receive_start, command::receive_halt, command::format_switch});
    m_state.receiving.store(false);
    main_lamp(1113, Blink::off);
    // Enabled only after Srv_Wsock_End() has returned, so the button cannot ask for a new
    // listening period while the old session is still ending.
    m_view.set_enabled(Page::telephone, command::auto_receive, true);
    if (m_state.handset.load()) post(command::handset);
    set_tab_command(TabCommand::none);
    if (m_state.send_failure_shown.load()) clear_send_failure();
    if (m_state.receive_failure.load() != ReceiveFailure::none) clear_receive_failure();
    post(command::stop_capture, 0, Page::video);
}

// The stop has to be posted first, because listen_procedure() leaves an existing listening period
// alone. control_ack() and control_command_connecting() get here with the call lock held; posting
// lets them release it before the stop, which needs it, goes on.
void Phone::post_receive_stop_and_restart() {
    post(command::receive_stop);
    if (settings().autorecv) post(command::auto_receive);
}

// Acts on one frame before reading the next, so frames take effect in the order in which they were
// written. A read error ends the loop just as "KILL" does.
void Phone::called_reader() {
    log_text("[WAVEIN:Pipe_Thread] 起動開始");
    std::vector<std::uint8_t> frame(max_notification_frame + 1);
    int length = 0;
    for (;;) {
        FrameRead read = read_notification(m_called_pipe.read_end, frame.data(),
                                           max_notification_frame, length_leading, &length);
        if (read != FrameRead::ok) {
            log_text(read == FrameRead::header_failed
                         ? "[WAVEIN:Pipe_Thread] ★★★  ヘッド部 ReadFile() ERROR "
                         : "[WAVEIN:Pipe_Thread] ★★★ データ部 ReadFile() ERROR ");
            break;
        }
        if (!called_frame(frame.data(), length)) break;
    }
}

// False when the reader ends.
bool Phone::called_frame(std::uint8_t* frame, int length) {
    if (command_is(frame, "OGG ") || command_is(frame, "MAIL") || command_is(frame, "OGGH")) {
        text_frame_received(frame, length, m_state.connected.load());
    } else if (command_is(frame, "KILL")) {
        show_receive("CMD_KILL　受信");
        log_text("[WAVEIN:Pipe_Thread] CMD_KILL 受信 ");
        log_text("[WAVEIN:Pipe_Thread] 起動終了");
        return false;
    } else if (command_is(frame, "CNCT")) {
        show_receive("CMD_CONNECT 受信 ");
        log_text("[WAVEIN:Pipe_Thread] CMD_CONNECT 受信 ");
        // The control reader takes the same lock before it acts on a frame, so it meets the new
        // caller's state complete: ring unanswered, nothing pending, not connected.
        auto guard = call_guard();
        cancel_call_activities();
        m_state.ring_answered.store(false);
        m_state.pending.store(pending_none); // nothing of an earlier caller's is awaited
        // Also sets accepted, which decides below whether this caller's "CNTL" and "ACK " frames
        // are passed on. A refused caller still goes through the rest of the reset.
        const bool accepted = address_check(frame, length);
        m_state.connected.store(false);
        m_state.paused.store(false);
        connection_lamps(LampSet::waiting);
        m_state.start_failed.store(false);
        start_first_command_watch(accepted);
    } else if (command_is(frame, "DISC")) {
        // What the call-control pipe still holds of this caller is stale
        // from now on; the mark tells its reader where the next call begins.
        // Written before the call lock is taken: the reader may be waiting
        // for it with the pipe full.
        m_calls_ended.fetch_add(1);
        // The count went up before this write. Say both counters stood at 3: m_calls_ended is now
        // 4, so control_reader() drops what it reads while its own count is 3; the mark brings
        // that to 4, and the next caller's frames act again. The mark is a bare header of eight
        // bytes, and its digits 0008 give that length.
        if (platform::pipe_write_all(m_control_pipe.write_end, "DISC0008", 8, &m_quitting) !=
            platform::PipeResult::ok) {
            log_text("[WAVEIN:Pipe_Thread] ★★★ WriteFile() ERROR");
            return false;
        }
        auto guard = call_guard();
        cancel_call_activities();
        called_disconnected();
    } else if (command_is(frame, "CNTL") || command_is(frame, "ACK ")) {
        // Frames of a refused caller stop here, but the reader itself goes on.
        if (!m_state.accepted.load()) return true;
        log_text(command_is(frame, "CNTL") ? "[WAVEIN:Pipe_Thread] CMD_CNTL 受信 "
                                           : "[WAVEIN:Pipe_Thread] CMD_ACK 受信 ");
        log_bytes(frame, length);
        // Only what the call-control reader takes whole goes on, so that no
        // body is ever read there as a header.
        if (static_cast<std::size_t>(length) > max_control_frame) {
            // A frame of 300 bytes, say, is dropped whole, and the reader goes on with the next
            // one.
            log_text("[WAVEIN:Pipe_Thread] ★★★ 長すぎるフレームを破棄");
            return true;
        }
        // The call lock is not held here either: with the pipe full, the control reader may be
        // waiting for that lock and could not make room.
        if (platform::pipe_write_all(m_control_pipe.write_end, frame,
                                     static_cast<std::size_t>(length),
                                     &m_quitting) != platform::PipeResult::ok) {
            log_text("[WAVEIN:Pipe_Thread] ★★★ WriteFile() ERROR");
            return false;
        }
    }
    // A frame with an unknown command is ignored without ending the reader.
    return true;
}

// Called for a "CNCT" with the call lock held. The verdict is both returned and kept in accepted.
bool Phone::address_check(const std::uint8_t* frame, int length) {
    const CallerAddress caller = caller_address(frame, length);
    // Recorded before the filter decides, so the address of a refused caller is kept too.
    m_state.set_caller(caller.address20, caller.port5);
    const std::string& address = caller.address;

    IpFilter::Verdict verdict = m_filter.check(address);
    // The count labels of a list have consecutive ids: entry 2 of the allow list is shown at
    // allow_count_label + 2. When neither list matched, no count is shown.
    if (verdict.list != IpFilter::List::none)
        m_view.set_text(Page::filter,
                        (verdict.list == IpFilter::List::allow ? allow_count_label
                                                               : deny_count_label) +
                            verdict.index,
                        std::to_string(verdict.count));
    if (!verdict.accepted) {
        show_send(address + "接続拒否");
        m_state.accepted.store(false);
        return false;
    }
    show_send(address + "接続");
    m_view.set_text(Page::telephone, 1003, address);
    m_view.set_text(Page::telephone, 1006, caller.port);
    m_state.accepted.store(true);
    return true;
}

// called_frame() holds the call lock around this. It ends the call but not yet the listening
// period; what becomes of that is decided by autorecv at the end.
void Phone::called_disconnected() {
    show_receive("CMD_DISC 受信 ");
    log_text("[WAVEIN:Pipe_Thread] CMD_DISC 受信 ");
    disconnect_routine();
    m_state.connected.store(false);
    if (m_state.listening.load()) connection_lamps(LampSet::disconnected);
    main_lamp(1113, Blink::off);
    main_lamp(1149, Blink::off);
    if (m_state.send_failure_shown.load()) clear_send_failure();
    if (m_state.receive_failure.load() != ReceiveFailure::none) clear_receive_failure();
    end_playback();
    post(command::stop_capture, 0, Page::video);
    if (settings().autorecv) {
        lamps_grey({command::chat_send, command::chat_acknowledge, command::bell_stop,
                    command::send_resume, command::send_pause, command::call_bell,
                    command::receive_start, command::receive_halt, command::format_switch});
        // The listening period goes on with the next caller, unless it has
        // just been ended.
        if (m_state.listening.load()) Srv_Wsock_Accept();
    } else {
        // Without automatic receiving the listening period ends with its call. The stop is posted,
        // as it belongs on the window thread and takes the call lock itself.
        post(command::receive_stop);
    }
}

// Each pass holds the call lock for one frame at most and releases it before the next read, so
// waiting on an empty pipe keeps nobody else out.
void Phone::control_reader() {
    log_text("[WAVEIN:Cntl_Pipe_Thread] 起動開始");
    std::uint8_t frame[max_control_frame + 1];
    int length = 0;
    // Counts the marks read so far. It equals m_calls_ended unless frames of an ended call, or its
    // mark, are still to be read.
    unsigned calls_ended_seen = m_calls_ended.load();
    while (read_notification(m_control_pipe.read_end, frame, max_control_frame, length_leading,
                             &length) == FrameRead::ok) {
        // The phone's own mark: an earlier caller's frames end here.
        if (command_is(frame, "DISC")) {
            ++calls_ended_seen;
            continue;
        }
        // Tested before the stale check, so that it ends the reader even when the call it follows
        // is over.
        if (command_is(frame, "KILL")) {
            show_receive(shown_frame(frame, static_cast<std::size_t>(length)));
            log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_KILL 受信");
            log_text("[WAVEIN:Cntl_Pipe_Thread] 起動終了");
            return;
        }
        // A frame of a caller whose call has ended acts on nothing; checked
        // again under the call lock, which the end of the call holds.
        auto stale = [&] { return calls_ended_seen != m_calls_ended.load(); };
        // Shown before the lock is taken, so the display does not wait for it; the test merely
        // keeps a frame already known to be stale off the screen.
        if (!stale()) show_receive(shown_frame(frame, static_cast<std::size_t>(length)));
        auto guard = call_guard();
        // The call may have ended while this thread waited for the lock. Once this test passes,
        // called_disconnected() has to wait until the frame is done, since it runs under the same
        // lock.
        if (stale()) {
            log_text("[WAVEIN:Cntl_Pipe_Thread] ★★★ 切断済みの呼の電文を破棄");
            continue;
        }
        control_frame(frame, length);
    }
    log_text("[WAVEIN:Cntl_Pipe_Thread] ★★★ ReadFile() ERROR ");
}

// Expects the call lock to be held. The connected flag splits the work: before it is set a
// sub-command is a step of the connect sequence, afterwards an in-call command.
void Phone::control_frame(const std::uint8_t* frame, int length) {
    if (length < static_cast<int>(transport::control_frame_size)) return; // no sub-command or body
    if (command_is(frame, "CNTL")) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL 受信");
        if (m_state.connected.load())
            control_command_connected(frame);
        else
            control_command_connecting(frame);
    } else if (command_is(frame, "ACK ")) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_ACK 受信");
        control_ack(frame);
    }
}

// The caller goes through UDP, WFMT, RING and STRT. On STRT this side turns round and sends its
// own format command, and control_ack() carries the sequence on from there.
void Phone::control_command_connecting(const std::uint8_t* frame) {
    const std::uint8_t* body = frame + 12;
    if (transport::sub_command_is(frame, transport::sub_udp)) {
        show_receive("接続 CNTL UDP 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL UDP 受信");
        // The caller has sent its first command, so the watch for it is called off.
        m_first_command.cancel();
        send_udp_ack(true, frame); // the dialled address is not used further
    } else if (transport::sub_command_is(frame, transport::sub_wfmt)) {
        show_receive("接続 CNTL WFMT 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL FMT 受信");
        store_requested(body);
        send_ack(true, frame);
    } else if (transport::sub_command_is(frame, transport::sub_ring)) {
        show_receive("接続 CNTL RING 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL RING 受信");
        start_ring(frame); // answered when the ring ends
    } else if (transport::sub_command_is(frame, transport::sub_strt)) {
        show_receive("接続 CNTL STRT 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL START 受信");
        // Nobody has taken the call yet: no sound for this caller.
        if (!m_state.ring_answered.load()) {
            send_ack(false, frame);
            return;
        }
        int result = cntl_start();
        send_ack(result == 1, frame);
        // A result of 0 does not break the sequence off: start_failed lets control_ack() take
        // answers although sending is not open, and makes it show the failure once the call is
        // connected.
        if (!result) m_state.start_failed.store(true);
        m_message_thread.start();
        // The caller's answer to the own WFMT is awaited from here; argument 0 goes with
        // pending_wfmt as 1 does with pending_strt. The timer carries receive_stop in case no
        // answer stops it. A failed send has nothing to wait for and gives the listening period up
        // at once.
        m_state.pending.store(pending_wfmt);
        if (send_command(0))
            start_timer(10000, command::receive_stop);
        else
            post_receive_stop_and_restart();
    } else if (transport::sub_command_is(frame, transport::sub_stop)) {
        show_receive("接続 CNTL STOP 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL STOP 受信");
        send_ack(cntl_stop() == 1, frame);
    }
}

// UDP, WFMT and RING match nothing here and get no answer, since the connect sequence is over.
void Phone::control_command_connected(const std::uint8_t* frame) {
    const std::uint8_t* body = frame + 12;
    // While paused, STRT, STOP and CHNG are answered NG, and the && keeps the action itself from
    // running. BELL goes to start_bell() regardless.
    const bool paused = m_state.paused.load();
    if (transport::sub_command_is(frame, transport::sub_strt)) {
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL START 受信");
        send_ack(!paused && cntl_start() == 1, frame);
    } else if (transport::sub_command_is(frame, transport::sub_stop)) {
        show_receive("CNTL STOP 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL STOP 受信");
        send_ack(!paused && cntl_stop() == 1, frame);
    } else if (transport::sub_command_is(frame, transport::sub_chng)) {
        show_receive("CNTL CHNG 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL CHNG 受信");
        send_ack(!paused && cntl_chng(body) == 1, frame);
    } else if (transport::sub_command_is(frame, transport::sub_bell)) {
        show_receive("CNTL BELL 受信 ");
        log_text("[WAVEIN:Cntl_Pipe_Thread] CMD_CNTL BELL 受信");
        start_bell(frame); // answered when the bell ends
    }
}

void Phone::control_ack(const std::uint8_t* frame) {
    // Without open sending an answer is dropped, except after a failed start, where start_failed
    // keeps the sequence going.
    if (!m_state.send_open.load() && !m_state.start_failed.load()) return;
    const bool ok = transport::ack_is_ok(frame);
    const int pending = m_state.pending.load();
    if (m_state.connected.load()) {
        // Outside 1 to 4 no in-call command is waiting, and the subtraction below would leave the
        // table.
        if (pending < pending_strt || pending > pending_bell) return;
        const AckText& t = call_acks[pending - pending_strt];
        // An answer to some other sub-command leaves the pending one and its timer untouched.
        if (!transport::sub_command_is(frame, t.sub_command)) return;
        show_receive(ok ? t.ok : t.ng);
        stop_timer();
        if (ok) m_state.pending.store(pending_none);
        // The result commands lie in pairs from strt_ok on, OK before NG, in the order of Pending.
        // For an NG to STOP, pending 2 gives call_acks[1] and posts strt_ok + 2 * 1 + 1, that is
        // strt_ok + 3.
        post(command::strt_ok + 2 * (pending - pending_strt) + (ok ? 0 : 1));
        return;
    }
    if (pending == pending_wfmt && transport::sub_command_is(frame, transport::sub_wfmt)) {
        show_receive(ok ? "接続 ACK FMT OK 受信" : "接続 ACK FMT NG 受信");
        stop_timer();
        // A refused format ends the attempt, unlike an NG to STRT below, which still connects.
        if (!ok) {
            post_receive_stop_and_restart();
            return;
        }
        m_state.pending.store(pending_strt);
        if (send_command(1))
            start_timer(10000, command::receive_stop);
        else
            post_receive_stop_and_restart();
    } else if (pending == pending_strt && transport::sub_command_is(frame, transport::sub_strt)) {
        show_receive(ok ? "接続 ACK STRT OK 受信" : "接続 ACK STRT NG 受信");
        stop_timer();
        // The receiver is opened for OK and NG alike; only playback and the failure display depend
        // on the answer. If it cannot be opened, receiver_ready is not set here, and the posted
        // stop has no receiver to close.
        if (!Recv_Init_Wsock()) {
            post(command::receive_stop);
        } else {
            m_state.receiver_ready.store(true);
            m_main_thread.start();
        }
        if (ok) playback_started();
        m_state.pending.store(pending_none);
        // From now on control_frame() hands CNTL frames to the in-call handler, and answers take
        // the connected branch above.
        m_state.connected.store(true);
        connection_lamps(LampSet::connected);
        // The two failures are independent and may both be shown: start_failed concerns this
        // phone's own sending, NG the peer's.
        if (m_state.start_failed.load()) show_send_failure();
        if (!ok) show_receive_failure(ReceiveFailure::refused);
    } else if (pending == pending_stop && transport::sub_command_is(frame, transport::sub_stop)) {
        show_receive(ok ? "接続 ACK STOP OK 受信" : "接続 ACK STOP NG 受信");
        // An NG to STOP before the call is connected ends the listening period; a new one follows
        // if autorecv is set.
        if (ok)
            m_state.pending.store(pending_none);
        else
            post_receive_stop_and_restart();
    }
}

} // namespace phone
