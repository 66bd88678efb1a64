// Recording files of one direction of a call: RIFF WAVE files for PCM
// streams, Ogg files (header block, then pages) for Ogg streams, rolled over
// to the next name when a file reaches its size limit.
#pragma once

#include "audio/format.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace audio {

inline constexpr int wave_header_size = 44;

// The 44-byte header, with the two sizes given.
void put_wave_header(std::uint8_t out[wave_header_size], const platform::WaveFormat& format,
                     std::uint32_t riff_size, std::uint32_t data_size);

// An Ogg page: "OggS", version, flags, granule, serial, sequence, CRC, the
// segment count, then that many lacing values and the body they add up to.
inline constexpr std::size_t ogg_page_header_size = 27;
inline constexpr std::size_t ogg_max_page_size = ogg_page_header_size + 255 + 255 * 255;
inline constexpr std::uint8_t ogg_end_of_stream_flag = 0x04;

// Where one complete page lies in a file.
struct OggPageSpan {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

// Follows the pages in a file's bytes as they are appended, in pieces of any
// size, and remembers the last complete one. Bytes that are not a run of
// pages end the tracking for the file: nothing is marked in a file that is
// not made of pages.
class OggPageTracker {
  public:
    // Tracking starts at this file offset, on a page boundary.
    void reset(std::uint64_t offset);
    void feed(const std::uint8_t* data, std::size_t size);
    // Nothing when no page was completed or the bytes were not pages.
    std::optional<OggPageSpan> last_page() const;

  private:
    // True while the page's header stays well-formed.
    bool take_header_byte(std::uint8_t byte);
    void complete_page();

    std::uint64_t m_position = 0;
    std::uint64_t m_page_start = 0;
    std::uint8_t m_header[ogg_page_header_size + 255] = {};
    std::size_t m_header_have = 0;
    std::uint32_t m_page_length = 0;
    std::uint32_t m_body_left = 0;
    bool m_in_body = false;
    bool m_broken = false;
    std::optional<OggPageSpan> m_last;
};

class RecordingFile {
  public:
    ~RecordingFile() { close(); }
    bool open(const std::string& path);
    bool is_open() const { return m_file != nullptr; }
    void append(const void* data, std::size_t size);
    // Bytes appended since the file was opened.
    std::uint64_t size() const { return m_size; }
    void flush();
    // Puts the real sizes into a WAVE file's header: RIFF size = length − 8,
    // data size = length − 44.
    void finish_wave();
    // Sets the end-of-stream flag of the page at span, with its CRC, after
    // checking that the file really holds a page there. True when the page
    // now carries the flag.
    bool mark_ogg_end_of_stream(const OggPageSpan& span);
    void close();

  private:
    std::FILE* m_file = nullptr;
    std::uint64_t m_size = 0;
};

// One direction's recording: which form, where, and the rollover.
class Recorder {
  public:
    // What a new WAVE file's header says until it is finished.
    struct Placeholder {
        std::uint32_t riff_size, data_size;
    };
    // Where a WAVE file rolls over: before the block that reached the limit
    // (capture), or after it (playback). Ogg files always roll over before.
    enum class Rollover { before_append, after_append };
    // How an Ogg file ends: with the bytes as written (capture, whose encoder
    // ends the stream itself), or with its last page marked as the end of the
    // stream (playback: the peer never sends its stream's end, the call just
    // stops, and a reader must see where the stream ends).
    enum class OggEnd { as_written, mark_last_page };

    Recorder(char side_letter, const char* default_base, Placeholder placeholder, Rollover rollover)
        : m_names(side_letter, default_base), m_placeholder(placeholder), m_rollover(rollover) {}

    // Stream start: the settings and the first file. A file that cannot be
    // made switches recording off for the stream.
    void start(bool on, const FormatRecord& format, const platform::WaveFormat& device,
               std::uint16_t limit_mb, bool time_stamped, const std::string& path,
               const std::uint8_t* header_block, std::uint32_t header_size);
    bool is_on() const { return m_on; }
    void set_ogg_end(OggEnd end) { m_ogg_end = end; }
    void write(const std::uint8_t* data, std::uint32_t size);
    // Stream end: a WAVE file gets its real sizes, an Ogg file its ending.
    void stop();

  private:
    bool open_next();
    void stop_file();
    void switch_off();

    RecordingNames m_names;
    Placeholder m_placeholder;
    Rollover m_rollover;
    OggEnd m_ogg_end = OggEnd::as_written;
    RecordingFile m_file;
    OggPageTracker m_pages;
    bool m_on = false;
    bool m_ogg = false;
    platform::WaveFormat m_device;
    std::uint32_t m_limit = 0;
    std::uint32_t m_written = 0;
    const std::uint8_t* m_header_block = nullptr; // owned by the stream
    std::uint32_t m_header_size = 0;
};

} // namespace audio
