#include "transport/listening_session.h"

#include "platform/socket.h"
#include "transport/log_writer.h"

#include <cerrno>
#include <cstdio>
#include <sched.h>

namespace transport {

namespace {

const SessionTexts texts = {
    "HSRV",
    "Srv_Wsock_Send",
    "Srv_Thread",
    "Srv_Hels_Thread",
    "[RUVELIN:Srv_Thread] HELS 受信",
    "[RUVELIN:Srv_Thread] HELS 応答送信",
    "[RUVELIN:Srv_Thread] MAILをWAVEINに通知",
    "[RUVELIN:Srv_Thread] OGG  をWAVEINに通知",
    "[RUVELIN:Srv_Thread] 電文をWAVEINに通知",
    "[RUVELIN:Srv_Thread] ★★★ Com_Denbun_Recv_Rtn() 切断及びエラー",
    "[RUVELIN:Srv_Thread] Srv_Hels_Thread sta_event発行",
    "[RUVELIN:Srv_Thread] Srv_Hels_Thread stp_event発行",
    false,
    {"[RUVELIN:Srv_Hels_Thread] START", "[RUVELIN:Srv_Hels_Thread] END",
     "[RUVELIN:Srv_Hels_Thread] stpa_event受信", "[RUVELIN:Srv_Hels_Thread] sta_event受信",
     "[RUVELIN:Srv_Hels_Thread] stp_event受信", "[RUVELIN:Srv_Hels_Thread] HELS送信",
     "[RUVELIN:Srv_Hels_Thread] ★★★ HELS OVER ==> ﾘﾄﾗｲ",
     "[RUVELIN:Srv_Hels_Thread] ★★★ HELS OVER ==> STOP"},
};

constexpr int end_wait_ms = 4000;

void close_unused(int fd) {
    platform::close_socket(fd);
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Start]  closesocket(%d) OK", fd);
}

} // namespace

ListeningSession::ListeningSession() : Session(texts) {}

ListeningSession::~ListeningSession() {
    // A process that exits with the session still started must not leave a
    // joinable thread behind.
    end();
}

int ListeningSession::start(const ListenParams& params) {
    if (m_started.load()) return 0;
    configure(params.pipe, params.keep_alive, params.first_interval, params.answer_interval);

    int fd = platform::tcp_socket();
    if (fd < 0) {
        log_printf(log_main, "[ruvelin:Srv_Wsock_Start] ★★★ socket() failed %d", errno);
        return 0;
    }
    auto port = static_cast<std::uint16_t>(params.port & 0xffff);
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] IP=%s PORT=%d ＢＩＮＤ 開始",
               params.address ? params.address : "", port);
    if (int error = platform::bind_to(fd, params.address, port); error != 0) {
        log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] ★★★ bind error failed %d", error);
        close_unused(fd);
        return 0;
    }
    if (int error = platform::listen_on(fd, 3); error != 0) {
        log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] ★★★ listen error failed %d", error);
        close_unused(fd);
        return 0;
    }
    m_listen_fd = fd;
    m_port = platform::local_port(fd);

    m_started.store(true);
    m_running.store(false);
    m_closing.store(false);
    m_own_disconnect.store(false);
    m_connected.store(false);
    m_accept_event.reset();
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] Srv_Thread 起動 ");
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] Srv_Thread 起動完了 ");
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] Srv_Hels_Thread 起動");
        start_keep_alive();
        log_printf(log_main, "[RUVELIN:Srv_Wsock_Start] Srv_Hels_Thread 起動完了 ");
    }
    return 1;
}

int ListeningSession::accept() {
    if (!m_started.load() || !m_running.load()) return 0;
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Accept] START");
    m_accept_event.signal();
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Accept] END");
    return 1;
}

int ListeningSession::disconnect() {
    if (!m_started.load() || !m_running.load()) return 0;
    log_printf(log_main, "[RUVELIN:Srv_Wsock_DisConnect] START");
    if (m_connected.load()) {
        m_own_disconnect.store(true);
        m_connection.cut("Srv_Wsock_DisConnect");
    }
    log_printf(log_main, "[RUVELIN:Srv_Wsock_DisConnect] END");
    return 1;
}

int ListeningSession::end() {
    if (!m_started.load()) return 0;
    // From here every wait of the session threads gives up: the accept wait,
    // a pipe write that waits for the reader, a send that waits for the peer.
    m_closing.store(true);
    m_ending.signal();
    if (m_keep_alive_on) {
        log_printf(log_main, "[RUVELIN:Srv_Wsock_End] Srv_Hels_Thread 停止要求 ");
        stop_keep_alive();
        log_printf(log_main, "[RUVELIN:Srv_Wsock_End] Srv_Hels_Thread 終了");
    }
    m_started.store(false);
    if (m_running.load() && m_connected.load()) {
        m_own_disconnect.store(true);
        m_connection.cut("Srv_Wsock_End");
        for (int i = 0; i < 10 && m_connected.load(); ++i) sched_yield();
    }
    m_accept_event.signal();
    if (!m_thread.join_for(platform::Millis(end_wait_ms))) {
        // Every blocking call of the thread is woken above, so it is about to
        // end; its state must outlive it.
        log_printf(log_main, "[RUVELIN:Srv_Wsock_End] ★★★ Srv_Thread did not end in %d ms",
                   end_wait_ms);
        m_thread.join();
    }
    log_printf(log_main, "[RUVELIN:Srv_Wsock_End] Srv_Thread 終了");
    platform::close_socket(m_listen_fd);
    log_printf(log_main, "[RUVELIN:Srv_Wsock_End]  closesocket(%d) OK", m_listen_fd);
    m_listen_fd = -1;
    return 1;
}

void ListeningSession::run(platform::Event& ready) {
    m_running.store(true);
    ready.signal();
    log_printf(log_main, "[RUVELIN:Srv_Thread] START ");
    while (m_running.load() && serve_one_peer()) {
    }
    m_running.store(false);
    log_printf(log_main, "[RUVELIN:Srv_Thread] END");
}

// One turn of the accept loop; false when the thread must end.
bool ListeningSession::serve_one_peer() {
    m_own_disconnect.store(false);
    m_connected.store(false);
    log_printf(log_main, "[RUVELIN:Srv_Thread] accept wait");
    if (platform::wait_any({&m_accept_event, &m_ending}) != 0) return false;
    log_printf(log_main, "[RUVELIN:Srv_Thread] accept start");

    platform::PeerAddress peer;
    platform::SysError error = 0;
    int fd = platform::accept_interruptible(m_listen_fd, &m_ending, &peer, &error);
    if (fd < 0) {
        if (!m_closing.load()) {
            log_printf(log_main, "[RUVELIN:Srv_Thread] ★★★ snd_socket() failed %d", error);
            log_printf(log_detail, "[RUVELIN:Srv_Thread] ★★★ ACCEPT ERROR SOCKET CLOSE");
        }
        log_printf(log_main, "[RUVELIN:Srv_Thread] ★★★ ACCEPT ERROR ");
        return false;
    }
    m_connection.attach(fd);
    m_connected.store(true);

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
    notify("DISC0008", 8);
    if (m_keep_alive_on) {
        log_printf(log_main, "%s", m_texts.stp_signalled);
        m_keep_alive.connection_down();
    }
    return true;
}

} // namespace transport
