// WAV files of PCM sound: reading one into memory, and a writer whose header
// holds the right sizes after every append, so that a file left by a crash is
// still readable.
#pragma once

#include "platform/wave_device.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct WavSound {
    WaveFormat format;
    std::vector<std::uint8_t> samples; // whole frames only
};

// Reads RIFF WAVE bytes holding 8- or 16-bit PCM, mono or stereo. A data
// chunk cut short (a file whose writer died) gives the frames that are there.
std::optional<WavSound> parse_wav(std::span<const std::uint8_t> bytes, std::string* error);
std::optional<WavSound> read_wav_file(const std::string& path, std::string* error);

inline constexpr std::uint32_t wav_header_size = 44;

std::array<std::uint8_t, wav_header_size> wav_header(const WaveFormat& format,
                                                     std::uint32_t data_bytes);

class WavWriter {
  public:
    // Creates (or empties) the file and writes a header for no samples.
    static std::unique_ptr<WavWriter> create(const std::string& path, const WaveFormat& format,
                                             std::string* error);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Appends samples and rewrites both sizes in the header. False when the
    // file cannot take them (a write failed, or the 4 GiB a WAV can hold).
    bool append(const std::uint8_t* data, std::uint32_t bytes);

  private:
    explicit WavWriter(int fd) : m_fd(fd) {}
    bool write_sizes(std::uint32_t riff_extra);

    int m_fd;
    std::uint32_t m_data_bytes = 0;
};

} // namespace platform
