/*
 * Parses PCM sound out of RIFF chunks held in memory and writes such sound back out through a file
 * descriptor. Reading goes from a size-capped whole-file load through a chunk walk that checks the
 * format and copies out the samples. Writing begins with a header for zero bytes; each append then
 * puts samples after the existing ones and patches the two size fields in place. Both directions
 * share the little-endian helpers, and the reading functions report failure as an empty optional
 * plus an optional reason text.
 */
#include "platform/wave_file.h"

#include "platform/wave_backends.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace platform {

namespace {

// A sound to loop is read whole; anything larger is not one.
constexpr std::uintmax_t largest_wav_file = 64u << 20;
// Both offsets hold only for the fixed 44-byte layout that wav_header() builds; parsing never
// relies on them, since a foreign file may carry other chunks first.
constexpr std::uint32_t riff_size_offset = 4;
constexpr std::uint32_t data_size_offset = 40;
// The RIFF size counts everything after its own field up to the samples.
constexpr std::uint32_t riff_header_rest = wav_header_size - 8;

// The caller must have checked that at + 1 lies inside the span; nothing here does.
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
    // The high half is widened before the shift because a 16-bit value promotes to signed int,
    // which 0x8000 and above would overflow. Bytes 44 AC 00 00 give 0xAC44, or 44100.
    return get16(b, at) | static_cast<std::uint32_t>(get16(b, at + 2)) << 16;
}

void put16(std::uint8_t* into, std::uint16_t value) {
    into[0] = static_cast<std::uint8_t>(value & 0xFF);
    into[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* into, std::uint32_t value) {
    put16(into, static_cast<std::uint16_t>(value & 0xFFFF));
    put16(into + 2, static_cast<std::uint16_t>(value >> 16));
}

bool tag_is(std::span<const std::uint8_t> b, std::size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

// T cannot be deduced from the arguments, so each call names it; a null error just loses the
// reason.
template <typename T> std::optional<T> fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

// The stored byte rate at offset 8 is not read: pcm_format() derives it from the other fields. The
// stored block size must match the derived one, or the samples would be split into the wrong
// frames.
std::optional<WaveFormat> parse_fmt(std::span<const std::uint8_t> body, std::string* error) {
    if (body.size() < 16) return fail<WaveFormat>(error, "fmt chunk too short");
    if (get16(body, 0) != 1) return fail<WaveFormat>(error, "not PCM");
    const std::uint16_t channels = get16(body, 2);
    const std::uint32_t rate = get32(body, 4);
    const std::uint16_t bits = get16(body, 14);
    if (channels != 1 && channels != 2) return fail<WaveFormat>(error, "not mono or stereo");
    if (bits != 8 && bits != 16) return fail<WaveFormat>(error, "not 8- or 16-bit");
    if (rate == 0 || rate > 1'000'000) return fail<WaveFormat>(error, "bad sample rate");
    const WaveFormat format = pcm_format(channels, rate, bits);
    if (get16(body, 12) != format.block_align)
        return fail<WaveFormat>(error, "block size does not fit the format");
    return format;
}

// Loops because pwrite may take only part of the data. An interrupted call is retried, while a
// return of 0 counts as failure so that the loop cannot spin.
bool write_all_at(int fd, const std::uint8_t* data, std::size_t bytes, off_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

std::optional<WavSound> parse_wav(std::span<const std::uint8_t> bytes, std::string* error) {
    if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE"))
        return fail<WavSound>(error, "not a RIFF WAVE file");
    std::optional<WaveFormat> format;
    std::optional<std::span<const std::uint8_t>> data;
    // The unsigned subtraction relies on at never passing the end: the length check above ensures
    // it for 12, and the break at the bottom for later rounds.
    for (std::size_t at = 12; bytes.size() - at >= 8;) {
        const std::uint64_t size = get32(bytes, at + 4);
        const std::size_t body = at + 8;
        const auto there =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes.size() - body));
        // Only the first fmt and the first data chunk count, in either order; unknown chunks are
        // skipped.
        if (tag_is(bytes, at, "fmt ") && !format) {
            format = parse_fmt(bytes.subspan(body, there), error);
            if (!format) return std::nullopt;
        } else if (tag_is(bytes, at, "data") && !data) {
            data = bytes.subspan(body, there);
        }
        if (there < size) break;
        at = body + static_cast<std::size_t>(size + (size & 1)); // chunks are padded to even
        // An odd last chunk without its pad byte puts at one past the end, where the loop
        // condition would wrap round.
        if (at > bytes.size()) break;
    }
    if (!format) return fail<WavSound>(error, "no fmt chunk");
    if (!data) return fail<WavSound>(error, "no data chunk");
    // With 4-byte frames, 10 data bytes give 8 usable ones. The clamp keeps the narrowing to 32
    // bits from wrapping.
    const std::uint32_t usable = whole_frames(
        static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX)), *format);
    if (usable == 0) return fail<WavSound>(error, "no samples");
    return WavSound{*format, std::vector<std::uint8_t>(data->begin(), data->begin() + usable)};
}

