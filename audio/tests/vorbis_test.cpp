// Vorbis coding: the quality rule, the header block both sides build, the
// sample conversions, round trips through every format the phone offers, and
// how the decoder copes with split, damaged and oversized messages.
#include "audio/vorbis_decoder.h"
#include "audio/vorbis_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using audio::VorbisDecoder;
using audio::VorbisEncoder;
using Bytes = std::vector<std::uint8_t>;

// One capture or playback work buffer: room for any block's pages or sound.
constexpr std::size_t work_buffer = 705600;

// One combination of stream settings. The bits field describes only the sound going into the
// encoder; what the decoder returns is read as 16-bit samples whatever its value, which is why
// 8-bit formats need an allowance for their level offset after a round trip.
struct Format {
    long rate;
    int channels;
    int bits;
    std::uint16_t quality; // tenths, as in the format record
};

// The result ends up in the parameterised test names as well as in traces, so it keeps to letters,
// digits and underscores, and each field that varies between the cases has to appear in it. 22050
// Hz, two channels, 16 bits and quality 5 give 22050Hz_stereo_16bit_q5.
std::string format_name(const Format& f) {
    return std::to_string(f.rate) + "Hz_" + (f.channels == 1 ? "mono_" : "stereo_") +
           std::to_string(f.bits) + "bit_q" + std::to_string(f.quality);
}

// Two tones per channel (other ones on the right, so a swapped or mixed
// channel shows) under a slow swell, which keeps the sum from repeating every
// 25 ms and so leaves only one alignment of input and output that matches.
double test_sound(int channel, long rate, std::size_t frame) {
    const double t = static_cast<double>(frame) / static_cast<double>(rate);
    const double two_pi = 2.0 * std::numbers::pi;
    const double low = channel == 0 ? 440.0 : 550.0;
    const double high = channel == 0 ? 1013.0 : 1277.0;
    // The swell moves between 0.5 and 1.0 and the two tones add up to at most 0.6, so a sample
    // stays within plus or minus 0.6. That is about 19660 on the 16-bit scale and 52 to 204 as an
    // 8-bit byte, so capture never clips.
    const double swell = 0.75 + 0.25 * std::sin(two_pi * 1.7 * t);
    return swell * (0.4 * std::sin(two_pi * low * t) + 0.2 * std::sin(two_pi * high * t));
}

// The test sound as the capture device delivers it.
Bytes capture(const Format& f, std::size_t frames) {
    Bytes pcm;
    for (std::size_t i = 0; i < frames; ++i) {
        for (int c = 0; c < f.channels; ++c) {
            const double x = test_sound(c, f.rate, i);
            if (f.bits == 16) {
                // The cast to an unsigned type turns negative values into two's complement, so
                // that the two bytes can be split off by a plain shift, low byte first: -1 becomes
                // 0xFFFF and is stored as FF FF.
                const auto v = static_cast<std::uint16_t>(std::lround(x * 32767.0));
                pcm.push_back(static_cast<std::uint8_t>(v));
                pcm.push_back(static_cast<std::uint8_t>(v >> 8));
            } else {
                // 8-bit PCM is unsigned with silence at 128, unlike the signed 16-bit samples
                // above.
                pcm.push_back(static_cast<std::uint8_t>(128 + std::lround(x * 127.0)));
            }
        }
    }
    return pcm;
}

// Bytes of one capture block: ms worth of sound, raised to a multiple of 4.
std::size_t block_length(const Format& f, int ms) {
    // Integer arithmetic truncates before the length is raised. 11025 Hz, mono, 8 bits and 100 ms
    // give 11025 * 100 / 1000 = 1102 bytes, raised to 1104. A multiple of 4 is also a whole number
    // of frames in every format here, since the largest frame, 16-bit stereo, is 4 bytes.
    const auto per_second = static_cast<std::size_t>(f.rate) * f.channels * (f.bits / 8);
    return (per_second * ms / 1000 + 3) / 4 * 4;
}

// The header block is kept apart from the sound because the receiving side never gets it: the
// decoder tests prime with a block they build themselves and feed only the messages.
struct Stream {
    Bytes header;
    std::vector<Bytes> messages; // one per block that completed a page
};

