// The commands the core runs on its window thread: the user's clicks, and
// what the pipe readers and the reply timer post instead of acting on the
// windows themselves. The ids are the controls that the commands stand for.
#pragma once

#include "phone/core/view.h"

#include <string>

namespace phone {

namespace command {
// Telephone tab.
inline constexpr int handset = 1053;
inline constexpr int select_line = 1055; // flag: the destination index
inline constexpr int disconnect = 1056;  // flag 1: follows a "DISC" notice
inline constexpr int connect = 1057;
inline constexpr int send_resume = 1115;
inline constexpr int send_pause = 1128;
inline constexpr int connect_mode = 1132;
inline constexpr int receive_start = 1134; // ask the peer for "STRT"
inline constexpr int receive_halt = 1135;  // ask the peer for "STOP"
inline constexpr int format_switch = 1138; // announce the own format ("CHNG")
inline constexpr int call_bell = 1141;     // ring the peer's bell ("BELL")
inline constexpr int cancel = 1142;
inline constexpr int chat_send = 1146; // text: the chat text
inline constexpr int chat_acknowledge = 1147;
inline constexpr int receive_stop = 1200;
inline constexpr int auto_receive = 1201;
inline constexpr int bell_stop = 1212;
// Results of the own in-call commands.
inline constexpr int strt_ok = 28672, strt_ng = 28673, stop_ok = 28674, stop_ng = 28675,
                     chng_ok = 28676, chng_ng = 28677, bell_ok = 28678, bell_ng = 28679;
// Video phone tab.
inline constexpr int stop_capture = 1169;
// Main window: the menu's "終了" once answered yes.
inline constexpr int close_window = 4007;
// Mail tab.
inline constexpr int mail_send = 1002; // text: the body, detail: the sender name
inline constexpr int mail_acknowledge = 1150;
// The logs' own text is the core's: a load (text: the file's text) or a
// clear replaces it there, and the page shows what the core then holds.
inline constexpr int mail_load_receive_log = 1027;
inline constexpr int mail_load_send_log = 1013;
inline constexpr int mail_clear_send_log = 1016;
} // namespace command

struct Command {
    Page page = Page::telephone;
    int id = 0;
    int flag = 0;
    std::string text;
    std::string detail;
};

// Carries a command to the window thread, which hands it to Phone::run.
// post() may be called from any thread and returns at once.
class Dispatcher {
  public:
    virtual ~Dispatcher() = default;
    virtual void post(Command command) = 0;
};

} // namespace phone
