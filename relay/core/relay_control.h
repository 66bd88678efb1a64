// The relay's call-control logic: what it keeps per connection slot, how it
// answers each phone while the phone is being called in, how it joins the two
// phones and turns one phone's commands into its own commands to the other.
// It owns no socket, thread or pipe: the slot threads call the entry points
// below with the frames they read, and the logic reaches the connections
// through RelayLinks, the window through RelayView and RelayDispatcher.
//
// Threads. Per slot a pipe thread (pipe_notice, connection_ended), a
// call-control thread (control_frame) and a receive thread (route_frame); the
// window thread (run_command, disconnect_slot); the accept thread
// (take_free_slot). Every entry point may run at the same time as any other
// one of another thread.
//
// Locks, innermost last; none is held while RelayLinks, RelayView or
// RelayDispatcher is called:
//   m_join_lock  the decisions that look at both slots' active flags
//                (greeting and joining, a phone leaving)
//   m_text_lock  the peer address texts and the audio formats of both slots
// The flags are atomics and are read without a lock.
#pragma once

#include "relay/relay_view.h"
#include "transport/call_control.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace relay {

inline constexpr int slot_count = 2;
inline constexpr int peer_address_chars = 20;
inline constexpr int peer_port_chars = 5;
// A server notice carries at most this many text bytes.
inline constexpr std::size_t notice_text_limit = 9500;
// A phone's format until its first "WFMT".
inline constexpr transport::FormatNumbers default_format{1, 1, 0, 500, 1, 5};

// The connections of the two slots, as the relay's sessions provide them.
// Both operations may be called from any thread, the slot's own receive
// thread included; the implementation serialises sends per slot.
class RelayLinks {
  public:
    virtual ~RelayLinks() = default;
    // Sends one whole frame on the slot's connection; false when it was not
    // sent (no session, not connected, the connection broke).
    virtual bool send(int slot, const std::uint8_t* frame, int length) = 0;
    // Closes the slot's connection. Called at most once per placed phone.
    virtual void disconnect(int slot) = 0;
};

// The relay's own commands to a phone, numbered as the command state.
enum class RelayCommand : int { strt = 1, stop = 2, chng = 3, bell = 4, wfmt = 10 };

// Which relay command to the phone awaits its acknowledgement.
namespace command_state {
inline constexpr int initial = 0;
inline constexpr int wfmt = 10, strt = 1, stop = 2, chng = 3, bell = 4;
inline constexpr int greeted = 5;
inline constexpr int acknowledged = 9;
} // namespace command_state

// What the pipe thread does with a notice it has handled.
enum class PipeAction {
    ignore,  // nothing more
    pass_on, // write the frame, with its length, into the call-control pipe
    end,     // "KILL": the thread ends
};

// What a slot's receive thread does with a frame read from its phone.
enum class Route {
    session, // "HELS": the session's keep-alive answers it itself
    forward, // send it unchanged on the other slot's connection
    drop,
    notify, // write it into the slot's notification pipe
};

// A copy of one slot's state, for displays and tests.
struct SlotState {
    bool occupied = false;
    bool line_up = false;
    bool start_received = false;
    bool active = false;
    bool established = false;
    int command_state = command_state::initial;
    transport::FormatNumbers format = default_format;
    std::string address; // 20 characters as the notice gave them, or empty
    std::string port;    // 5 characters, or empty
};

class RelayControl {
  public:
    RelayControl(RelayLinks& links, RelayView& view, RelayDispatcher& dispatcher);
    RelayControl(const RelayControl&) = delete;
    RelayControl& operator=(const RelayControl&) = delete;

    // Accept thread: claims the first free slot (1, then 2) and lights its
    // lamp; 0 when both are occupied.
    int take_free_slot();
    // Window thread ("切断", relay stop) or any thread: when the slot is
    // occupied, closes its connection and frees it (lamp out).
    void disconnect_slot(int slot);
    // After the slot's connection ended (its session's "DISC"): frees the
    // slot without closing anything and posts the slot-ended window command.
    void connection_ended(int slot);

    // Receive thread: where a frame of `length` bytes read from the slot's
    // phone goes. Media, mail and chat go to the other phone only while that
    // one is established; "OGGH" never.
    Route route_frame(int from_slot, const std::uint8_t* frame, int length) const;
    bool forward_allowed(int from_slot, const std::uint8_t* frame, int length) const {
        return route_frame(from_slot, frame, length) == Route::forward;
    }

    // Pipe thread: one notice of `length` bytes from the slot's session.
    PipeAction pipe_notice(int slot, const std::uint8_t* frame, int length);
    // Call-control thread: one frame of `length` bytes from the call-control
    // pipe. False on "KILL": the thread ends.
    bool control_frame(int slot, const std::uint8_t* frame, int length);

    // Window thread: one of the window_command ids; false for an unknown id.
    bool run_command(int command);

    // Any slot thread or the window thread. Each returns whether the frame
    // was sent; an out-of-range slot sends nothing. `command` is the whole
    // 44-byte frame being answered.
    bool relay_command(int slot, RelayCommand kind);
    bool acknowledge(int slot, bool ok, const std::uint8_t* command);
    bool acknowledge_udp(int slot, const std::uint8_t* command);
    // "OGGH": the UTF-8 text in CP932, cut to 9500 bytes, as one frame.
    bool server_notice(int slot, const std::string& text);

    // The connect-time counter runs while this is set.
    bool is_active(int slot) const;
    SlotState slot_state(int slot) const;

  private:
    struct Slot {
        std::atomic<bool> occupied{false};
        std::atomic<bool> line_up{false};
        std::atomic<bool> start_received{false};
        std::atomic<bool> active{false};
        std::atomic<bool> established{false};
        std::atomic<int> command_state{command_state::initial};
        // Under m_text_lock.
        transport::FormatNumbers format = default_format;
        std::string address;
        std::string port;
    };

    static bool valid(int slot) { return slot >= 1 && slot <= slot_count; }
    static int other(int slot) { return slot_count + 1 - slot; }
    Slot& at(int slot) { return m_slots[static_cast<std::size_t>(slot - 1)]; }
    const Slot& at(int slot) const { return m_slots[static_cast<std::size_t>(slot - 1)]; }

    void log(int slot, LogMark mark, const std::string& text);
    std::string address_of(int slot) const;
    transport::FormatNumbers format_of(int slot) const;
    void store_format(int slot, const std::uint8_t* frame);

    void on_connect(int slot, const std::uint8_t* frame, int length);
    void on_disconnect(int slot);
    void calling_in(int slot, const std::uint8_t* frame);
    void calling_in_ack(int slot, const std::uint8_t* frame);
    void established_command(int slot, const std::uint8_t* frame);
    void established_ack(int slot, const std::uint8_t* frame);
    void greet(int slot);
    bool send_frame(int slot, const std::uint8_t* frame, int length);

    RelayLinks& m_links;
    RelayView& m_view;
    RelayDispatcher& m_dispatcher;
    std::array<Slot, slot_count> m_slots;
    mutable std::mutex m_join_lock;
    mutable std::mutex m_text_lock;
};

// The server notices' texts (UTF-8), from the other phone's address text.
std::string greeting_text(int slot, bool partner_active, const std::string& partner_address);
std::string peer_joined_text(const std::string& partner_address);
std::string peer_left_text(const std::string& partner_address);


} // namespace relay
