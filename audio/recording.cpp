#include "audio/recording.h"

#include "transport/frame.h"

#include <cstring>

namespace audio {

using transport::put_u16;
using transport::put_u32;

void put_wave_header(std::uint8_t out[wave_header_size], const platform::WaveFormat& f,
                     std::uint32_t riff_size, std::uint32_t data_size) {
    std::memcpy(out, "RIFF", 4);
    put_u32(out + 4, riff_size);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put_u32(out + 16, 16);
    put_u16(out + 20, f.format_tag);
    put_u16(out + 22, f.channels);
    put_u32(out + 24, f.samples_per_second);
    put_u32(out + 28, f.average_bytes_per_second);
    put_u16(out + 32, f.block_align);
    put_u16(out + 34, f.bits_per_sample);
    std::memcpy(out + 36, "data", 4);
    put_u32(out + 40, data_size);
}

bool RecordingFile::open(const std::string& path) {
    close();
    m_file = std::fopen(path.c_str(), "w+b");
    return m_file != nullptr;
}

void RecordingFile::append(const void* data, std::size_t size) {
    if (m_file && size > 0) std::fwrite(data, 1, size, m_file);
}

void RecordingFile::flush() {
    if (m_file) std::fflush(m_file);
}

void RecordingFile::finish_wave() {
    if (!m_file) return;
    std::fflush(m_file);
    std::fseek(m_file, 0, SEEK_END);
    long length = std::ftell(m_file);
    if (length < wave_header_size) return;
    std::uint8_t size[4];
    put_u32(size, static_cast<std::uint32_t>(length - 8));
    std::fseek(m_file, 4, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    put_u32(size, static_cast<std::uint32_t>(length - wave_header_size));
    std::fseek(m_file, 40, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    std::fseek(m_file, 0, SEEK_END);
}

void RecordingFile::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

void Recorder::start(bool on, const FormatRecord& format, const platform::WaveFormat& device,
                     std::uint16_t limit_mb, bool time_stamped, const std::string& path,
                     const std::uint8_t* header_block, std::uint32_t header_size) {
    m_ogg = is_ogg(format);
    m_device = device;
    m_limit = on ? recording_limit_bytes(limit_mb) : 0;
    m_header_block = header_block;
    m_header_size = header_size;
    m_names.set_path(path, m_ogg, time_stamped);
    m_written = 0;
    m_on = on && open_next();
}

bool Recorder::open_next() {
    if (!m_file.open(m_names.next())) return false;
    if (m_ogg) {
        m_file.append(m_header_block, m_header_size);
    } else {
        std::uint8_t header[wave_header_size];
        put_wave_header(header, m_device, m_placeholder.riff_size, m_placeholder.data_size);
        m_file.append(header, sizeof header);
    }
    // The file is a whole one from its first moment, whatever ends the stream.
    m_file.flush();
    return true;
}

void Recorder::write(const std::uint8_t* data, std::uint32_t size) {
    if (!m_on || size == 0) return;
    m_written += size;
    bool reached = m_written >= m_limit;
    // Ogg files always begin anew before the output that reached the limit,
    // so that every file starts with the header block and whole pages.
    bool after = !m_ogg && m_rollover == Rollover::after_append;
    if (!after && reached) {
        stop_file();
        if (!open_next()) return switch_off();
        m_written = m_ogg ? m_header_size + size : size;
    }
    m_file.append(data, size);
    if (after && reached) {
        stop_file();
        if (!open_next()) return switch_off();
        m_written = 0;
    }
}

void Recorder::stop_file() {
    if (!m_ogg) m_file.finish_wave();
    m_file.close();
}

void Recorder::switch_off() {
    m_on = false;
}

void Recorder::stop() {
    if (m_on) stop_file();
    m_file.close();
    m_on = false;
}

} // namespace audio
