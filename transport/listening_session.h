// The server side of a call's connection: binds, accepts one peer at a time
// when the application allows it, and serves that peer until the connection
// ends. It is an adopting session that accepts its sockets itself.
#pragma once

#include "transport/adopting_session.h"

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

// The listening session's tag ("HSRV") and log texts, for other programs'
// sessions that serve the same side of a connection.
const SessionTexts& listening_texts();

class ListeningSession : public AdoptingSession {
  public:
    ListeningSession();
    ~ListeningSession() override;

    int start(const ListenParams& params);
    int accept();
    int disconnect() override;
    int end() override;

    // The bound port (useful after binding port 0).
    std::uint16_t port() const { return m_port; }

  private:
    // Its sockets come from its own listener only.
    using AdoptingSession::adopt;
    // Waits for the application's permission, then accepts one peer.
    int next_socket(platform::PeerAddress* peer) override;

    int m_listen_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_closing{false};
    platform::Event m_accept_event;
};

} // namespace transport
