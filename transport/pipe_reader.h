// A reader thread for a notification pipe that an application polls instead
// of blocking: ask for a frame, get it on a later call once it is complete.
#pragma once

#include "platform/event.h"
#include "platform/worker.h"

#include <atomic>
#include <cstdint>

namespace transport {

inline constexpr int pipe_reader_frame_limit = 512; // frames of 512 bytes or more: header only

// Reads one pipe frame into buffer (at least 512 bytes): 8 header bytes, and
// the body when the declared length is above 8 and below 512. The body of a
// longer frame is read and dropped, so the next read starts at a header.
// Returns the count stored, 0 on a read error, the end of the pipe, or stop.
int read_pipe_frame(int fd, std::uint8_t* buffer, const platform::Event* stop);

struct PipeRequest {
    int length = 0;            // out
    std::uint8_t* buffer = nullptr; // in: at least 512 bytes
};

class PipeReader {
  public:
    ~PipeReader();
    // Creates the pipe (buffer_size asked) and the thread; fills both ends.
    int create(int buffer_size, int* read_end, int* write_end);
    int get(PipeRequest* request); // Pipe_Get_Rtn: always 1
    int stop(int write_end);       // Pipe_Get_Stop
    int remove();                  // Pipe_Delete

    // Read requests handed to the thread (for tests).
    std::uint32_t requests() const { return m_requests.load(); }

  private:
    void run(platform::Event& ready);

    std::atomic<bool> m_created{false};
    bool m_failed = false; // a failed create: refused until remove()
    std::atomic<bool> m_reading{false};
    bool m_outstanding = false; // the application's thread only
    std::atomic<std::uint32_t> m_requests{0};
    int m_read_end = -1;
    int m_write_end = -1;
    int m_count = 0;
    std::uint8_t m_frame[pipe_reader_frame_limit];
    platform::Event m_end{platform::Reset::manual};
    platform::Event m_request;
    platform::Event m_taken;
    platform::Worker m_thread;
};

} // namespace transport
