/*
 * Joins the phones in two slots into one call, sorting each frame by its four-letter command and
 * answering it, passing it on or dropping it by the state of the slot. A "CNCT" notice resets a
 * slot and opens it for control frames; "STRT" then gets the phone greeted, and the second phone
 * greeted has a "WFMT" posted for both. The acknowledgements of "WFMT" and "STRT" make a slot
 * established, after which its commands go to the partner. The slot flags are atomic, the address,
 * port and format are guarded by m_text_lock, and greeting and leaving exclude each other through
 * m_join_lock.
 */
#include "relay/core/relay_control.h"

#include "platform/text_encoding.h"
#include "transport/frame.h"

#include <cstdio>
#include <cstring>

namespace relay {

namespace {

using transport::has_command;
using transport::sub_command_is;

constexpr int control_size = static_cast<int>(transport::control_frame_size);
// store_format reads the format numbers from this byte on. A frame gets there only after
// whole_control_frame has accepted it, so the offset lies inside the frame.
constexpr int body_offset = 12;
constexpr int connect_notice_size =
    transport::frame_header_size + peer_address_chars + peer_port_chars; // "CNCT" "0033"

// What relay_command needs to send one command: the sub-command, whether the partner's format goes
// into the body, and the log entry made once the send has succeeded.
struct CommandForm {
    RelayCommand kind;
    const char* sub_command;
    bool carries_format;
    const char* sent_text;
};

constexpr CommandForm command_forms[] = {
    {RelayCommand::wfmt, transport::sub_wfmt, true, "音声変更要求送信"},
    {RelayCommand::strt, transport::sub_strt, false, "音声送信開始要求送信"},
    {RelayCommand::stop, transport::sub_stop, false, "音声送信停止要求送信"},
    {RelayCommand::chng, transport::sub_chng, true, "音声変更要求送信"},
    {RelayCommand::bell, transport::sub_bell, false, "呼出ベル送信"},
};

// A kind without a row gives nullptr, which relay_command turns into false before it touches the
// slot's state.
const CommandForm* form_of(RelayCommand kind) {
    for (const CommandForm& s : command_forms)
        if (s.kind == kind) return &s;
    return nullptr;
}

// The commands an established phone may have the relay pass on; the state
// number is the relay command that carries it to the other phone.
struct PassedCommand {
    const char* sub_command;
    RelayCommand kind;
    const char* received_text; // nullptr: no entry beyond the frame itself
    const char* ack_ok;
    const char* ack_ng;
};

// "WFMT", "RING" and "UDP" have no row: established_command ignores such a command without an
// answer, while established_ack still hands an acknowledgement of one to the partner.
constexpr PassedCommand passed_commands[] = {
    {transport::sub_strt, RelayCommand::strt, nullptr, "ACK STRT OK 受信", "ACK STRT NG 受信"},
    {transport::sub_stop, RelayCommand::stop, "CNTL STOP 受信 ", "ACK STOP OK 受信",
     "ACK STOP NG 受信"},
    {transport::sub_chng, RelayCommand::chng, "CNTL CHNG 受信 ", "ACK CHNG OK 受信",
     "ACK CHNG NG 受信"},
    {transport::sub_bell, RelayCommand::bell, "CNTL BELL 受信 ", "ACK BELL OK 受信",
     "ACK BELL NG 受信"},
};

const PassedCommand* passed_of(const std::uint8_t* frame) {
    for (const PassedCommand& p : passed_commands)
        if (sub_command_is(frame, p.sub_command)) return &p;
    return nullptr;
}

// Here and in the two functions below, a slot other than 1 gets the command of slot 2, so the slot
// must have been checked before. run_command uses the same functions to recognise what was posted.
int send_wfmt_command(int slot) {
    return slot == 1 ? window_command::send_wfmt_1 : window_command::send_wfmt_2;
}
int peer_joined_command(int slot) {
    return slot == 1 ? window_command::peer_joined_1 : window_command::peer_joined_2;
}
int slot_ended_command(int slot) {
    return slot == 1 ? window_command::slot_ended_1 : window_command::slot_ended_2;
}

// The call-control pipe carries the body of a frame only below this length.
constexpr int control_pipe_limit = 256;

// A call-control frame is acted upon only when all 44 bytes are there and
// its header does not claim more than was read, nor more than the pipe
// carries.
bool whole_control_frame(const std::uint8_t* frame, int length) {
    // The length is tested first, so the header is read only when it is there. With 44 bytes read,
    // a declared 44 passes and a declared 60 does not; a declared 256 fails even when 300 were
    // read.
    if (length < control_size) return false;
    int declared = transport::declared_length(frame);
    return declared >= control_size && declared <= length && declared < control_pipe_limit;
}

} // namespace

// The address is used only when the partner is active, so greet may pass an empty one otherwise.
std::string greeting_text(int slot, bool partner_active, const std::string& partner_address) {
    std::string text = slot == 1 ? "ZELKOSVRににようこそ" : "ZELKOSVRにようこそ";
    text += "\r\n";
    text += partner_active ? partner_address + "と接続しました" : "接続先が有りません";
    return text;
}

std::string peer_joined_text(const std::string& partner_address) {
    return partner_address + "\r\nと接続致しました";
}

std::string peer_left_text(const std::string& partner_address) {
    return partner_address + "\r\nから接断されました";
}

RelayControl::RelayControl(RelayLinks& links, RelayView& view, RelayDispatcher& dispatcher)
    : m_links(links), m_view(view), m_dispatcher(dispatcher) {}

// ---- slots ---------------------------------------------------------------

int RelayControl::take_free_slot() {
    for (int slot = 1; slot <= slot_count; ++slot) {
        // Set anew for each slot: a failed exchange writes the value it found, true, into this
        // variable, and the next exchange would then succeed on an occupied slot.
        bool expected = false;
        // Test and set are one atomic step, so two callers at once cannot get the same slot. Slots
        // count from 1, which leaves 0 to mean that none is free.
        if (at(slot).occupied.compare_exchange_strong(expected, true)) {
            m_view.slot_lamp(slot, true);
            return slot;
        }
    }
    return 0;
}

void RelayControl::disconnect_slot(int slot) {
    if (!valid(slot)) return;
    // Whoever clears the flag closes the connection, so a button press and a
    // failing read never close it twice.
    if (!at(slot).occupied.exchange(false)) return;
    // Only the occupied flag has been cleared at this point; line_up, active and established stay
    // as they are until on_disconnect handles the "DISC" notice.
    m_links.disconnect(slot);
    m_view.slot_lamp(slot, false);
}

// The connection is gone already: nothing is closed. Closing here could cut
// the next phone, placed in the slot the moment it is free.
void RelayControl::connection_ended(int slot) {
    if (!valid(slot)) return;
    if (at(slot).occupied.exchange(false)) m_view.slot_lamp(slot, false);
    // Posted even when disconnect_slot has cleared the flag already, so the view hears of the end
    // whichever side closed the connection.
    m_dispatcher.post(slot_ended_command(slot));
}

bool RelayControl::is_active(int slot) const {
    return valid(slot) && at(slot).active.load();
}

// An invalid slot gives a default state. The flags are read one after another and may change in
// between; only format, address and port are taken together, under the lock that on_connect holds
// when it writes them.
SlotState RelayControl::slot_state(int slot) const {
    SlotState s;
    if (!valid(slot)) return s;
    const Slot& x = at(slot);
    s.occupied = x.occupied.load();
    s.line_up = x.line_up.load();
    s.start_received = x.start_received.load();
    s.active = x.active.load();
    s.established = x.established.load();
    s.command_state = x.command_state.load();
    std::lock_guard lock(m_text_lock);
    s.format = x.format;
    s.address = x.address;
    s.port = x.port;
    return s;
}

// Returns a copy made under the lock, so the caller can go on using it while on_connect stores the
// next phone's address. The slot is not checked here.
std::string RelayControl::address_of(int slot) const {
    std::lock_guard lock(m_text_lock);
    return at(slot).address;
}

transport::FormatNumbers RelayControl::format_of(int slot) const {
    std::lock_guard lock(m_text_lock);
    return at(slot).format;
}

void RelayControl::store_format(int slot, const std::uint8_t* frame) {
    // Kept as the phone sent it: the other phone is asked for exactly this.
    transport::FormatNumbers format = transport::read_format_body(frame + body_offset);
    {
        std::lock_guard lock(m_text_lock);
        at(slot).format = format;
    }
    // The view gets the local copy after the lock is released, so its code never runs under
    // m_text_lock.
    m_view.slot_format(slot, format);
}

void RelayControl::log(int slot, LogMark mark, const std::string& text) {
    m_view.slot_log(slot, mark, text);
}

// ---- receive thread ------------------------------------------------------

Route RelayControl::route_frame(int from_slot, const std::uint8_t* frame, int length) const {
    // The command word can be compared only when a full header has been read, so anything shorter
    // is dropped first.
    if (!valid(from_slot) || frame == nullptr || length < transport::frame_header_size)
        return Route::drop;
    if (has_command(frame, "HELS")) return Route::session;
    // The receiving side decides: a "WAVE" from slot 1 is forwarded when slot 2 is established,
    // and the state of slot 1 is not asked.
    if (has_command(frame, "WAVE") || has_command(frame, "MPEG") || has_command(frame, "MAIL") ||
        has_command(frame, "OGG "))
        return at(other(from_slot)).established.load() ? Route::forward : Route::drop;
    // The relay's own notices are the only "OGGH" a phone may see.
    if (has_command(frame, "OGGH")) return Route::drop;
    return Route::notify;
}

// ---- pipe thread ---------------------------------------------------------

PipeAction RelayControl::pipe_notice(int slot, const std::uint8_t* frame, int length) {
    if (!valid(slot) || frame == nullptr || length < transport::frame_header_size)
        return PipeAction::ignore;
    if (has_command(frame, "KILL")) return PipeAction::end;
    if (has_command(frame, "CNCT")) {
        on_connect(slot, frame, length);
        return PipeAction::ignore;
    }
    if (has_command(frame, "DISC")) {
        on_disconnect(slot);
        return PipeAction::ignore;
    }
    // line_up is true from on_connect to on_disconnect, so a control frame ahead of "CNCT" or
    // after "DISC" is ignored.
    if ((has_command(frame, "CNTL") || has_command(frame, "ACK ")) && at(slot).line_up.load())
        return PipeAction::pass_on;
    return PipeAction::ignore;
}

void RelayControl::on_connect(int slot, const std::uint8_t* frame, int length) {
    // Only the slot's own session writes this notice, always with the full
    // address; anything shorter did not come from it.
    if (length < connect_notice_size || transport::declared_length(frame) < connect_notice_size)
        return;
    // Address and port are fixed-width fields that follow each other directly, so both strings are
    // built with explicit lengths and need no terminator.
    const char* body = reinterpret_cast<const char*>(frame) + transport::frame_header_size;
    std::string address(body, peer_address_chars);
    std::string port(body + peer_address_chars, peer_port_chars);
    Slot& s = at(slot);
    // A new phone starts from nothing the previous one left behind.
    s.start_received.store(false);
    s.established.store(false);
    s.command_state.store(command_state::initial);
    {
        std::lock_guard lock(m_text_lock);
        s.address = address;
        s.port = port;
        s.format = default_format;
    }
    // Raised after the flags, address and format are in place, because pipe_notice passes control
    // frames on from this moment.
    s.line_up.store(true);
    m_view.slot_peer(slot, address, port);
    log(slot, LogMark::received, "CMD_CONNECT 受信 ");
}

void RelayControl::on_disconnect(int slot) {
    log(slot, LogMark::received, "CMD_DISC 受信 ");
    Slot& s = at(slot);
    s.line_up.store(false);
    s.start_received.store(false);
    // The other phone's frames stop reaching this slot before it is told.
    s.established.store(false);
    bool partner_active, was_active;
    {
        std::lock_guard lock(m_join_lock);
        // Paired with the lock in greet. If the partner's greeting comes first, it finds this slot
        // active, and the partner is then seen as active here and told of the leaving. If this
        // block comes first, the partner is greeted as being alone and gets no such notice.
        partner_active = at(other(slot)).active.load();
        was_active = s.active.exchange(false);
    }
    if (partner_active) server_notice(other(slot), peer_left_text(address_of(slot)));
    if (was_active) m_view.slot_active(slot, false);
}

// ---- call-control thread -------------------------------------------------

bool RelayControl::control_frame(int slot, const std::uint8_t* frame, int length) {
    // Only "KILL" returns false; a frame that is too short, unknown or incomplete is skipped with
    // true. "KILL" needs no more than a header, while "CNTL" and "ACK " must also pass
    // whole_control_frame.
    if (!valid(slot) || frame == nullptr || length < transport::frame_header_size) return true;
    log(slot, LogMark::received, frame_text(frame, length));
    if (has_command(frame, "KILL")) {
        log(slot, LogMark::received, "CMD_KILL　受信");
        return false;
    }
    bool command = has_command(frame, "CNTL");
    if (!command && !has_command(frame, "ACK ")) return true;
    if (!whole_control_frame(frame, length)) return true;

    // The phase belongs to each slot alone: one phone can be established while the other is still
    // calling in.
    if (at(slot).established.load()) {
        if (command)
            established_command(slot, frame);
        else
            established_ack(slot, frame);
    } else {
        if (command)
            calling_in(slot, frame);
        else
            calling_in_ack(slot, frame);
    }
    return true;
}

// Until the slot is established the relay answers the phone itself and passes nothing on. A
// sub-command not tested here gets no answer.
void RelayControl::calling_in(int slot, const std::uint8_t* frame) {
    Slot& s = at(slot);
    if (sub_command_is(frame, transport::sub_udp)) {
        log(slot, LogMark::received, "接続 CNTL UDP 受信 ");
        acknowledge_udp(slot, frame);
    } else if (sub_command_is(frame, transport::sub_wfmt)) {
        log(slot, LogMark::received, "接続 CNTL WFMT 受信 ");
        store_format(slot, frame);
        acknowledge(slot, true, frame);
    } else if (sub_command_is(frame, transport::sub_ring)) {
        log(slot, LogMark::received, "接続 CNTL RUNG 受信 ");
        acknowledge(slot, true, frame);
    } else if (sub_command_is(frame, transport::sub_strt)) {
        log(slot, LogMark::received, "接続 CNTL STRT 受信 ");
        // Set before the acknowledgement goes out, because calling_in_ack ignores every answer of
        // the phone while this is false.
        s.start_received.store(true);
        acknowledge(slot, true, frame);
        // A repeated "STRT" neither greets again nor forgets the pending
        // "WFMT".
        if (s.active.load()) return;
        // Must come before greet, which posts the "WFMT" commands: relay_command may run on the
        // window thread at once and store its own state, which a later store here could overwrite.
        s.command_state.store(command_state::greeted);
        greet(slot);
    } else if (sub_command_is(frame, transport::sub_stop)) {
        log(slot, LogMark::received, "接続 CNTL STOP 受信 ");
        // The slot stays active, so after "STRT", "STOP", "STRT" the last one is acknowledged and
        // turns start_received on again, but brings no second greeting.
        s.start_received.store(false);
        acknowledge(slot, true, frame);
    }
}

void RelayControl::greet(int slot) {
    int partner = other(slot);
    bool partner_active;
    {
        // Two phones greeted at once: exactly one of them finds the other
        // active and starts the joining.
        std::lock_guard lock(m_join_lock);
        partner_active = at(partner).active.load();
        at(slot).active.store(true);
    }
    std::string partner_address = partner_active ? address_of(partner) : std::string();
    server_notice(slot, greeting_text(slot, partner_active, partner_address));
    m_view.slot_lamp(slot, true);
    m_view.slot_active(slot, true);
    if (!partner_active) return;
    // With phone 1 active and phone 2 greeted, the posts are "WFMT" to 2, the joined notice to 1,
    // then "WFMT" to 1, so phone 1 learns who joined before it is asked for a format. A phone
    // greeted alone has returned above and gets its "WFMT" through the partner's greeting.
    m_dispatcher.post(send_wfmt_command(slot));
    m_dispatcher.post(peer_joined_command(partner));
    m_dispatcher.post(send_wfmt_command(partner));
}

// Takes the slot from "WFMT" over "STRT" to established. An acknowledgement counts only when it
// fits the command that is pending; others are ignored, so a late or repeated one cannot skip a
// step.
void RelayControl::calling_in_ack(int slot, const std::uint8_t* frame) {
    Slot& s = at(slot);
    if (!s.start_received.load()) return;
    bool ok = transport::ack_is_ok(frame);
    int state = s.command_state.load();
    if ((state == command_state::initial || state == command_state::wfmt) &&
        sub_command_is(frame, transport::sub_wfmt)) {
        log(slot, LogMark::received, ok ? "接続 ACK FMT OK 受信" : "接続 ACK FMT NG 受信");
        if (!ok) {
            disconnect_slot(slot);
            return;
        }
        s.command_state.store(command_state::strt);
        log(slot, LogMark::sent, "CMD STRT  送信");
        // Without "STRT" the phone could not become established, so a failed send ends the
        // connection, as a refused "WFMT" does.
        if (!relay_command(slot, RelayCommand::strt)) disconnect_slot(slot);
    } else if (state == command_state::strt && sub_command_is(frame, transport::sub_strt)) {
        log(slot, LogMark::received, ok ? "接続 ACK STRT OK 受信" : "接続 ACK STRT NG 受信");
        // A refusal leaves the state at strt, so a later OK is still accepted.
        if (!ok) return;
        // The state is stored before the slot is opened. Once established is true, the partner's
        // commands can be relayed here and set a state of their own, which a later store would
        // wipe out. The flag also lets route_frame forward the partner's sound to this slot.
        s.command_state.store(command_state::acknowledged);
        s.established.store(true);
    } else if (state == command_state::stop && sub_command_is(frame, transport::sub_stop)) {
        log(slot, LogMark::received, ok ? "接続 ACK STOP OK 受信" : "接続 ACK STOP NG 受信");
        if (ok) s.command_state.store(command_state::acknowledged);
    }
}

void RelayControl::established_command(int slot, const std::uint8_t* frame) {
    const PassedCommand* passed = passed_of(frame);
    if (passed == nullptr) return;
    if (passed->received_text != nullptr) log(slot, LogMark::received, passed->received_text);
    int partner = other(slot);
    if (!at(partner).established.load()) {
        acknowledge(slot, false, frame);
        return;
    }
    // Stored before the command is relayed, because relay_command fills the body for the partner
    // with the format of this slot.
    if (passed->kind == RelayCommand::chng) store_format(slot, frame);
    // The partner's acknowledgement answers this phone; a command that cannot
    // reach the partner is refused at once instead of timing out.
    if (!relay_command(partner, passed->kind)) acknowledge(slot, false, frame);
}

// Closes the round that established_command opened. When phone 1 sends "BELL", slot 2 takes the
// state bell; when phone 2 answers OK, slot 2 becomes acknowledged and phone 1 gets the OK. The
// answer is passed on even when the state does not match, and a refusal is passed on as a refusal.
void RelayControl::established_ack(int slot, const std::uint8_t* frame) {
    Slot& s = at(slot);
    if (!s.start_received.load()) return;
    bool ok = transport::ack_is_ok(frame);
    const PassedCommand* passed = passed_of(frame);
    if (passed != nullptr) log(slot, LogMark::received, ok ? passed->ack_ok : passed->ack_ng);
    if (passed != nullptr && ok && s.command_state.load() == static_cast<int>(passed->kind))
        s.command_state.store(command_state::acknowledged);
    int partner = other(slot);
    if (at(partner).established.load()) acknowledge(partner, ok, frame);
}

// ---- window thread -------------------------------------------------------

bool RelayControl::run_command(int command) {
    // True means that the number was one of these commands, even if it was skipped because the
    // phone had left; false leaves it to the caller.
    for (int slot = 1; slot <= slot_count; ++slot) {
        // Posted for the phone that was greeted; one that has left since
        // may already have a successor in the slot, which is not meant.
        if (command == send_wfmt_command(slot)) {
            if (!at(slot).active.load()) return true;
            relay_command(slot, RelayCommand::wfmt);
            m_view.slot_disconnect_enabled(slot, true);
            return true;
        }
        if (command == peer_joined_command(slot)) {
            if (!at(slot).active.load()) return true;
            server_notice(slot, peer_joined_text(address_of(other(slot))));
            return true;
        }
        if (command == slot_ended_command(slot)) {
            // The active flag is not asked here: the connection has ended, and on_disconnect may
            // have cleared the flag already.
            m_view.slot_ended(slot);
            return true;
        }
    }
    return false;
}

// ---- senders -------------------------------------------------------------

bool RelayControl::send_frame(int slot, const std::uint8_t* frame, int length) {
    return m_links.send(slot, frame, length);
}

bool RelayControl::relay_command(int slot, RelayCommand kind) {
    const CommandForm* form = form_of(kind);
    if (!valid(slot) || form == nullptr) return false;
    // The format is that of the other slot: a "CHNG" sent to slot 2 carries what phone 1 asked
    // for. Commands without a format go out with an empty body.
    std::string body =
        form->carries_format ? transport::format_body(format_of(other(slot))) : std::string();
    transport::ControlFrame frame = transport::make_command(form->sub_command, body);
    // The state is the command's before it goes out: a phone can answer
    // before the send returns.
    const int before = at(slot).command_state.exchange(static_cast<int>(kind));
    if (!send_frame(slot, frame.data(), control_size)) {
        int sent = static_cast<int>(kind);
        // Restores the old state only if it is still the one set above, so a change made by
        // another thread in the meantime is kept. If the slot was acknowledged and a "BELL" cannot
        // be sent, it is acknowledged again.
        at(slot).command_state.compare_exchange_strong(sent, before);
        return false;
    }
    log(slot, LogMark::sent, form->sent_text);
    return true;
}

// Builds the answer from the received frame and logs it only once it has been sent; false means
// that the phone got no answer.
bool RelayControl::acknowledge(int slot, bool ok, const std::uint8_t* command) {
    if (!valid(slot) || command == nullptr) return false;
    transport::ControlFrame frame = transport::make_ack(command, ok);
    if (!send_frame(slot, frame.data(), control_size)) return false;
    log(slot, LogMark::sent, frame_text(frame.data(), control_size));
    return true;
}

bool RelayControl::acknowledge_udp(int slot, const std::uint8_t* command) {
    if (!valid(slot) || command == nullptr) return false;
    std::string address, port;
    {
        // Address and port are copied under one lock so that both belong to the same connection,
        // and the lock is released before the send.
        std::lock_guard lock(m_text_lock);
        address = at(slot).address;
        port = at(slot).port;
    }
    transport::ControlFrame frame = transport::make_udp_ack(command, true, address, port, '2');
    if (!send_frame(slot, frame.data(), control_size)) return false;
    log(slot, LogMark::sent, frame_text(frame.data(), control_size));
    return true;
}

bool RelayControl::server_notice(int slot, const std::string& text) {
    if (!valid(slot)) return false;
    // The length must be taken after the conversion: a kana has three bytes in UTF-8 but two in
    // CP932. The declared length counts the header too, so 20 bytes of text declare
    // frame_header_size + 20.
    std::string bytes = platform::utf8_to_cp932(text, notice_text_limit);
    auto length = static_cast<int>(bytes.size()) + transport::frame_header_size;
    std::string frame(static_cast<std::size_t>(transport::frame_header_size), '\0');
    transport::put_frame_header(reinterpret_cast<std::uint8_t*>(frame.data()), "OGGH", length);
    frame += bytes;
    // The data pointer is taken afresh, because appending the text may have moved the buffer.
    return send_frame(slot, reinterpret_cast<const std::uint8_t*>(frame.data()), length);
}

} // namespace relay
