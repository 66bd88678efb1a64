/*
 * Runs a client connection on one session thread that the application's calls steer through flags
 * and events. connect() leaves a socket and a target under the target lock; the thread picks them
 * up in attempt(), which connects, serves the connection to its end and cleans up after it. A
 * failed attempt sets a timed wait, and when that runs out the thread signals the connect event to
 * itself. disconnect() and end() raise m_own_disconnect before they cut anything, so the thread
 * can tell the application's own ending from the peer's and neither retries nor reports it.
 */
#include "transport/connecting_session.h"

#include "platform/socket.h"
#include "transport/log_writer.h"

#include <cerrno>
#include <cstring>

namespace transport {

namespace {

// Filled by position: the entries must keep the order of the fields in SessionTexts.
const SessionTexts texts = {
    "HCLI",
    "Cli_Wsock_Send",
    "Cli_Thread",
    "Cli_Hels_Thread",
    "[RUVELIN:Cli_Thread] HELSE 受信",
    "[RUVELIN:Cli_Thread] HELS 応答送信",
    "[RUVELIN:Cli_Thread] MAILをGUIに通知",
    "[RUVELIN:Cli_Thread] OGG をGUIに通知",
    "[RUVELIN:Cli_Thread] 電文をGUIに通知",
    "[RUVELIN:Cli_Thread] ★★★ Com_Denbun_Recv_Rtn() 切断及びエラー",
    "[RUVELIN:Cli_Thread] Cli_Hels_Thread sta_event発行",
    "[RUVELIN:Cli_Thread] Cli_Hels_Thread stp_event発行",
    true,
    {"[RUVELIN:Cli_Hels_Thread] START", "[RUVELIN:Cli_Hels_Thread] END",
     "[RUVELIN:Cli_Hels_Thread] ext_event 受信", "[RUVELIN:Cli_Hels_Thread] sta_event 受信",
     "[RUVELIN:Cli_Hels_Thread] stp_event 受信", "[RUVELIN:Cli_Hels_Thread] HELS送信",
     "[RUVELIN:Cli_Hels_Thread] ★★★ HELS OVER ==> ﾘﾄﾗｲ",
     "[RUVELIN:Cli_Hels_Thread] ★★★ HELS OVER ==> STOP"},
};

} // namespace

ConnectingSession::ConnectingSession(int retry_pause_ms, const char* pause_log)
    : Session(texts), m_retry_pause_ms(retry_pause_ms), m_pause_log(pause_log) {}

// The thread works on this object's members, so it must be joined before they are destroyed;
// without a start, end() returns at once.
ConnectingSession::~ConnectingSession() { end(); }

int ConnectingSession::start(const ConnectParams& params) {
    if (m_started.load()) {
        log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] ★★★ ERROR END");
        return 0;
    }
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] START ");
    m_started.store(true);
    configure(params.pipe, params.keep_alive, params.first_interval, params.answer_interval);
    m_own_disconnect.store(false);
    m_connected.store(false);
    // Everything the session thread reads is put back before the thread starts, so that no signal
    // or retry pause left from an earlier run reaches the new one.
    m_end_event.reset();
    m_con_event.reset();
    m_dis_event.reset();
    m_attempt_stop.reset();
    m_wait = platform::forever;
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] Cli_Thread 起動 ");
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] Cli_Thread 起動完了 ");
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] Cli_Hels_Thread 起動 ");
        start_keep_alive();
        log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] Cli_Hels_Thread 起動完了 ");
    }
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Start] END");
    return 1;
}

