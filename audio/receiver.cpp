/*
 * Joins chunk frames into sound messages and pictures. A complete picture goes straight to the
 * display function on the caller's thread. A sound packet is checked, copied into a ring table and
 * left for a time-critical thread, which gathers the packets into a message, compares its format
 * with the expected one and passes the sound to the play function. The media lock guards joining
 * against closing, and the table lock covers only the ring's two indexes.
 */
#include "audio/receiver.h"

#include "audio/sender.h"
#include "platform/clock.h"
#include "transport/frame.h"
#include "transport/log_writer.h"

#include <cstring>

namespace audio {

using transport::log_main;
using transport::log_printf;

// Ends the thread before the buffers and events it uses are destroyed.
AudioReceiver::~AudioReceiver() {
    close();
}

// Returns 1 when receiving has started, and 0 when it was already initialized or memory ran out; a
// failed start leaves nothing allocated.
int AudioReceiver::init() {
    log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] START ");
    if (m_initialized.load()) {
        log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] ★★★ ERROR END");
        return 0;
    }
    if (!m_wave.buffer.allocate(wave_join_size) || !m_picture.buffer.allocate(picture_join_size)) {
        m_wave.buffer.release();
        m_picture.buffer.release();
        return 0;
    }
    m_wave.fill = m_picture.fill = 0;
    m_wave.broken = m_picture.broken = false;
    m_new_message.store(false);
    m_audio.store(false);
    m_closing.store(false);
    // Set before the remaining allocations because close() does nothing unless it is set, and the
    // failure path below relies on close() to clean up.
    m_initialized.store(true);

    const char* failed = nullptr;
    if (!m_work.allocate(entry_size))
        failed = "audio_svptr";
    else if (!m_message.allocate(max_message_size))
        failed = "audio_ptr";
    else if (!m_table.allocate(table_entries * entry_size))
        failed = "wwav_tbl";
    if (failed) {
        close();
        log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] ★★★ %s MEMORY ALLOC ERROR -->STOP", failed);
        return 0;
    }
    {
        std::lock_guard guard(m_table_lock);
        // Equal indexes mean an empty table.
        m_write = m_read = 0;
    }
    log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] Wave_Thread 起動");
    m_stop.reset();
    m_receive.reset();
    m_first_event = true;
    m_previous_arrival = 0;
    // The first message's interval counts from the start, as the sender's does.
    m_previous_message_ms = platform::monotonic_ms();
    m_thread.start(platform::Priority::time_critical,
                   [this](platform::Event& ready) { run(ready); });
    log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] Wave_Thread 起動完了");
    log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] Tcp_Wsock_Thread 起動");
    m_audio.store(true);
    // Set last: the frame handlers turn everything away until the table and the thread are ready.
    m_started.store(true);
    log_printf(log_main, "[RUVELIN:Recv_Init_Wsock] END OK");
    return 1;
}

int AudioReceiver::close() {
    log_printf(log_main, "[RUVELIN:Recv_Close_Wsock] START");
    // The exchange lets only one caller do the closing; a second call returns 0.
    if (!m_initialized.exchange(false)) {
        log_printf(log_main, "[RUVELIN:Recv_Close_Wsock] ★★★ ERROR END");
        return 0;
    }
    m_new_message.store(false);
    m_audio.store(false);
    // Lets the thread stop between two packets instead of working through the rest of the table.
    m_closing.store(true);
    {
        // Once this lock is held no handler is inside, and none gets past
        // its started check afterwards.
        std::lock_guard guard(m_media_lock);
        m_started.store(false);
        m_wave.buffer.release();
        m_picture.buffer.release();
    }
    if (m_thread.joinable()) {
        log_printf(log_main, "[RUVELIN:Recv_Close_Wsock] Wave_Thread 停止要求");
        m_stop.signal();
        m_thread.join();
        log_printf(log_main, "[RUVELIN:Recv_Close_Wsock] Wave_Thread 停止完了");
    }
    // Released only after the join, since the thread reads the table and builds messages in these
    // buffers.
    m_work.release();
    m_message.release();
    m_table.release();
    log_printf(log_main, "[RUVELIN:Recv_Close_Wsock] END OK");
    return 1;
}

// Messages whose format record differs in any field are dropped by handle_packet().
void AudioReceiver::set_expected_format(const FormatRecord& format) {
    std::lock_guard guard(m_expected_lock);
    m_expected = format;
}

int AudioReceiver::read_statistics(std::uint32_t out[ReceiveStatistics::count]) {
    m_statistics.take(out, ReceiveStatistics::incomplete_messages);
    return 1;
}

// Byte 0 tells whether a message was accepted since the last call, bytes 1 to 3 are zero and bytes
// 4 to 15 hold its format record. Reading clears the mark.
void AudioReceiver::take_wave_info(std::uint8_t out[16]) {
    std::memset(out, 0, 16);
    out[0] = m_new_message.exchange(false) ? 1 : 0;
    std::lock_guard guard(m_expected_lock);
    write_format(m_last_format, out + 4);
}

