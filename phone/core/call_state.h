// The state of the call, shared by the window thread, the pipe readers and
// the call's timed activities. Each word is atomic; the procedures that
// start, change and end a call change them under the phone's call lock, so
// a procedure always sees a whole call state. The caller's address is text
// and has its own small lock.
#pragma once

#include "transport/call_control.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace phone {

enum class Mode : int { none = 0, listening = 1, calling = 2 };
enum class Side : int { calling = 0, called = 1 };

// The calling side's step: the own command waiting for its answer.
enum Step : int {
    step_udp = 0,
    step_wfmt = 1,
    step_ring = 2,
    step_strt = 3,
    step_stop = 4,
    step_chng = 5,
    step_bell = 6,
    step_done = 9,
};

// The called side's own command waiting for its answer.
enum Pending : int {
    pending_wfmt = 0,
    pending_strt = 1,
    pending_stop = 2,
    pending_chng = 3,
    pending_bell = 4,
    pending_none = 9,
};

// The telephone tab's in-call command awaiting its result.
enum class TabCommand : int { none = 0, strt = 1, stop = 2, chng = 3, bell = 4 };

// What a failure indication of the telephone tab shows.
enum class ReceiveFailure : int { none = 0, refused = 1, playback = 2 };

struct CallState {
    std::atomic<Mode> mode{Mode::none};
    std::atomic<Side> side{Side::calling};

    // Calling side.
    std::atomic<bool> call_up{false};
    std::atomic<int> step{step_done};

    // Called side.
    std::atomic<bool> listening{false};
    std::atomic<bool> listen_busy{false};
    std::atomic<bool> stop_busy{false};
    std::atomic<bool> accepted{false};
    std::atomic<int> pending{pending_none};
    std::atomic<bool> start_failed{false};
    // The caller's ring was answered in this call: only then may its
    // "STRT" start the microphone.
    std::atomic<bool> ring_answered{false};

    // Both sides.
    std::atomic<bool> connected{false};
    std::atomic<bool> receiver_ready{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> receiving{false};
    std::atomic<bool> send_open{false};
    std::atomic<bool> capturing{false};
    std::atomic<bool> sending{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> bell_running{false};
    // While a placed call is up the listen and receive-stop procedures wait.
    std::atomic<bool> listen_blocked{false};

    // Telephone tab.
    std::atomic<bool> handset{false}; // lifted
    std::atomic<TabCommand> tab_command{TabCommand::none};
    std::atomic<bool> send_failure_shown{false};
    std::atomic<ReceiveFailure> receive_failure{ReceiveFailure::none};

    // The format the peer asked this phone to send in.
    void set_requested(const transport::FormatNumbers& format) {
        std::lock_guard guard(m_lock);
        m_requested = format;
    }
    transport::FormatNumbers requested() const {
        std::lock_guard guard(m_lock);
        return m_requested;
    }

    // The caller as the listening session saw it: the 20 address and the 5
    // port characters of its accept notice, blanks kept.
    void set_caller(std::string address20, std::string port5) {
        std::lock_guard guard(m_lock);
        m_caller_address = std::move(address20);
        m_caller_port = std::move(port5);
    }
    std::pair<std::string, std::string> caller() const {
        std::lock_guard guard(m_lock);
        return {m_caller_address, m_caller_port};
    }

  private:
    mutable std::mutex m_lock; // guards the texts and the requested format only
    transport::FormatNumbers m_requested{};
    std::string m_caller_address, m_caller_port;
};

} // namespace phone
