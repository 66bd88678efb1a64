// The audio format record that every stream of a call is described by, the
// values derived from it, and the small information records the phone polls.
#pragma once

#include "platform/wave_device.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace audio {

// Twelve bytes on the wire: six unsigned 16-bit little-endian fields.
struct FormatRecord {
    std::uint16_t channel_mode = 0; // 0 mono, else stereo
    std::uint16_t sample_size = 0;  // 0 8-bit, else 16-bit
    std::uint16_t rate_index = 0;   // 0 11025, 1 22050, 2 44100, else 11025
    std::uint16_t buffer_time = 0;  // ms per capture block; 0 = one second
    std::uint16_t form = 0;         // 0 PCM, else Ogg Vorbis
    std::uint16_t quality = 0;      // Vorbis quality in tenths
    // Equal only when all six fields are equal as stored.
    bool operator==(const FormatRecord&) const = default;
};

inline constexpr int format_record_size = 12;
inline constexpr std::uint32_t work_buffer_size = 705600; // four seconds of 44100 Hz stereo
inline constexpr std::uint32_t max_message_size = 400000; // format record + one block

FormatRecord read_format(const std::uint8_t* bytes);
void write_format(const FormatRecord& format, std::uint8_t* bytes);

enum class Side { capture, playback };

std::uint32_t sample_rate(const FormatRecord& format);
bool is_ogg(const FormatRecord& format);
// The playback side always gets 16-bit samples for an Ogg stream: that is
// what the decoder delivers.
platform::WaveFormat device_format(const FormatRecord& format, Side side);
// Bytes of one capture block: buffer time's worth, raised to a multiple of 4.
std::uint32_t capture_block_length(const FormatRecord& format);

// Size limit of one recording file in bytes, from megabytes clamped to 1..1000.
std::uint32_t recording_limit_bytes(std::uint16_t megabytes);

// Names of one direction's recording files.
class RecordingNames {
  public:
    // The counter lives for the process, so a new stream goes on alternating
    // where the last one stopped.
    explicit RecordingNames(char side_letter, const char* default_base)
        : m_letter(side_letter), m_default_base(default_base) {}

    // Directory and base from the user's path (empty: the temporary folder).
    void set_path(const std::string& path, bool ogg, bool time_stamped);
    // The name of the next file to open.
    std::string next();

  private:
    char m_letter;
    const char* m_default_base;
    std::string m_directory, m_base, m_extension;
    bool m_time_stamped = false;
    int m_counter = 0;
};

// What Audio_In_Get_Inf returns.
struct CaptureInfo {
    std::atomic<std::uint32_t> block_interval{0};
    std::atomic<std::uint32_t> block_bytes{0};
    std::atomic<std::uint32_t> encode_time{0};
    std::atomic<std::uint32_t> encoded_bytes{0};
    // Copies the four counters out and clears them.
    void take(std::uint32_t out[4]);
};

// What Audio_Ot_Get_Inf returns: eight words, the first six cleared by a read.
struct PlaybackInfo {
    std::atomic<std::uint32_t> words[8] = {};
    static constexpr int play_interval = 0, pcm_bytes = 1, decode_time = 4;
    void take(std::uint32_t out[8]);
};

} // namespace audio
