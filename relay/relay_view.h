// What the relay shows, through one interface: the Qt window implements it,
// the headless relay prints it, tests record it. Texts are UTF-8. Any thread
// may call these operations; an implementation only stores or forwards what
// it is given and never calls back into the relay.
//
// Slots are numbered 1 and 2.
#pragma once

#include "screen/format_display.h"
#include "screen/log_entry.h"
#include "transport/call_control.h"

#include <string>

namespace relay {

// The log screens and format displays are drawn as the tester's are.
using screen::format_display;
using screen::FormatDisplay;
using screen::frame_text;
using screen::log_entry;
using screen::log_entry_now;
using screen::log_screen_limit;
using screen::LogMark;
using screen::SampleRate;
using screen::trimmed;

class RelayView {
  public:
    virtual ~RelayView() = default;
    // "受信待" blinks while listening, "停止中" while not.
    virtual void listening(bool on) = 0;
    // "接続１"/"接続２": blinking from a phone's placing in the slot until
    // the slot is free again.
    virtual void slot_lamp(int slot, bool on) = 0;
    // The peer's address and port text (20 and 5 characters) of the slot's
    // "CNCT" "0033" notice.
    virtual void slot_peer(int slot, const std::string& address, const std::string& port) = 0;
    // The six numbers of the phone's last "WFMT" or "CHNG".
    virtual void slot_format(int slot, const transport::FormatNumbers& format) = 0;
    // The slot's phone was greeted (its connect time runs) or left.
    virtual void slot_active(int slot, bool active) = 0;
    // The slot's "切断" button.
    virtual void slot_disconnect_enabled(int slot, bool enabled) = 0;
    // The slot ended: its "切断" disabled, its format display cleared.
    virtual void slot_ended(int slot) = 0;
    // One entry of the slot's log screen.
    virtual void slot_log(int slot, LogMark mark, const std::string& text) = 0;
};

// The window commands that the relay's threads post to the window thread
// (or the headless relay's command loop), which hands each to
// Relay::run_command.
namespace window_command {
inline constexpr int send_wfmt_1 = 28752, send_wfmt_2 = 28768;     // and enable "切断"
inline constexpr int peer_joined_1 = 28753, peer_joined_2 = 28769; // the notice
inline constexpr int slot_ended_1 = 28754, slot_ended_2 = 28770;
} // namespace window_command

// What the window's buttons ask of the relay. GUI thread; each returns
// once done.
class RelayControls {
  public:
    virtual ~RelayControls() = default;
    // Opens the listener on the address text and port; false when it cannot
    // (address not local, port in use), and then nothing listens.
    virtual bool start(const std::string& address, int port) = 0;
    // Disconnects both slots and closes the listener.
    virtual void stop() = 0;
    // Cuts the slot's phone off, if it has one.
    virtual void disconnect(int slot) = 0;
    // Both slots' sessions: started as the window opens, ended as it closes.
    virtual void start_sessions() = 0;
    virtual void end_sessions() = 0;
};

class RelayDispatcher {
  public:
    virtual ~RelayDispatcher() = default;
    // Any thread; returns at once.
    virtual void post(int command) = 0;
};

} // namespace relay
