// How an Ogg recording of the playback side ends: its last page carries the
// end-of-stream flag with a valid CRC, however the pages arrived, across a
// rollover, and never in a file whose bytes are not pages.
#include "audio/playback.h"
#include "audio/recording.h"
#include "audio/vorbis_encoder.h"
#include "platform/wave_device.h"

#include "tests/support/loopback.h"

#include <ogg/ogg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using audio::FormatRecord;
using audio::Recorder;
using test_support::Bytes;
using test_support::CurrentDirectory;

// Stereo, 16 bits, 22050 Hz, quality 0.5, 100 ms blocks.
const FormatRecord call_ogg{1, 1, 1, 100, 1, 5};
// 44100 Hz at quality 0.9: the most bytes per second, for the rollover.
const FormatRecord rich_ogg{1, 1, 2, 100, 1, 9};

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the peer sends: its pages block by block, never the stream's end.
// The tail is what finish() would add, for a stream that does end.
struct PeerStream {
    Bytes header;
    std::vector<Bytes> messages;
    Bytes tail;
};

// A tone with a little noise in it, so that the encoder has something to
// spend its bits on.
Bytes test_pcm(const platform::WaveFormat& f, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * f.samples_per_second);
    Bytes pcm;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / f.samples_per_second;
        for (int c = 0; c < f.channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits are scaled to a range from -0.5 to just under 0.5. Together with
            // the tone, x stays within 0.4 + 0.15 = 0.55, so a sample is at most about 18022 and
            // cannot overflow 16 bits.
            const double n = static_cast<double>(noise >> 8) / (1u << 24) - 0.5;
            const double x = 0.4 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * t) + 0.3 * n;
            const auto v = static_cast<std::uint16_t>(std::lround(x * 32767.0));
            pcm.push_back(static_cast<std::uint8_t>(v));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return pcm;
}

PeerStream encode(const FormatRecord& format, double seconds) {
    PeerStream stream;
    const platform::WaveFormat f = audio::device_format(format, audio::Side::capture);
    audio::VorbisEncoder encoder;
    // ASSERT cannot be used in a function that returns a value, so a failed set-up is recorded as
    // a failure and an empty stream goes back.
    if (!encoder.setup(f.channels, f.samples_per_second, audio::vorbis_quality(format.quality))) {
        ADD_FAILURE() << "encoder set-up failed";
        return stream;
    }
    stream.header.assign(encoder.header_block(),
                         encoder.header_block() + encoder.header_block_size());
    const Bytes pcm = test_pcm(f, seconds);
    const std::size_t block = audio::capture_block_length(format);
    Bytes out(audio::work_buffer_size);
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        // The last block may be short, hence the min. A result of 0 means that the encoder gave no
        // bytes for this block, so no message is made of it; a negative result fails the test.
        const long m = encoder.encode(pcm.data() + at, std::min(block, pcm.size() - at), 16,
                                      out.data(), out.size());
        EXPECT_GE(m, 0);
        if (m > 0) stream.messages.emplace_back(out.begin(), out.begin() + m);
    }
    // The bytes from finish() are kept apart, so that messages alone is a stream that just stops,
    // while messages followed by tail is one that ends itself. The tests need both.
    const long m = encoder.finish(out.data(), out.size());
    EXPECT_GT(m, 0);
    if (m > 0) stream.tail.assign(out.begin(), out.begin() + m);
    return stream;
}

// Encoded once: the encoder takes a while for the rollover's megabyte.
const PeerStream& call_stream() {
    static const PeerStream stream = encode(call_ogg, 1.5);
    return stream;
}

struct PageRead {
    std::size_t offset, length;
    bool end_of_stream;
};

// The pages as libogg finds them. It skips a page whose CRC is wrong, so
// skipped says whether every byte belonged to a page that it accepted.
struct OggRead {
    std::vector<PageRead> pages;
    bool skipped = false;
    std::size_t ends = 0;
};

