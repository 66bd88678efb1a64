// The media receiver: joins the chunks of "WAVE" and "MPEG" messages that the
// session threads hand it, collects audio packets in a table of ten entries,
// and lets its own thread join each audio message, check its format against
// the one expected, and hand it to playback. Pictures go to the display.
//
// Lock order: the media lock (reassembly buffers, video counters), then the
// table lock (table indexes only). The receiver thread takes only the table
// lock, and never while it works on an entry.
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

// Audio_Ot_Start: plays one audio message payload.
using PlaybackSink = int (*)(const std::uint8_t* payload, std::uint32_t length);
// VideoDsp_Write: shows one whole picture.
using PictureSink = void (*)(std::uint32_t size, const std::uint8_t* picture);

class AudioReceiver {
  public:
    static constexpr std::uint32_t wave_join_size = 40046;    // prefix and a whole packet
    static constexpr std::uint32_t picture_join_size = 50000; // pictures up to 49999 bytes
    static constexpr int table_entries = 10;
    static constexpr std::uint32_t entry_size = 41000;

    explicit AudioReceiver(PlaybackSink play) : m_play(play) {}
    ~AudioReceiver();

    int init();  // Recv_Init_Wsock
    int close(); // Recv_Close_Wsock
    void set_expected_format(const FormatRecord& format);
    int read_statistics(std::uint32_t out[ReceiveStatistics::count]);
    // The 16-byte received-format record; clears its new-message flag.
    void take_wave_info(std::uint8_t out[16]);

    // Session threads: 1, or 0 when the receiver is not running.
    int on_wave_frame(const std::uint8_t* frame, int length);
    int on_mpeg_frame(const std::uint8_t* frame, int length);

    void set_picture_sink(PictureSink sink) { m_show.store(sink); }
    // Frames and packets refused because their fields did not hold together
    // (sizes past a buffer, numbers out of range); for tests and diagnosis.
    std::uint32_t refused() const { return m_refused.load(); }
    // Pictures joined while no display was installed.
    std::uint32_t pictures_without_display() const { return m_unshown.load(); }

  private:
    struct Entry {
        std::int64_t arrival_ms = 0;
        std::uint32_t length = 0;
        std::uint16_t serial = 0, count = 0, number = 0;
    };
    struct Join {
        transport::PageBuffer buffer;
        std::uint32_t fill = 0;
        bool broken = false; // a chunk was refused: skip to the next first chunk
    };

    bool append_chunk(Join& join, const std::uint8_t* frame, int length, bool* complete);
    void put_packet(const std::uint8_t* packet, std::uint32_t length);
    void run(platform::Event& ready);
    void take_entries();
    void handle_packet(const Entry& entry);
    void refuse() { m_refused.fetch_add(1, std::memory_order_relaxed); }

    PlaybackSink m_play;
    std::atomic<PictureSink> m_show{nullptr};
    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_audio{false};
    std::atomic<bool> m_closing{false};
    std::atomic<std::uint32_t> m_refused{0};
    std::atomic<std::uint32_t> m_unshown{0};

    std::mutex m_media_lock;
    Join m_wave, m_picture;
    std::int64_t m_last_picture_ms = 0;

    std::mutex m_table_lock;
    int m_write = 0, m_read = 0;
    Entry m_entries[table_entries];
    transport::PageBuffer m_table; // the packet bytes of the entries

    // Receiver thread only.
    transport::PageBuffer m_work;    // audio_svptr
    transport::PageBuffer m_message; // audio_ptr
    bool m_first_event = true;
    std::uint32_t m_collected_packets = 0, m_collected_bytes = 0;
    std::uint16_t m_message_serial = 0, m_previous_serial = 0;
    std::int64_t m_previous_arrival = 0, m_previous_message_ms = 0;

    std::mutex m_expected_lock;
    FormatRecord m_expected;
    std::atomic<bool> m_new_message{false};
    FormatRecord m_last_format; // guarded by m_expected_lock

    Counters<ReceiveStatistics::count> m_statistics;
    platform::Event m_stop, m_receive;
    platform::Worker m_thread;
};

} // namespace audio
