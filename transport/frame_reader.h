// Reads one wire frame (STX, frame, ETX) into a buffer in pipe form.
//
// Bytes before STX are dropped; the 8 bytes after it are the header; the body
// is taken by its declared length, never by looking for ETX. A length that is
// not all digits, "0000", or not below the capacity leaves the body in the
// stream, where the next read drops it while looking for STX.
#pragma once

#include <cstdint>

namespace transport {

// Where the reader takes its bytes from.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Exactly n bytes, or false (closed, error, or n <= 0).
    virtual bool read_exact(void* into, long n) = 0;
};

// Receives straight from a socket: what Com_Denbun_Recv_Rtn uses, since it
// must leave every byte after the frame in the socket.
class SocketSource : public ByteSource {
  public:
    explicit SocketSource(int fd) : m_fd(fd) {}
    bool read_exact(void* into, long n) override;

  private:
    int m_fd;
};

// Told by a buffered source before a receive that would wait for the peer:
// the moment to pass on what the bytes received so far held.
class ReceiveListener {
  public:
    virtual void before_receive() = 0;

  protected:
    ~ReceiveListener() = default;
};

// Receives in large pieces: one system call carries many frames. For the
// session threads, which own their connection's receiving side.
class BufferedSocketSource : public ByteSource {
  public:
    explicit BufferedSocketSource(int fd = -1) : m_fd(fd) {}
    bool read_exact(void* into, long n) override;
    // Starts over on another connection; what was buffered is dropped.
    void reset(int fd, ReceiveListener* listener = nullptr) {
        m_fd = fd;
        m_listener = listener;
        m_begin = m_end = 0;
        m_last_full = false;
    }

  private:
    long receive();

    static constexpr long capacity = 262144;
    int m_fd;
    ReceiveListener* m_listener = nullptr;
    bool m_last_full = false; // the last receive filled the buffer: more may wait
    long m_begin = 0;
    long m_end = 0;
    std::uint8_t m_data[capacity];
};

struct FrameRead {
    // false: the connection ends. It failed or closed, or the header began
    // with ETX: a result of 0, which every caller takes as a lost connection.
    bool connected = false;
    int count = 0;          // bytes stored in the buffer
    // The stored bytes are one complete frame: a header whose declared length
    // equals the count. Anything else is a damaged frame that is not passed on.
    bool whole = false;
};

// buffer must hold at least 8 bytes even when capacity is smaller.
FrameRead read_frame(ByteSource& source, std::uint8_t* buffer, int capacity);

} // namespace transport
