// The relay's connections: the listener and its accept thread, and per slot
// an adopting session (receive and keep-alive threads), its notification and
// call-control pipes and the two threads that read them. The call-control
// logic is RelayControl's; this class only carries frames to and from it.
//
// Threads and their stop paths:
//   accept thread        ends when the listener closes (stop)
//   rejection threads    wait 10 s or the stop event, then close their socket
//   per slot: session    AdoptingSession::end (end_sessions)
//             pipe       a "KILL" frame in its pipe (end_sessions)
//             control    a "KILL" frame in its pipe (end_sessions)
// Slot 1's receive thread may send on slot 2's connection and the other way
// round, so both sessions end before either's state goes (end_sessions).
#pragma once

#include "platform/event.h"
#include "platform/pipe.h"
#include "platform/worker.h"
#include "relay/core/relay_control.h"
#include "relay/relay_view.h"
#include "transport/adopting_session.h"

#include <array>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace relay {

class RelayServer final : public RelayControls {
  public:
    RelayServer(RelayView& view, RelayDispatcher& dispatcher);
    ~RelayServer() override;
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // RelayControls.
    bool start(const std::string& address, int port) override;
    void stop() override;
    void disconnect(int slot) override;
    void start_sessions() override;
    void end_sessions() override;

    // The window thread's share of the logic: the posted window commands.
    bool run_command(int command) { return m_control.run_command(command); }
    bool listening() const { return m_listening.load(); }
    const RelayControl& control() const { return m_control; }

  private:
    struct Slot {
        int number = 0;
        std::unique_ptr<transport::AdoptingSession> session;
        platform::PipeEnds notices, control;
        platform::Worker pipe_reader, control_reader;
    };

    // What the logic does to the connections (RelayLinks).
    bool send(int slot, const std::uint8_t* frame, int length);
    void link_disconnect(int slot);

    void accept_loop(platform::Event& ready);
    void place(int fd, const platform::PeerAddress& peer);
    void reject(int fd);
    void read_notices(Slot& slot, platform::Event& ready);
    void read_control(Slot& slot, platform::Event& ready);
    Slot& at(int slot) { return m_slots[static_cast<std::size_t>(slot - 1)]; }

    // RelayLinks::disconnect has the name of RelayControls::disconnect.
    class Links final : public RelayLinks {
      public:
        explicit Links(RelayServer& server) : m_server(server) {}
        bool send(int slot, const std::uint8_t* frame, int length) override {
            return m_server.send(slot, frame, length);
        }
        void disconnect(int slot) override { m_server.link_disconnect(slot); }

      private:
        RelayServer& m_server;
    };

    Links m_links{*this};
    RelayControl m_control;
    std::array<Slot, slot_count> m_slots;
    std::atomic<bool> m_sessions{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_closing{false};
    int m_listen_fd = -1;
    platform::Event m_stop{platform::Reset::manual}; // ends the accept and rejection waits
    platform::Worker m_accept;
    std::mutex m_rejected_lock; // guards m_rejected
    std::list<std::thread> m_rejected;

};

} // namespace relay