// Appends one chunk frame to a message being joined. Chunks whose fields do
// not hold together, or that would run past the buffer, are refused and the
// message they belong to is dropped.
bool AudioReceiver::append_chunk(Join& join, const std::uint8_t* frame, int length,
                                 bool* complete) {
    *complete = false;
    transport::ChunkHeader chunk;
    if (!transport::read_chunk_header(frame, length, &chunk)) return false;
    bool sane = chunk.chunk_size > 0 && chunk.chunk_size <= transport::max_chunk_data &&
                transport::chunk_frame_overhead + int{chunk.chunk_size} == length &&
                chunk.chunk_number >= 1 && chunk.chunk_number <= chunk.chunk_count;
    // Chunk 1 always begins a new message, even after a broken or unfinished one. Data is appended
    // in order of arrival, so the chunks must come in sequence.
    if (chunk.chunk_number == 1) {
        join.fill = 0;
        join.broken = false;
    }
    // Once broken, the remaining chunks are refused too: if chunk 2 of 4 is bad, 3 and 4 are
    // turned away and joining resumes at the next chunk 1.
    if (!sane || join.broken || join.fill + chunk.chunk_size > join.buffer.size()) {
        join.broken = true;
        join.fill = 0;
        return false;
    }
    std::memcpy(join.buffer.data() + join.fill, frame + transport::chunk_frame_overhead,
                chunk.chunk_size);
    join.fill += chunk.chunk_size;
    *complete = chunk.chunk_number == chunk.chunk_count;
    return true;
}

// Returns 0 only when receiving is not started; a refused or ignored frame still returns 1.
int AudioReceiver::on_wave_frame(const std::uint8_t* frame, int length) {
    std::lock_guard guard(m_media_lock);
    if (!m_started.load()) return 0;
    bool complete = false;
    if (!append_chunk(m_wave, frame, length, &complete)) {
        refuse();
        return 1;
    }
    if (!complete) return 1;
    std::uint32_t joined = m_wave.fill;
    // Only the count is reset; the joined bytes stay in the buffer and are used below, under the
    // media lock.
    m_wave.fill = 0;
    // The length is tested first, so the marker is not compared against bytes left from an earlier
    // message.
    if (joined < wave_prefix_size || std::memcmp(m_wave.buffer.data(), "MP3 ", 4) != 0) return 1;
    put_packet(m_wave.buffer.data() + wave_prefix_size, joined - wave_prefix_size);
    return 1;
}

// Caller holds the media lock.
void AudioReceiver::put_packet(const std::uint8_t* packet, std::uint32_t length) {
    // The packet must describe itself consistently before it may be copied or
    // its piece placed in the message buffer.
    if (length < packet_header_size) return refuse();
    PacketHeader h = read_packet_header(packet);
    // handle_packet() copies by these fields without checking again. For a message of 1000 bytes,
    // a piece of 100 at offset 900 passes and one of 101 is refused. The 64-bit sum keeps a huge
    // offset from wrapping round to a small one.
    bool sane = h.packet_length == length &&
                h.piece_size + std::uint32_t{packet_header_size} == length && h.packet_count >= 1 &&
                h.packet_number >= 1 && h.packet_number <= h.packet_count &&
                h.message_size >= format_record_size && h.message_size <= max_message_size &&
                std::uint64_t{h.piece_offset} + h.piece_size <= h.message_size;
    if (!sane) return refuse();

    int write, read;
    {
        std::lock_guard table(m_table_lock);
        write = m_write;
        read = m_read;
    }
    // The slot at the write index is not yet visible to the thread, so it can be filled without
    // the table lock.
    Entry& e = m_entries[write];
    e.arrival_ms = platform::monotonic_ms();
    e.length = length;
    e.serial = h.packet_serial;
    e.count = h.packet_count;
    e.number = h.packet_number;
    std::memcpy(m_table.data() + write * entry_size, packet, length);
    int next = (write + 1) % table_entries;
    // The index moves only after the slot is filled. When the table is full it stays put, and the
    // next packet overwrites this one. One slot therefore always remains unused, which keeps a
    // full table distinct from an empty one.
    if (next != read) {
        std::lock_guard table(m_table_lock);
        m_write = next;
    }
    // Only the last packet of a message wakes the thread; earlier ones wait in the table.
    if (h.packet_number == h.packet_count) m_receive.signal();
}

