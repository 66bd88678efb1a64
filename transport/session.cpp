/*
 * Runs one connection: frames come in on the session thread, and outgoing ones leave from
 * whichever thread calls a sender. serve_connection() reads each frame into the batch's receive
 * area, and route() answers it, drops it, hands it to the router or a media route, or forwards it
 * to the pipe. Senders check m_started and m_connected, then take the connection's send lock,
 * which also guards the shared chunk prefix. configure() has to run before start_keep_alive(),
 * which uses the settings stored there.
 */
#include "transport/session.h"

#include "platform/pipe.h"
#include "transport/log_writer.h"
#include "transport/media_routes.h"

#include <cstring>

namespace transport {

// texts is held by reference and must outlive the session. The stop event is set in the body
// because m_ending is declared after m_connection and is constructed later.
Session::Session(const SessionTexts& texts)
    : m_texts(texts), m_connection(texts.send_name, texts.thread_name),
      m_keep_alive(texts.own_tag, texts.keep_alive) {
    m_connection.set_stop_event(&m_ending);
}

bool Session::set_router(FrameRouter router) {
    if (m_started.load()) return false;
    m_router = std::move(router);
    return true;
}

void Session::configure(int pipe, bool keep_alive, std::uint32_t first, std::uint32_t answer,
                        int retry_budget) {
    m_batch.attach(pipe, &m_ending);
    m_retry_budget = retry_budget;
    m_keep_alive_on = keep_alive;
    m_first_interval = first;
    m_answer_interval = answer;
    if (keep_alive) {
        if (m_first_interval < 1000) m_first_interval = 1000;
        if (m_answer_interval < 1000) m_answer_interval = 1000;
    }
    // A manual event stays signalled from an earlier end; left so, pipe writes and sends that wait
    // for room would give up at once.
    m_ending.reset();
}

void Session::start_keep_alive() {
    if (m_keep_alive_on)
        m_keep_alive.start(m_first_interval, m_answer_interval, *this, m_retry_budget);
}

void Session::stop_keep_alive() {
    if (m_keep_alive_on) m_keep_alive.stop();
}

void Session::log_pipe_write(const void* frame, int length) {
    if (!m_texts.log_pipe_writes) return;
    log_printf(log_detail, "[RUVELIN:pipe_out_rtn] START");
    log_bytes(log_detail, frame, length);
}

void Session::forward(const std::uint8_t* frame, int length) {
    log_pipe_write(frame, length);
    m_batch.add_received(frame, length);
}

void Session::notify(const void* frame, int length) {
    log_pipe_write(frame, length);
    m_batch.write_notice(frame, length);
}

void Session::before_receive() {
    m_batch.flush();
}

void Session::serve_connection(int fd) {
    m_source.reset(fd, this);
    for (;;) {
        std::uint8_t* frame = m_batch.receive_area();
        FrameRead r = read_frame(m_source, frame, receive_buffer_size);
        if (!r.connected) break;
        // A frame shorter than its header, or whose body was not read, would
        // put a wrong length into the pipe and split the reader's frames.
        if (!r.whole) {
            log_printf(log_detail, "[RUVELIN:%s] ★★★ damaged frame dropped (%d bytes)",
                       m_texts.thread_name, r.count);
            continue;
        }
        route(frame, r.count);
    }
    // A read can end without a receive (ETX first in a header).
    m_batch.flush();
    log_printf(log_main, "%s", m_texts.read_ended);
}

void Session::route(const std::uint8_t* frame, int length) {
    if (has_command(frame, "HELS")) {
        log_printf(log_keepalive, "%s", m_texts.hels_received);
        log_bytes(log_keepalive, frame, length);
        // A session whose own_tag is "HCLI" takes "HCLI" at bytes 8 to 11 as the echo of its own
        // frame; a frame with "HSRV" there is sent back unchanged. The length test keeps the
        // comparison inside the frame, so an 8-byte "HELS" is sent back too.
        if (length >= 12 && std::memcmp(frame + 8, m_texts.own_tag, 4) == 0) {
            if (m_keep_alive_on) {
                log_printf(log_keepalive, "%s", m_texts.sta_signalled);
                m_keep_alive.echo_received();
            }
        } else {
            log_printf(log_keepalive, "%s", m_texts.hels_answer);
            send_logged(frame, length, log_keepalive);
        }
        return;
    }
    // These come only from the session or the program itself: a peer's copy
    // would fake a connection, its end, or stop the pipe's reader.
    if (has_command(frame, "CNCT") || has_command(frame, "DISC") || has_command(frame, "KILL")) {
        log_printf(log_main, "[RUVELIN:%s] ★★★ 受信した %.4s を破棄", m_texts.thread_name,
                   reinterpret_cast<const char*>(frame));
        return;
    }
    if (m_router && m_router(frame, length)) return;
    // "WAVE" and "MPEG" frames leave here without going through forward(). The remaining kinds
    // differ only in what is logged.
    if (has_command(frame, "WAVE")) return route_wave_frame(frame, length);
    if (has_command(frame, "MPEG")) return route_mpeg_frame(frame, length);
    if (has_command(frame, "MAIL")) {
        log_printf(log_main, "%s", m_texts.mail_notified);
    } else if (has_command(frame, "OGG ") || has_command(frame, "OGGH")) {
        log_printf(log_main, "%s", m_texts.ogg_notified);
    } else {
        log_printf(log_main, "%s", m_texts.frame_notified);
        log_bytes(log_main, frame, length);
    }
    forward(frame, length);
}

// The state is tested before the lock is taken, so the connection can still fail while this waits,
// and the result of send_frame_locked() decides then. The log record is written before the lock
// too, so with two senders its order can differ from the sending order.
int Session::send_logged(const void* frame, int length, int level) {
    if (!m_started.load() || !m_connected.load()) return 0;
    log_printf(level, "[RUVELIN:%s] 開始", m_texts.send_name);
    log_bytes(level, frame, length);
    auto lock = m_connection.lock_sends();
    return m_connection.send_frame_locked(frame, length) ? 1 : 0;
}

int Session::send(const void* frame, int length) { return send_logged(frame, length, log_main); }

int Session::send_echo(const void* frame, int length) {
    return send_logged(frame, length, log_keepalive);
}

bool Session::send_keep_alive(const std::uint8_t* frame, int length, int timeout_ms) {
    if (!m_started.load() || !m_connected.load()) return false;
    log_printf(log_keepalive, "[RUVELIN:%s] 開始", m_texts.send_name);
    log_bytes(log_keepalive, frame, length);
    auto lock = m_connection.try_lock_sends(timeout_ms);
    // A sender stuck on a peer that no longer reads holds the lock; this
    // "HELS" then counts as unanswered and the machine goes on.
    if (!lock.owns_lock()) return false;
    return m_connection.send_frame_locked(frame, length);
}

void Session::cut_for_keep_alive() { m_connection.cut(m_texts.keep_alive_name); }

int Session::send_wave(const void* message, int length) {
    return send_chunked("WAVE", "MP3 AUDIO", message, length, Lock::per_message, false);
}

int Session::send_mpeg(const void* message, int length) {
    return send_chunked("MPEG", "MPG VIDEO", message, length, Lock::per_chunk, true);
}

int Session::send_ogg_header(const void* message, int length) {
    // The trailing blank makes this label nine characters long, like the other two.
    return send_chunked("OGGH", "OGG HEAD ", message, length, Lock::per_chunk, false);
}

// Cuts the message into chunks of at most max_chunk_data bytes, each sent behind a prefix with its
// number, counted from 1. When a chunk fails the result is 0, although earlier chunks have already
// gone out.
int Session::send_chunked(const char* command, const char* label, const void* message,
                          int length, Lock lock, bool account_video) {
    if (!m_started.load() || !m_connected.load() || length <= 0 || !message) return 0;
    // The chunk count field has 16 bits.
    if (length > max_chunk_data * 65535) return 0;
    const auto* data = static_cast<const std::uint8_t*>(message);
    ChunkHeader chunk;
    chunk.message_size = static_cast<std::uint32_t>(length);
    // Rounds up: a length of exactly max_chunk_data gives 1 chunk, one byte more gives 2.
    chunk.chunk_count = static_cast<std::uint16_t>((length - 1) / max_chunk_data + 1);

    // Stays empty for per_chunk. For per_message it is held until the function returns, which
    // keeps other frames from getting between the chunks.
    std::unique_lock<platform::TimedLock> whole;
    if (lock == Lock::per_message) whole = m_connection.lock_sends();
    int offset = 0;
    for (int number = 1; offset < length; ++number) {
        int size = length - offset > max_chunk_data ? max_chunk_data : length - offset;
        chunk.chunk_number = static_cast<std::uint16_t>(number);
        chunk.chunk_size = static_cast<std::uint16_t>(size);
        bool sent;
        {
            // Released at the end of this block, so with per_chunk other senders can get in
            // between two chunks. They may overwrite m_chunk_prefix, which is why it is filled
            // again for each chunk.
            std::unique_lock<platform::TimedLock> each;
            if (lock == Lock::per_chunk) each = m_connection.lock_sends();
            // The prefix buffer is shared; it is only touched under the send lock.
            put_chunk_prefix(m_chunk_prefix, command, label, chunk);
            sent = m_connection.send_chunk_locked(m_chunk_prefix, data + offset, size);
        }
        // The rest of a message whose chunk failed would only be refused too.
        if (!sent) return 0;
        if (account_video) account_video_chunk(static_cast<std::uint32_t>(size));
        offset += size;
    }
    return 1;
}

} // namespace transport