// Encodes the sound block by block, as the capture thread does.
Stream encode(const Format& f, const Bytes& pcm, std::size_t block) {
    // One encoder serves all blocks, since its state runs on from one to the next. The helper
    // returns a value, so it cannot use the fatal ASSERT macros; a failed set-up is recorded and
    // an empty stream returned, which callers must be ready for.
    Stream stream;
    VorbisEncoder encoder;
    if (!encoder.setup(f.channels, f.rate, audio::vorbis_quality(f.quality))) {
        ADD_FAILURE() << "encoder set-up failed for " << format_name(f);
        return stream;
    }
    stream.header.assign(encoder.header_block(),
                         encoder.header_block() + encoder.header_block_size());
    Bytes out(work_buffer);
    // The step must not be 0, or the loop would never end. When the sound is no multiple of the
    // block length, the last block is simply shorter.
    for (std::size_t at = 0; at < pcm.size(); at += block) {
        const std::size_t n = std::min(block, pcm.size() - at);
        const long m = encoder.encode(pcm.data() + at, n, f.bits, out.data(), out.size());
        EXPECT_GE(m, 0);
        // A result of 0 means that the block completed no page, and then no message is added. An
        // index into messages is therefore not necessarily the index of a capture block.
        if (m > 0) stream.messages.emplace_back(out.begin(), out.begin() + m);
    }
    return stream;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The buffer starts at full capacity and is cut to the number of bytes written. Rejected settings
// give 0 and so an empty result, which callers test for before using it.
Bytes header_for(const Format& f) {
    Bytes header(audio::vorbis_header_capacity);
    header.resize(VorbisEncoder::build_header_block(
        f.channels, f.rate, audio::vorbis_quality(f.quality), header.data(), header.size()));
    return header;
}

// Primed as the playback side primes it: with a header block of its own,
// never the sender's.
bool prime_like_playback(VorbisDecoder& decoder, const Format& f) {
    const Bytes header = header_for(f);
    return !header.empty() && decoder.prime(header.data(), header.size());
}

// Feeds one message to a decoder that carries state between calls, so messages must be passed in
// stream order. An error is recorded as a test failure and then yields empty sound, just as a
// message that decodes to nothing does.
Bytes decode_one(VorbisDecoder& decoder, const Bytes& message) {
    Bytes out(work_buffer);
    const long n = decoder.decode(message.data(), message.size(), out.data(), out.size());
    EXPECT_GE(n, 0);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Keeps one entry per message, even an empty one, so that entry i can be compared with what
// another decoder made of message i.
std::vector<Bytes> decode_each(VorbisDecoder& decoder, const std::vector<Bytes>& messages) {
    std::vector<Bytes> pcm;
    for (const Bytes& message : messages)
        pcm.push_back(decode_one(decoder, message));
    return pcm;
}

// Picks one channel out of interleaved 16-bit sound. For channel 1 of a stereo stream the samples
// start at bytes 2, 6, 10 and so on. The cast to a signed 16-bit type restores the sign: bytes FF
// FF make 65535 and then -1. An odd byte at the end is ignored.
std::vector<double> channel_samples(const Bytes& pcm, int channels, int channel) {
    std::vector<double> out;
    const std::size_t frame = static_cast<std::size_t>(channels) * 2;
    for (std::size_t at = static_cast<std::size_t>(channel) * 2; at + 1 < pcm.size(); at += frame)
        out.push_back(static_cast<std::int16_t>(pcm[at] | (pcm[at + 1] << 8)));
    return out;
}

// ---- Ogg pages, read from their headers -------------------------------

struct Page {
    std::uint32_t serial;
    std::uint32_t sequence;
    std::uint8_t flags; // 1 continued, 2 first, 4 last
    // Packets that finish on this page, including one that began on an earlier page.
    int packets_ended;
    bool ends_a_packet;
    std::size_t size;
    // For Vorbis, the position in PCM frames reached by the last packet that ends on the page.
    std::int64_t granule;
};

// The top byte is widened to unsigned before the shift because a byte is otherwise promoted to
// int, where a value of 0x80 or more shifted by 24 does not fit.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// False unless the bytes are whole pages, one after the other.
bool split_pages(const Bytes& bytes, std::vector<Page>& pages) {
    // Appends to the caller's vector without clearing it, so a vector that is used again must be
    // emptied first. No bytes at all count as valid and add no page. The page checksum is not
    // looked at here; only the structure is.
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t* h = bytes.data() + at;
        const std::size_t left = bytes.size() - at;
        // An Ogg page header has 27 fixed bytes, the last of which counts the segment table
        // entries that follow. The order of the tests matters: the fixed part must be known to be
        // there before byte 26 is read.
        if (left < 27 || std::memcmp(h, "OggS", 4) != 0 || left < 27u + h[26]) return false;
        const int segments = h[26];
        std::size_t body = 0;
        int ended = 0;
        // Each table entry is the length of one segment, and a packet ends at the first entry
        // below 255. A 600-byte packet is listed as 255, 255, 90, and one of 510 bytes as 255,
        // 255, 0, so counting the entries below 255 counts the packets that end here.
        for (int i = 0; i < segments; ++i) {
            body += h[27 + i];
            ended += h[27 + i] < 255 ? 1 : 0;
        }
        const std::size_t size = 27 + segments + body;
        if (left < size) return false;
        const auto granule =
            static_cast<std::int64_t>(le32(h + 6) | (std::uint64_t{le32(h + 10)} << 32));
        // If the last entry is 255, the packet goes on in the next page, so the page does not end
        // a packet. The test for segments keeps an empty table from being read.
        pages.push_back({le32(h + 14), le32(h + 18), h[5], ended,
                         segments > 0 && h[27 + segments - 1] < 255, size, granule});
        at += size;
    }
    return true;
}

bool contains(const Bytes& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// ---- the quality rule ---------------------------------------------------

TEST(VorbisQuality, TenthsBecomeQKeptWithinTheEncodersRange) {
    // Tenths are divided by ten and then limited to 0.1 to 0.9: 0 is raised to 0.1, and 10 or more
    // is lowered to 0.9. The last case is the largest value the 16-bit field can hold.
    const struct {
        std::uint16_t tenths;
        float q;
    } cases[] = {{0, 0.1f}, {1, 0.1f},  {3, 0.3f},  {5, 0.5f},
                 {9, 0.9f}, {10, 0.9f}, {12, 0.9f}, {65535, 0.9f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(audio::vorbis_quality(c.tenths), c.q) << "tenths " << c.tenths;
}

// ---- the header block ---------------------------------------------------

const long phone_rates[] = {11025, 22050, 44100};

// Goes through each rate, channel count and quality from 1 to 9. The header pages must be numbered
// from 0 without a gap, with the first-page flag on page 0 alone, and the last one must end a
// packet, so that sound can start on a fresh page.
TEST(VorbisHeaderBlock, IsThreeHeaderPacketsInPagesOfSerialZeroWithTheEncoderTag) {
    std::size_t largest = 0;
    for (long rate : phone_rates) {
        for (int channels = 1; channels <= 2; ++channels) {
            for (std::uint16_t quality = 1; quality <= 9; ++quality) {
                const Format f{rate, channels, 16, quality};
                SCOPED_TRACE(format_name(f));
                const Bytes header = header_for(f);
                ASSERT_FALSE(header.empty());
                largest = std::max(largest, header.size());
                EXPECT_EQ(std::memcmp(header.data(), "OggS", 4), 0);
                std::vector<Page> pages;
                ASSERT_TRUE(split_pages(header, pages));
                int packets = 0;
                for (std::size_t i = 0; i < pages.size(); ++i) {
                    EXPECT_EQ(pages[i].serial, 0u);
                    EXPECT_EQ(pages[i].sequence, i);
                    EXPECT_EQ(pages[i].flags, i == 0 ? 2 : 0);
                    packets += pages[i].packets_ended;
                }
                EXPECT_EQ(packets, 3);
                EXPECT_TRUE(pages.back().ends_a_packet);
                // Vorbis comments are stored as "TAG=value".
                EXPECT_TRUE(contains(header, "ENCODER=Vemo Encoder"));
            }
        }
    }
    // This figure goes into the test report only and no limit is checked against it. It shows how
    // much of the header capacity the largest block needs.
    RecordProperty("largest_header_block", static_cast<int>(largest));
}

TEST(VorbisHeaderBlock, IsTheSameEachTimeItIsBuiltAndDiffersWithTheSettings) {
    for (long rate : phone_rates) {
        for (int channels = 1; channels <= 2; ++channels) {
            const Format f1{rate, channels, 16, 1}, f5{rate, channels, 16, 5},
                f9{rate, channels, 16, 9};
            SCOPED_TRACE(format_name(f5));
            // The receiver decodes the sender's pages with headers it built
            // itself; that only works when they match byte for byte.
            EXPECT_EQ(header_for(f5), header_for(f5));
            // The sender takes its block from a live encoder, while the receiver uses the static
            // builder. This comparison ties the two paths together; comparing the static builder
            // with itself would not.
            VorbisEncoder sender;
            ASSERT_TRUE(sender.setup(channels, rate, audio::vorbis_quality(5)));
            EXPECT_EQ(
                Bytes(sender.header_block(), sender.header_block() + sender.header_block_size()),
                header_for(f5));

            EXPECT_NE(header_for(f1), header_for(f5));
            EXPECT_NE(header_for(f5), header_for(f9));
            // 3 - channels turns 1 into 2 and 2 into 1, so mono is compared with stereo at the
            // same rate and quality.
            EXPECT_NE(header_for(f5), header_for(Format{rate, 3 - channels, 16, 5}));
        }
    }
    EXPECT_NE(header_for(Format{11025, 2, 16, 5}), header_for(Format{22050, 2, 16, 5}));
}

// After a failed set-up the encoder must behave as an empty one: not ready, no header bytes, and
// encode returning 0 and not an error code. The static builder has to turn down the same settings
// with a length of 0.
TEST(VorbisHeaderBlock, RejectedSettingsLeaveNoHeaderBlockAndNoEncoding) {
    const struct {
        const char* what;
        int channels;
        long rate;
        float q;
    } cases[] = {{"no channels", 0, 22050, 0.5f},
                 {"more channels than a format record describes", 3, 22050, 0.5f},
                 {"rate 0", 2, 0, 0.5f},
                 {"quality far below the range", 2, 22050, -1.0f}};
    const Bytes pcm(4096, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisEncoder encoder;
        EXPECT_FALSE(encoder.setup(c.channels, c.rate, c.q));
        EXPECT_FALSE(encoder.ready());
        EXPECT_EQ(encoder.header_block_size(), 0u);
        Bytes out(work_buffer);
        EXPECT_EQ(encoder.encode(pcm.data(), pcm.size(), 8, out.data(), out.size()), 0);
        std::uint8_t header[audio::vorbis_header_capacity];
        EXPECT_EQ(VorbisEncoder::build_header_block(c.channels, c.rate, c.q, header, sizeof header),
                  0u);
    }
}

TEST(VorbisHeaderBlock, ABufferTooSmallIsRefusedWithoutWritingPastIt) {
    // The right size is found by building the block once, and the calls below then test both sides
    // of that limit: one byte less is refused, the exact size is accepted.
    const Bytes header = header_for(Format{22050, 2, 16, 5});
    ASSERT_FALSE(header.empty());
    // The 64 extra bytes and the filler value make a write beyond the stated size visible. The
    // check starts at the last byte of the true size, which is the first one the refused call was
    // not given.
    Bytes buffer(header.size() + 64, 0xA5);
    EXPECT_EQ(VorbisEncoder::build_header_block(2, 22050, 0.5f, buffer.data(), header.size() - 1),
              0u);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<long>(header.size()) - 1, buffer.end(),
                            [](std::uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(VorbisEncoder::build_header_block(2, 22050, 0.5f, buffer.data(), header.size()),
              header.size());
}

// ---- sample conversions ---------------------------------------------------

TEST(VorbisEightBitLevels, EachByteMovesItsChannelsLevelByItsDifference) {
    // One call of the converter. A case lists several of them to show what carries over from one
    // block to the next and what a reset clears.
    struct Call {
        bool reset_first;
        Bytes bytes;
    };
    const struct {
        const char* what;
        int channels;
        std::vector<Call> calls;
        std::vector<float> levels; // interleaved, all calls one after the other
    } cases[] = {
        {"silence is the constant level 0.125",
         1,
         {{false, {128, 128, 128, 128}}},
         {0.125f, 0.125f, 0.125f, 0.125f}},
        {"the first byte seeds the level at byte / 1024",
         1,
         {{false, {255, 255}}},
         {255 / 1024.0f, 255 / 1024.0f}},
        {"a step of one byte is 1/128",
         1,
         {{false, {128, 129, 127, 127}}},
         {0.125f, 0.125f + 1 / 128.0f, 0.125f - 1 / 128.0f, 0.125f - 1 / 128.0f}},
        {"each channel has its own level",
         2,
         {{false, {128, 64, 130, 64}}},
         {0.125f, 0.0625f, 0.125f + 2 / 128.0f, 0.0625f}},
        {"the level carries over from block to block",
         1,
         {{false, {128, 138}}, {false, {148}}},
         {0.125f, 0.125f + 10 / 128.0f, 0.125f + 20 / 128.0f}},
        {"a new stream seeds again",
         1,
         {{false, {128, 138}}, {true, {148}}},
         {0.125f, 0.125f + 10 / 128.0f, 148 / 1024.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new converter for each case but the same one for all its calls. The first byte b gives
        // b / 1024, and each later byte adds its difference from the one before over 128: 128, 138
        // and then 148 in a second block give 0.125, 0.125 + 10/128 and 0.125 + 20/128. After a
        // reset 148 is a first byte again and gives 148 / 1024.
        audio::VorbisEightBitLevels levels;
        std::vector<float> got;
        for (const Call& call : c.calls) {
            if (call.reset_first) levels.reset();
            const int frames = static_cast<int>(call.bytes.size()) / c.channels;
            // The converter writes one plane per channel. Two planes are set up even for mono, and
            // only those in use are read back, interleaved to match the expected list.
            std::vector<float> planes[2] = {std::vector<float>(frames), std::vector<float>(frames)};
            float* out[2] = {planes[0].data(), planes[1].data()};
            levels.convert(call.bytes.data(), frames, c.channels, out);
            for (int i = 0; i < frames; ++i)
                for (int ch = 0; ch < c.channels; ++ch)
                    got.push_back(planes[ch][i]);
        }
        ASSERT_EQ(got.size(), c.levels.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_FLOAT_EQ(got[i], c.levels[i]) << "sample " << i;
    }
}

// Bytes 00 80 are 0x8000, or -32768, and give exactly -1.0, while the largest sample, 32767, stays
// just below 1.0. In the stereo case 0x4000 goes to the left as 0.5 and 0xC000 to the right as
// -0.5. Dividing by a power of two is exact in a float, so the planes are compared with plain
// equality.
TEST(VorbisPcm16ToFloat, LittleEndianSamplesOver32768ChannelByChannel) {
    const struct {
        Bytes bytes;
        int channels;
        std::vector<float> left, right;
    } cases[] = {
        {{0x00, 0x80, 0xff, 0x7f, 0x00, 0x00}, 1, {-1.0f, 32767 / 32768.0f, 0.0f}, {}},
        {{0x01, 0x00, 0xff, 0xff}, 1, {1 / 32768.0f, -1 / 32768.0f}, {}},
        {{0x00, 0x40, 0x00, 0xc0, 0x00, 0x20, 0x00, 0xe0}, 2, {0.5f, 0.25f}, {-0.5f, -0.25f}},
    };
    for (const auto& c : cases) {
        const int frames = static_cast<int>(c.bytes.size()) / (2 * c.channels);
        std::vector<float> left(frames), right(frames);
        float* out[2] = {left.data(), right.data()};
        audio::vorbis_pcm16_to_float(c.bytes.data(), frames, c.channels, out);
        EXPECT_EQ(left, c.left);
        if (c.channels == 2) {
            EXPECT_EQ(right, c.right);
        }
    }
}

// The scale is 32767, so 1.0 gives 32767 and -1.0 gives -32767; -32768 is reached only by samples
// below that. 0.5 makes 16383.5, which is cut to 16383, and -0.5 goes to -16383. Infinities clip
// like other large values, and a NaN becomes silence.
TEST(VorbisSampleToPcm16, TruncatesTowardZeroAndClips) {
    const struct {
        float sample;
        int value;
    } cases[] = {
        {1.2f, 32767},
        {-1.2f, -32768},
        {1.0f, 32767},
        {-1.0f, -32767},
        {0.5f, 16383},
        {-0.5f, -16383},
        {-0.00001f, 0},
        {0.0f, 0},
        {-1.00003f, -32767}, // -32767.98 truncates, it is not clipped
        {-1.0001f, -32768},
        {std::numeric_limits<float>::infinity(), 32767},
        {-std::numeric_limits<float>::infinity(), -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(audio::vorbis_sample_to_pcm16(c.sample), c.value) << "sample " << c.sample;
}

// ---- round trips --------------------------------------------------------

struct RoundTrip {
    Format format;
    int block_ms;
};

std::vector<RoundTrip> every_phone_format() {
    // Three rates, two channel counts, two sample sizes, three qualities and two block times make
    // 72 cases.
    std::vector<RoundTrip> cases;
    for (long rate : phone_rates)
        for (int channels = 1; channels <= 2; ++channels)
            for (int bits : {8, 16})
                for (std::uint16_t quality : {1, 5, 9})
                    for (int ms : {500, 100})
                        cases.push_back({{rate, channels, bits, quality}, ms});
    return cases;
}

// How well the decoded channel matches the input at the best alignment.
struct Match {
    long lag;           // decoded frame lag + i matches input frame i
    double correlation; // normalised, over the whole overlap
    double snr_db;      // input power over the power of the difference
    double mean;        // of the decoded channel
};

// Works in two stages: a search for the best lag on a short window, then correlation, SNR and mean
// over the whole overlap at that lag. The decoded sound must not be empty, since its size is a
// divisor, and it is taken by value because the offset is removed from it in place.
Match compare(const std::vector<double>& input, std::vector<double> decoded, long rate) {
    // 8-bit sound comes back with the level's offset of 0.125, which would
    // pull the search towards whichever alignment sums the input highest.
    double offset = 0;
    for (double y : decoded)
        offset += y;
    offset /= static_cast<double>(decoded.size());
    for (double& y : decoded)
        y -= offset;
    // The alignment is searched on a quarter second from 100 ms in, over more
    // than the longest Vorbis block (2048 frames) either way.
    const long max_lag = 2048;
    // Adding max_lag to the start keeps start + lag from going below rate / 10, so the index into
    // the decoded sound is never negative. At 22050 Hz the window starts at 2205 + 2048 = 4253 and
    // spans 5512 frames.
    const long start = rate / 10 + max_lag, window = rate / 4;
    Match best{0, -2.0, 0.0, 0.0};
    for (long lag = -max_lag; lag <= max_lag; ++lag) {
        // The lags rise, so once the window reaches past the end of the decoded sound it does so
        // for all later ones too. Sound too short for even the first lag leaves the initial
        // correlation of -2.
        if (start + lag + window > static_cast<long>(decoded.size())) break;
        double xy = 0, xx = 0, yy = 0;
        for (long i = start; i < start + window; ++i) {
            const double x = input[i], y = decoded[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // The small constant keeps the quotient finite when one of the two windows is silent.
        const double r = xy / std::sqrt(xx * yy + 1e-9);
        if (r > best.correlation) {
            best.correlation = r;
            best.lag = lag;
        }
    }
    // Input frame i is paired with decoded frame i + lag, and both must exist. A lag of -100
    // therefore starts the overlap at input frame 100, and a positive lag shortens it at the end
    // of the decoded sound.
    const long begin = std::max(0L, -best.lag);
    const long end =
        std::min(static_cast<long>(input.size()), static_cast<long>(decoded.size()) - best.lag);
    double mx = 0, my = 0;
    for (long i = begin; i < end; ++i) {
        mx += input[i];
        my += decoded[i + best.lag];
    }
    mx /= static_cast<double>(end - begin);
    my /= static_cast<double>(end - begin);
    double xy = 0, xx = 0, yy = 0, ee = 0;
    for (long i = begin; i < end; ++i) {
        const double x = input[i] - mx, y = decoded[i + best.lag] - my;
        xy += x * y;
        xx += x * x;
        yy += y * y;
        // The power of the difference catches what the correlation cannot, an error in scale.
        // Sound returned at half its level still correlates perfectly, but the difference then has
        // a quarter of the input's power, which is 6 dB.
        ee += (y - x) * (y - x);
    }
    best.correlation = xy / std::sqrt(xx * yy);
    best.snr_db = 10.0 * std::log10(xx / ee);
    // The offset was taken off before the search, so it is added back to report the mean the
    // decoder really produced.
    best.mean = my + offset;
    return best;
}

class VorbisRoundTrip : public testing::TestWithParam<RoundTrip> {};

// The decoder sees only the messages and a header block built on its own side. The decoded sound
// is then checked for length, alignment, likeness and mean level, channel by channel, so that each
// kind of error has a limit that catches it.
TEST_P(VorbisRoundTrip, TheSoundComesBackThroughHeadersBuiltByTheReceiver) {
    const Format f = GetParam().format;
    const std::size_t frames = static_cast<std::size_t>(f.rate); // one second
    const Stream stream = encode(f, capture(f, frames), block_length(f, GetParam().block_ms));
    ASSERT_FALSE(stream.messages.empty());

    VorbisDecoder decoder;
    ASSERT_TRUE(prime_like_playback(decoder, f));
    EXPECT_EQ(decoder.channels(), f.channels);
    EXPECT_EQ(decoder.rate(), f.rate);
    const Bytes pcm = join(decode_each(decoder, stream.messages));
    const std::size_t decoded_frames = pcm.size() / (2 * static_cast<std::size_t>(f.channels));
    // The stream is never ended, so the encoder still holds the last block or
    // two it has not been able to finish.
    EXPECT_GE(decoded_frames + 4096, frames);
    // The decoder must not make more frames than went in; a repeated block would.
    EXPECT_LE(decoded_frames, frames);

    for (int c = 0; c < f.channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        // The input is computed anew from the sound function on the 16-bit scale, not taken from
        // the captured bytes. The same comparison thus serves 8-bit and 16-bit formats, with the
        // coarse steps of 8-bit capture counted as part of the error.
        std::vector<double> input(frames);
        for (std::size_t i = 0; i < frames; ++i)
            input[i] = test_sound(c, f.rate, i) * 32767.0;
        const Match m = compare(input, channel_samples(pcm, f.channels, c), f.rate);
        // libvorbis hands back sound aligned with what went in.
        EXPECT_EQ(m.lag, 0);
        // The worst format, 11025 Hz stereo at quality 0.1, brings the tones
        // back with a correlation of 0.996 and 21 dB SNR (0.9999 and 30 to
        // 50 dB elsewhere). The limits leave room for other libvorbis
        // versions, while a dropped or repeated 100 ms block (10 dB at best), a
        // sample scale off by half (6 dB), a swapped channel or a wrong 8-bit
        // level (below 0 dB) falls well under them.
        EXPECT_GT(m.correlation, 0.98);
        EXPECT_GT(m.snr_db, 15.0);
        // 8-bit sound is coded as a level that starts at 128 / 1024.
        const double offset = f.bits == 8 ? 0.125 * 32767.0 : 0.0;
        // For 8-bit input the expected mean is 0.125 * 32767, about 4096; for 16-bit input it is
        // 0.
        EXPECT_NEAR(m.mean, offset, 200.0);
        RecordProperty("snr_db_" + std::to_string(c), std::to_string(m.snr_db));
        RecordProperty("correlation_" + std::to_string(c), std::to_string(m.correlation));
        RecordProperty("mean_" + std::to_string(c), std::to_string(m.mean));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPhoneFormat, VorbisRoundTrip, testing::ValuesIn(every_phone_format()),
                         [](const testing::TestParamInfo<RoundTrip>& info) {
                             // The block time has to be part of the name: each format occurs
                             // twice, with 500 and with 100 ms, and the test names in a suite must
                             // differ.
                             return format_name(info.param.format) + "_" +
                                    std::to_string(info.param.block_ms) + "ms";
                         });

// ---- the encoder's pages ------------------------------------------------

const Format call_format{22050, 2, 16, 5};

TEST(VorbisEncoder, EveryPacketIsFlushedIntoAPageOfItsOwn) {
    for (const Format& f : {call_format, Format{11025, 1, 8, 1}, Format{44100, 2, 16, 9}}) {
        SCOPED_TRACE(format_name(f));
        const Stream stream = encode(f, capture(f, f.rate), block_length(f, 100));
        std::vector<Page> pages;
        ASSERT_TRUE(split_pages(stream.header, pages));
        // The sound pages go on counting where the header pages stopped. The count runs across
        // messages and is never restarted, so a page lost between two blocks would show as a gap.
        std::uint32_t sequence = static_cast<std::uint32_t>(pages.size());
        bool first_sound_page = true;
        for (const Bytes& message : stream.messages) {
            // split_pages appends, so without this the pages of the previous message would be
            // checked a second time against the running sequence number.
            pages.clear();
            // A message holds whole pages only: nothing waits for the next block.
            ASSERT_TRUE(split_pages(message, pages));
            for (const Page& page : pages) {
                EXPECT_EQ(page.serial, 0u);
                EXPECT_EQ(page.sequence, sequence++);
                EXPECT_EQ(page.flags, 0); // not continued, and the stream never ends
                // The first sound page also carries the soundless packet
                // before it, so that no page has granule position 0.
                EXPECT_EQ(page.packets_ended, first_sound_page ? 2 : 1);
                EXPECT_GT(page.granule, 0);
                EXPECT_TRUE(page.ends_a_packet);
                first_sound_page = false;
            }
        }
    }
}

TEST(VorbisEncoder, TheStreamDoesNotDependOnTheBlockLength) {
    // Pieces, the 8-bit level and the encoder's look-ahead all run on across
    // blocks, so cutting the same sound into other blocks changes nothing.
    for (const Format& f : {Format{11025, 1, 8, 5}, Format{22050, 2, 8, 5}, call_format}) {
        SCOPED_TRACE(format_name(f));
        const Bytes pcm = capture(f, static_cast<std::size_t>(f.rate));
        // The whole second in a single call is the yardstick. The messages are joined before
        // comparing because other block lengths cut the stream at other places; only the bytes in
        // sequence must agree. The check for emptiness below keeps two empty streams from passing
        // as equal.
        const Bytes whole = join(encode(f, pcm, pcm.size()).messages);
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(join(encode(f, pcm, block_length(f, 500)).messages), whole);
        EXPECT_EQ(join(encode(f, pcm, block_length(f, 100)).messages), whole);
    }
}

TEST(VorbisEncoder, EightBitSilenceComesBackAsTheConstantLevel) {
    const Format f{22050, 1, 8, 5};
    const Stream stream =
        encode(f, Bytes(static_cast<std::size_t>(f.rate), 128), block_length(f, 500));
    VorbisDecoder decoder;
    ASSERT_TRUE(prime_like_playback(decoder, f));
    const std::vector<double> decoded =
        channel_samples(join(decode_each(decoder, stream.messages)), 1, 0);
    ASSERT_FALSE(decoded.empty());
    // Checking the lowest and the highest sample bounds the whole sound. A mean would hide a level
    // that drifts or a click at the start.
    const auto [low, high] = std::minmax_element(decoded.begin(), decoded.end());
    EXPECT_NEAR(*low, 0.125 * 32767, 100);
    EXPECT_NEAR(*high, 0.125 * 32767, 100);
}

// Only 8 and 16 bits are known. The encoder is set up properly here, so the refusal can come only
// from the sample size, and it is an error code, unlike the 0 from an encoder that was never set
// up.
TEST(VorbisEncoder, OtherSampleSizesAreRefused) {
    VorbisEncoder encoder;
    ASSERT_TRUE(encoder.setup(2, 22050, 0.5f));
    const Bytes pcm(4096, 0);
    Bytes out(work_buffer);
    for (int bits : {0, 12, 24, 32})
        EXPECT_EQ(encoder.encode(pcm.data(), pcm.size(), bits, out.data(), out.size()),
                  audio::vorbis_input_refused)
            << bits << " bits";
}

// Means something only if the buffer was filled with 0xA5 beforehand. It speaks for the bytes from
// the given index on; those before it may have been written.
bool untouched_from(const Bytes& buffer, std::size_t from) {
    return std::all_of(buffer.begin() + static_cast<long>(from), buffer.end(),
                       [](std::uint8_t b) { return b == 0xA5; });
}

TEST(VorbisEncoder, OutputThatDoesNotFitIsRefusedAndTheStreamGoesOn) {
    const Format f = call_format;
    const Bytes pcm = capture(f, 2 * static_cast<std::size_t>(f.rate));
    // Long blocks, so that the overflow comes while most pieces are still to
    // be encoded.
    const std::size_t block = block_length(f, 500);
    for (int share : {0, 1, 2}) { // no room, half the pages, all but one byte
        SCOPED_TRACE("share " + std::to_string(share));
        // Two encoders get the same blocks. The reference always has room enough and so tells how
        // many bytes a block makes; the other is given less than that once, on the first block
        // that makes output.
        VorbisEncoder reference, encoder;
        ASSERT_TRUE(reference.setup(f.channels, f.rate, 0.5f));
        ASSERT_TRUE(encoder.setup(f.channels, f.rate, 0.5f));
        Bytes expected(work_buffer), out(work_buffer);
        bool overflowed = false;
        for (std::size_t at = 0; at + block <= pcm.size(); at += block) {
            const long m =
                reference.encode(pcm.data() + at, block, 16, expected.data(), work_buffer);
            ASSERT_GE(m, 0);
            if (m > 0 && !overflowed) {
                const auto size = static_cast<std::size_t>(m);
                // For a block that makes 1000 bytes, the three shares leave room for 0, 500 and
                // 999.
                const std::size_t room = share == 0 ? 0 : share == 1 ? size / 2 : size - 1;
                std::fill(out.begin(), out.end(), 0xA5);
                EXPECT_EQ(encoder.encode(pcm.data() + at, block, 16, out.data(), room),
                          audio::vorbis_output_overflow);
                EXPECT_TRUE(untouched_from(out, room));
                overflowed = true;
                // There is no output to compare for the refused block. From the next one on,
                // length and bytes must again equal the reference, page numbers included.
                continue;
            }
            // The refused block was still consumed: the stream goes on in step.
            const long n = encoder.encode(pcm.data() + at, block, 16, out.data(), work_buffer);
            ASSERT_EQ(n, m);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, expected.begin()));
        }
        // Without this the test would also pass if no block made output and the overflow were
        // never tried.
        EXPECT_TRUE(overflowed);
    }
}

// ---- the decoder --------------------------------------------------------

// Two seconds of the call format in 100 ms messages.
const Stream& call_stream() {
    // Encoded once, on first use, and shared by the decoder tests. It is constant, so a test that
    // needs damaged messages must work on a copy.
    static const Stream stream =
        encode(call_format, capture(call_format, 2 * 22050), block_length(call_format, 100));
    return stream;
}

// What an undisturbed decoder makes of each message. A decoder in a test must first be fed all the
// earlier messages before its output for message i can equal entry i, because each Vorbis packet
// overlaps with the one before.
std::vector<Bytes> reference_pcm() {
    VorbisDecoder decoder;
    EXPECT_TRUE(prime_like_playback(decoder, call_format));
    return decode_each(decoder, call_stream().messages);
}

TEST(VorbisDecoder, PrimingNeedsAllThreeHeaderPackets) {
    const Bytes header = header_for(call_format);
    std::vector<Page> pages;
    ASSERT_TRUE(split_pages(header, pages));
    Bytes flipped = header;
    flipped[header.size() - 10] ^= 0x40; // fails the last page's checksum
    Bytes garbage(3000);
    // A fixed pattern, so that a failure repeats exactly. Neighbouring bytes differ by 37 modulo
    // 256 while the O and g of an Ogg page's capture pattern differ by 24, so no page start can
    // occur in it.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const struct {
        const char* what;
        Bytes block;
        bool ready;
    } cases[] = {
        {"the whole header block", header, true},
        {"nothing", {}, false},
        {"the first page only", Bytes(header.begin(), header.begin() + pages[0].size), false},
        {"the last page damaged", flipped, false},
        {"no pages at all", garbage, false},
        {"sound pages instead of headers", call_stream().messages[0], false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisDecoder decoder;
        EXPECT_EQ(decoder.prime(c.block.data(), c.block.size()), c.ready);
        EXPECT_EQ(decoder.ready(), c.ready);
        // A decoder that is not ready decodes to nothing.
        const Bytes& message = call_stream().messages[0];
        Bytes out(work_buffer);
        // A decoder that is not primed returns 0, the same as for a message without sound, and not
        // an error code.
        const long n = decoder.decode(message.data(), message.size(), out.data(), out.size());
        if (c.ready) {
            EXPECT_GE(n, 0);
        } else {
            EXPECT_EQ(n, 0);
        }
    }
}

TEST(VorbisDecoder, APageSplitAcrossTwoMessagesIsJoined) {
    const std::vector<Bytes> expected = reference_pcm();
    const std::size_t k = 4;
    const Bytes& message = call_stream().messages[k];
    std::vector<Page> pages;
    ASSERT_TRUE(split_pages(message, pages));
    // Makes sure that the cuts below fall where their names say. A page of 41 bytes is cut at 41 /
    // 2 + 14 = 34, which is behind a header of 28 bytes and still before the end.
    ASSERT_GT(pages[0].size, 40u);
    const struct {
        const char* what;
        std::size_t cut;
    } cases[] = {
        {"inside the capture pattern", 2},
        {"inside the page header", 20},
        {"inside the first page's body", pages[0].size / 2 + 14},
        {"one byte before the end", message.size() - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisDecoder decoder;
        ASSERT_TRUE(prime_like_playback(decoder, call_format));
        for (std::size_t i = 0; i < k; ++i)
            EXPECT_EQ(decode_one(decoder, call_stream().messages[i]), expected[i]);
        const Bytes first(message.begin(), message.begin() + static_cast<long>(c.cut));
        const Bytes second(message.begin() + static_cast<long>(c.cut), message.end());
        // How the sound is shared between the two halves is left open; only the sum must match.
        // The elements of a braced list are evaluated from left to right, which guarantees that
        // the first half is decoded before the second. A function call with the two as arguments
        // would not.
        EXPECT_EQ(join({decode_one(decoder, first), decode_one(decoder, second)}), expected[k]);
        // The next message shows that no bytes of the split page were left over.
        EXPECT_EQ(decode_one(decoder, call_stream().messages[k + 1]), expected[k + 1]);
    }
}

TEST(VorbisDecoder, DamagedDataIsSkippedAndDecodingGoesOn) {
    const std::vector<Bytes>& messages = call_stream().messages;
    const std::vector<Bytes> expected = reference_pcm();
    const std::size_t k = 6;
    ASSERT_GT(messages.size(), k + 4);
    Bytes garbage(3000);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);

    std::vector<Bytes> flipped = messages;
    // One changed bit makes the page's checksum fail, so the whole page is dropped and not decoded
    // to wrong sound.
    flipped[k][flipped[k].size() / 2] ^= 0x40;
    std::vector<Bytes> cut = messages;
    cut[k].resize(cut[k].size() / 2);
    std::vector<Bytes> inserted = messages;
    // The insertion moves the later messages up by one: sent[k] is the garbage and sent[k + 1] the
    // original message k. That is why this case compares from k + 1 against k, and why nothing is
    // lost.
    inserted.insert(inserted.begin() + k, garbage);
    const struct {
        const char* what;
        std::vector<Bytes> sent;
        std::size_t damaged;  // index of the damaged message in sent
        std::size_t in_step;  // first message of sent that decodes as undamaged
        std::size_t original; // the undamaged message it matches
    } cases[] = {
        // The packet after a hole overlaps with stale sound; from the
        // message after that one on, the sound is what it would have been.
        {"a flipped byte", flipped, k, k + 2, k + 2},
        {"a message cut short", cut, k, k + 2, k + 2},
        {"a message of garbage", inserted, k, k + 1, k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VorbisDecoder decoder;
        ASSERT_TRUE(prime_like_playback(decoder, call_format));
        const std::vector<Bytes> got = decode_each(decoder, c.sent);
        for (std::size_t i = 0; i < c.damaged; ++i)
            EXPECT_EQ(got[i], expected[i]);
        EXPECT_LT(got[c.damaged].size(), expected[k].size());
        // The two indices advance together from different starts. For a damaged message, k + 1 is
        // left out of both loops on purpose, as its sound may differ.
        for (std::size_t i = c.in_step, j = c.original; i < got.size(); ++i, ++j)
            EXPECT_EQ(got[i], expected[j]) << "message " << i;
    }
}

TEST(VorbisDecoder, SoundThatDoesNotFitIsRefusedAndTheNextMessageDecodes) {
    const std::vector<Bytes>& messages = call_stream().messages;
    const std::vector<Bytes> expected = reference_pcm();
    const std::size_t k = 3;
    ASSERT_FALSE(expected[k].empty());
    // No room, half of it and one byte too little. The message is refused as a whole in each case,
    // even where part of its sound would have fitted.
    for (std::size_t room : {std::size_t{0}, expected[k].size() / 2, expected[k].size() - 1}) {
        SCOPED_TRACE("room " + std::to_string(room));
        VorbisDecoder decoder;
        ASSERT_TRUE(prime_like_playback(decoder, call_format));
        for (std::size_t i = 0; i < k; ++i)
            decode_one(decoder, messages[i]);
        Bytes out(expected[k].size() + 64, 0xA5);
        EXPECT_EQ(decoder.decode(messages[k].data(), messages[k].size(), out.data(), room),
                  audio::vorbis_output_overflow);
        EXPECT_TRUE(untouched_from(out, room));
        // The refused message was still decoded inside. If it had been skipped, the overlap at the
        // start of the next one would be wrong and this would not match.
        EXPECT_EQ(decode_one(decoder, messages[k + 1]), expected[k + 1]);
    }
}

TEST(VorbisDecoder, AMessageLargerThanTheStagingBufferIsRefused) {
    const std::vector<Bytes> expected = reference_pcm();
    VorbisDecoder decoder;
    ASSERT_TRUE(prime_like_playback(decoder, call_format));
    // One byte above the limit, so that together with the accepted size below both sides of it are
    // tested.
    const Bytes too_large(VorbisDecoder::staging_capacity + 1, 0);
    Bytes out(work_buffer);
    EXPECT_EQ(decoder.decode(too_large.data(), too_large.size(), out.data(), out.size()),
              audio::vorbis_input_refused);
    // The largest message is taken (and, holding no page, decodes to nothing).
    const Bytes largest(VorbisDecoder::staging_capacity, 0);
    EXPECT_EQ(decoder.decode(largest.data(), largest.size(), out.data(), out.size()), 0);
    // Neither the refused message nor the large one full of zeros may leave anything behind: the
    // first real message must decode as it does in a fresh decoder.
    EXPECT_EQ(decode_one(decoder, call_stream().messages[0]), expected[0]);
}

// ---- an outside reader --------------------------------------------------

std::string find_in_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t at = 0;
    while (at <= dirs.size()) {
        // A missing colon gives npos, which is brought down to the length of the string so that
        // the last directory is handled like the others. In "/a::/b" the entries are 0 to 2, an
        // empty one at 3, and 4 to 6; the empty one is passed over, because it would make the
        // candidate "/ogginfo".
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string candidate = dirs.substr(at, end - at) + "/" + program;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return {};
}

// ogginfo reads a recording through and reports its format, comment and
// length. A stream that is cut off rather than ended, as the blocks of a call
// are here, earns the one warning that it has no end.
const char* const expected_ogginfo_warnings[] = {
    "WARNING: EOS not set on stream 1",
};

bool flags_a_problem(const std::string& line) {
    // The first letters are left off so that both spellings match: "rror" is found in "Error" and
    // in "error".
    for (const char* word : {"WARNING", "rror", "buggy", "orrupt", "ole in", "nvalid"})
        if (line.find(word) != std::string::npos) return true;
    return false;
}

TEST(VorbisOgginfo, ReadsTheHeaderBlockFollowedByTheBlocksPagesThrough) {
    const std::string ogginfo = find_in_path("ogginfo");
    if (ogginfo.empty()) GTEST_SKIP() << "ogginfo is not installed";
    for (const Format& f : {call_format, Format{11025, 1, 8, 1}, Format{44100, 2, 16, 9}}) {
        SCOPED_TRACE(format_name(f));
        const double seconds = 2.0;
        const Stream stream =
            encode(f, capture(f, static_cast<std::size_t>(seconds * static_cast<double>(f.rate))),
                   block_length(f, 500));
        // The process id and the format in the name keep test processes that run side by side from
        // writing to the same file.
        const auto file =
            std::filesystem::temp_directory_path() /
            ("zelko_vorbis_test_" + std::to_string(getpid()) + "_" + format_name(f) + ".ogg");
        {
            // The inner scope closes the stream, and so writes out all its bytes, before ogginfo
            // opens the file.
            std::ofstream out(file, std::ios::binary);
            const Bytes all = join({stream.header, join(stream.messages)});
            out.write(reinterpret_cast<const char*>(all.data()),
                      static_cast<std::streamsize>(all.size()));
        }
        const std::string command = ogginfo + " '" + file.string() + "' 2>&1";
        std::string report;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr)
            report += line;
        const int status = pclose(pipe);
        // The file goes before the report is judged, since a failed ASSERT below leaves the
        // function at once.
        std::filesystem::remove(file);

        ASSERT_TRUE(WIFEXITED(status)) << report;
        // Exit status 1 is accepted as well as 0, and the lines of the report decide which
        // complaints are allowed. A line that flags a problem must equal an expected warning in
        // full.
        EXPECT_LE(WEXITSTATUS(status), 1) << report;
        std::size_t at = 0;
        while (at < report.size()) {
            const std::size_t end = std::min(report.find('\n', at), report.size());
            const std::string text = report.substr(at, end - at);
            at = end + 1;
            if (!flags_a_problem(text)) continue;
            EXPECT_TRUE(std::find(std::begin(expected_ogginfo_warnings),
                                  std::end(expected_ogginfo_warnings),
                                  text) != std::end(expected_ogginfo_warnings))
                << "unexpected: " << text;
        }
        // The newline is part of the search so that a longer number cannot match: "Channels: 1"
        // alone would also be found in "Channels: 10".
        EXPECT_NE(report.find("Rate: " + std::to_string(f.rate) + "\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("Channels: " + std::to_string(f.channels) + "\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("ENCODER=Vemo Encoder"), std::string::npos) << report;
        // All the sound but what the encoder still held when the call ended.
        int minutes = 0;
        double rest = 0;
        const std::size_t length = report.find("Playback length: ");
        ASSERT_NE(length, std::string::npos) << report;
        // Both numbers must be read. A length given as "0m:01.950s" yields 0 minutes and 1.95
        // seconds, which lies within the limits below of more than 1.8 and at most 2 seconds.
        ASSERT_EQ(
            std::sscanf(report.c_str() + length, "Playback length: %dm:%lfs", &minutes, &rest), 2);
        const double played = minutes * 60 + rest;
        EXPECT_GT(played, seconds - 0.2);
        EXPECT_LE(played, seconds);
    }
}

} // namespace
