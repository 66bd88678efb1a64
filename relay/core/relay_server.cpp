#include "relay/core/relay_server.h"

#include "platform/socket.h"
#include "transport/frame.h"
#include "transport/listening_session.h"

#include <cstring>
#include <unistd.h>

namespace relay {

namespace {

constexpr int pipe_size = 4096;
constexpr int keep_alive_first_ms = 10000, keep_alive_answer_ms = 5000, keep_alive_budget = 3;
constexpr int session_end_wait_ms = 5000;
// A third caller is closed after this long without a frame.
constexpr platform::Millis rejection_wait{10000};
// More third callers than this at once are closed at once: each waiting one
// holds a thread.
constexpr std::size_t rejections_held = 16;
// The call-control thread acts on frames below this length; longer ones are
// read whole and passed over.
constexpr int control_frame_limit = 256;

const transport::AdoptingNames slot_names{"Relay_Slot_Start", "Relay_Slot_End",
                                          "Relay_Slot_DisConnect"};

int other(int slot) { return slot_count + 1 - slot; }

// One frame from a pipe written by this program: its header, then the rest
// of its declared length into `frame` (at least 10000 bytes). Its length,
// or 0 when the pipe ended.
int read_pipe_frame(int fd, std::uint8_t* frame) {
    if (platform::pipe_read_exact(fd, frame, transport::frame_header_size, nullptr) !=
        platform::PipeResult::ok)
        return 0;
    int length = transport::declared_length(frame);
    if (length <= transport::frame_header_size || length > transport::max_frame_size)
        return transport::frame_header_size;
    if (platform::pipe_read_exact(fd, frame + transport::frame_header_size,
                                  static_cast<std::size_t>(length - transport::frame_header_size),
                                  nullptr) != platform::PipeResult::ok)
        return 0;
    return length;
}

void write_kill(int fd) {
    if (fd >= 0) platform::pipe_write_kept(fd, "KILL0008", 8, nullptr);
}

void close_pipe(platform::PipeEnds& ends) {
    for (int* fd : {&ends.read_end, &ends.write_end}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

} // namespace

RelayServer::RelayServer(RelayView& view, RelayDispatcher& dispatcher)
    : m_control(m_links, view, dispatcher) {
    for (int n = 1; n <= slot_count; ++n) {
        Slot& slot = at(n);
        slot.number = n;
        slot.session =
            std::make_unique<transport::AdoptingSession>(transport::listening_texts(), slot_names);
        // Media, mail and chat go straight to the other phone from this
        // receive thread, under the other session's send lock.
        slot.session->set_router([this, n](const std::uint8_t* frame, int length) {
            switch (m_control.route_frame(n, frame, length)) {
            case Route::forward: send(other(n), frame, length); return true;
            case Route::drop: return true;
            case Route::session:
            case Route::notify: return false;
            }
            return false;
        });
    }
}

RelayServer::~RelayServer() {
    stop();
    end_sessions();
}

void RelayServer::start_sessions() {
    if (m_sessions.exchange(true)) return;
    for (Slot& slot : m_slots) {
        platform::create_pipe(pipe_size, &slot.notices);
        platform::create_pipe(pipe_size, &slot.control);
        transport::AdoptParams p;
        p.pipe = slot.notices.write_end;
        p.keep_alive = true;
        p.first_interval = keep_alive_first_ms;
        p.answer_interval = keep_alive_answer_ms;
        p.retry_budget = keep_alive_budget;
        p.end_wait_ms = session_end_wait_ms;
        slot.session->start(p);
        slot.control_reader.start(platform::Priority::highest,
                                  [this, &slot](platform::Event& ready) { read_control(slot, ready); });
        slot.pipe_reader.start(platform::Priority::highest,
                               [this, &slot](platform::Event& ready) { read_notices(slot, ready); });
    }
}

// Both sessions end before any pipe reader: a session's last notice
// ("DISC") still reaches the logic. Then the readers get "KILL", the
// call-control pipe first, slot 2 before slot 1.
void RelayServer::end_sessions() {
    if (!m_sessions.exchange(false)) return;
    for (Slot& slot : m_slots)
        slot.session->end();
    for (int n = slot_count; n >= 1; --n) {
        Slot& slot = at(n);
        write_kill(slot.control.write_end);
        slot.control_reader.join();
        write_kill(slot.notices.write_end);
        slot.pipe_reader.join();
        close_pipe(slot.control);
        close_pipe(slot.notices);
    }
}

bool RelayServer::start(const std::string& address, int port) {
    if (m_listening.load() || port < 1 || port > 65535) return false;
    int fd = platform::tcp_socket();
    if (fd < 0) return false;
    if (platform::bind_to(fd, address.c_str(), static_cast<std::uint16_t>(port)) != 0 ||
        platform::listen_on(fd, 3) != 0) {
        platform::close_socket(fd);
        return false;
    }
    m_listen_fd = fd;
    m_closing.store(false);
    m_stop.reset();
    m_listening.store(true);
    m_accept.start(platform::Priority::normal,
                   [this](platform::Event& ready) { accept_loop(ready); });
    return true;
}

void RelayServer::stop() {
    if (!m_listening.exchange(false)) return;
    m_closing.store(true);
    for (int n = 1; n <= slot_count; ++n)
        m_control.disconnect_slot(n);
    m_stop.signal();
    m_accept.join();
    platform::close_socket(m_listen_fd);
    m_listen_fd = -1;
    std::list<std::thread> rejected;
    {
        std::lock_guard guard(m_rejected_lock);
        rejected.swap(m_rejected);
    }
    for (std::thread& t : rejected)
        t.join();
}

void RelayServer::disconnect(int slot) { m_control.disconnect_slot(slot); }

void RelayServer::accept_loop(platform::Event& ready) {
    ready.signal();
    for (;;) {
        platform::PeerAddress peer;
        platform::SysError error = 0;
        int fd = platform::accept_interruptible(m_listen_fd, &m_stop, &peer, &error);
        if (fd < 0) break;
        place(fd, peer);
    }
    for (int n = 1; n <= slot_count; ++n)
        m_control.disconnect_slot(n);
}

void RelayServer::place(int fd, const platform::PeerAddress& peer) {
    const int slot = m_control.take_free_slot();
    if (slot == 0) return reject(fd);
    if (!at(slot).session->adopt(fd, peer)) {
        // No session to serve it (the sessions are not started).
        platform::close_socket(fd);
        m_control.connection_ended(slot);
    }
}

// The third caller gets no frame; its socket closes after the wait, or at
// once when the relay stops.
void RelayServer::reject(int fd) {
    std::lock_guard guard(m_rejected_lock);
    if (m_rejected.size() >= rejections_held) {
        platform::close_socket(fd);
        return;
    }
    m_rejected.emplace_back([this, fd] {
        m_stop.wait(rejection_wait);
        platform::close_socket(fd);
    });
}

void RelayServer::read_notices(Slot& slot, platform::Event& ready) {
    ready.signal();
    std::uint8_t frame[transport::max_frame_size + 1];
    for (;;) {
        const int length = read_pipe_frame(slot.notices.read_end, frame);
        if (length == 0) return;
        // The session has let go of the connection: the slot is free again
        // before the other phone hears of it, so a phone that calls in on
        // that news finds the slot free.
        if (transport::has_command(frame, "DISC")) m_control.connection_ended(slot.number);
        PipeAction action = m_control.pipe_notice(slot.number, frame, length);
        if (action == PipeAction::end) return;
        if (action == PipeAction::pass_on)
            platform::pipe_write_kept(slot.control.write_end, frame,
                                      static_cast<std::size_t>(length), nullptr);
    }
}

void RelayServer::read_control(Slot& slot, platform::Event& ready) {
    ready.signal();
    std::uint8_t frame[transport::max_frame_size + 1];
    for (;;) {
        const int length = read_pipe_frame(slot.control.read_end, frame);
        if (length == 0) return;
        if (length >= control_frame_limit) continue;
        if (!m_control.control_frame(slot.number, frame, length)) return;
    }
}

bool RelayServer::send(int slot, const std::uint8_t* frame, int length) {
    if (slot < 1 || slot > slot_count || !m_sessions.load()) return false;
    return at(slot).session->send(frame, length) != 0;
}

void RelayServer::link_disconnect(int slot) {
    if (slot < 1 || slot > slot_count) return;
    at(slot).session->disconnect();
}

} // namespace relay
