/*
 * Passes audio messages from the calling thread to a sending thread through a ring of packets.
 * queue joins header and payload, build_message cuts them into slots and publishes them by moving
 * m_write, and send_pending sends everything up to that index before moving m_read. The lock
 * covers just the indexes: unpublished slots belong to the producer, published ones to the thread
 * until m_read passes them. queue uses its message buffer and serials without a lock, so one
 * thread at a time may call it. start_sending must follow init, which clears that flag.
 */
#include "audio/sender.h"

#include "platform/clock.h"
#include "transport/frame.h"
#include "transport/log_writer.h"

#include <cstdio>
#include <cstring>

namespace audio {

using transport::get_u16;
using transport::get_u32;
using transport::log_main;
using transport::log_printf;
using transport::put_u16;
using transport::put_u32;

void write_packet_header(const PacketHeader& h, std::uint8_t* out) {
    // Bytes that no field covers, 20 to 21 and 31 to 35, go out as zeros.
    std::memset(out, 0, packet_header_size);
    put_u16(out, h.packet_length);
    put_u16(out + 2, h.packet_serial);
    put_u32(out + 4, h.message_size);
    put_u16(out + 8, h.packet_count);
    put_u16(out + 10, h.packet_number);
    put_u16(out + 12, h.piece_size);
    put_u16(out + 14, h.message_serial);
    put_u32(out + 16, h.piece_offset);
    std::memcpy(out + 22, "MP3 AUDIO", 9);
}

// Nothing is checked, neither the text at offset 22 nor the ranges, so the caller must supply at
// least 20 bytes and judge the values itself.
PacketHeader read_packet_header(const std::uint8_t* in) {
    PacketHeader h;
    h.packet_length = get_u16(in);
    h.packet_serial = get_u16(in + 2);
    h.message_size = get_u32(in + 4);
    h.packet_count = get_u16(in + 8);
    h.packet_number = get_u16(in + 10);
    h.piece_size = get_u16(in + 12);
    h.message_serial = get_u16(in + 14);
    h.piece_offset = get_u32(in + 16);
    return h;
}

AudioSender::~AudioSender() {
    close();
}

int AudioSender::init(bool listening_side) {
    std::lock_guard lifecycle(m_lifecycle_lock);
    log_printf(log_main, "[RUVELIN:Send_Init_Wsock] START ");
    // A second init returns 0 and leaves the running sender as it is.
    if (m_initialized.load()) {
        log_printf(log_main, "[RUVELIN:Send_Init_Wsock] ★★★ ERROR END");
        return 0;
    }
    // Set before the allocations because close_locked returns early without it, and a failed init
    // would then keep its buffers.
    m_initialized.store(true);
    m_listening_side = listening_side;
    m_thread_runs.store(false);
    m_sending.store(false);
    m_last_queue_ms = platform::monotonic_ms();

    const char* failed = nullptr;
    if (!m_message.allocate(max_message_size))
        failed = "snd1_ptr";
    else if (!m_output.allocate(max_message_size))
        failed = "snd2_ptr";
    else if (!m_ring.allocate(ring_slots * slot_size))
        failed = "wsock_ptr";
    if (failed) {
        // The lifecycle lock is already held and is not recursive, so calling close here would
        // deadlock.
        close_locked();
        log_printf(log_main, "[RUVELIN:Send_Init_Wsock] ★★★ %s Memory Alloc Error --> Stop ",
                   failed);
        return 0;
    }
    {
        std::lock_guard guard(m_ring_lock);
        m_write = m_read = 0;
        for (SlotState& s : m_slots)
            s = {};
    }
    log_printf(log_main, "[RUVELIN:Send_Init_Wsock] Wsock_Send_Proc 起動");
    // A stop signal left from an earlier close could otherwise end the new thread at once.
    m_stop.reset();
    m_send_event.reset();
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:Send_Init_Wsock] Wsock_Send_Proc 起動完了");
    // Set once the thread has been started, so that close_locked joins only a started thread and
    // queue refuses messages until then.
    m_thread_runs.store(true);
    log_printf(log_main, "[RUVELIN:Send_Init_Wsock] END OK");
    return 1;
}

