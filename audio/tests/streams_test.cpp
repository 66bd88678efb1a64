// Capture and playback streams on the virtual devices: their guards,
// recording files, device buffers and volume.
#include "audio/capture.h"
#include "audio/playback.h"
#include "audio/recording.h"
#include "audio/sender.h"
#include "platform/wave_device.h"
#include "transport/log_writer.h"

#include "tests/support/loopback.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

using namespace test_support;
using audio::FormatRecord;

namespace {

// A file that can't be opened comes back as an empty vector, not as an error, so callers notice a
// missing file through the size or search checks that follow.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian value: bytes F8 18 00 00 give 0x18F8, or 6392. The top byte is widened to
// unsigned before its shift because a byte of 0x80 or more shifted by 24 would not fit an int.
// Nothing checks the bounds, so the vector must hold at least at + 4 bytes.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Reports success and discards the packet, so capture can run through a real AudioSender without a
// session behind it.
int no_wave_sender(bool, const void*, int) {
    return 1;
}

// Member order matters: capture is constructed from sender, so sender has to come first and is
// destroyed after it.
struct Streams : ::testing::Test {
    CurrentDirectory here;
    audio::AudioSender sender{no_wave_sender};
    audio::AudioCapture capture{sender, nullptr};
    audio::AudioPlayback playback;
    // The device selection outlives a test, and one test switches it to a device that doesn't
    // exist, so each test selects the virtual devices again.
    void SetUp() override { ASSERT_TRUE(platform::select_wave_devices("virtual")); }
    // Runs even when an ASSERT has left the test early. Ending a stream that isn't running merely
    // returns 0, so the results are ignored here.
    void TearDown() override {
        capture.thread_end();
        playback.thread_end();
        transport::process_log().configure(false, 0);
    }
    // The path is only a base: the recorder puts its own letter and number into the name, giving
    // callr01.wav for example, so tests list the directory to find the file.
    audio::StreamParams params(const FormatRecord& f, bool record = false) {
        audio::StreamParams p;
        p.format = f;
        p.recording = record;
        p.path = here.path() + "/call.wav";
        return p;
    }
    std::string log_text() {
        Bytes b = read_file("RUVELIN.LOG");
        return std::string(b.begin(), b.end());
    }
};

const FormatRecord pcm16{1, 1, 0, 100, 0, 5};

// The log is switched on first because the refusals are also checked by their log lines. A refused
// second start leaves the running stream alone, which is why the thread_end after it still returns
// 1.
TEST_F(Streams, CaptureGuardsAndTheMissingDevice) {
    transport::process_log().configure(true, 0);
    EXPECT_EQ(capture.thread_end(), 0);
    ASSERT_EQ(capture.thread_start(params(pcm16), nullptr), 1);
    EXPECT_EQ(capture.thread_start(params(pcm16), nullptr), 0);
    EXPECT_NE(log_text().find("[RUVELIN:Audio_In_Thread_Start] ★★★ ERROR END "), std::string::npos);
    EXPECT_EQ(capture.thread_end(), 1);
    // A selection that finds no device at all.
    ASSERT_TRUE(platform::select_wave_devices("portaudio:no-such-device-anywhere"));
    EXPECT_EQ(capture.thread_start(params(pcm16), nullptr), 0);
    EXPECT_NE(log_text().find("[RUVELIN:sound_in_open] ★★★ 1 サウンドデバイス無し"),
              std::string::npos);
    EXPECT_FALSE(capture.is_started());
    EXPECT_EQ(playback.thread_start(params(pcm16), nullptr), 0);
    EXPECT_NE(log_text().find("[RUVELIN:sound_ot_open] ★★★ 1 サウンドデバイス無し"),
              std::string::npos);
    std::uint32_t left = 9, right = 9;
    EXPECT_EQ(playback.init_get_volume(&left, &right), 0);
}

TEST_F(Streams, BlockLongerThanTheWorkBuffersIsRefused) {
    EXPECT_EQ(capture.thread_start(params({1, 1, 2, 5000, 0, 5}), nullptr), 0);
    EXPECT_FALSE(capture.is_started());
}

// capture.start() is never called, so no block arrives and the file stays a bare 44-byte header.
// Offset 40 holds the data length and offset 4 that length plus 36: 6356 and 6392 at opening,
// rewritten to 0 and 36 by thread_end.
TEST_F(Streams, PcmRecordingWithoutBlocksIsAValidEmptyWave) {
    platform::WaveFormat device;
    ASSERT_EQ(capture.thread_start(params(pcm16, true), &device), 1);
    EXPECT_EQ(device.channels, 2);
    EXPECT_EQ(device.bits_per_sample, 16);
    std::string name;
    for (const auto& entry : std::filesystem::directory_iterator(here.path()))
        name = entry.path();
    Bytes opened = read_file(name);
    ASSERT_EQ(opened.size(), 44u);
    EXPECT_EQ(u32_at(opened, 4), 6392u); // the sizes written at opening
    EXPECT_EQ(u32_at(opened, 40), 6356u);
    ASSERT_EQ(capture.thread_end(), 1);
    Bytes finished = read_file(name);
    ASSERT_EQ(finished.size(), 44u);
    EXPECT_EQ(u32_at(finished, 4), 36u);
    EXPECT_EQ(u32_at(finished, 40), 0u);
    EXPECT_EQ(std::string(finished.begin(), finished.begin() + 4), "RIFF");
}

TEST_F(Streams, NumberedRecordingsAlternateAcrossStreams) {
    // The counter belongs to the process's direction, not to one stream, so
    // three streams with one file each write 01, 00, 01 or 00, 01, 00.
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // Removing the previous recording keeps the listing below to one name per round; otherwise
        // names would hold more than three entries.
        for (const auto& entry : std::filesystem::directory_iterator(here.path()))
            std::filesystem::remove(entry.path());
        ASSERT_EQ(capture.thread_start(params(pcm16, true), nullptr), 1);
        capture.thread_end();
        for (const auto& entry : std::filesystem::directory_iterator(here.path()))
            names.push_back(entry.path().filename().string());
    }
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names[0] == "callr01.wav" || names[0] == "callr00.wav") << names[0];
    EXPECT_NE(names[1], names[0]);
    EXPECT_EQ(names[2], names[0]);
}

