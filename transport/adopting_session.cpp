#include "transport/adopting_session.h"

#include "transport/log_writer.h"

#include <cstdio>
#include <sched.h>

namespace transport {

AdoptingSession::AdoptingSession(const SessionTexts& texts, const AdoptingNames& names)
    : Session(texts), m_names(names) {}

AdoptingSession::~AdoptingSession() {
    // A process that exits with the session still started must not leave a
    // joinable thread behind.
    AdoptingSession::end();
}

int AdoptingSession::start(const AdoptParams& params) {
    if (m_started.load()) return 0;
    configure(params.pipe, params.keep_alive, params.first_interval, params.answer_interval,
              params.retry_budget);
    m_end_wait_ms = params.end_wait_ms;
    m_started.store(true);
    m_running.store(false);
    m_own_disconnect.store(false);
    m_connected.store(false);
    m_go.reset();
    log_printf(log_main, "[RUVELIN:%s] %s 起動 ", m_names.start, m_texts.thread_name);
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:%s] %s 起動完了 ", m_names.start, m_texts.thread_name);
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:%s] %s 起動", m_names.start, m_texts.keep_alive_name);
        start_keep_alive();
        log_printf(log_main, "[RUVELIN:%s] %s 起動完了 ", m_names.start, m_texts.keep_alive_name);
    }
    return 1;
}

int AdoptingSession::adopt(int fd, const platform::PeerAddress& peer) {
    if (fd < 0) return 0;
    std::lock_guard guard(m_pending_lock);
    // Checked under the lock that end() drops a waiting socket with: a socket
    // taken here is either served or closed by end().
    if (!m_started.load() || m_occupied.load()) return 0;
    m_occupied.store(true);
    m_pending_fd = fd;
    m_pending_peer = peer;
    m_go.signal();
    return 1;
}

int AdoptingSession::disconnect() {
    if (!m_started.load()) return 0;
    if (m_connected.load()) {
        m_own_disconnect.store(true);
        m_connection.cut(m_names.disconnect);
    }
    return 1;
}

int AdoptingSession::end() {
    if (!m_started.load()) return 0;
    // From here every wait of the session threads gives up: the wait for a
    // socket, a pipe write that waits for the reader, a send that waits for
    // the peer.
    m_ending.signal();
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:%s] %s 停止要求 ", m_names.end, m_texts.keep_alive_name);
        stop_keep_alive();
        log_printf(log_main, "[RUVELIN:%s] %s 終了", m_names.end, m_texts.keep_alive_name);
    }
    m_started.store(false);
    if (m_running.load() && m_connected.load()) {
        m_own_disconnect.store(true);
        m_connection.cut(m_names.end);
        for (int i = 0; i < 10 && m_connected.load(); ++i)
            sched_yield();
    }
    if (!m_thread.join_for(platform::Millis(m_end_wait_ms))) {
        // Every blocking call of the thread is woken above, so it is about to
        // end; its state must outlive it.
        log_printf(log_main, "[RUVELIN:%s] ★★★ %s did not end in %d ms", m_names.end,
                   m_texts.thread_name, m_end_wait_ms);
        m_thread.join();
    }
    log_printf(log_main, "[RUVELIN:%s] %s 終了", m_names.end, m_texts.thread_name);
    drop_pending();
    return 1;
}

void AdoptingSession::drop_pending() {
    std::lock_guard guard(m_pending_lock);
    if (m_pending_fd >= 0) platform::close_socket(m_pending_fd);
    m_pending_fd = -1;
    m_occupied.store(false);
}

int AdoptingSession::next_socket(platform::PeerAddress* peer) {
    for (;;) {
        // A socket handed over after the end began is closed by end().
        if (platform::wait_any({&m_ending, &m_go}) != 1) return -1;
        std::lock_guard guard(m_pending_lock);
        if (m_pending_fd < 0) continue;
        int fd = m_pending_fd;
        m_pending_fd = -1;
        *peer = m_pending_peer;
        // Whoever accepted it may not have set what every connection needs.
        platform::set_connection_options(fd);
        return fd;
    }
}

void AdoptingSession::run(platform::Event& ready) {
    m_running.store(true);
    ready.signal();
    log_printf(log_main, "[RUVELIN:%s] START ", m_texts.thread_name);
    while (m_running.load()) {
        m_own_disconnect.store(false);
        m_connected.store(false);
        platform::PeerAddress peer;
        int fd = next_socket(&peer);
        if (fd < 0) break;
        serve_adopted(fd, peer);
    }
    m_running.store(false);
    log_printf(log_main, "[RUVELIN:%s] END", m_texts.thread_name);
}

void AdoptingSession::serve_adopted(int fd, const platform::PeerAddress& peer) {
    m_connection.attach(fd);
    m_connected.store(true);
    // An end that looked for a connection before the flag was set did not
    // cut this one; nothing else would wake the receive.
    if (m_ending.is_signalled()) m_connection.cut(m_names.end);

    char notice[34];
    std::snprintf(notice, sizeof notice, "CNCT0033%-20.20s%-5u", peer.address.c_str(),
                  static_cast<unsigned>(peer.port));
    notify(notice, 33);
    if (m_keep_alive_on) {
        log_printf(log_main, "%s", m_texts.sta_signalled);
        m_keep_alive.connection_up();
    }

    serve_connection(fd);

    m_connection.release();
    m_connected.store(false);
    if (m_keep_alive_on) {
        log_printf(log_main, "%s", m_texts.stp_signalled);
        m_keep_alive.connection_down();
    }
    // Free before the notice: whoever learns of the end from it may hand
    // over the next socket at once. Its "CNCT" still follows this "DISC".
    m_occupied.store(false);
    notify("DISC0008", 8);
}

} // namespace transport
