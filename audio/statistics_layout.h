// The positions of the send and receive counters in the records that
// Send_mesg_read_Wsock and Recv_mesg_read_Wsock fill. The engine counts by
// them and the phone's statistics tab reads by them.
#pragma once

namespace audio {

// Eleven counters; a read clears the first nine.
struct SendStatistics {
    enum {
        video_bytes,
        video_chunks,
        video_interval,
        audio_bytes,
        audio_messages,
        audio_interval,
        media_bytes,
        media_count,
        media_time,
        send_failures,
        ring_overflows,
        count
    };
};

// Twelve counters; a read clears the first nine.
struct ReceiveStatistics {
    enum {
        video_bytes,
        video_pictures,
        video_interval,
        audio_bytes,
        audio_messages,
        audio_interval,
        media_bytes,
        media_count,
        media_interval,
        incomplete_messages,
        reserved,
        serial_gaps,
        count
    };
};

} // namespace audio