int AudioSender::close() {
    std::lock_guard lifecycle(m_lifecycle_lock);
    return close_locked();
}

int AudioSender::close_locked() {
    log_printf(log_main, "[RUVELIN:Send_Close_Wsock] Start");
    // The exchange lets one close through for each init; a further one, such as the destructor's
    // after an explicit close, returns 0.
    if (!m_initialized.exchange(false)) {
        log_printf(log_main, "[RUVELIN:Send_Close_Wsock] ★★★ Error End");
        return 0;
    }
    if (m_thread_runs.exchange(false)) {
        log_printf(log_main, "[RUVELIN:Send_Close_Wsock] Wsock_Send_Proc 停止要求");
        // The thread reads the ring and writes the output buffer, so it must be joined before they
        // are released.
        m_stop.signal();
        m_thread.join();
        log_printf(log_main, "[RUVELIN:Send_Close_Wsock] Wsock_Send_Proc 停止完了");
    }
    m_message.release();
    m_output.release();
    m_ring.release();
    log_printf(log_main, "[RUVELIN:Send_Close_Wsock] End Ok");
    return 1;
}

int AudioSender::queue(std::uint32_t payload_size, const void* payload, std::uint32_t header_size,
                       const void* header) {
    if (!m_thread_runs.load() || !m_sending.load() || !m_initialized.load()) return 0;
    // Larger messages do not fit the message buffer; the capture side never
    // makes one.
    std::uint64_t size = std::uint64_t{header_size} + payload_size;
    // The sum is 64 bits wide, so two large sizes cannot wrap to a small one. Zero is refused
    // because build_message computes size - 1.
    if (size == 0 || size > max_message_size) return 0;
    std::memcpy(m_message.data(), header, header_size);
    std::memcpy(m_message.data() + header_size, payload, payload_size);

    bool whole = build_message(static_cast<std::uint32_t>(size));
    // A message that did not fit is still counted below and still returns 1; the overflow counter
    // is what shows the loss.
    if (!whole) m_statistics.add(SendStatistics::ring_overflows, 1);

    std::int64_t now = platform::monotonic_ms();
    m_statistics.add(SendStatistics::audio_bytes, payload_size);
    m_statistics.add(SendStatistics::audio_messages, 1);
    m_statistics.add(SendStatistics::audio_interval,
                     static_cast<std::uint32_t>(now - m_last_queue_ms));
    m_last_queue_ms = now;
    return 1;
}

// Puts the packets of the message into the ring; false when it did not fit
// whole (then nothing of it is published).
bool AudioSender::build_message(std::uint32_t size) {
    // The thread may move m_read on while this works with its copy. The copy can then only
    // understate the free space, so no unsent slot is overwritten.
    int write, read;
    {
        std::lock_guard guard(m_ring_lock);
        write = m_write;
        read = m_read;
    }
    // Rounds up: 40000 bytes give one packet, 40001 two. A size of 90000 gives pieces of 40000,
    // 40000 and 10000 at offsets 0, 40000 and 80000.
    const auto count = static_cast<std::uint16_t>((size - 1) / max_piece_size + 1);
    for (std::uint16_t number = 1; number <= count; ++number) {
        std::uint32_t offset = (number - 1u) * max_piece_size;
        std::uint32_t piece = number < count ? max_piece_size : size - offset;
        PacketHeader h;
        h.packet_length = static_cast<std::uint16_t>(piece + packet_header_size);
        // Advances even when the message is later dropped, which leaves a gap in the packet
        // serials; the message serial advances only on success. Both wrap from 65535 to 0.
        h.packet_serial = m_packet_serial++;
        h.message_size = size;
        h.packet_count = count;
        h.packet_number = number;
        h.piece_size = static_cast<std::uint16_t>(piece);
        h.message_serial = m_message_serial;
        h.piece_offset = offset;
        write_packet_header(h, slot(write));
        std::memcpy(slot(write) + packet_header_size, m_message.data() + offset, piece);
        m_slots[write] = {true, h.packet_length};
        write = (write + 1) % ring_slots;
        // Equal indexes mean an empty ring, so one slot stays unused and at most 39 packets wait.
        // On failure m_write has not moved, and the next message overwrites these slots.
        if (write == read) return false;
    }
    {
        std::lock_guard guard(m_ring_lock);
        // Moving the index under the lock publishes all the packets at once, with their contents
        // visible to the thread that reads the index under the same lock.
        m_write = write;
    }
    ++m_message_serial;
    // Signalled after the index has moved; earlier, the thread could wake, find nothing and go
    // back to waiting.
    m_send_event.signal();
    return true;
}

