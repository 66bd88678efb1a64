// The headless relay's view: one line on an output stream for each log
// entry and each change of a lamp, a peer, a format or a button, so that
// standard output reads as the window would have shown it:
//
//   listening on                     "受信待" blinks ("off": "停止中" does)
//   lamp 1 on                        "接続１" blinks (off: out)
//   peer 1 192.168.0.7 6001          the slot's peer address and port
//   format 1 1,1,0,500,1,5 ogg streo 16 bit 11050 500 Msec 0.5
//                                    the numbers, then the lit lamps and texts
//   active 1 on                      the connect time runs (off: stops)
//   disconnect 1 on                  "切断" enabled (off: disabled)
//   ended 1                          the slot's format display was cleared
//   log 1 [2026/12/19  0:12: 3=>受信] CNTL STOP 受信
//                                    a log-screen entry, its leading line
//                                    break left out and any inside it
//                                    written as "\n"
//
// Blanks that pad the peer's texts are left out. Any thread; a lock keeps
// each line whole.
#pragma once

#include "relay/relay_view.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace relay {

class RelayLineView final : public RelayView {
  public:
    explicit RelayLineView(std::FILE* out) : m_out(out) {}

    void listening(bool on) override;
    void slot_lamp(int slot, bool on) override;
    void slot_peer(int slot, const std::string& address, const std::string& port) override;
    void slot_format(int slot, const transport::FormatNumbers& format) override;
    void slot_active(int slot, bool active) override;
    void slot_disconnect_enabled(int slot, bool enabled) override;
    void slot_ended(int slot) override;
    void slot_log(int slot, LogMark mark, const std::string& text) override;

  private:
    void line(const std::string& text);

    std::FILE* m_out;
    std::mutex m_lock; // one line at a time
};

// The text with "\r\n" and lone "\r" or "\n" written as the two characters
// "\n", so that it stays on its line.
std::string on_one_line(const std::string& text);

} // namespace relay
