/*
 * Carries out the sends of one connection and the shutdown and closing of its socket. A send
 * gathers the markers and the frame into one list and works on a copy of the descriptor, which the
 * send lock keeps from being closed. A failed send cuts the connection but leaves the closing to
 * release().
 */
#include "transport/connection.h"

#include "platform/socket.h"
#include "transport/frame.h"
#include "transport/log_writer.h"

#include <chrono>
#include <sys/uio.h>

namespace transport {

void Connection::attach(int fd) {
    std::lock_guard sends(m_send_lock);
    std::lock_guard guard(m_fd_lock);
    m_fd = fd;
}

// The descriptor stays open and m_fd stays set, so its number cannot be reused yet; the lock keeps
// release() from closing it during the shutdown.
void Connection::cut(const char* caller) {
    std::lock_guard guard(m_fd_lock);
    if (m_fd < 0) return;
    platform::shutdown_both(m_fd);
    log_printf(log_main, "[RUVELIN:%s]  closesocket(%d) OK", caller, m_fd);
}

void Connection::release() {
    {
        // The shutdown comes before the send lock is requested: a sender blocked on the peer holds
        // that lock and lets go only once the socket is shut down.
        std::lock_guard guard(m_fd_lock);
        platform::shutdown_both(m_fd);
    }
    std::lock_guard sends(m_send_lock);
    std::lock_guard guard(m_fd_lock);
    if (m_fd < 0) return;
    int error = platform::close_socket(m_fd);
    if (error == 0)
        log_printf(log_main, "[RUVELIN:%s]  closesocket(%d) OK", m_reader_name, m_fd);
    else
        log_printf(log_main, "[RUVELIN:%s]  ★★★ closesocket(%d) ERROR [%d]", m_reader_name, m_fd,
                   error);
    m_fd = -1;
}

bool Connection::has_socket() const {
    std::lock_guard guard(m_fd_lock);
    return m_fd >= 0;
}

// On a time-out the returned lock owns nothing, so the caller must test it before sending.
std::unique_lock<platform::TimedLock> Connection::try_lock_sends(int timeout_ms) {
    std::unique_lock<platform::TimedLock> lock(m_send_lock, std::defer_lock);
    (void)lock.try_lock_for(std::chrono::milliseconds(timeout_ms));
    return lock;
}

bool Connection::send_frame_locked(const void* frame, int length) {
    // A refused length sends nothing and leaves the connection up, unlike a failed send.
    if (length > max_send_size || length <= 0) return false;
    std::uint8_t start = stx, end = etx;
    iovec parts[3] = {{&start, 1}, {const_cast<void*>(frame), static_cast<std::size_t>(length)},
                      {&end, 1}};
    return send_parts_locked(parts, 3);
}

// The caller keeps the size in range, as it is not checked here; 9500 data bytes go out as 1 + 44
// + 9500 + 1 = 9546.
bool Connection::send_chunk_locked(const std::uint8_t* prefix, const void* data, int size) {
    std::uint8_t start = stx, end = etx;
    iovec parts[4] = {{&start, 1},
                      {const_cast<std::uint8_t*>(prefix), chunk_frame_overhead},
                      {const_cast<void*>(data), static_cast<std::size_t>(size)},
                      {&end, 1}};
    return send_parts_locked(parts, 4);
}

bool Connection::send_parts_locked(iovec* parts, int count) {
    // The descriptor cannot be closed while the send lock is held (release()
    // takes it), so the copy stays valid for the whole send.
    int fd;
    {
        std::lock_guard guard(m_fd_lock);
        fd = m_fd;
    }
    if (fd < 0) return false;
    int error = platform::send_all(fd, parts, count, m_stop);
    if (error == 0) return true;
    log_printf(log_main, "[RUVELIN:%s] ★★★ SEND ERROR --> STOP", m_send_name);
    // cut() takes the descriptor lock itself, so that lock must already be free here.
    cut(m_send_name);
    return false;
}

} // namespace transport