// A result of 1 means that the attempt was handed to the session thread, not that the peer
// answered; the outcome arrives through the notification pipe.
int ConnectingSession::connect(const char* address, std::uint32_t port) {
    if (!m_started.load()) return 0;
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Connect] START");
    // One connection at a time: a second one would orphan the first.
    if (m_connected.load()) return 0;
    int fd = platform::tcp_socket();
    if (fd < 0) {
        log_printf(log_main, "[RUVELIN:Cli_Wsock_Connect] ★★★ socket() failed %d", errno);
        return 0;
    }
    {
        std::lock_guard guard(m_target_lock);
        // An earlier connect() whose socket no attempt has taken yet is replaced, and its socket
        // would leak if it were not closed here.
        if (m_pending_fd >= 0) platform::close_socket(m_pending_fd);
        m_pending_fd = fd;
        std::memset(m_address, 0, sizeof m_address);
        // At most 19 characters are copied into the cleared 20-byte array, so it stays terminated;
        // a null address leaves it empty.
        if (address) std::strncpy(m_address, address, sizeof m_address - 1);
        m_port = static_cast<std::uint16_t>(port & 0xffff);
    }
    // Cleared before the signal, since attempt() returns without trying while an earlier
    // disconnect is still flagged.
    m_own_disconnect.store(false);
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Connect] Cli_Thread con_event発行");
    m_con_event.signal();
    log_printf(log_main, "[RUVELIN:Cli_Wsock_Connect] END");
    return 1;
}

int ConnectingSession::disconnect() {
    if (!m_started.load()) return 0;
    log_printf(log_main, "[RUVELIN:Cli_Wsock_DisConnect] START");
    // The flag comes first: the session thread checks it after each wake-up.
    m_own_disconnect.store(true);
    // Read before the cut: the cut wakes the session thread, which then clears m_connected, and a
    // live connection would be taken for a pending attempt.
    bool was_connected = m_connected.load();
    m_connection.cut("Cli_Wsock_DisConnect");
    if (!was_connected) {
        {
            std::lock_guard guard(m_target_lock);
            if (m_pending_fd >= 0) platform::close_socket(m_pending_fd);
            m_pending_fd = -1;
        }
        // The first event breaks off a connect in progress; the second wakes a thread that is
        // sitting out the retry pause, so that it goes back to waiting without a limit.
        m_attempt_stop.signal();
        log_printf(log_main, "[RUVELIN:Cli_Wsock_DisConnect] Cli_Thread dis_event 発行");
        m_dis_event.signal();
    }
    log_printf(log_main, "[RUVELIN:Cli_Wsock_DisConnect] END");
    return 1;
}

// Unlike disconnect(), this leaves m_own_disconnect alone, so the session thread still reports the
// end with "DISC0008". It does not reconnect by itself afterwards, because only a failed attempt
// sets the retry pause.
int ConnectingSession::close_connection() {
    if (!m_started.load() || !m_connected.load() || !m_connection.has_socket()) return 0;
    m_connection.cut("Cli_Soket_Close_Rtn");
    return 1;
}

int ConnectingSession::end() {
    if (!m_started.load()) return 0;
    log_printf(log_main, "[RUVELIN:Cli_Wsock_End] START");
    // A connection still up is ended as the application's own: waiting for the
    // peer to end it could take forever.
    m_own_disconnect.store(true);
    m_ending.signal();
    m_attempt_stop.signal();
    m_connection.cut("Cli_Wsock_End");
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:Cli_Wsock_End] Cli_Hels_Thread ext_event発行");
        stop_keep_alive();
        log_printf(log_main, "[RUVELIN:Cli_Wsock_End] Cli_Hels_Thread 終了");
    }
    log_printf(log_main, "[RUVELIN:Cli_Wsock_End] Cli_Thread end_event発行");
    // Signalled after the cut, because the thread looks at this event only between attempts and
    // must first be brought out of a connect or a connection.
    m_end_event.signal();
    m_thread.join();
    log_printf(log_main, "[RUVELIN:Cli_Wsock_End] Cli_Thread 終了");
    {
        // A socket can still be here when connect() was called but the thread ended before an
        // attempt took it.
        std::lock_guard guard(m_target_lock);
        if (m_pending_fd >= 0) platform::close_socket(m_pending_fd);
        m_pending_fd = -1;
    }
    // Cleared last, so that start() is refused until the old thread is gone.
    m_started.store(false);
    log_printf(log_main, "[RUVELIN:Cli_Wsock_End] END");
    return 1;
}

