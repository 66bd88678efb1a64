#include "tests/support/session_pair.h"

#include "audio/sonorel_audio.h"

#include <chrono>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace test_support {

namespace {

void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Cli_Wsock_Connect only starts the connect: the connecting session tells
// its pipe "CNCT0010OK" once it is up, and only then does it send. A failed
// attempt ("CNCT0010NG") is tried again by the session itself.
bool connected(int fd) {
    const std::string up = "CNCT0010OK";
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.find(up) != std::string::npos) return true;
        // Only the tail can still begin the notice.
        if (seen.size() > up.size()) seen.erase(0, seen.size() - up.size());
    }
    return false;
}

} // namespace

bool SessionPair::open(std::uint16_t port) {
    m_socket_layer = Com_Wsock1_Start() != 0;
    if (!m_socket_layer) return false;
    for (Com_Pipe_Record* p : {&m_listener_pipe, &m_caller_pipe}) {
        *p = {-1, -1, 65536};
        if (!Com_Pipe_Create(p)) return false;
    }
    m_drains.emplace_back(drain, m_listener_pipe.read_end);
    Srv_Wsock_Params listener{m_listener_pipe.write_end, "127.0.0.1", port, 0, 10000, 5000};
    Cli_Wsock_Params caller{m_caller_pipe.write_end, 0, 10000, 5000};
    bool up = Srv_Wsock_Start(&listener) && Srv_Wsock_Accept() && Cli_Wsock_Start(&caller) &&
              Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port) &&
              connected(m_caller_pipe.read_end);
    // The caller's notices are drained from here on, as the listener's are.
    m_drains.emplace_back(drain, m_caller_pipe.read_end);
    return up && Recv_Init_Wsock() == 1;
}

SessionPair::~SessionPair() {
    Recv_Close_Wsock();
    Cli_Wsock_End();
    Srv_Wsock_End();
    // The drains end once the write ends are closed and the sessions wrote
    // their last notices.
    for (Com_Pipe_Record* p : {&m_listener_pipe, &m_caller_pipe})
        if (p->write_end >= 0) ::close(p->write_end);
    for (std::thread& t : m_drains)
        t.join();
    for (Com_Pipe_Record* p : {&m_listener_pipe, &m_caller_pipe})
        if (p->read_end >= 0) ::close(p->read_end);
    if (m_socket_layer) Com_Wsock1_End();
}

} // namespace test_support
