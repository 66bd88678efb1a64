// The sending side of one session's TCP connection, and its socket's life.
//
// Locks, always taken in this order: send lock (whole frames, or whole audio
// messages), then the descriptor lock (a leaf that only guards m_fd against
// close while cut() reads it). The session thread that read the connection is
// the only one that closes its socket (release()); every other party cuts it
// (shutdown), which wakes that thread's receive and every blocked sender.
#pragma once

#include "platform/event.h"
#include "platform/timed_lock.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/uio.h>

namespace transport {

class Connection {
  public:
    // send_name names the sender in log records, reader_name the session thread
    // that closes the socket.
    Connection(const char* send_name, const char* reader_name)
        : m_send_name(send_name), m_reader_name(reader_name) {}

    // Takes a connected socket; the session thread calls it before reading.
    void attach(int fd);
    // Wakes the reader and the senders; the connection ends. Any thread.
    void cut(const char* caller);
    // Session thread only, after its read failed: cut, then close under the
    // send lock so that no sender can use a descriptor number that the system
    // hands out again.
    void release();
    bool has_socket() const;

    // Every sending thread stops waiting when this is signalled (session end).
    void set_stop_event(const platform::Event* stop) { m_stop = stop; }

    // Takes the send lock; `whole` sends run under one lock.
    std::unique_lock<platform::TimedLock> lock_sends() {
        return std::unique_lock<platform::TimedLock>(m_send_lock);
    }
    // For the keep-alive thread, which must not wait behind a sender that
    // waits for a peer that no longer reads: false after the time-out.
    std::unique_lock<platform::TimedLock> try_lock_sends(int timeout_ms);

    // Sends STX, the frame and ETX; caller holds the send lock. Refuses frames
    // over 10000 bytes. A frame that does not go out whole cuts the connection
    // (the stream would be corrupt) and returns false.
    bool send_frame_locked(const void* frame, int length);
    // The same with the frame given as a 44-byte prefix and its data.
    bool send_chunk_locked(const std::uint8_t* prefix, const void* data, int size);

  private:
    bool send_parts_locked(iovec* parts, int count);

    const char* m_send_name;
    const char* m_reader_name;
    const platform::Event* m_stop = nullptr;
    platform::TimedLock m_send_lock;
    mutable std::mutex m_fd_lock;
    int m_fd = -1;
};

} // namespace transport