std::optional<WavSound> read_wav_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return fail<WavSound>(error, "cannot open " + path);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > largest_wav_file)
        return fail<WavSound>(error, path + " is too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return fail<WavSound>(error, "cannot read " + path);
    // The reason is collected locally so the path can be put in front of it, even when the caller
    // passed no error.
    std::string why;
    std::optional<WavSound> sound = parse_wav(bytes, &why);
    if (!sound) return fail<WavSound>(error, path + ": " + why);
    return sound;
}

std::array<std::uint8_t, wav_header_size> wav_header(const WaveFormat& format,
                                                     std::uint32_t data_bytes) {
    std::array<std::uint8_t, wav_header_size> h{};
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[riff_size_offset], riff_header_rest + data_bytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(&h[16], 16);
    put16(&h[20], 1);
    put16(&h[22], format.channels);
    put32(&h[24], format.samples_per_second);
    put32(&h[28], format.average_bytes_per_second);
    put16(&h[32], format.block_align);
    put16(&h[34], format.bits_per_sample);
    std::memcpy(&h[36], "data", 4);
    put32(&h[data_size_offset], data_bytes);
    return h;
}

std::unique_ptr<WavWriter> WavWriter::create(const std::string& path, const WaveFormat& format,
                                             std::string* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const auto header = wav_header(format, 0);
    // No WavWriter owns the descriptor yet, so this failure path has to close it itself.
    if (!write_all_at(fd, header.data(), header.size(), 0)) {
        if (error) *error = "cannot write " + path;
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<WavWriter>(new WavWriter(fd));
}

WavWriter::~WavWriter() {
    // A data chunk of odd length is followed by a pad byte that the RIFF size
    // counts and the data size does not.
    if (m_data_bytes % 2 == 1) {
        // With 5 data bytes the pad makes the RIFF size 36 + 5 + 1 = 42 while the data size stays
        // 5. If the pad cannot be written, the sizes stay as the last append left them.
        const std::uint8_t pad = 0;
        if (write_all_at(m_fd, &pad, 1, wav_header_size + m_data_bytes)) write_sizes(1);
    }
    ::close(m_fd);
}

bool WavWriter::append(const std::uint8_t* data, std::uint32_t bytes) {
    // Keeps the RIFF size within 32 bits, with one byte reserved for the pad the destructor may
    // add. Subtracting on the right avoids overflowing a sum.
    if (bytes > UINT32_MAX - riff_header_rest - 1 - m_data_bytes) return false;
    // Samples go in before the sizes, so a crash in between leaves a header that describes only
    // the earlier sound. After a failed write the count is unchanged, and the next append
    // overwrites the partial data.
    if (!write_all_at(m_fd, data, bytes, wav_header_size + m_data_bytes)) return false;
    m_data_bytes += bytes;
    return write_sizes(0);
}

bool WavWriter::write_sizes(std::uint32_t riff_extra) {
    std::uint8_t size[4];
    put32(size, riff_header_rest + m_data_bytes + riff_extra);
    if (!write_all_at(m_fd, size, 4, riff_size_offset)) return false;
    put32(size, m_data_bytes);
    return write_all_at(m_fd, size, 4, data_size_offset);
}

} // namespace platform
