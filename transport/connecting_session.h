// The client side of a call's connection: connects to a peer's listening
// session, retries after a pause until it answers or the application gives
// up, reports every attempt through the notification pipe, and then serves
// the connection like the listening session.
#pragma once

#include "platform/worker.h"
#include "transport/session.h"

#include <cstdint>
#include <mutex>

namespace transport {

struct ConnectParams {
    int pipe = -1; // write end of the notification pipe; -1: nothing is written
    bool keep_alive = false;
    std::uint32_t first_interval = 0;
    std::uint32_t answer_interval = 0;
};

class ConnectingSession : public Session {
  public:
    // The pause after a failed attempt and its log record.
    explicit ConnectingSession(int retry_pause_ms = 2000,
                               const char* pause_log = "[RUVELIN:Cli_Thread] WAIT 2 SEC");
    ~ConnectingSession() override;

    int start(const ConnectParams& params);
    int connect(const char* address, std::uint32_t port);
    int disconnect();
    int close_connection(); // Cli_Soket_Close_Rtn
    int end();

  private:
    void run(platform::Event& ready);
    void attempt();
    int take_pending_socket();

    int m_retry_pause_ms;
    const char* m_pause_log;

    std::mutex m_target_lock; // guards the three fields below
    int m_pending_fd = -1;    // the socket opened by connect(), for the first attempt
    char m_address[20] = {};
    std::uint16_t m_port = 0;

    platform::Event m_end_event;
    platform::Event m_con_event;
    platform::Event m_dis_event;
    // Cuts an attempt short (disconnect or end); reset before each attempt.
    platform::Event m_attempt_stop{platform::Reset::manual};
    platform::Millis m_wait = platform::forever; // Cli_Thread only
    platform::Worker m_thread;
};

} // namespace transport