OggRead read_ogg(const Bytes& file) {
    OggRead read;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size() + 1));
    std::copy(file.begin(), file.end(), buffer);
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    // Moves on by accepted pages only, so the page offsets are right just when nothing was
    // skipped. Check skipped before relying on them.
    std::size_t at = 0;
    // ogg_sync_pageout() gives 1 for a page, a negative value when it had to skip bytes, and 0
    // when it needs more data. The whole file is in already, so 0 ends the loop.
    for (int r; (r = ogg_sync_pageout(&sync, &page)) != 0;) {
        if (r < 0) {
            read.skipped = true;
            continue;
        }
        const auto length = static_cast<std::size_t>(page.header_len + page.body_len);
        read.pages.push_back({at, length, ogg_page_eos(&page) != 0});
        read.ends += ogg_page_eos(&page) != 0;
        at += length;
    }
    ogg_sync_clear(&sync);
    // A page cut short at the end of the file makes libogg ask for more data instead of reporting
    // a skip, so only the byte count shows it.
    if (at != file.size()) read.skipped = true;
    return read;
}

std::string find_in_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    // With "/bin:/usr/bin" the first round has at 0 and end 4, the second at 5 and end 13, and
    // then 14 is past the end. An empty entry, where end equals at, is passed over.
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// The outside readers that a recording must satisfy: each must exit 0 on it.
// A reader that is not installed is not asked.
void expect_readers_accept(const std::string& file) {
    for (const char* program : {"ogginfo", "soxi"}) {
        const std::string tool = find_in_path(program);
        if (tool.empty()) continue;
        // The shell gets the file name in single quotes, so the name must not contain one.
        // Standard error is joined to the output so that the report shows it on a failure.
        const std::string command = tool + " '" + file + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string report;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            report += line;
        // pclose() returns a wait status, not an exit code, so WEXITSTATUS has a meaning only once
        // WIFEXITED holds.
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << program << ": " << report;
        EXPECT_EQ(WEXITSTATUS(status), 0) << program << ": " << report;
    }
}

// A recorder set up as the playback side's (or, with as_written, as the
// capture side's) for one Ogg stream in a fresh folder.
struct OggRecording {
    // Members are destroyed in reverse order, so the folder and the header bytes, to which start()
    // gets a pointer, outlive the recorder declared after them.
    CurrentDirectory here;
    Bytes header;
    Recorder recorder{'p', "zelkop", {0, 0}, Recorder::Rollover::after_append};

    explicit OggRecording(const FormatRecord& format = call_ogg,
                          Recorder::OggEnd end = Recorder::OggEnd::mark_last_page,
                          std::uint16_t limit_mb = 100) {
        const platform::WaveFormat device = audio::device_format(format, audio::Side::playback);
        // Sized to the capacity for building, then cut to the length that build_header_block()
        // returns. The call finishes before the resize, so data() and size() still describe the
        // full buffer. A result of 0 leaves the header empty, which the check below reports.
        header.resize(audio::vorbis_header_capacity);
        header.resize(audio::VorbisEncoder::build_header_block(
            device.channels, device.samples_per_second, audio::vorbis_quality(format.quality),
            header.data(), header.size()));
        EXPECT_FALSE(header.empty());
        recorder.set_ogg_end(end);
        // The path given here is call.ogg, but the tests find the first file as callp01.ogg and
        // the one after a rollover as callp00.ogg.
        recorder.start(true, format, device, limit_mb, false, here.path() + "/call.ogg",
                       header.data(), static_cast<std::uint32_t>(header.size()));
        EXPECT_TRUE(recorder.is_on());
    }
    void write(const Bytes& b) { recorder.write(b.data(), static_cast<std::uint32_t>(b.size())); }
    std::string file(const char* name) const { return here.path() + "/" + name; }
};

// ---- the pages as they may arrive ---------------------------------------