int AudioReceiver::on_mpeg_frame(const std::uint8_t* frame, int length) {
    std::lock_guard guard(m_media_lock);
    if (!m_started.load()) return 0;
    bool complete = false;
    if (!append_chunk(m_picture, frame, length, &complete)) {
        refuse();
        return 1;
    }
    if (!complete) return 1;
    std::uint32_t size = m_picture.fill;
    // The display function runs under the media lock, so close() cannot free the picture while it
    // is being shown. The next picture reuses the same buffer.
    if (PictureSink show = m_show.load())
        show(size, m_picture.buffer.data());
    else
        m_unshown.fetch_add(1, std::memory_order_relaxed);
    m_picture.fill = 0;
    std::int64_t now = platform::monotonic_ms();
    // The first picture has no predecessor and counts as interval 0.
    auto interval = static_cast<std::uint32_t>(m_last_picture_ms ? now - m_last_picture_ms : 0);
    m_last_picture_ms = now;
    m_statistics.add(ReceiveStatistics::video_bytes, size);
    m_statistics.add(ReceiveStatistics::video_pictures, 1);
    m_statistics.add(ReceiveStatistics::video_interval, interval);
    m_statistics.add(ReceiveStatistics::media_bytes, size);
    m_statistics.add(ReceiveStatistics::media_count, 1);
    m_statistics.add(ReceiveStatistics::media_interval, interval);
    return 1;
}

void AudioReceiver::run(platform::Event& ready) {
    ready.signal();
    for (;;) {
        // Position 1 is the receive event; a stop or any other result ends the thread.
        if (platform::wait_any({&m_stop, &m_receive}) != 1) return;
        if (!m_audio.load()) continue;
        // The first message after a start waits for the next wake-up, and is
        // then taken together with the following one.
        if (m_first_event) {
            m_first_event = false;
            continue;
        }
        take_entries();
        if (m_closing.load()) return;
    }
}

// Works through the packets present at the start of the call; later ones wait for the next
// wake-up. The read index is published only at the end, so the writer cannot reuse a slot that is
// still being read.
void AudioReceiver::take_entries() {
    int read, write;
    {
        std::lock_guard table(m_table_lock);
        read = m_read;
        write = m_write;
    }
    while (read != write && !m_closing.load()) {
        handle_packet(m_entries[read]);
        read = (read + 1) % table_entries;
    }
    std::lock_guard table(m_table_lock);
    m_read = read;
}

void AudioReceiver::handle_packet(const Entry& entry) {
    // The table row has the same index as the entry, so entry must be an element of m_entries and
    // not a copy.
    int index = static_cast<int>(&entry - m_entries);
    m_statistics.add(ReceiveStatistics::media_bytes, entry.length);
    m_statistics.add(ReceiveStatistics::media_count, 1);
    m_statistics.add(ReceiveStatistics::media_interval,
                     static_cast<std::uint32_t>(entry.arrival_ms - m_previous_arrival));
    m_previous_arrival = entry.arrival_ms;
    std::memcpy(m_work.data(), m_table.data() + index * entry_size, entry.length);
    PacketHeader h = read_packet_header(m_work.data());

    // The cast makes the serial wrap: 0 after 65535 is no gap. A jump counts once, however many
    // packets are missing.
    if (h.packet_serial != static_cast<std::uint16_t>(m_previous_serial + 1))
        m_statistics.add(ReceiveStatistics::serial_gaps, 1);
    m_previous_serial = h.packet_serial;
    // Only packet 1 resets the totals. If it is lost, the following packets add to those of the
    // message before.
    if (h.packet_number == 1) {
        m_collected_packets = 0;
        m_collected_bytes = 0;
        m_message_serial = h.message_serial;
    }
    ++m_collected_packets;
    m_collected_bytes += h.piece_size;
    // Offsets and sizes were checked against the message buffer when the
    // packet entered the table.
    const std::uint8_t* piece = m_work.data() + packet_header_size;
    // Each piece goes to its own offset, so placing it does not depend on the pieces before it.
    if (h.packet_number != h.packet_count) {
        std::memcpy(m_message.data() + h.piece_offset, piece, h.piece_size);
        return;
    }
    // One matching sign is enough; a message is refused only when all three fail. Say packet 1 of
    // 3 is lost after a complete message of 3: the count reaches 5, the byte total does not match
    // and the serial is still the old one.
    bool accepted = m_collected_packets == h.packet_count || m_collected_bytes == h.message_size ||
                    m_message_serial == h.message_serial;
    if (!accepted) {
        m_statistics.add(ReceiveStatistics::incomplete_messages, 1);
        return;
    }
    std::memcpy(m_message.data() + h.piece_offset, piece, h.piece_size);
    FormatRecord format = read_format(m_message.data());
    {
        std::lock_guard guard(m_expected_lock);
        // A message in another format is dropped here, before it is counted as audio or marked as
        // new.
        if (!(format == m_expected)) return;
        m_last_format = format;
    }
    m_new_message.store(true);
    // Counted before it is played: whoever sees it played sees it counted.
    std::int64_t now = platform::monotonic_ms();
    m_statistics.add(ReceiveStatistics::audio_messages, 1);
    m_statistics.add(ReceiveStatistics::audio_bytes, h.message_size);
    m_statistics.add(ReceiveStatistics::audio_interval,
                     static_cast<std::uint32_t>(now - m_previous_message_ms));
    m_previous_message_ms = now;
    // The play function gets the sound behind the 12-byte record, at most 399988 bytes. It runs on
    // this thread with neither the table lock nor the format lock held, and the next message
    // overwrites the buffer.
    if (m_play) m_play(m_message.data() + format_record_size, h.message_size - format_record_size);
}

} // namespace audio
