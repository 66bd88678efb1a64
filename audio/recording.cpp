/*
 * Records one stream into a series of files: start chooses the form and opens the first, write
 * appends blocks and changes files at the limit, and stop finishes the last. In Ogg form each
 * block goes both to the file and to a page tracker, whose last complete page is later patched in
 * place with the end-of-stream flag. The tracker counts offsets itself, so it is reset to the
 * file's size right after the header block is written. Nothing here locks, so calls on one
 * recorder must not overlap.
 */
#include "audio/recording.h"

#include "transport/frame.h"

#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace audio {

using transport::put_u16;
using transport::put_u32;

// finish_wave later overwrites the sizes at offsets 4 and 40 alone, so this layout and those
// offsets must change together.
void put_wave_header(std::uint8_t out[wave_header_size], const platform::WaveFormat& f,
                     std::uint32_t riff_size, std::uint32_t data_size) {
    std::memcpy(out, "RIFF", 4);
    put_u32(out + 4, riff_size);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    // The format fields from offset 20 to 35 take 2+2+4+4+2+2 = 16 bytes.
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

namespace {

constexpr std::uint8_t ogg_capture_pattern[] = {'O', 'g', 'g', 'S'};
constexpr std::size_t ogg_segment_count_at = 26;

// The length of the page that bytes begin with, when they hold exactly one
// well-formed page; 0 otherwise.
std::size_t ogg_page_length(const std::uint8_t* bytes, std::size_t size) {
    // The size test comes first because the later tests read up to the segment count at index 26.
    if (size < ogg_page_header_size ||
        std::memcmp(bytes, ogg_capture_pattern, sizeof ogg_capture_pattern) != 0 || bytes[4] != 0)
        return 0;
    // With two lacing values, 255 and 10, the header is 27 + 2 = 29 bytes and the page 29 + 265 =
    // 294.
    const std::size_t header = ogg_page_header_size + bytes[ogg_segment_count_at];
    if (header > size) return 0;
    std::size_t length = header;
    for (std::size_t i = ogg_page_header_size; i < header; ++i)
        length += bytes[i];
    return length == size ? length : 0;
}

} // namespace

// Assigning a fresh object drops the half-read header, the last page and the broken state of the
// previous file.
void OggPageTracker::reset(std::uint64_t offset) {
    *this = OggPageTracker{};
    m_position = offset;
}

void OggPageTracker::feed(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    // Once broken, the rest of this piece and all later pieces are ignored until reset.
    while (at < size && !m_broken) {
        if (m_in_body) {
            // Body bytes are skipped in one step, up to the page's end or the piece's end,
            // whichever comes first.
            const std::size_t n = std::min<std::size_t>(m_body_left, size - at);
            at += n;
            m_position += n;
            m_body_left -= static_cast<std::uint32_t>(n);
            if (m_body_left == 0) complete_page();
        } else {
            // The position moves only after the call, which takes it as the page's start on the
            // first header byte.
            m_broken = !take_header_byte(data[at]);
            ++at;
            ++m_position;
        }
    }
}

bool OggPageTracker::take_header_byte(std::uint8_t byte) {
    if (m_header_have == 0) m_page_start = m_position;
    m_header[m_header_have++] = byte;
    // Checked byte by byte, so that bytes that are not pages stop the
    // tracking at once rather than after a length read from them.
    if (m_header_have <= sizeof ogg_capture_pattern)
        return byte == ogg_capture_pattern[m_header_have - 1];
    if (m_header_have == sizeof ogg_capture_pattern + 1) return byte == 0; // the only version
    if (m_header_have < ogg_page_header_size) return true;
    // The count is at most 255, so the header is at most 27 + 255 = 282 bytes, exactly what
    // m_header holds.
    const std::size_t header = ogg_page_header_size + m_header[ogg_segment_count_at];
    if (m_header_have < header) return true;
    std::uint32_t body = 0;
    for (std::size_t i = ogg_page_header_size; i < header; ++i)
        body += m_header[i];
    m_page_length = static_cast<std::uint32_t>(header) + body;
    m_body_left = body;
    m_header_have = 0;
    m_in_body = true;
    // A page without a body is completed here, since feed may have no further byte with which to
    // notice its end.
    if (body == 0) complete_page();
    return true;
}

void OggPageTracker::complete_page() {
    m_in_body = false;
    m_last = OggPageSpan{m_page_start, m_page_length};
}

// A page cut off at the end is passed over in favour of the last complete one, but a broken run
// hides even the good pages before it.
std::optional<OggPageSpan> OggPageTracker::last_page() const {
    if (m_broken) return std::nullopt;
    return m_last;
}

// The mode empties an existing file and allows reading, which marking the last page needs.
bool RecordingFile::open(const std::string& path) {
    close();
    m_file = std::fopen(path.c_str(), "w+b");
    m_size = 0;
    return m_file != nullptr;
}

void RecordingFile::append(const void* data, std::size_t size) {
    // Only the bytes that fwrite accepted are counted, so after a short write the size falls
    // behind the tracker's position.
    if (m_file && size > 0) m_size += std::fwrite(data, 1, size, m_file);
}

void RecordingFile::flush() {
    if (m_file) std::fflush(m_file);
}

void RecordingFile::finish_wave() {
    if (!m_file) return;
    std::fflush(m_file);
    std::fseek(m_file, 0, SEEK_END);
    long length = std::ftell(m_file);
    // A file without a whole header is left alone, as is one whose length ftell could not tell
    // (-1).
    if (length < wave_header_size) return;
    std::uint8_t size[4];
    // A file of 1044 bytes gets 1036 here and 1000 as its data size.
    put_u32(size, static_cast<std::uint32_t>(length - 8));
    std::fseek(m_file, 4, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    put_u32(size, static_cast<std::uint32_t>(length - wave_header_size));
    std::fseek(m_file, 40, SEEK_SET);
    std::fwrite(size, 1, 4, m_file);
    std::fseek(m_file, 0, SEEK_END);
}

bool RecordingFile::mark_ogg_end_of_stream(const OggPageSpan& span) {
    // The offset is compared first so that the subtraction cannot wrap, and no sum of offset and
    // length is formed that could overflow.
    if (!m_file || span.length < ogg_page_header_size || span.length > ogg_max_page_size ||
        span.offset > m_size || span.length > m_size - span.offset)
        return false;
    // pread and pwrite bypass the stdio buffer, so buffered bytes must reach the file first.
    if (std::fflush(m_file) != 0) return false;
    // The file, not the tracker's record of it, decides: a short write may
    // have left other bytes there.
    std::vector<std::uint8_t> page(span.length);
    const int fd = fileno(m_file);
    const auto at = static_cast<off_t>(span.offset);
    if (pread(fd, page.data(), page.size(), at) != static_cast<ssize_t>(page.size())) return false;
    if (ogg_page_length(page.data(), page.size()) != page.size()) return false;
    if (page[5] & ogg_end_of_stream_flag) return true;
    page[5] |= ogg_end_of_stream_flag;
    const std::size_t header = ogg_page_header_size + page[ogg_segment_count_at];
    ogg_page og{};
    og.header = page.data();
    og.header_len = static_cast<long>(header);
    og.body = page.data() + header;
    og.body_len = static_cast<long>(page.size() - header);
    // The CRC covers header and body, which is why the whole page was read even though just the
    // header is written back.
    ogg_page_checksum_set(&og);
    // Only the header changes: the flag and the CRC.
    return pwrite(fd, page.data(), header, at) == static_cast<ssize_t>(header);
}

// Clearing the pointer makes a second close harmless and turns later appends and flushes into
// no-ops.
void RecordingFile::close() {
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
}

// The header block is kept by pointer and written again at each Ogg rollover, so it must stay
// valid until stop. A file still open from before would be closed without its ending, so stop
// comes first.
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
    // With recording off, the short circuit means that no file is created.
    m_on = on && open_next();
}

bool Recorder::open_next() {
    if (!m_file.open(m_names.next())) return false;
    if (m_ogg) {
        m_file.append(m_header_block, m_header_size);
        // The header block's pages are not the stream's sound: a file that
        // holds nothing else has no page to end.
        m_pages.reset(m_file.size());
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
    // The count already includes this block. With a limit of 1000, 900 bytes written and a block
    // of 200, the limit is reached: rolling over before puts the block into the new file and
    // counts 200, rolling over after leaves it in the old file and counts 0.
    bool reached = m_written >= m_limit;
    // Ogg files always begin anew before the output that reached the limit,
    // so that every file starts with the header block and whole pages.
    bool after = !m_ogg && m_rollover == Rollover::after_append;
    if (!after && reached) {
        stop_file();
        // The old file is already finished here; if no new one opens, this block is dropped and
        // recording ends.
        if (!open_next()) return switch_off();
        m_written = m_ogg ? m_header_size + size : size;
    }
    m_file.append(data, size);
    if (m_ogg) m_pages.feed(data, size);
    if (after && reached) {
        stop_file();
        if (!open_next()) return switch_off();
        m_written = 0;
    }
}

// The ending is written through the open file, so it must come before the close.
void Recorder::stop_file() {
    if (!m_ogg) {
        m_file.finish_wave();
    } else if (m_ogg_end == OggEnd::mark_last_page) {
        // A file whose bytes are not pages is left as it is.
        if (std::optional<OggPageSpan> page = m_pages.last_page())
            m_file.mark_ogg_end_of_stream(*page);
    }
    m_file.close();
}

// The file needs no closing here: the callers have finished the old one and the new one did not
// open.
void Recorder::switch_off() {
    m_on = false;
}

// Ending the file depends on m_on, so a repeated stop, or one after a failed rollover, does
// nothing more.
void Recorder::stop() {
    if (m_on) stop_file();
    m_file.close();
    m_on = false;
}

} // namespace audio
