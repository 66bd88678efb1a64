// What every session shares: the connection and its senders, the keep-alive
// machine, the notification pipe, and the loop that reads frames and routes
// them.
#pragma once

#include "platform/event.h"
#include "transport/connection.h"
#include "transport/frame.h"
#include "transport/frame_reader.h"
#include "transport/keep_alive.h"
#include "transport/pipe_batch.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace transport {

// The texts and names that differ between the two sides.
struct SessionTexts {
    const char* own_tag;     // "HSRV" / "HCLI"
    const char* send_name;   // "Srv_Wsock_Send"
    const char* thread_name; // "Srv_Thread"
    const char* keep_alive_name; // "Srv_Hels_Thread"
    const char* hels_received;
    const char* hels_answer;
    const char* mail_notified;
    const char* ogg_notified;
    const char* frame_notified;
    const char* read_ended;
    const char* sta_signalled;
    const char* stp_signalled;
    bool log_pipe_writes; // "[RUVELIN:pipe_out_rtn] START" records
    KeepAliveTexts keep_alive;
};

// Sees each received frame before the session's own routing, on the session
// thread, and returns true when it took the frame: the session then does
// nothing more with it. Keep-alive frames and a peer's copies of the session
// notices never reach it. It must return quickly; a send on another
// session's connection is fine, when that session outlives this session's
// thread (end this one first).
using FrameRouter = std::function<bool(const std::uint8_t* frame, int length)>;

class Session : private KeepAliveLink, private ReceiveListener {
  public:
    // Only before start: the session thread reads it without a lock. False
    // (and nothing changes) once started.
    bool set_router(FrameRouter router);

    // The senders of every session: 1 when sent, 0 when not started, not
    // connected, refused, or the connection failed under the send. Any thread
    // may call them, a session thread of another session too: each takes this
    // connection's send lock, for the whole frame (send, send_echo), the
    // whole audio message (send_wave), or each chunk (send_mpeg,
    // send_ogg_header).
    int send(const void* frame, int length);
    int send_wave(const void* message, int length);
    int send_mpeg(const void* message, int length);
    int send_ogg_header(const void* message, int length);
    // send(), logged as the keep-alive frames are (level 2).
    int send_echo(const void* frame, int length);

    bool is_started() const { return m_started.load(); }
    bool is_connected() const { return m_connected.load(); }
    std::uint32_t keep_alive_count() const { return m_keep_alive.counter(); }
    std::uint32_t first_interval() const { return m_first_interval; }
    std::uint32_t answer_interval() const { return m_answer_interval; }

  protected:
    explicit Session(const SessionTexts& texts);
    ~Session() override = default;

    // Keeps the parameters; intervals below 1000 ms are raised when keep-alive
    // is on.
    void configure(int pipe, bool keep_alive, std::uint32_t first, std::uint32_t answer,
                   int retry_budget = KeepAlive::default_retry_budget);
    void start_keep_alive();
    void stop_keep_alive();

    // Reads and routes frames of the attached connection until it fails.
    // Session thread only, as are notify() and the pipe batch.
    void serve_connection(int fd);
    // One of the session's own notices into the notification pipe (nothing
    // with no pipe), after the frames received before it. Once the session
    // is being ended it still gets the grace for room, as a frame begun does.
    void notify(const void* frame, int length);

    enum class Lock { per_message, per_chunk };
    int send_chunked(const char* command, const char* label, const void* message, int length,
                     Lock lock, bool account_video);

    const SessionTexts& m_texts;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_own_disconnect{false};
    bool m_keep_alive_on = false;
    std::uint32_t m_first_interval = 0;
    std::uint32_t m_answer_interval = 0;
    int m_retry_budget = KeepAlive::default_retry_budget;
    Connection m_connection;
    KeepAlive m_keep_alive;
    // Signalled when the session is being ended: pipe writes and sends that
    // wait for room give up.
    platform::Event m_ending{platform::Reset::manual};

  private:
    bool send_keep_alive(const std::uint8_t* frame, int length, int timeout_ms) override;
    void cut_for_keep_alive() override;
    int send_logged(const void* frame, int length, int level);
    void route(const std::uint8_t* frame, int length);
    // A received frame for the pipe; it goes out with the rest of its receive.
    void forward(const std::uint8_t* frame, int length);
    void log_pipe_write(const void* frame, int length);
    // The source is about to wait for the peer: what it brought goes out now.
    void before_receive() override;

    FrameRouter m_router;
    BufferedSocketSource m_source;
    // Also the receive buffer: each frame is read into its receive area.
    PipeBatch m_batch;
    std::uint8_t m_chunk_prefix[chunk_frame_overhead];
};

} // namespace transport
