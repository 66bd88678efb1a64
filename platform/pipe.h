// Anonymous pipes and frame-sized reads and writes on them that a stop event
// can interrupt.
#pragma once

#include "platform/event.h"

#include <cstddef>

namespace platform {

struct PipeEnds {
    int read_end = -1;
    int write_end = -1;
};

// pipe2(O_CLOEXEC) with the asked buffer size (best effort; the kernel keeps at
// least one page). The write end is non-blocking, so a writer waiting for room
// can also wait for its stop event. False when the system refuses.
bool create_pipe(int buffer_size, PipeEnds* ends);

enum class PipeResult { ok, stopped, failed };

// How long a writer stopped in the middle of a frame still waits for the
// reader to make room for the rest.
inline constexpr int stop_grace_ms = 1000;

// Writes all bytes; a write of at most PIPE_BUF bytes is atomic. Waits for room
// while `stop` is clear (works on blocking descriptors too). Once stopped, a
// frame not yet begun is dropped and one begun is finished if the reader makes
// room within stop_grace_ms.
PipeResult pipe_write_all(int fd, const void* data, std::size_t size, const Event* stop);
// The same, except that once stopped even a frame not yet begun gets the
// grace: for notices that the reader must not miss.
PipeResult pipe_write_kept(int fd, const void* data, std::size_t size, const Event* stop);

// The rest of a frame whose beginning is already in the pipe, for a writer
// that has been stopped: waits for room at most stop_grace_ms in all.
PipeResult pipe_write_rest(int fd, const void* data, std::size_t size);

// Reads exactly `size` bytes, repeating partial reads, unless `stop` is
// signalled first; the end of the pipe counts as failed.
PipeResult pipe_read_exact(int fd, void* data, std::size_t size, const Event* stop);

} // namespace platform
