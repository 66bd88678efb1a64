// Recording files of one direction of a call: RIFF WAVE files for PCM
// streams, Ogg files (header block, then pages) for Ogg streams, rolled over
// to the next name when a file reaches its size limit.
#pragma once

#include "audio/format.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace audio {

inline constexpr int wave_header_size = 44;

// The 44-byte header, with the two sizes given.
void put_wave_header(std::uint8_t out[wave_header_size], const platform::WaveFormat& format,
                     std::uint32_t riff_size, std::uint32_t data_size);

class RecordingFile {
  public:
    ~RecordingFile() { close(); }
    bool open(const std::string& path);
    bool is_open() const { return m_file != nullptr; }
    void append(const void* data, std::size_t size);
    void flush();
    // Puts the real sizes into a WAVE file's header: RIFF size = length − 8,
    // data size = length − 44.
    void finish_wave();
    void close();

  private:
    std::FILE* m_file = nullptr;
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

    Recorder(char side_letter, const char* default_base, Placeholder placeholder, Rollover rollover)
        : m_names(side_letter, default_base), m_placeholder(placeholder), m_rollover(rollover) {}

    // Stream start: the settings and the first file. A file that cannot be
    // made switches recording off for the stream.
    void start(bool on, const FormatRecord& format, const platform::WaveFormat& device,
               std::uint16_t limit_mb, bool time_stamped, const std::string& path,
               const std::uint8_t* header_block, std::uint32_t header_size);
    bool is_on() const { return m_on; }
    void write(const std::uint8_t* data, std::uint32_t size);
    // Stream end: a WAVE file gets its real sizes.
    void stop();

  private:
    bool open_next();
    void stop_file();
    void switch_off();

    RecordingNames m_names;
    Placeholder m_placeholder;
    Rollover m_rollover;
    RecordingFile m_file;
    bool m_on = false;
    bool m_ogg = false;
    platform::WaveFormat m_device;
    std::uint32_t m_limit = 0;
    std::uint32_t m_written = 0;
    const std::uint8_t* m_header_block = nullptr; // owned by the stream
    std::uint32_t m_header_size = 0;
};

} // namespace audio