struct Cut {
    const char* name;
    // The writes that the pages arrive in.
    std::function<std::vector<Bytes>(const std::vector<Bytes>& messages)> writes;
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Bytes> pieces(const Bytes& all, std::size_t size) {
    // size must be above zero or the loop never ends. The last piece takes what is left: 20 bytes
    // in sevens give 7, 7 and 6.
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < all.size(); at += size)
        out.emplace_back(all.begin() + at, all.begin() + std::min(at + size, all.size()));
    return out;
}

// Two writes, split at this many bytes into the last page (negative: before
// the end of the pages).
std::vector<Bytes> split_last_page(const std::vector<Bytes>& messages, long into) {
    // The pages are located in the joined bytes, so that into can count from the start of the last
    // one. An Ogg page has 27 fixed header bytes before its segment table: 2 falls inside "OggS",
    // 15 inside the fixed part and 28 just after the first table entry. With -5 the last five
    // bytes of the body come in the second write.
    const Bytes all = join(messages);
    const OggRead read = read_ogg(all);
    EXPECT_FALSE(read.pages.empty());
    const long at = into >= 0 ? static_cast<long>(read.pages.back().offset) + into
                              : static_cast<long>(all.size()) + into;
    return {Bytes(all.begin(), all.begin() + at), Bytes(all.begin() + at, all.end())};
}

// Each entry delivers the same bytes in the same order and moves only the borders between writes,
// so one expected file serves them all.
const Cut cuts[] = {
    {"as_received", [](const std::vector<Bytes>& m) { return m; }},
    {"in_one_write", [](const std::vector<Bytes>& m) { return std::vector<Bytes>{join(m)}; }},
    {"in_pieces_of_7_bytes", [](const std::vector<Bytes>& m) { return pieces(join(m), 7); }},
    {"one_byte_at_a_time", [](const std::vector<Bytes>& m) { return pieces(join(m), 1); }},
    {"split_in_the_capture_pattern",
     [](const std::vector<Bytes>& m) { return split_last_page(m, 2); }},
    {"split_in_the_fixed_header",
     [](const std::vector<Bytes>& m) { return split_last_page(m, 15); }},
    {"split_in_the_segment_table",
     [](const std::vector<Bytes>& m) { return split_last_page(m, 28); }},
    {"split_in_the_body", [](const std::vector<Bytes>& m) { return split_last_page(m, -5); }},
};

struct RecorderOggEnd : ::testing::TestWithParam<Cut> {};

