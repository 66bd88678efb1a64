// A session that serves connections accepted elsewhere: it is handed one
// connected socket at a time, says so in its notification pipe ("CNCT"
// "0033" with the peer's address), reads and routes its frames, keeps it
// alive, and when the connection ends writes "DISC" "0008" and waits for the
// next socket. The relay's two slots are such sessions; the listening session
// is one that accepts its sockets itself.
#pragma once

#include "platform/socket.h"
#include "platform/worker.h"
#include "transport/session.h"

#include <cstdint>
#include <mutex>

namespace transport {

struct AdoptParams {
    int pipe = -1; // write end of the notification pipe; -1: nothing is written
    bool keep_alive = false;
    std::uint32_t first_interval = 0;
    std::uint32_t answer_interval = 0;
    int retry_budget = KeepAlive::default_retry_budget;
    // How long end() waits for the session thread before it logs the delay.
    int end_wait_ms = 5000;
};

// The operations' names in log records ("Srv_Wsock_Start", ...).
struct AdoptingNames {
    const char* start;
    const char* end;
    const char* disconnect;
};

class AdoptingSession : public Session {
  public:
    AdoptingSession(const SessionTexts& texts, const AdoptingNames& names);
    ~AdoptingSession() override;

    // Starts the session thread (and the keep-alive thread when keep-alive
    // is on); 1, or 0 when already started. No socket yet.
    int start(const AdoptParams& params);
    // Hands over a connected socket and its peer; the session owns it from
    // then on. 1, or 0 (the caller keeps the socket) when not started or
    // still occupied with the previous one.
    int adopt(int fd, const platform::PeerAddress& peer);
    // Closes the current connection without a wire message; the session then
    // writes "DISC" "0008" and waits for the next socket. 1, or 0 when not
    // started.
    virtual int disconnect();
    // Ends both threads and closes a socket still held or waiting; 1, or 0
    // when not started. Any blocking wait of the session gives up.
    virtual int end();

    // From a successful adopt() until the connection is let go, just before
    // its "DISC" "0008" is written.
    bool is_occupied() const { return m_occupied.load(); }
    bool is_running() const { return m_running.load(); }

  protected:
    // Waits for the next socket to serve; -1 when the thread must end. Session
    // thread only. By default it takes the socket that adopt() handed over.
    virtual int next_socket(platform::PeerAddress* peer);

    const AdoptingNames m_names;

  private:
    void run(platform::Event& ready);
    void serve_adopted(int fd, const platform::PeerAddress& peer);
    void drop_pending();

    int m_end_wait_ms = 5000;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_occupied{false};

    std::mutex m_pending_lock; // guards the two fields below
    int m_pending_fd = -1;
    platform::PeerAddress m_pending_peer;
    platform::Event m_go; // a socket was handed over

    platform::Worker m_thread;
};

} // namespace transport
