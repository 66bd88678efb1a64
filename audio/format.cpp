/*
 * Converts the twelve-byte format record between wire and struct form and derives the sound device
 * format from it, which in turn gives the capture block length. Unknown field values fall back to
 * a usable setting instead of failing. The recording helpers build file names and size limits, and
 * the information records hand their counters to a poller while other threads may go on updating
 * them.
 */
#include "audio/format.h"

#include "transport/frame.h"
#include "transport/record_names.h"

#include <filesystem>

namespace audio {

using transport::get_u16;
using transport::put_u16;

// The values are listed in the order the struct declares its fields, so reordering the fields
// would change the wire layout. Twelve readable bytes are needed at b.
FormatRecord read_format(const std::uint8_t* b) {
    return {get_u16(b),     get_u16(b + 2), get_u16(b + 4),
            get_u16(b + 6), get_u16(b + 8), get_u16(b + 10)};
}

void write_format(const FormatRecord& f, std::uint8_t* b) {
    put_u16(b, f.channel_mode);
    put_u16(b + 2, f.sample_size);
    put_u16(b + 4, f.rate_index);
    put_u16(b + 6, f.buffer_time);
    put_u16(b + 8, f.form);
    put_u16(b + 10, f.quality);
}

std::uint32_t sample_rate(const FormatRecord& f) {
    switch (f.rate_index) {
    case 1:
        return 22050;
    case 2:
        return 44100;
    default:
        return 11025;
    }
}

bool is_ogg(const FormatRecord& f) {
    return f.form != 0;
}

platform::WaveFormat device_format(const FormatRecord& f, Side side) {
    platform::WaveFormat w;
    w.channels = f.channel_mode != 0 ? 2 : 1;
    // An Ogg record with sample_size 0 gives 8 bits for capture but 16 for playback.
    bool sixteen = f.sample_size != 0 || (side == Side::playback && f.form != 0);
    w.bits_per_sample = sixteen ? 16 : 8;
    w.block_align = static_cast<std::uint16_t>(w.channels * (sixteen ? 2 : 1));
    w.samples_per_second = sample_rate(f);
    // 44100 Hz, stereo, 16-bit: block_align is 4, so 176400 bytes a second.
    w.average_bytes_per_second = w.samples_per_second * w.block_align;
    return w;
}

std::uint32_t capture_block_length(const FormatRecord& f) {
    std::uint32_t per_second = device_format(f, Side::capture).average_bytes_per_second;
    if (f.buffer_time == 0) return per_second;
    // 64 bits: a long buffer time would overflow; the caller refuses blocks
    // over the work buffer size.
    std::uint64_t length = std::uint64_t{per_second} * f.buffer_time / 1000;
    // 11025 Hz mono 8-bit with 100 ms gives 1102 bytes, raised to 1104.
    length = (length + 3) / 4 * 4;
    return length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length);
}

std::uint32_t recording_limit_bytes(std::uint16_t megabytes) {
    // 0 becomes 1; the upper limit of 1000 gives 1000000000 bytes, which still fits 32 bits.
    std::uint32_t mb = megabytes < 1 ? 1 : megabytes > 1000 ? 1000 : megabytes;
    return mb * 1000000u;
}

void RecordingNames::set_path(const std::string& path, bool ogg, bool time_stamped) {
    if (path.empty()) {
        m_directory = std::filesystem::temp_directory_path().string();
        m_base = m_default_base;
    } else {
        transport::PathParts parts = transport::split_path(path);
        m_directory = parts.directory;
        // The side letter is added only to a base taken from the user's path; the default base is
        // used as it stands.
        m_base = transport::split_extension(parts.name).base + m_letter;
    }
    m_extension = ogg ? "ogg" : "wav";
    m_time_stamped = time_stamped;
}

std::string RecordingNames::next() {
    if (m_time_stamped) return transport::time_stamped_name(m_directory, m_base, m_extension);
    // The counter starts at 0, so the numbers run 1, 0, 1, 0 and only two are ever in use.
    m_counter = (m_counter + 1) % 2;
    return transport::numbered_name(m_counter, m_directory, m_base, m_extension);
}

// Reading and clearing are one atomic step, so an update arriving in between is not lost. The four
// values are still taken one by one, not as a single snapshot.
void CaptureInfo::take(std::uint32_t out[4]) {
    out[0] = block_interval.exchange(0, std::memory_order_relaxed);
    out[1] = block_bytes.exchange(0, std::memory_order_relaxed);
    out[2] = encode_time.exchange(0, std::memory_order_relaxed);
    out[3] = encoded_bytes.exchange(0, std::memory_order_relaxed);
}

// Words 6 and 7 are only read and keep their values for the next poll.
void PlaybackInfo::take(std::uint32_t out[8]) {
    for (int i = 0; i < 8; ++i)
        out[i] = i < 6 ? words[i].exchange(0, std::memory_order_relaxed)
                       : words[i].load(std::memory_order_relaxed);
}

} // namespace audio