TEST_P(RecorderOggEnd, TheLastPageAloneIsMarkedAndTheFileIsOtherwiseAsWritten) {
    const PeerStream& stream = call_stream();
    ASSERT_GE(stream.messages.size(), 3u);
    const Bytes written = join({stream.header, join(stream.messages)});
    // This is the file as it would be without marking. It must consist of whole pages and carry no
    // end flag yet, or the flag found later would prove nothing.
    const OggRead before = read_ogg(written);
    ASSERT_FALSE(before.skipped);
    ASSERT_EQ(before.ends, 0u);
    OggRecording recording;
    ASSERT_EQ(recording.header, stream.header);
    for (const Bytes& w : GetParam().writes(stream.messages))
        recording.write(w);
    recording.recorder.stop();

    const Bytes file = read_file(recording.file("callp01.ogg"));
    const OggRead after = read_ogg(file);
    EXPECT_FALSE(after.skipped);
    ASSERT_EQ(after.pages.size(), before.pages.size());
    EXPECT_EQ(after.ends, 1u);
    EXPECT_TRUE(after.pages.back().end_of_stream);
    // Only the last page's flags and CRC changed.
    ASSERT_EQ(file.size(), written.size());
    // In an Ogg page the flags are byte 5 and the CRC is bytes 22 to 25. The flag is added with an
    // OR, so flags already set there must stay. That the new CRC is right follows from read_ogg(),
    // which would have skipped the page otherwise.
    const std::size_t last = after.pages.back().offset;
    EXPECT_EQ(file[last + 5], written[last + 5] | audio::ogg_end_of_stream_flag);
    for (std::size_t i = 0; i < file.size(); ++i) {
        const bool flag_or_crc = i == last + 5 || (i >= last + 22 && i < last + 26);
        if (!flag_or_crc) {
            EXPECT_EQ(file[i], written[i]) << "byte " << i;
        }
    }
    expect_readers_accept(recording.file("callp01.ogg"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, RecorderOggEnd, ::testing::ValuesIn(cuts),
                         [](const ::testing::TestParamInfo<Cut>& info) { return info.param.name; });

// ---- files that stay as they are ---------------------------------------

// An Ogg page header: version 0, no flags, the segment count given, then the
// lacing values given (fewer than the count, for a cut-off table).
Bytes page_header(std::uint8_t version, std::uint8_t segments, const Bytes& lacing) {
    // The letters, version and flags make 6 bytes, and the resize adds zeros up to 26, the CRC
    // field among them. The segment count is then byte 26 and the lacing values start at byte 27.
    Bytes b = {'O', 'g', 'g', 'S', version, 0};
    b.resize(26, 0);
    b.push_back(segments);
    b.insert(b.end(), lacing.begin(), lacing.end());
    return b;
}

Bytes random_bytes(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    for (std::uint8_t& x : b) {
        // The low bits of such a generator repeat after a short while, so each byte is taken from
        // bits 16 to 23. The same seed gives the same bytes on every run.
        seed = seed * 1103515245u + 12345u;
        x = static_cast<std::uint8_t>(seed >> 16);
    }
    return b;
}

struct Untouched {
    const char* name;
    std::function<std::vector<Bytes>()> writes;
    Recorder::OggEnd end = Recorder::OggEnd::mark_last_page;
};

void PrintTo(const Untouched& c, std::ostream* os) {
    *os << c.name;
}

const Untouched untouched[] = {
    {"only_the_header_block", [] { return std::vector<Bytes>{}; }},
    {"bytes_that_are_not_pages", [] { return std::vector<Bytes>{Bytes(3000, 0x5A)}; }},
    {"random_bytes_in_pieces", [] { return pieces(random_bytes(20000, 7), 333); }},
    {"another_version",
     [] {
         return std::vector<Bytes>{page_header(1, 1, {10}), Bytes(10, 0)};
     }},
    {"a_segment_table_cut_short",
     [] { return std::vector<Bytes>{page_header(0, 255, Bytes(10, 255))}; }},
    {"a_body_cut_short",
     [] {
         // The lacing values announce 3 * 255 = 765 bytes of body, of which only 10 follow.
         return std::vector<Bytes>{page_header(0, 3, {255, 255, 255}), Bytes(10, 0)};
     }},
    {"pages_then_bytes_that_are_not_pages",
     [] {
         std::vector<Bytes> w = call_stream().messages;
         // The pages before these bytes are valid, but the file no longer ends with a page, so
         // none of them may be marked.
         w.push_back(Bytes(100, 0x5A));
         return w;
     }},
    {"bytes_that_are_not_pages_then_pages",
     [] {
         // Here the file does end with a whole page, yet the bytes before the first page are
         // enough to leave it unmarked.
         std::vector<Bytes> w = {Bytes(100, 0x5A)};
         w.insert(w.end(), call_stream().messages.begin(), call_stream().messages.end());
         return w;
     }},
    {"a_stream_that_ends_itself",
     [] {
         std::vector<Bytes> w = call_stream().messages;
         // The tail brings the end of the stream with it, so there is nothing left to mark.
         w.push_back(call_stream().tail);
         return w;
     }},
    {"the_capture_side", [] { return call_stream().messages; }, Recorder::OggEnd::as_written},
};

struct RecorderOggUntouched : ::testing::TestWithParam<Untouched> {};

TEST_P(RecorderOggUntouched, TheFileHoldsExactlyTheHeaderBlockAndTheBytesWritten) {
    const std::vector<Bytes> writes = GetParam().writes();
    OggRecording recording(call_ogg, GetParam().end);
    for (const Bytes& w : writes)
        recording.write(w);
    recording.recorder.stop();
    EXPECT_EQ(read_file(recording.file("callp01.ogg")), join({recording.header, join(writes)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderOggUntouched, ::testing::ValuesIn(untouched),
                         [](const ::testing::TestParamInfo<Untouched>& info) {
                             return info.param.name;
                         });

// ---- rollover -----------------------------------------------------------

TEST(RecorderOggEndOfStream, BothFilesOfARolloverEndWithTheirLastPageMarked) {
    // A little more than the smallest limit, 1000000 bytes, of real pages.
    const PeerStream stream = encode(rich_ogg, 35);
    const Bytes all = join(stream.messages);
    // The two bounds leave room for exactly one rollover: more than 1000000 bytes do not fit the
    // first file, and less than 2000000 with a header block for each file do not call for a third.
    ASSERT_GT(stream.header.size() + all.size(), 1000000u);
    ASSERT_LT(stream.header.size() + all.size(), 2000000u - 2 * stream.header.size());
    OggRecording recording(rich_ogg, Recorder::OggEnd::mark_last_page, 1);
    for (const Bytes& m : stream.messages)
        recording.write(m);
    recording.recorder.stop();

    std::size_t pages = 0;
    for (const char* name : {"callp01.ogg", "callp00.ogg"}) {
        SCOPED_TRACE(name);
        const Bytes file = read_file(recording.file(name));
        ASSERT_GT(file.size(), stream.header.size());
        EXPECT_TRUE(std::equal(stream.header.begin(), stream.header.end(), file.begin()));
        const OggRead read = read_ogg(file);
        EXPECT_FALSE(read.skipped);
        EXPECT_EQ(read.ends, 1u);
        ASSERT_FALSE(read.pages.empty());
        EXPECT_TRUE(read.pages.back().end_of_stream);
        // Summed over both files, so that a page lost or written twice at the rollover shows in
        // the total.
        pages += read.pages.size();
    }
    // Every page of the stream is in one of them, after each file's headers.
    EXPECT_EQ(pages, read_ogg(all).pages.size() + 2 * read_ogg(stream.header).pages.size());
}

// ---- the playback stream --------------------------------------------------

TEST(PlaybackOggRecording, TheRecordingOfAStreamThatJustStopsEndsWithItsLastPageMarked) {
    ASSERT_TRUE(platform::select_wave_devices("virtual"));
    CurrentDirectory here;
    {
        audio::AudioPlayback playback;
        audio::StreamParams p;
        p.format = call_ogg;
        p.recording = true;
        p.path = here.path() + "/call.ogg";
        ASSERT_EQ(playback.thread_start(p, nullptr), 1);
        // A full device queue refuses the sound, not the recording.
        for (const Bytes& m : call_stream().messages)
            playback.play(m.data(), static_cast<std::uint32_t>(m.size()));
        ASSERT_EQ(playback.thread_end(), 1);
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(here.path()))
        if (entry.path().extension() == ".ogg") names.push_back(entry.path().string());
    ASSERT_EQ(names.size(), 1u);
    const Bytes file = read_file(names[0]);
    // The marking works in place, so the header block and the messages must account for the whole
    // length. A shorter file would mean that a message refused by the device was left out of the
    // recording too.
    ASSERT_EQ(file.size(), call_stream().header.size() + join(call_stream().messages).size());
    const OggRead read = read_ogg(file);
    EXPECT_FALSE(read.skipped);
    EXPECT_EQ(read.ends, 1u);
    ASSERT_FALSE(read.pages.empty());
    EXPECT_TRUE(read.pages.back().end_of_stream);
    expect_readers_accept(names[0]);
}

} // namespace