TEST_F(Streams, CaptureRecordsWhatItSendsAndInfoClearsOnRead) {
    // The sender has to be initialized and sending before capture starts, since it refuses
    // messages until then.
    ASSERT_EQ(sender.init(true), 1);
    sender.start_sending();
    ASSERT_EQ(capture.thread_start(params(pcm16, true), nullptr), 1);
    capture.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    std::uint32_t info[4];
    capture.info().take(info);
    EXPECT_EQ(info[1], audio::capture_block_length(pcm16)); // block bytes
    // This read has to follow the first at once, because a block finished in between could set the
    // value again.
    capture.info().take(info);
    EXPECT_EQ(info[1], 0u);
    capture.thread_end();
    sender.close();
    // Sums every .wav without its 44-byte header, so the total holds even if the recording is
    // split over several files. It is taken after thread_end, when the files are finished.
    std::size_t recorded = 0;
    for (const auto& entry : std::filesystem::directory_iterator(here.path()))
        if (entry.path().extension() == ".wav") recorded += entry.file_size() - 44;
    EXPECT_GE(recorded, 3u * audio::capture_block_length(pcm16));
}

TEST_F(Streams, PlaybackGuardsBuffersAndVolume) {
    std::vector<std::uint8_t> second(176400, 1);
    EXPECT_EQ(playback.play(second.data(), 176400), -1); // not started
    ASSERT_EQ(playback.thread_start(params(pcm16), nullptr), 1);
    EXPECT_EQ(playback.thread_start(params(pcm16), nullptr), 0);
    EXPECT_EQ(playback.play(second.data(), 0), -1);
    // A second of sound takes one device buffer; four of them fill the queue.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(playback.play(second.data(), 176400), 0) << i;
    // The four buffers must still be queued here, so the calls have to come faster than the one
    // second each buffer takes to play.
    EXPECT_EQ(playback.play(second.data(), 176400), -3);
    EXPECT_EQ(playback.set_volume(255, 0), 1);
    // The left volume sits in the low word and the right in the high word, each scaled by 256: 255
    // and 0 become 0xFF00 and 0x0000.
    EXPECT_EQ(platform::output_volume(), 0x0000FF00u);
    std::uint32_t left = 0, right = 9;
    EXPECT_EQ(playback.get_volume(&left, &right), 1);
    EXPECT_EQ(left, 255u);
    EXPECT_EQ(right, 0u);
    EXPECT_EQ(playback.set_sub_mixer(3), 0);
    EXPECT_EQ(playback.set_sub_mixer(2), 1);
    playback.thread_end();
    // Without a stream the volume goes through a device opened for the call.
    EXPECT_EQ(playback.init_set_volume(10, 20), 1);
    EXPECT_EQ(playback.get_volume(&left, &right), 1);
    EXPECT_EQ(left, 10u);
    EXPECT_EQ(right, 20u);
    // The output volume isn't reset by the fixture, so it is put back to full on both sides for
    // later tests.
    platform::set_output_volume(0xFFFFFFFF);
}

