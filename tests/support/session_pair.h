// The process's two sessions of the transport connected to each other on
// 127.0.0.1 (the listening one accepts the connecting one), with the packet
// receiver started, for tests and benchmarks that send media through a
// real connection in one process. The notification pipes are drained.
#pragma once

#include "transport/sonorel.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace test_support {

class SessionPair {
  public:
    SessionPair() = default;
    ~SessionPair();
    SessionPair(const SessionPair&) = delete;
    SessionPair& operator=(const SessionPair&) = delete;

    // False when the sessions do not start or connect within five seconds.
    bool open(std::uint16_t port);

  private:
    Com_Pipe_Record m_listener_pipe{-1, -1, 0}, m_caller_pipe{-1, -1, 0};
    std::vector<std::thread> m_drains;
    bool m_socket_layer = false;
};

} // namespace test_support
