/*
 * Moves decoded bytes from write into one collection, and from there block by block into four
 * slots that the device plays. A slot's turn begins with a count taken from m_free and ends when
 * reclaim_locked sees the buffer done and gives the count back, which wakes a job waiting in
 * queue_collected. reset makes such a job give up through m_dropping. A job that wants its last
 * bytes heard must call flush before close, since close throws away what is only collected.
 */
#include "phone/ogg/player_output.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace phone::ogg {

namespace {

// How often a wait for the device looks again, in case a signal was missed.
constexpr platform::Millis recheck{500};

std::unique_ptr<std::uint8_t[]> take_memory(std::size_t bytes) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]);
}

} // namespace

PlayerOutput::Opened PlayerOutput::open(const std::string& device_setting, int channels, long rate,
                                        const OutputFaults& faults) {
    close();
    m_device_error.clear();
    m_dropping.store(false);
    m_collected = 0;
    m_next = 0;

    if (!faults.no_memory) m_collection = take_memory(collection_size);
    for (Slot& s : m_slots)
        if (m_collection) s.data = take_memory(buffer_size);
    const bool memory = m_collection && std::all_of(m_slots.begin(), m_slots.end(),
                                                    [](const Slot& s) { return bool(s.data); });
    if (!memory) {
        release_resources();
        return Opened::no_memory;
    }

    // In this order the division never meets zero channels. The bound keeps the bytes per second,
    // 2 * channels * rate, within a signed 32-bit number: stereo may go up to 536870911 Hz.
    if (channels < 1 || channels > 255 || rate < 1 ||
        rate > static_cast<long>(std::numeric_limits<std::int32_t>::max() / 2 / channels)) {
        m_device_error = "no sound output takes " + std::to_string(channels) + " channels at " +
                         std::to_string(rate) + " Hz";
        release_resources();
        return Opened::no_device;
    }
    m_backend = platform::make_wave_backend(device_setting);
    if (!m_backend) {
        m_device_error = "the sound device setting \"" + device_setting + "\" is not understood";
        release_resources();
        return Opened::no_device;
    }
    const platform::WaveFormat format = platform::pcm_format(static_cast<std::uint16_t>(channels),
                                                             static_cast<std::uint32_t>(rate), 16);
    m_frame_bytes = format.block_align;
    m_device_done.reset();
    {
        // Opened without the lock and only moved in under it, so that a pause or reset from
        // another thread does not wait while the device opens.
        std::unique_ptr<platform::WaveStream> stream = m_backend->open(
            platform::WaveDirection::output, 0, format, &m_device_done, &m_device_error);
        std::lock_guard guard(m_device_lock);
        m_stream = std::move(stream);
    }
    if (!m_stream) {
        release_resources();
        return Opened::no_device;
    }

    if (!faults.no_semaphore)
        m_free = std::unique_ptr<CountingSemaphore>(new (std::nothrow) CountingSemaphore(
            static_cast<int>(buffer_count), static_cast<int>(buffer_count)));
    if (!m_free) {
        release_resources();
        return Opened::no_semaphore;
    }

    for (Slot& s : m_slots) {
        s.buffer.data = s.data.get();
        s.buffer.length = 0;
        s.with_device = false;
    }
    m_stop_completion.reset();
    // Started only once m_free and the slots are ready, because the loop scans the slots and
    // releases m_free without testing it for null.
    m_completion.start(platform::Priority::above_normal, [this](platform::Event& ready) {
        ready.signal();
        completion_loop();
    });
    m_open.store(true);
    return Opened::ok;
}

void PlayerOutput::write(const std::uint8_t* pcm, std::size_t bytes, const Queued& queued) {
    if (!m_open.load() || !pcm) return;
    while (bytes > 0) {
        if (m_dropping.load()) {
            m_collected = 0;
            return;
        }
        // Whole frames, so that every block the device gets is whole frames.
        const std::size_t room = (collection_size - m_collected) / m_frame_bytes * m_frame_bytes;
        const std::size_t take = std::min(bytes, room);
        if (take == 0) {
            queue_collected(&queued);
            continue;
        }
        std::memcpy(m_collection.get() + m_collected, pcm, take);
        m_collected += take;
        pcm += take;
        bytes -= take;
        // From an empty collection, 20000 bytes of stereo go as one block of 16384, and the other
        // 3616 stay collected for the next write or flush.
        if (m_collected >= queue_at) queue_collected(&queued);
    }
}