// The index from wait_any() follows the order of the list: 0 end, 1 connect, 2 disconnect;
// anything else is treated as the end of the retry pause.
void ConnectingSession::run(platform::Event& ready) {
    ready.signal();
    log_printf(log_main, "[RUVELIN:Cli_Thread] START");
    for (;;) {
        int which = platform::wait_any({&m_end_event, &m_con_event, &m_dis_event}, m_wait);
        if (which == 0) {
            log_printf(log_main, "[RUVELIN:Cli_Thread] end_event 受信");
            break;
        }
        if (which == 1) {
            // Set before the attempt, which replaces it with the retry pause if it fails; after a
            // served connection the thread waits without a limit.
            m_wait = platform::forever;
            attempt();
        } else if (which == 2) {
            log_printf(log_main, "[RUVELIN:Cli_Thread] dis_event 受信");
            m_wait = platform::forever;
        } else {
            m_wait = platform::forever;
            if (!m_own_disconnect.load()) {
                log_printf(log_main, "[RUVELIN:Cli_Thread] con_event 発行");
                m_con_event.signal();
            }
        }
    }
    log_printf(log_main, "[RUVELIN:Cli_Thread] END");
}

// Ownership passes to the caller. The field is emptied under the lock, so that disconnect(), end()
// or another connect() cannot close the same descriptor.
int ConnectingSession::take_pending_socket() {
    std::lock_guard guard(m_target_lock);
    int fd = m_pending_fd;
    m_pending_fd = -1;
    return fd;
}

// One connection attempt and, when it succeeds, the whole connection.
void ConnectingSession::attempt() {
    // Reset before the flag is read: a disconnect sets the flag first and then
    // signals, so one of the two is always seen.
    m_attempt_stop.reset();
    if (m_own_disconnect.load()) return;

    char address[20];
    std::uint16_t port;
    {
        // Copied so that the lock is not held during a connect, which may block for long while
        // disconnect() needs the same lock.
        std::lock_guard guard(m_target_lock);
        std::memcpy(address, m_address, sizeof address);
        port = m_port;
    }
    notify("CNCT0010GO", 10);
    log_printf(log_main, "[RUVELIN:Cli_Thread] IP=%s PORT=%d CONNECT 開始", address, port);

    // A socket whose connect failed cannot be used again: every attempt after
    // the first opens its own.
    int fd = take_pending_socket();
    if (fd < 0) fd = platform::tcp_socket();
    platform::SysError error =
        fd < 0 ? errno : platform::connect_interruptible(fd, address, port, &m_attempt_stop);
    if (error != 0) {
        if (fd >= 0) platform::close_socket(fd);
        log_printf(log_main, "[RUVELIN:Cli_Thread] ★★★ CONNECT ERROR");
        // An attempt ended by the application writes no "NG" and sets no pause, so "GO" may be the
        // last notice of an attempt.
        if (m_own_disconnect.load()) return;
        notify("CNCT0010NG", 10);
        // This only arms the wait in run(); with the default of 2000 the next attempt follows
        // about two seconds later unless a disconnect or end comes first.
        m_wait = platform::Millis(m_retry_pause_ms);
        log_printf(log_main, "%s", m_pause_log);
        return;
    }

    log_printf(log_main, "[RUVELIN:Cli_Thread] CONNECT OK");
    // Attached before m_connected is set, so that whoever sees the flag as true finds a socket to
    // cut.
    m_connection.attach(fd);
    m_connected.store(true);
    notify("CNCT0010OK", 10);
    if (m_keep_alive_on) {
        log_printf(log_main, "%s", m_texts.sta_signalled);
        m_keep_alive.connection_up();
    }
    // A disconnect that raced with the connect has already cut the socket,
    // or set the flag before the attach; either way nothing is served.
    if (!m_own_disconnect.load()) serve_connection(fd);

    // The order matters to an application that reconnects on "DISC0008": connect() is refused
    // while m_connected is set, so the socket is closed and the flag cleared before the notice is
    // written.
    m_connection.release();
    m_connected.store(false);
    if (!m_own_disconnect.load()) {
        notify("DISC0008", 8);
        log_printf(log_main, "[RUVELIN:Cli_Thread] CMD_DISC発行");
    }
    if (m_keep_alive_on) {
        log_printf(log_main, "%s", m_texts.stp_signalled);
        m_keep_alive.connection_down();
    }
}

} // namespace transport
