/*
 * Checks the Ogg Vorbis reader by decoding generated tone files and comparing the samples with
 * what oggdec makes of the same file. A test writes a file into a scratch directory, opens it,
 * which reads the headers, and then runs decode_all(), which gathers the PCM bytes, progress calls
 * and end reason that the reader hands out. Damaged and foreign input is made by altering the
 * bytes of a good file or building pages with libogg. Opening has to come before decoding, and a
 * decode after a refused open must report a broken stream. Sample conversion and the information
 * text are tested on their own, without a file.
 */
#include "phone/ogg/ogg_reader.h"

#include "phone/ogg/tests/ogg_files.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using phone::ogg::HeaderResult;
using phone::ogg::OggVorbisReader;
using End = OggVorbisReader::End;
using ogg_files::Bytes;

// Everything a decode handed on, and how.
struct Decoded {
    End end = End::broken;
    Bytes pcm;
    // In bytes. It is checked against a chunk of 40960 samples rounded down to whole frames: six
    // channels give 40960 / 6 * 6 = 40956 samples, or 81912 bytes.
    std::size_t largest_run = 0;
    std::vector<int> progress;
};

// Without a keep_going the decode runs until the stream ends or breaks. The bytes are copied
// inside the callback, so nothing here relies on the reader's buffer afterwards.
Decoded decode_all(OggVorbisReader& reader, OggVorbisReader::KeepGoing keep_going = {}) {
    Decoded d;
    d.end = reader.decode(
        [&](const std::uint8_t* pcm, std::size_t bytes) {
            d.pcm.insert(d.pcm.end(), pcm, pcm + bytes);
            d.largest_run = std::max(d.largest_run, bytes);
        },
        keep_going, [&](int percent) { d.progress.push_back(percent); });
    return d;
}

TEST(OggSample, ConvertsByTruncatingAndLimits) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // The factor is 32767 and the fraction is cut towards zero: 0.5 gives 16383.5 and so 16383,
    // and -1.00002 gives about -32767.66 and so -32767. Only values further out reach -32768. The
    // huge values, the infinity and the NaN need handling before the cast, because converting a
    // float that doesn't fit the integer type is undefined in C++.
    const Case cases[] = {
        {1.5f, 32767},
        {-1.5f, -32768},
        {0.5f, 16383},
        {-0.5f, -16383},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.0f, 0},
        {0.99999f, 32766},
        {1e30f, 32767},
        {-1e30f, -32768},
        {-1.00002f, -32767},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phone::ogg::pcm16(c.in), c.out) << c.in;
}

TEST(OggStreamInfo, NamesChannelsRateAndSampleSize) {
    EXPECT_EQ(phone::ogg::stream_info_text({2, 44100}),
              "channels      streo\nsamplingRate  44100\nbitsPerSample  16 bit\n");
    EXPECT_EQ(phone::ogg::stream_info_text({1, 11025}),
              "channels      mono\nsamplingRate  11025\nbitsPerSample  16 bit\n");
    // Six channels get the same word as two; of the counts tried here only a single channel is
    // called mono.
    EXPECT_EQ(phone::ogg::stream_info_text({6, 96000}),
              "channels      streo\nsamplingRate  96000\nbitsPerSample  16 bit\n");
}

class OggReaderFiles : public ::testing::Test {
  protected:
    // The length is not part of the name, so within one test two tones of the same format but
    // different lengths would share a path.
    std::string tone(int channels, long rate, double seconds) {
        const std::string path =
            scratch.path("tone_" + std::to_string(channels) + "_" + std::to_string(rate) + ".ogg");
        EXPECT_TRUE(ogg_files::make_tone_file(path, channels, rate, seconds));
        return path;
    }
    ogg_files::Scratch scratch;
};

// Every format libvorbis decodes comes out as oggdec decodes it; the reader
// reports the format and leaves refusing it to its users.
TEST_F(OggReaderFiles, DecodesAsOggdecDoes) {
    struct Case {
        int channels;
        long rate;
    };
    const Case cases[] = {{1, 11025}, {2, 22050}, {2, 44100}, {6, 44100}, {1, 96000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " ch " + std::to_string(c.rate));
        const std::string path = tone(c.channels, c.rate, 1.3);
        OggVorbisReader reader;
        ASSERT_EQ(reader.open(path), HeaderResult::ok);
        EXPECT_EQ(reader.info().channels, c.channels);
        EXPECT_EQ(reader.info().rate, c.rate);
        // Vorbis has three header packets: identification, comment and setup. All of them must be
        // read by open() itself, as decoding hasn't begun here.
        EXPECT_EQ(reader.headers_read(), 3);
        const Decoded d = decode_all(reader);
        EXPECT_EQ(d.end, End::stream_end);
        EXPECT_EQ(reader.holes(), 0u);
        // One decode chunk at most per run.
        EXPECT_LE(d.largest_run, static_cast<std::size_t>(40960 / c.channels * c.channels * 2));
        const Bytes reference = ogg_files::decode_with_oggdec(path);
        // Two empty outputs would compare as equal, so the reference must hold something first.
        // The sizes are compared for every format, the samples only for one and two channels.
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(d.pcm.size(), reference.size());
        if (c.channels > 2) continue; // oggdec reorders more channels than two
        const ogg_files::Comparison cmp = ogg_files::compare_with_reference(
            ogg_files::samples_of(d.pcm), ogg_files::samples_of(reference));
        EXPECT_EQ(cmp.beyond, 0u) << "largest difference " << cmp.largest;
    }
}

