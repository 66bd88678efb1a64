// The Ogg player's sound output: decoded samples are collected and queued
// on the device in blocks of 8192 to 16384 bytes, through four output
// buffers whose free count a semaphore keeps, so that decoding runs no
// further ahead of the sound than four blocks.
//
// Threads: open, write, flush and close belong to the job that plays (one
// thread). pause, restart and reset may come from any other thread while it
// plays. A completion thread of the output's own stands for the device's
// completion callback: it gives a count back for each buffer the device
// returns.
//
// Locks: m_device_lock guards the stream pointer, so that the dialog's pause
// and reset never meet a stream being closed; it is taken alone. m_slots_lock
// guards which buffers are with the device; it is held while a buffer is
// queued and while counts are given back, so the stream's own lock and the
// semaphore's are taken inside it, never the other way round.
#pragma once

#include "phone/ogg/counting_semaphore.h"
#include "platform/event.h"
#include "platform/wave_device.h"
#include "platform/worker.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace phone::ogg {

// Faults a test may ask for, for the resources that do not fail on demand.
struct OutputFaults {
    bool no_memory = false;
    bool no_semaphore = false;
};

class PlayerOutput {
  public:
    static constexpr std::size_t buffer_count = 4;
    static constexpr std::size_t buffer_size = 16384;
    static constexpr std::size_t collection_size = 16384;
    static constexpr std::size_t queue_at = 8192; // collected bytes that make a block

    enum class Opened { ok, no_memory, no_device, no_semaphore };

    // Told the bytes of every block queued by write() (not by flush()).
    using Queued = std::function<void(const std::uint8_t* pcm, std::size_t bytes)>;

    PlayerOutput() = default;
    ~PlayerOutput() { close(); }
    PlayerOutput(const PlayerOutput&) = delete;
    PlayerOutput& operator=(const PlayerOutput&) = delete;

    // Opens device 0 of a backend made from `device_setting` for 16-bit PCM.
    // The reason a device refused is kept in device_error().
    Opened open(const std::string& device_setting, int channels, long rate,
                const OutputFaults& faults = {});
    bool is_open() const { return m_open.load(); }
    std::string device_error() const { return m_device_error; }

    // Collects the bytes, queuing every block of 8192 bytes or more that
    // forms; a run longer than the collection's room is taken in parts, so
    // nothing is dropped. Waits for a free buffer when all four are queued.
    // Once dropping() holds, bytes are dropped instead of queued, so that a
    // stopped job never waits for the device.
    void write(const std::uint8_t* pcm, std::size_t bytes, const Queued& queued);
    // Queues what is still collected.
    void flush();
    // Waits until every queued buffer has come back (however long the device
    // stays paused), then closes the device.
    void close();

    // From any thread; false when nothing is open.
    bool pause();
    bool restart();
    // Hands every queued buffer back at once, and drops what is written
    // from now on until the next open.
    bool reset();
    bool dropping() const { return m_dropping.load(); }

    // Buffers the device holds now (for tests and diagnostics).
    int buffers_queued() const;

  private:
    struct Slot {
        platform::WaveBuffer buffer;
        std::unique_ptr<std::uint8_t[]> data;
        bool with_device = false; // guarded by m_slots_lock
    };

    void queue_collected(const Queued* queued);
    void completion_loop();
    // m_slots_lock held: counts back every buffer the device has returned.
    void reclaim_locked();
    void release_resources();

    std::unique_ptr<platform::WaveBackend> m_backend; // outlives m_stream
    std::unique_ptr<platform::WaveStream> m_stream;   // guarded by m_device_lock
    mutable std::mutex m_device_lock;
    std::unique_ptr<std::uint8_t[]> m_collection;
    std::size_t m_collected = 0;
    std::size_t m_next = 0; // the next buffer to queue, 0 to 3 in turn
    std::uint16_t m_frame_bytes = 2;
    std::array<Slot, buffer_count> m_slots;
    mutable std::mutex m_slots_lock;
    std::condition_variable m_returned; // a buffer came back (with m_slots_lock)
    std::unique_ptr<CountingSemaphore> m_free;
    platform::Event m_device_done; // the device's completion event
    platform::Event m_stop_completion{platform::Reset::manual};
    platform::Worker m_completion;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_dropping{false};
    std::string m_device_error;
};

} // namespace phone::ogg
