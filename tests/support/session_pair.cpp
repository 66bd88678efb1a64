#include "tests/support/session_pair.h"

#include "audio/sonorel_audio.h"

#include <chrono>
#include <unistd.h>

namespace test_support {

namespace {

void drain(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

bool SessionPair::open(std::uint16_t port) {
    m_socket_layer = Com_Wsock1_Start() != 0;
    if (!m_socket_layer) return false;
    for (Com_Pipe_Record* p : {&m_listener_pipe, &m_caller_pipe}) {
        *p = {-1, -1, 65536};
        if (!Com_Pipe_Create(p)) return false;
        m_drains.emplace_back(drain, p->read_end);
    }
    Srv_Wsock_Params listener{m_listener_pipe.write_end, "127.0.0.1", port, 0, 10000, 5000};
    Cli_Wsock_Params caller{m_caller_pipe.write_end, 0, 10000, 5000};
    if (!Srv_Wsock_Start(&listener) || !Srv_Wsock_Accept() || !Cli_Wsock_Start(&caller))
        return false;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (Cli_Wsock_Connect(nullptr, 0, "127.0.0.1", port)) return Recv_Init_Wsock() == 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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