TEST_F(OggReaderFiles, ProgressRisesToAHundred) {
    const std::string path = tone(2, 44100, 2);
    OggVorbisReader reader;
    ASSERT_EQ(reader.open(path), HeaderResult::ok);
    const Decoded d = decode_all(reader);
    ASSERT_FALSE(d.progress.empty());
    // Neighbours may be equal, since the percentage is a whole number and two reads can fall on
    // the same one.
    for (std::size_t i = 1; i < d.progress.size(); ++i)
        EXPECT_LE(d.progress[i - 1], d.progress[i]);
    // The read that brings the last page brings the file's end.
    EXPECT_EQ(d.progress.back(), 100);
    // One call per 4096 bytes read after the headers.
    const std::uint64_t size = reader.file_size();
    EXPECT_EQ(size, ogg_files::read_file(path).size());
    // For a file of 40000 bytes, 40000 / 4096 is 9, so 7 to 10 calls pass; the room below is for
    // blocks already read with the headers. The arithmetic is unsigned, so the file must hold at
    // least two blocks.
    EXPECT_GE(d.progress.size(), size / 4096 - 2);
    EXPECT_LE(d.progress.size(), size / 4096 + 1);
}

TEST_F(OggReaderFiles, StopsWhenAskedAfterABatch) {
    const std::string path = tone(1, 22050, 2);
    OggVorbisReader reader;
    ASSERT_EQ(reader.open(path), HeaderResult::ok);
    int asked = 0;
    // Says yes to the first two questions and no to the third. The reader must not ask again after
    // a no, so the count stays at exactly 3.
    const Decoded d = decode_all(reader, [&] { return ++asked < 3; });
    EXPECT_EQ(d.end, End::stopped);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(d.progress.size(), 2u);
    const Bytes reference = ogg_files::decode_with_oggdec(path);
    EXPECT_LT(d.pcm.size(), reference.size());
}

TEST_F(OggReaderFiles, ReadsFromAnOpenStream) {
    const Bytes file = ogg_files::read_file(tone(1, 11025, 1));
    // fmemopen() takes a writable pointer, hence the copy of the const bytes. It reads from that
    // memory directly, so the copy is declared before the reader and outlives it.
    std::vector<std::uint8_t> copy = file;
    std::FILE* memory = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_NE(memory, nullptr);
    OggVorbisReader reader;
    ASSERT_EQ(reader.open(memory), HeaderResult::ok);
    EXPECT_EQ(reader.file_size(), file.size());
    EXPECT_EQ(decode_all(reader).end, End::stream_end);
}

