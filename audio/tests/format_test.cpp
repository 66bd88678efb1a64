// Values derived from the audio format record, and recording file names.
#include "audio/format.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

using audio::FormatRecord;
using audio::Side;

namespace {

// A record, the side that uses it and the device values expected. The side matters because Ogg
// plays as 16-bit even when the record says 8-bit, while capture keeps 8-bit.
struct DeviceCase {
    FormatRecord format;
    Side side;
    int channels, bits, rate, block_align;
    std::uint32_t capture_block; // capture side only
};

TEST(FormatRecord, DerivedValues) {
    // The capture block is the byte rate times the block time, cut to whole bytes and raised to a
    // multiple of 4. At 11025 bytes a second, 100 ms gives 1102, raised to 1104; 44100 bytes a
    // second for 300 ms gives 13230, raised to 13232; 22050 for 500 ms gives 11025, raised to
    // 11028.
    const DeviceCase cases[] = {
        {{0, 0, 0, 100, 0, 5}, Side::capture, 1, 8, 11025, 1, 1104}, // 1102 raised to 1104
        {{0, 1, 1, 300, 0, 5}, Side::capture, 1, 16, 22050, 2, 13232},
        {{1, 1, 2, 1000, 0, 5}, Side::capture, 2, 16, 44100, 4, 176400},
        {{1, 1, 1, 0, 0, 5}, Side::capture, 2, 16, 22050, 4, 22050 * 4}, // 0 means one second
        {{1, 0, 7, 500, 1, 5}, Side::capture, 2, 8, 11025, 2, 11028},    // rate index 7: 11025
        {{1, 0, 0, 500, 1, 5}, Side::playback, 2, 16, 11025, 4, 0},      // Ogg plays 16-bit
        {{0, 0, 0, 500, 0, 5}, Side::playback, 1, 8, 11025, 1, 0},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rate index " << c.format.rate_index << " time " << c.format.buffer_time);
        platform::WaveFormat w = audio::device_format(c.format, c.side);
        // Tag 1 is plain PCM. The device is opened with it for the Ogg rows too, since the device
        // handles decoded samples.
        EXPECT_EQ(w.format_tag, 1);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.bits_per_sample, c.bits);
        EXPECT_EQ(w.samples_per_second, static_cast<std::uint32_t>(c.rate));
        EXPECT_EQ(w.block_align, c.block_align);
        EXPECT_EQ(w.average_bytes_per_second, static_cast<std::uint32_t>(c.rate * c.block_align));
        if (c.side == Side::capture) {
            EXPECT_EQ(audio::capture_block_length(c.format), c.capture_block);
        }
    }
    // The same sound, but not the same record.
    EXPECT_FALSE((FormatRecord{1, 0, 7, 500, 1, 5} == FormatRecord{1, 0, 0, 500, 1, 5}));
    // A very long block time does not wrap around to a small block.
    EXPECT_GT(audio::capture_block_length({1, 1, 2, 65535, 0, 5}), audio::work_buffer_size);
}

TEST(FormatRecord, WireLayoutIsSixLittleEndianWords) {
    // 0x01F4 and 0x0105 have two different bytes each, so a swapped byte order shows up in the
    // comparison; words such as 1 or 2 fill just the low byte.
    FormatRecord f{1, 1, 2, 0x01F4, 1, 0x0105};
    std::uint8_t bytes[12];
    audio::write_format(f, bytes);
    const std::uint8_t want[12] = {1, 0, 1, 0, 2, 0, 0xF4, 0x01, 1, 0, 0x05, 0x01};
    EXPECT_EQ(0, std::memcmp(bytes, want, 12));
    // Reading back what was written must give an equal record, which ties the reader to the same
    // layout.
    EXPECT_TRUE(audio::read_format(bytes) == f);
}

// The setting counts units of 1,000,000 bytes, not 2^20, and is held between 1 and 1000: 0 becomes
// 1 and 5000 becomes 1000.
TEST(FormatRecord, RecordingLimits) {
    EXPECT_EQ(audio::recording_limit_bytes(0), 1000000u);
    EXPECT_EQ(audio::recording_limit_bytes(1), 1000000u);
    EXPECT_EQ(audio::recording_limit_bytes(250), 250000000u);
    EXPECT_EQ(audio::recording_limit_bytes(5000), 1000000000u);
}

TEST(RecordingNames, AlternateAndTakeTheirPlaceFromThePath) {
    // The letter goes between the path's stem and the number, and the word starts the fallback
    // name used for an empty path. Numbering begins at 01 and then goes to 00.
    audio::RecordingNames capture('r', "zelkor"), playback('p', "zelkop");
    capture.set_path("/rec/call.wav", false, false);
    // With true as the second argument the .wav of the path is replaced by .ogg.
    playback.set_path("/rec/call.wav", true, false);
    EXPECT_EQ(capture.next(), "/rec/callr01.wav");
    EXPECT_EQ(capture.next(), "/rec/callr00.wav");
    EXPECT_EQ(playback.next(), "/rec/callp01.ogg");
    // A new stream goes on where the last one stopped.
    capture.set_path("call.wav", false, false);
    // A path without a directory gives a name without one.
    EXPECT_EQ(capture.next(), "callr01.wav");

    audio::RecordingNames fallback('r', "zelkor");
    fallback.set_path("", false, true);
    std::string name = fallback.next();
    std::string tmp = std::filesystem::temp_directory_path().string();
    // rfind with position 0 can match only at the start, so this checks that the name begins with
    // the temporary directory.
    EXPECT_EQ(name.rfind(tmp, 0), 0u) << name;
    EXPECT_TRUE(std::regex_search(name, std::regex("/zelkor[0-9]{8}\\.wav$"))) << name;
}

// Taking a record copies its words out and then zeroes the counters, so each read covers the time
// since the one before.
TEST(InfoRecords, AReadClearsTheCounters) {
    audio::CaptureInfo capture;
    capture.block_bytes = 1104;
    capture.encode_time = 3;
    std::uint32_t out[4];
    capture.take(out);
    EXPECT_EQ(out[1], 1104u);
    EXPECT_EQ(out[2], 3u);
    capture.take(out);
    // The OR is 0 only if both words are 0.
    EXPECT_EQ(out[1] | out[2], 0u);

    audio::PlaybackInfo playback;
    for (int i = 0; i < 8; ++i)
        playback.words[i] = 10u + i;
    std::uint32_t words[8];
    playback.take(words);
    // The second take overwrites the first result, so the checks below see what was left after one
    // read. Words 6 and 7 still hold 10 + 6 = 16 and 10 + 7 = 17.
    playback.take(words);
    EXPECT_EQ(words[0] | words[5], 0u);
    EXPECT_EQ(words[6], 16u); // the last two are never cleared
    EXPECT_EQ(words[7], 17u);
}

} // namespace