void PlayerOutput::flush() {
    if (m_open.load()) queue_collected(nullptr);
}

void PlayerOutput::queue_collected(const Queued* queued) {
    // Emptied before the wait, so that an early return below drops the block instead of leaving it
    // to be queued later.
    const std::size_t bytes = std::exchange(m_collected, 0);
    if (bytes == 0) return;
    // Paused, this waits as long as the pause lasts; a reset gives every
    // count back at once.
    while (!m_free->try_acquire_for(recheck))
        if (m_dropping.load()) return;
    // The count may have come from the very reset that set m_dropping, so the flag is read again
    // and the unused count given back.
    if (m_dropping.load()) {
        m_free->release();
        return;
    }
    Slot& slot = m_slots[m_next];
    m_next = (m_next + 1) % buffer_count;
    std::memcpy(slot.data.get(), m_collection.get(), bytes);
    slot.buffer.length = static_cast<std::uint32_t>(bytes);
    bool taken = false;
    {
        // Held over both the flag and the queue call, so that reclaim_locked cannot see
        // with_device set while done still tells of the slot's previous turn.
        std::lock_guard guard(m_slots_lock);
        slot.with_device = true;
        // The job alone closes the stream, so it needs no m_device_lock here.
        taken = m_stream->queue(&slot.buffer);
        if (!taken) slot.with_device = false;
    }
    if (!taken) {
        // A refused buffer has with_device cleared, so reclaim_locked will not count it back;
        // without this release one of the four counts would be lost until the next open. The block
        // is dropped and the callback is not told.
        m_free->release();
        return;
    }
    if (queued && *queued) (*queued)(slot.data.get(), bytes);
}

void PlayerOutput::completion_loop() {
    for (;;) {
        // A device signal and a timeout both lead to the same scan of all slots, so several
        // buffers finished by one wake are all counted back.
        if (platform::wait_any({&m_stop_completion, &m_device_done}, recheck) == 0) return;
        std::lock_guard guard(m_slots_lock);
        reclaim_locked();
    }
}

void PlayerOutput::reclaim_locked() {
    bool any = false;
    for (Slot& s : m_slots) {
        if (s.with_device && s.buffer.done.load()) {
            // Cleared along with the release under m_slots_lock, so a buffer is counted back once,
            // whether the completion thread or close finds it first.
            s.with_device = false;
            m_free->release();
            any = true;
        }
    }
    if (any) m_returned.notify_all();
}

void PlayerOutput::close() {
    if (!m_open.load()) return;
    for (std::size_t k = 0; k < buffer_count; ++k) {
        Slot& slot = m_slots[(m_next + k) % buffer_count];
        std::unique_lock lock(m_slots_lock);
        while (slot.with_device) {
            reclaim_locked();
            // Waiting lets go of m_slots_lock, so the completion thread can reclaim meanwhile; the
            // loop then looks at the slot again, which also covers a wake meant for another slot.
            if (slot.with_device) m_returned.wait_for(lock, recheck);
        }
    }
    // The thread is stopped only after the slots are back, and joined before release_resources
    // frees the semaphore it releases.
    m_stop_completion.signal();
    m_completion.join();
    m_open.store(false);
    release_resources();
}

void PlayerOutput::release_resources() {
    {
        std::lock_guard guard(m_device_lock);
        // The stream goes before the backend it came from. A failed open also ends here with some
        // members still empty, which reset on a null pointer allows.
        m_stream.reset();
    }
    m_backend.reset();
    m_free.reset();
    for (Slot& s : m_slots) {
        s.buffer.data = nullptr;
        s.data.reset();
    }
    m_collection.reset();
    m_collected = 0;
}

bool PlayerOutput::pause() {
    std::lock_guard guard(m_device_lock);
    return m_stream && m_stream->pause();
}

bool PlayerOutput::restart() {
    std::lock_guard guard(m_device_lock);
    return m_stream && m_stream->restart();
}

bool PlayerOutput::reset() {
    // Set before the device hands its buffers back: the returned counts wake a waiting job, which
    // must then find the flag set and drop its block.
    m_dropping.store(true);
    std::lock_guard guard(m_device_lock);
    return m_stream && m_stream->reset();
}

int PlayerOutput::buffers_queued() const {
    std::lock_guard guard(m_slots_lock);
    return static_cast<int>(
        std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.with_device; }));
}

} // namespace phone::ogg
