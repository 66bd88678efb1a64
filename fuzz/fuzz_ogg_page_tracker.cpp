// Writes arbitrary bytes into a recording file in pieces, as playback's
// recorder does, tracks them as Ogg pages and ends the file, then checks the
// file against the bytes written: the same length, and the same bytes but for
// the end-of-stream flag and CRC of the last complete page, and that only
// when everything after the file's header block was a run of well-formed
// pages (a page cut short at the end included). A second ending at any span
// may change only a well-formed page that is there.
//
// Input: a count c (0..7), c piece sizes, a prefix length byte, a span of
// four bytes (offset and length, 16 bits each), then the bytes; the pieces
// cycle through the sizes.
#include "audio/recording.h"

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

using audio::OggPageSpan;
using Bytes = std::vector<std::uint8_t>;

// The page that begins at bytes, when a whole well-formed one does; its
// length, or 0 when it is cut short, or nullopt when it is not a page.
std::optional<std::size_t> page_at(const std::uint8_t* bytes, std::size_t size) {
    static const char start[] = {'O', 'g', 'g', 'S', '\0'};
    for (std::size_t i = 0; i < sizeof start && i < size; ++i)
        if (bytes[i] != static_cast<std::uint8_t>(start[i])) return std::nullopt;
    if (size < audio::ogg_page_header_size) return 0;
    const std::size_t header = audio::ogg_page_header_size + bytes[26];
    if (size < header) return 0;
    std::size_t length = header;
    for (std::size_t i = audio::ogg_page_header_size; i < header; ++i)
        length += bytes[i];
    return size < length ? 0 : length;
}

// What the tracker should report for a file whose pages start at `from`.
std::optional<OggPageSpan> last_page(const Bytes& file, std::size_t from) {
    std::optional<OggPageSpan> last;
    for (std::size_t at = from; at < file.size();) {
        const std::optional<std::size_t> length = page_at(file.data() + at, file.size() - at);
        if (!length) return std::nullopt;
        if (*length == 0) break;
        last = OggPageSpan{at, static_cast<std::uint32_t>(*length)};
        at += *length;
    }
    return last;
}

// The page at span with the end-of-stream flag set and its CRC recomputed.
void mark(Bytes& file, const OggPageSpan& span) {
    std::uint8_t* page = file.data() + span.offset;
    // A page that already ends the stream is left as it is.
    if (page[5] & audio::ogg_end_of_stream_flag) return;
    page[5] |= audio::ogg_end_of_stream_flag;
    ogg_page og{};
    og.header = page;
    og.header_len = static_cast<long>(audio::ogg_page_header_size + page[26]);
    og.body = page + og.header_len;
    og.body_len = static_cast<long>(span.length) - og.header_len;
    ogg_page_checksum_set(&og);
}

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) fail();
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

const std::string& file_path() {
    static const std::string path = [] {
        char name[] = "/tmp/zelko_fuzz_ogg_XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) fail();
        ::close(fd);
        return std::string(name);
    }();
    return path;
}

struct RemoveFile {
    ~RemoveFile() { std::remove(file_path().c_str()); }
} remove_file;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t count = data[0] % 8;
    if (size < 1 + count + 5) return 0;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back(data[1 + i] == 0 ? 4096 : data[1 + i]);
    if (pieces.empty()) pieces.push_back(std::size_t{1} << 20); // all at once
    const std::uint8_t* control = data + 1 + count;
    const std::size_t prefix_wanted = control[0];
    const OggPageSpan other{static_cast<std::uint64_t>(control[1] | control[2] << 8),
                            static_cast<std::uint32_t>(control[3] | control[4] << 8)};
    const std::uint8_t* stream = control + 5;
    const std::size_t stream_size = size - (stream - data);
    const std::size_t prefix = std::min(prefix_wanted, stream_size);

    audio::RecordingFile file;
    if (!file.open(file_path())) fail();
    // The header block is written before tracking starts, as a new file gets.
    file.append(stream, prefix);
    audio::OggPageTracker tracker;
    tracker.reset(file.size());
    std::size_t at = prefix;
    for (std::size_t i = 0; at < stream_size; ++i) {
        const std::size_t n = std::min(pieces[i % pieces.size()], stream_size - at);
        file.append(stream + at, n);
        tracker.feed(stream + at, n);
        at += n;
    }
    if (file.size() != stream_size) fail();

    Bytes expected(stream, stream + stream_size);
    const std::optional<OggPageSpan> want = last_page(expected, prefix);
    const std::optional<OggPageSpan> got = tracker.last_page();
    if (want.has_value() != got.has_value()) fail();
    if (want && (want->offset != got->offset || want->length != got->length)) fail();
    if (got) {
        if (!file.mark_ogg_end_of_stream(*got)) fail();
        mark(expected, *got);
    }
    file.flush();
    if (file_bytes(file_path()) != expected) fail();

    // Any span at all: only a whole page that lies there may change.
    const bool marked = file.mark_ogg_end_of_stream(other);
    file.close();
    const Bytes after = file_bytes(file_path());
    const bool inside =
        other.offset <= expected.size() && other.length <= expected.size() - other.offset;
    const std::optional<std::size_t> there =
        inside ? page_at(expected.data() + other.offset, other.length) : std::nullopt;
    const bool is_page = there && *there == other.length && other.length > 0;
    if (marked != is_page) fail();
    if (is_page) mark(expected, other);
    if (after != expected) fail();
    return 0;
}
