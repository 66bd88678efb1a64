// What the wave backends share: their entries in the backend table, the
// checks every stream makes on formats and buffers, and the one thread that
// drives each stream. Only the backends and their tests include this.
#pragma once

#include "platform/event.h"
#include "platform/wave_device.h"
#include "platform/worker.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Each backend reads the part of the setting after "name:" (nullopt when the
// setting has no colon) and returns nullptr when it does not understand it.
std::unique_ptr<WaveBackend> make_portaudio_backend(std::optional<std::string_view> options);
std::unique_ptr<WaveBackend> make_virtual_backend(std::optional<std::string_view> options);

// True for 8- or 16-bit PCM whose block size and byte rate agree with its
// channels and rate; the reason in *error otherwise.
bool check_wave_format(const WaveFormat& format, std::string* error);

// The bytes of a buffer that make whole frames.
inline std::uint32_t whole_frames(std::uint32_t bytes, const WaveFormat& format) {
    return bytes - bytes % format.block_align;
}

// Takes a buffer into a stream: false for no buffer, no data, less than one
// frame, or a buffer still queued.
bool take_buffer(WaveBuffer* buffer, const WaveFormat& format);

// Marks every buffer done and empties the queue; true when there were any.
bool give_back_all(std::deque<WaveBuffer*>& queue);

inline void signal_done(Event* done) {
    if (done) done->signal();
}

// The times the pieces of a running stream begin at, on the monotonic
// clock, from the count of frames and a rough estimate of each piece's
// time (it jitters by milliseconds with the thread's wake-ups): the count
// keeps the steps even, the estimates, averaged over many pieces, pull the
// sum slowly back when the device's clock drifts from ours, and a jump (an
// overflow, an underflow) starts counting afresh. An echo canceller lines
// up what played with what was captured by these times, and one that moved
// by a fraction of a sample at every piece would cap how far it can take
// the echo down.
class PieceClock {
  public:
    explicit PieceClock(std::uint32_t rate) : m_rate(rate) {}
    void restart() { m_running = false; }
    // The time of the piece of `frames` frames that the estimate is for;
    // the next piece follows it.
    std::int64_t next(std::int64_t estimate_ns, std::uint32_t frames);

  private:
    const std::uint32_t m_rate;
    bool m_running = false;
    std::int64_t m_next_ns = 0;
    // Nanoseconds times the rate not yet counted, so that the sum of the
    // steps is exact.
    std::int64_t m_rest = 0;
    // The estimates averaged so far, up to the most that are.
    std::int64_t m_averaged = 0;
};

class StreamWorker;
// What queue() of a stream that keeps its buffers in order does: take the
// buffer into the queue under the stream's lock, then wake the stream's thread.
bool enqueue(WaveBuffer* buffer, const WaveFormat& format, std::mutex& lock,
             std::deque<WaveBuffer*>& queue, StreamWorker& worker);

// The thread of one stream and the two events it waits on: a wake-up
// (auto-reset, signalled whenever the queue or the state changes) and the
// close request (manual-reset, so every wait after it returns at once).
class StreamWorker {
  public:
    StreamWorker() = default;
    ~StreamWorker() { stop(); }
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

    void start(std::function<void()> loop);
    // Asks the loop to end and joins it; the owner calls this before the
    // state the loop uses goes away.
    void stop();
    void wake() { m_wake.signal(); }
    // Waits for a wake-up at most `timeout`; false once closing.
    bool wait(Millis timeout);
    bool closing() const { return m_closing.load(); }

  private:
    Event m_wake;
    Event m_close{Reset::manual};
    std::atomic<bool> m_closing{false};
    Worker m_thread;
};

} // namespace platform
