// The audio packet sender: cuts each audio message into packets of at most
// 40000 bytes, keeps them in a ring of 40 slots, and sends them from its own
// thread as "WAVE" messages, so the capture thread never waits for the
// network. It also keeps the send statistics, which the video sender's chunk
// accounting adds to.
#pragma once

#include "audio/counters.h"
#include "audio/format.h"
#include "audio/statistics_layout.h"
#include "platform/event.h"
#include "platform/worker.h"
#include "transport/page_buffers.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace audio {

inline constexpr int packet_header_size = 36;
inline constexpr std::uint32_t max_piece_size = 40000;
inline constexpr int ring_slots = 40;
inline constexpr int wave_prefix_size = 10; // "MP3 %06d"

// The fields of an audio packet header.
struct PacketHeader {
    std::uint16_t packet_length = 0; // piece size + 36
    std::uint16_t packet_serial = 0;
    std::uint32_t message_size = 0;
    std::uint16_t packet_count = 0;
    std::uint16_t packet_number = 0; // 1-based
    std::uint16_t piece_size = 0;
    std::uint16_t message_serial = 0;
    std::uint32_t piece_offset = 0;
};

void write_packet_header(const PacketHeader& h, std::uint8_t* out);
PacketHeader read_packet_header(const std::uint8_t* in);

// How a "WAVE" message leaves: the listening or the connecting session.
using WaveSender = int (*)(bool listening_side, const void* message, int length);

class AudioSender {
  public:
    explicit AudioSender(WaveSender send) : m_send(send) {}
    ~AudioSender();

    int init(bool listening_side); // Send_Init_Wsock
    int close();                   // Send_Close_Wsock
    void start_sending() { m_sending.store(true); }
    void stop_sending() { m_sending.store(false); }
    // Send_Audio_Wsock: header (the format record) and payload as one message.
    int queue(std::uint32_t payload_size, const void* payload, std::uint32_t header_size,
              const void* header);
    int read_statistics(std::uint32_t out[SendStatistics::count]);
    // Called after each "MPEG" chunk frame that a session sent.
    void account_video_chunk(std::uint32_t chunk_size);

    bool is_initialized() const { return m_initialized.load(); }

  private:
    int close_locked(); // m_lifecycle_lock held
    static constexpr std::uint32_t slot_size = packet_header_size + max_piece_size;
    struct SlotState {
        bool filled = false;
        std::uint32_t length = 0;
    };

    std::uint8_t* slot(int index) const { return m_ring.data() + index * slot_size; }
    bool build_message(std::uint32_t size);
    void run(platform::Event& ready);
    void send_pending();

    WaveSender m_send;
    // Init and close one at a time: crossing, they could start a thread
    // over one not yet joined.
    std::mutex m_lifecycle_lock;
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_thread_runs{false};
    std::atomic<bool> m_sending{false};
    bool m_listening_side = false;

    std::mutex m_ring_lock; // guards the two indexes only
    int m_write = 0, m_read = 0;
    transport::PageBuffer m_message; // assembles format record and payload
    transport::PageBuffer m_output;  // assembles one "WAVE" message
    transport::PageBuffer m_ring;    // the packets of the 40 slots
    SlotState m_slots[ring_slots];

    // Process-wide: they survive a close and a new start.
    std::uint16_t m_packet_serial = 0;
    std::uint16_t m_message_serial = 0;
    std::int64_t m_last_queue_ms = 0;
    std::atomic<std::int64_t> m_last_chunk_ms{0};

    Counters<SendStatistics::count> m_statistics;
    platform::Event m_stop;
    platform::Event m_send_event;
    platform::Worker m_thread;
};

} // namespace audio