// Unlike the Recorder test below, the limit is checked after a message is written. Two messages
// make 799976 bytes, still under 1000000; the third makes 1199964 and stays whole in the first
// file.
TEST_F(Streams, PlaybackRecordingRollsOverAfterTheMessageThatReachesTheLimit) {
    audio::StreamParams p = params(pcm16, true);
    p.size_limit_mb = 1;
    ASSERT_EQ(playback.thread_start(p, nullptr), 1);
    std::vector<std::uint8_t> message(400000 - 12, 7);
    std::string first;
    // The name is taken before anything is played, while the first file is the only recording
    // there.
    for (const auto& entry : std::filesystem::directory_iterator(here.path()))
        if (entry.path().extension() == ".wav") first = entry.path().string();
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 3; ++i) {
        playback.play(message.data(), static_cast<std::uint32_t>(message.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    playback.thread_end();
    // 3 x 399988 bytes reach 1000000 with the third, which stays in the first file.
    Bytes b = read_file(first);
    EXPECT_EQ(b.size(), 44u + 3 * message.size());
    EXPECT_EQ(u32_at(b, 40), 3 * message.size());
    EXPECT_EQ(u32_at(b, 4), 3 * message.size() + 36);
}

TEST_F(Streams, StartAndEndRepeatWithoutLeaks) {
    // One start and end before the baseline, so that threads or descriptors created once at first
    // use don't count as leaks.
    ASSERT_EQ(capture.thread_start(params({1, 1, 0, 100, 1, 5}), nullptr), 1);
    capture.thread_end();
    int threads = thread_count(), fds = open_descriptor_count();
    // The remainders run through six format combinations. Capture is actually started in every
    // tenth round; in the others the streams are opened and ended without it.
    for (int i = 0; i < 100; ++i) {
        FormatRecord f{static_cast<std::uint16_t>(i % 2), 1, static_cast<std::uint16_t>(i % 3), 100,
                       static_cast<std::uint16_t>(i % 2), 5};
        ASSERT_EQ(capture.thread_start(params(f), nullptr), 1) << i;
        ASSERT_EQ(playback.thread_start(params(f), nullptr), 1) << i;
        if (i % 10 == 0) capture.start();
        ASSERT_EQ(capture.thread_end(), 1);
        ASSERT_EQ(playback.thread_end(), 1);
    }
    // Gives ended threads a moment to disappear from the system's count before it is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread_count(), threads);
    EXPECT_EQ(open_descriptor_count(), fds);
}

} // namespace

namespace {

// With before_append the limit is tested ahead of each write. Header and three outputs make 900007
// bytes; a fourth would make 1200007, so it goes into a new file, which gets the 7-byte header
// again.
TEST(Recorder, OggFilesEachBeginWithTheHeaderBlock) {
    CurrentDirectory here;
    audio::Recorder recorder('r', "zelkor", {6392, 6356}, audio::Recorder::Rollover::before_append);
    const std::uint8_t header[] = {'O', 'g', 'g', 'S', 'h', 'd', 'r'};
    FormatRecord ogg{1, 1, 0, 500, 1, 5};
    recorder.start(true, ogg, audio::device_format(ogg, audio::Side::capture), 1, false,
                   here.path() + "/call.ogg", header, sizeof header);
    std::vector<std::uint8_t> pages(300000, 0x5A);
    for (int i = 0; i < 4; ++i)
        recorder.write(pages.data(), static_cast<std::uint32_t>(pages.size()));
    recorder.stop();
    // Three outputs stay below 1000000 bytes; the fourth reaches it and
    // begins the next file.
    std::vector<Bytes> files;
    // The order is that of writing: a new recorder starts with 01 and goes on to 00.
    for (const char* name : {"/callr01.ogg", "/callr00.ogg"})
        files.push_back(read_file(here.path() + name));
    // These sizes are asserted, not just expected, because std::equal below reads a full header
    // from each file and would run past the end of a shorter one.
    ASSERT_EQ(files[0].size(), sizeof header + 3 * pages.size());
    ASSERT_EQ(files[1].size(), sizeof header + pages.size());
    for (const Bytes& f : files)
        EXPECT_TRUE(std::equal(header, header + sizeof header, f.begin()));
}

} // namespace