// An Ogg stream whose first packet is some other codec's.
Bytes foreign_ogg() {
    ogg_stream_state stream;
    ogg_stream_init(&stream, 77);
    // The hex escape ends at the t, which is no hex digit, so the packet starts with the single
    // byte 0x80 followed by "theora".
    unsigned char body[] = "\x80theora not a vorbis header at all";
    ogg_packet packet{};
    packet.packet = body;
    // Leaves out the terminating zero that the string literal adds.
    packet.bytes = sizeof body - 1;
    packet.b_o_s = 1;
    ogg_stream_packetin(&stream, &packet);
    Bytes out;
    ogg_page page;
    // ogg_stream_flush() gives out a page even for a little data, where ogg_stream_pageout() would
    // wait for more. The page points into memory of the stream, so it is copied before the next
    // call and before the stream is cleared.
    while (ogg_stream_flush(&stream, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_stream_clear(&stream);
    return out;
}

TEST_F(OggReaderFiles, RefusesWhatIsNotOggVorbis) {
    const Bytes good = ogg_files::read_file(tone(1, 11025, 1));
    // "vorbis" of the identification header spelt wrong, in a page whose
    // checksum is right again.
    Bytes bad_id = good;
    // The page header is 27 fixed bytes and one length byte for the single packet, so the body
    // starts at 28. Its first byte is the packet type and the v of "vorbis" comes at 29.
    bad_id[28 + 1] = 'V';
    ogg_page first{bad_id.data(), 28, bad_id.data() + 28, bad_id[27]};
    ogg_page_checksum_set(&first);
    Bytes text(5000, 'a');
    std::memcpy(text.data(), "This is a text file, not Ogg.\n", 30);
    // The junk is longer than one 4096-byte read, so the first block holds no page at all. The
    // file is refused although a complete stream follows.
    Bytes junk_first(5000 + good.size(), 0x55);
    std::copy(good.begin(), good.end(), junk_first.begin() + 5000);
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {{"empty", {}},
                          {"text", text},
                          {"foreign", foreign_ogg()},
                          {"bad_id", bad_id},
                          {"junk_first", junk_first},
                          {"half_a_page", Bytes(good.begin(), good.begin() + 40)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.path(c.name);
        ASSERT_TRUE(ogg_files::write_file(path, c.bytes));
        OggVorbisReader reader;
        EXPECT_EQ(reader.open(path), HeaderResult::not_vorbis);
        EXPECT_EQ(decode_all(reader).end, End::broken);
    }
    OggVorbisReader reader;
    EXPECT_EQ(reader.open(scratch.path("not_there.ogg")), HeaderResult::no_file);
    // The cast selects the overload that takes an open stream.
    EXPECT_EQ(reader.open(static_cast<std::FILE*>(nullptr)), HeaderResult::no_file);
}

// A file cut inside the headers opens with what it holds but decodes nothing.
TEST_F(OggReaderFiles, HeadersCutShortOpenButDoNotDecode) {
    const Bytes good = ogg_files::read_file(tone(2, 44100, 1));
    const std::vector<std::size_t> pages = ogg_files::page_offsets(good);
    ASSERT_GE(pages.size(), 3u);
    const std::string path = scratch.path("cut_in_headers.ogg");
    // The first page stays whole and the second is cut after 100 bytes. The channels and rate
    // stand in the identification header on the first page, so they are known although only one
    // header was read.
    ASSERT_TRUE(ogg_files::write_file(path, Bytes(good.begin(), good.begin() + pages[1] + 100)));
    OggVorbisReader reader;
    ASSERT_EQ(reader.open(path), HeaderResult::ok);
    EXPECT_EQ(reader.headers_read(), 1);
    EXPECT_EQ(reader.info().channels, 2);
    EXPECT_EQ(reader.info().rate, 44100);
    const Decoded d = decode_all(reader);
    EXPECT_EQ(d.end, End::broken);
    EXPECT_TRUE(d.pcm.empty());
}

// A stream cut short or with a damaged page in the middle ends without
// complaint; what came before the damage is decoded as it should be.
TEST_F(OggReaderFiles, DamagedStreamsEndCleanly) {
    const std::string path = tone(2, 22050, 3);
    const Bytes good = ogg_files::read_file(path);
    const std::vector<std::int16_t> reference =
        ogg_files::samples_of(ogg_files::decode_with_oggdec(path));
    const std::vector<std::size_t> pages = ogg_files::page_offsets(good);
    ASSERT_GE(pages.size(), 8u);
    const std::size_t middle = pages[pages.size() / 2];

    // Ends 50 bytes into a page, so that page never becomes complete and the end-of-stream mark on
    // the last page is missing: the decode ends with file_end.
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(middle + 50));
    Bytes corrupt = good;
    // Starts behind the 27 fixed header bytes, so the page is still recognised by its "OggS" mark
    // but fails its checksum. XOR with a non-zero value changes each byte for certain.
    for (std::size_t i = middle + 30; i < middle + 60; ++i)
        corrupt[i] ^= 0x5A;
    Bytes zeroed = good;
    // Wipes the page's "OggS" mark as well, so the reader has to search for the next page instead
    // of rejecting one it has found.
    std::fill(zeroed.begin() + static_cast<long>(middle),
              zeroed.begin() + static_cast<long>(middle + 2000), 0);
    struct Case {
        const char* name;
        Bytes bytes;
        End end;
    };
    const Case cases[] = {{"truncated", truncated, End::file_end},
                          {"corrupt_page", corrupt, End::stream_end},
                          {"zeroed_run", zeroed, End::stream_end}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string broken = scratch.path(std::string(c.name) + ".ogg");
        ASSERT_TRUE(ogg_files::write_file(broken, c.bytes));
        OggVorbisReader reader;
        ASSERT_EQ(reader.open(broken), HeaderResult::ok);
        const Decoded d = decode_all(reader);
        EXPECT_EQ(d.end, c.end);
        const std::vector<std::int16_t> ours = ogg_files::samples_of(d.pcm);
        EXPECT_LT(ours.size(), reference.size());
        EXPECT_GT(ours.size(), reference.size() / 4);
        // Two channels: an odd count would mean that a frame was handed on in part.
        EXPECT_EQ(ours.size() % 2, 0u);
        // Only a loss in the middle shows as a hole, through the pages that follow it. After the
        // cut nothing follows that could reveal a gap.
        if (c.end == End::stream_end) {
            EXPECT_GT(reader.holes(), 0u);
        }
        // The pages before the damage decode exactly as in the whole file.
        const std::size_t before = reference.size() / 4;
        // The damage begins at the middle page, so the first quarter of the samples lies well
        // before it and must match the undamaged file.
        std::vector<std::int16_t> head(ours.begin(), ours.begin() + static_cast<long>(before));
        std::vector<std::int16_t> ref(reference.begin(),
                                      reference.begin() + static_cast<long>(before));
        EXPECT_EQ(ogg_files::compare_with_reference(head, ref).beyond, 0u);
    }
}

} // namespace
