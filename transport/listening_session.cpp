/*
 * Opens a listening socket and feeds the peers it accepts to the adopting session underneath, once
 * the application has given permission. start() binds and listens before it starts the base,
 * accept() merely signals an event, and next_socket() waits for that event and then takes a peer.
 * end() raises a flag first, then ends the base, and closes the listener last, because
 * next_socket() may use that socket until the base has ended.
 */
#include "transport/listening_session.h"

#include "platform/socket.h"
#include "transport/log_writer.h"

#include <cerrno>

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

const AdoptingNames names = {"Srv_Wsock_Start", "Srv_Wsock_End", "Srv_Wsock_DisConnect"};

constexpr int end_wait_ms = 4000;

void close_unused(int fd) {
    platform::close_socket(fd);
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Start]  closesocket(%d) OK", fd);
}

} // namespace

const SessionTexts& listening_texts() { return texts; }

ListeningSession::ListeningSession() : AdoptingSession(texts, names) {}

// Must run here and not be left to the base destructor: by then m_listen_fd, m_accept_event and
// the next_socket() override are gone.
ListeningSession::~ListeningSession() { end(); }

int ListeningSession::start(const ListenParams& params) {
    if (m_started.load()) return 0;
    int fd = platform::tcp_socket();
    if (fd < 0) {
        log_printf(log_main, "[ruvelin:Srv_Wsock_Start] ★★★ socket() failed %d", errno);
        return 0;
    }
    // Keeps the low 16 bits, so 65616 becomes port 80.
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
    // With port 0 the system picks one, so the number is read back from the bound socket.
    m_port = platform::local_port(fd);
    // Both are reset before the base starts, so that a permission or an end from an earlier run
    // does not carry over into the new one.
    m_closing.store(false);
    m_accept_event.reset();

    AdoptParams adopt;
    adopt.pipe = params.pipe;
    adopt.keep_alive = params.keep_alive;
    adopt.first_interval = params.first_interval;
    adopt.answer_interval = params.answer_interval;
    adopt.end_wait_ms = end_wait_ms;
    return AdoptingSession::start(adopt);
}

int ListeningSession::accept() {
    if (!m_started.load() || !is_running()) return 0;
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Accept] START");
    // The result 1 means that the permission was given, not that a peer has connected;
    // next_socket() does the accepting.
    m_accept_event.signal();
    log_printf(log_main, "[RUVELIN:Srv_Wsock_Accept] END");
    return 1;
}

int ListeningSession::disconnect() {
    if (!m_started.load() || !is_running()) return 0;
    log_printf(log_main, "[RUVELIN:Srv_Wsock_DisConnect] START");
    AdoptingSession::disconnect();
    log_printf(log_main, "[RUVELIN:Srv_Wsock_DisConnect] END");
    return 1;
}

int ListeningSession::end() {
    if (!m_started.load()) return 0;
    // The accept that fails from here on is the end's, not an error.
    m_closing.store(true);
    AdoptingSession::end();
    platform::close_socket(m_listen_fd);
    log_printf(log_main, "[RUVELIN:Srv_Wsock_End]  closesocket(%d) OK", m_listen_fd);
    // The descriptor is cleared only after the log line, which still prints it.
    m_listen_fd = -1;
    return 1;
}

int ListeningSession::next_socket(platform::PeerAddress* peer) {
    log_printf(log_main, "[RUVELIN:Srv_Thread] accept wait");
    // Index 0 is the permission. Any other result, such as the ending event, gives -1 without
    // touching the listener.
    if (platform::wait_any({&m_accept_event, &m_ending}) != 0) return -1;
    log_printf(log_main, "[RUVELIN:Srv_Thread] accept start");

    platform::SysError error = 0;
    // m_ending is passed along so that the wait for a peer can be broken off by the same event.
    int fd = platform::accept_interruptible(m_listen_fd, &m_ending, peer, &error);
    if (fd < 0) {
        if (!m_closing.load()) {
            log_printf(log_main, "[RUVELIN:Srv_Thread] ★★★ snd_socket() failed %d", error);
            log_printf(log_detail, "[RUVELIN:Srv_Thread] ★★★ ACCEPT ERROR SOCKET CLOSE");
        }
        log_printf(log_main, "[RUVELIN:Srv_Thread] ★★★ ACCEPT ERROR ");
    }
    return fd;
}

} // namespace transport