void AudioSender::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        // Index 1 is the send event; any other result ends the thread, and packets still in the
        // ring stay unsent.
        if (platform::wait_any({&m_stop, &m_send_event}) != 1) return;
        send_pending();
    }
}

// One pass takes all that was published before its snapshot, so several messages may share one
// wake-up. Those published later signal the event again.
void AudioSender::send_pending() {
    int read, write;
    {
        std::lock_guard guard(m_ring_lock);
        read = m_read;
        write = m_write;
    }
    while (read != write) {
        SlotState& s = m_slots[read];
        // Counted before the send, so packets whose send fails are included.
        m_statistics.add(SendStatistics::media_count, 1);
        m_statistics.add(SendStatistics::media_bytes, s.length);
        if (s.filled) {
            std::int64_t before = platform::monotonic_ms();
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "MP3 %06u", s.length);
            // The prefix is 4 characters and 6 digits, such as "MP3 040036" for a full packet.
            // Copying 10 bytes leaves out the terminator, and the whole message is at most 40046
            // bytes, the receiver's wave_join_size.
            std::memcpy(m_output.data(), prefix, wave_prefix_size);
            std::memcpy(m_output.data() + wave_prefix_size, slot(read), s.length);
            int sent = m_send(m_listening_side, m_output.data(),
                              static_cast<int>(wave_prefix_size + s.length));
            std::int64_t elapsed = platform::monotonic_ms() - before;
            // A failed packet is counted but not tried again; its slot is freed like the others.
            if (sent == 0) m_statistics.add(SendStatistics::send_failures, 1);
            m_statistics.add(SendStatistics::media_time,
                             static_cast<std::uint32_t>(elapsed > 100 ? 100 : elapsed));
        }
        s.filled = false;
        read = (read + 1) % ring_slots;
    }
    std::lock_guard guard(m_ring_lock);
    // Slots return to the producer only after the whole batch, so a slow send can fill the ring.
    m_read = read;
}

int AudioSender::read_statistics(std::uint32_t out[SendStatistics::count]) {
    // When the sender is not running, out is left untouched.
    if (!m_initialized.load() || !m_thread_runs.load()) return 0;
    std::lock_guard guard(m_ring_lock);
    m_statistics.take(out, SendStatistics::send_failures);
    return 1;
}

void AudioSender::account_video_chunk(std::uint32_t chunk_size) {
    std::int64_t now = platform::monotonic_ms();
    // The exchange hands each caller the time of the chunk before it, so calls from several
    // threads do not measure the same gap twice.
    std::int64_t previous = m_last_chunk_ms.exchange(now, std::memory_order_relaxed);
    std::int64_t interval = now - previous;
    // The cap also bounds the first call, which measures from 0, and long pauses between pictures.
    auto capped = static_cast<std::uint32_t>(interval > 1000 ? 1000 : interval);
    m_statistics.add(SendStatistics::video_bytes, chunk_size);
    // Video also goes into the media totals, which thus hold audio packets and video chunks
    // together.
    m_statistics.add(SendStatistics::media_bytes, chunk_size);
    m_statistics.add(SendStatistics::video_chunks, 1);
    m_statistics.add(SendStatistics::media_count, 1);
    m_statistics.add(SendStatistics::video_interval, capped);
    m_statistics.add(SendStatistics::media_time, capped);
}

} // namespace audio
