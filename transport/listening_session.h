// The server side of a call's connection: binds, accepts one peer at a time
// when the application allows it, and serves that peer until the connection
// ends.
#pragma once

#include "platform/worker.h"
#include "transport/session.h"

#include <cstdint>

namespace transport {

struct ListenParams {
    int pipe = -1;               // write end of the notification pipe; -1: none
    const char* address = nullptr; // dotted IPv4 text; "0.0.0.0" binds all
    std::uint32_t port = 0;      // low 16 bits used
    bool keep_alive = false;
    std::uint32_t first_interval = 0;
    std::uint32_t answer_interval = 0;
};

class ListeningSession : public Session {
  public:
    ListeningSession();
    ~ListeningSession() override;

    int start(const ListenParams& params);
    int accept();
    int disconnect();
    int end();

    bool is_running() const { return m_running.load(); }
    // The bound port (useful after binding port 0).
    std::uint16_t port() const { return m_port; }

  private:
    void run(platform::Event& ready);
    bool serve_one_peer();

    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_closing{false};
    platform::Event m_accept_event;
    platform::Worker m_thread;
};

} // namespace transport
