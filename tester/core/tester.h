// The connection tester: a call partner without sound or pictures. It calls a
// phone with its connecting session or takes a phone's call on its listening
// session, runs call control from either side, and sends everything the
// phone sends it straight back ("WAVE" only while the phone's "STRT" stands).
//
// Threads and their stop paths:
//   per session: receive and keep-alive threads   the session's end()
//   per session: the pipe reader                  "KILL" "0008" in its pipe (close)
//   the deadline thread (reply limits, the 2 s of manual answering)   close
// The receive threads echo on their own connection and touch only atomics;
// the pipe readers, the deadline thread and the controls' callers act under
// the tester's lock, then the sessions' own locks.
#pragma once

#include "tester/tester_view.h"

#include <atomic>
#include <memory>
#include <string>

namespace tester {

// The format the tester announces until the operator changes it.
inline constexpr FormatNumbers default_announced{1, 1, 0, 500, 1, 5};
// Brings a format into the range the tester announces: time 100 to 1000 ms
// in steps of 10, quality 1 to 9, each of the others 0 or 1 (rate 0 to 2).
FormatNumbers clamp_announced(FormatNumbers format);

class Tester final : public TesterControls {
  public:
    explicit Tester(TesterView& view);
    ~Tester() override;
    Tester(const Tester&) = delete;
    Tester& operator=(const Tester&) = delete;

    // The pipes, their readers and the deadline thread; false when a pipe
    // cannot be made (nothing then runs).
    bool start();
    // Ends a call, both sessions, then the pipe readers and the deadlines.
    // Once; the destructor calls it too.
    void close();

    // TesterControls.
    bool call(const std::string& address, int port) override;
    bool listen(const std::string& address, int port) override;
    void hang_up() override;
    void start_sending() override;
    void stop_sending() override;
    void change_format() override;
    void set_announced(const FormatNumbers& format) override;
    FormatNumbers announced() const override;
    void sync_format() override;
    void set_manual(bool manual) override;
    void set_manual_answer(bool ok) override;
    void click_command(PhoneCommand which) override;

    Line line() const { return m_line.load(); }
    // Whether the phone's "WAVE" frames go back to it now.
    bool echoing_wave() const { return m_peer_sending.load(); }

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
    std::atomic<Line> m_line{Line::idle};
    std::atomic<bool> m_peer_sending{false};
};

} // namespace tester
