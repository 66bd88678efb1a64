// What the connection tester shows and what its window asks of it, through
// two interfaces: the Qt window and the headless tester implement TesterView
// and drive TesterControls, tests record and script both. Texts are UTF-8.
#pragma once

#include "screen/log_entry.h"
#include "transport/call_control.h"

#include <array>
#include <optional>
#include <string>

namespace tester {

using screen::LogMark;
using transport::FormatNumbers;

// "接続": the tester calls a phone; "受信": it waits for a phone's call.
enum class LineMode { connect, receive };

// Where the line is. The lamps: "切断中" idle, "接続待" waiting (calling
// with no connection yet, or listening with no caller), "接続中" from the
// connection until it ends (the call being set up, then in the call).
enum class Line { idle, waiting, setting_up, in_call };

// The phone's commands that manual answering holds, in the order of their
// lamps "STRT", "STOP", "CHNG", "BELL" (1071 to 1074).
enum class PhoneCommand { strt = 0, stop = 1, chng = 2, bell = 3 };
inline constexpr int phone_command_count = 4;

enum class Lamp { off, lit, blinking };

// The result of comparing the peer format with the announced one: equal
// ("正常") or not ("異常", with the numbers that differ).
struct FormatCheck {
    bool equal = true;
    std::array<bool, 6> differs{};
};

// Any thread may call these; an implementation only stores or forwards what
// it is given and never calls back into the tester.
class TesterView {
  public:
    virtual ~TesterView() = default;
    // One entry of the log screen.
    virtual void log(LogMark mark, const std::string& text) = 0;
    // The line lamps, and with them which of "接続", "受信" and "回線切断"
    // can be used: the chosen mode's button while idle, "回線切断" otherwise.
    virtual void line(Line state) = 0;
    // The phone's last "WFMT" or "CHNG"; none clears the display.
    virtual void peer_format(const std::optional<FormatNumbers>& format) = 0;
    // The format the tester announces, after it changed ("再生と同期", a
    // click on a lamp or a scroll bar, the command line).
    virtual void announced_format(const FormatNumbers& format) = 0;
    // "正常"/"異常"; none puts both out (no call, or no peer format yet).
    virtual void format_check(const std::optional<FormatCheck>& check) = 0;
    // "切替中": lit while the tester's "CHNG" waits for its answer, out once
    // it is acknowledged "OK", blinking after a refused or late one.
    virtual void changing(Lamp lamp) = 0;
    // A phone's command held for manual answering: off, or blinking from
    // 2 s after it came until it is answered.
    virtual void command_lamp(PhoneCommand which, Lamp lamp) = 0;
    // "送信開始" and "送信停止": each is enabled when the other was used;
    // both disabled outside a call.
    virtual void send_buttons(bool start_enabled, bool stop_enabled) = 0;
    // "受信開始"/"受信停止": the phone's sending to the tester, started by the
    // tester's "STRT" accepted, stopped by its "STOP" accepted; both off
    // outside a call.
    virtual void receiving(std::optional<bool> on) = 0;
};

// What the window's controls ask of the tester. Any thread; each returns
// once done (a call or listen has started, not finished).
class TesterControls {
  public:
    virtual ~TesterControls() = default;
    // "接続": calls the phone at the dotted address and port. False when the
    // session could not start or connect (the log screen says which) and
    // the tester stays idle.
    virtual bool call(const std::string& address, int port) = 0;
    // "受信": listens on the address and port; false when it cannot.
    virtual bool listen(const std::string& address, int port) = 0;
    // "回線切断": ends the call, or the calling or listening.
    virtual void hang_up() = 0;
    // "送信開始", "送信停止", "音声切替" during a call.
    virtual void start_sending() = 0;
    virtual void stop_sending() = 0;
    virtual void change_format() = 0;
    // The announced format: a lamp clicked, a scroll bar moved. Out-of-range
    // numbers are brought into range (time 100..1000 in steps of 10,
    // quality 1..9); the view hears the result.
    virtual void set_announced(const FormatNumbers& format) = 0;
    virtual FormatNumbers announced() const = 0;
    // "再生と同期": the peer format becomes the announced one (nothing
    // without a peer format).
    virtual void sync_format() = 0;
    // "自動応答"/"手動応答" and "OK"/"NG".
    virtual void set_manual(bool manual) = 0;
    virtual void set_manual_answer(bool ok) = 0;
    // A click on a command lamp: answers the held command when its lamp
    // blinks; nothing otherwise.
    virtual void click_command(PhoneCommand which) = 0;
};

} // namespace tester
