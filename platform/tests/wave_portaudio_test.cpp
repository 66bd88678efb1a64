// The PortAudio backend without sound hardware. Before PortAudio starts, the
// suite points HOME at a folder whose .asoundrc makes ALSA's default device
// capture from a raw file and play into another (the ALSA "file" plugin over
// "null"), so the bytes at both ends can be compared with what went through.
#include "platform/tests/wave_test_buffers.h"
#include "platform/wave_device.h"
#include "tests/support/loopback.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using namespace platform;
using namespace wave_test;
namespace fs = std::filesystem;

namespace {

// The capture file's content: no period short enough to hide a skipped or
// repeated piece.
Bytes capture_content(std::size_t bytes) {
    Bytes b(bytes);
    std::uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ALSA's own alsa.conf still loads and then reads ~/.asoundrc, where these
// definitions replace the default device.
std::string asoundrc(const fs::path& folder) {
    const std::string capture = (folder / "capture.raw").string();
    const std::string playback = (folder / "playback.raw").string();
    return "pcm.!default {\n"
           "    type asym\n"
           "    playback.pcm \"zelko_test_playback\"\n"
           "    capture.pcm \"zelko_test_capture\"\n"
           "}\n"
           "pcm.zelko_test_playback {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"" +
           playback +
           "\"\n"
           "    format \"raw\"\n"
           "}\n"
           // The plugin reads its infile only when it also has a file to write.
           "pcm.zelko_test_capture {\n"
           "    type file\n"
           "    slave.pcm \"null\"\n"
           "    file \"/dev/null\"\n"
           "    infile \"" +
           capture +
           "\"\n"
           "    format \"raw\"\n"
           "}\n";
}

// The folder with the ALSA configuration and its files. PortAudio and ALSA
// read the configuration once per process, so the folder lives as long as
// the process (a repeated run of the suite finds it still there).
class AlsaFileFolder {
  public:
    static const AlsaFileFolder& get() {
        static const AlsaFileFolder folder;
        return folder;
    }
    ~AlsaFileFolder() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    const Bytes& capture() const { return m_capture; }
    fs::path playback_file() const { return m_path / "playback.raw"; }

  private:
    AlsaFileFolder() : m_capture(capture_content(1 << 20)) {
        std::string name = (fs::temp_directory_path() / "zelko-alsa-XXXXXX").string();
        if (!::mkdtemp(name.data())) return;
        m_path = name;
        std::ofstream(m_path / "capture.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(m_capture.data()),
                   static_cast<std::streamsize>(m_capture.size()));
        write_file(m_path / ".asoundrc", asoundrc(m_path));
        // No other user configuration may come in, and PortAudio's JACK
        // host must not try to start a server.
        ::setenv("HOME", m_path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_path / "config").c_str(), 1);
        ::unsetenv("ALSA_CONFIG_PATH");
        ::setenv("JACK_NO_START_SERVER", "1", 1);
    }

    Bytes m_capture;
    fs::path m_path;
};

class PortAudioFileDevice : public ::testing::Test {
  protected:
    // Before any test, so that HOME is set before PortAudio first starts.
    static void SetUpTestSuite() { ASSERT_FALSE(AlsaFileFolder::get().path().empty()); }

    void SetUp() override {
        ASSERT_TRUE(select_wave_devices("portaudio"));
        if (wave_backend().devices(WaveDirection::input).empty())
            GTEST_FAIL() << "PortAudio lists no device through "
                         << (AlsaFileFolder::get().path() / ".asoundrc");
    }
    void TearDown() override { set_output_volume(0xFFFFFFFF); }

    const Bytes& m_capture = AlsaFileFolder::get().capture();
    static fs::path playback_file() { return AlsaFileFolder::get().playback_file(); }
};

TEST_F(PortAudioFileDevice, DefaultDeviceComesFirst) {
    for (WaveDirection d : {WaveDirection::input, WaveDirection::output}) {
        const auto devices = wave_backend().devices(d);
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(devices[0].name, "default");
        EXPECT_GT(devices[0].max_channels, 0);
    }
}

TEST_F(PortAudioFileDevice, NamedSelectionListsOnlyMatchingDevices) {
    ASSERT_TRUE(select_wave_devices("portaudio:zelko_test_capture"));
    const auto devices = wave_backend().devices(WaveDirection::input);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "zelko_test_capture");

    ASSERT_TRUE(select_wave_devices("portaudio:no such device"));
    EXPECT_TRUE(wave_backend().devices(WaveDirection::input).empty());
    std::string error;
    EXPECT_FALSE(
        wave_backend().open(WaveDirection::input, 0, pcm_format(1, 8000, 16), nullptr, &error));
    EXPECT_EQ(error, "no sound device");
}

struct FormatCase {
    const char* name;
    WaveFormat format;
};

const FormatCase format_cases[] = {
    {"8000 Hz mono 16-bit", pcm_format(1, 8000, 16)},
    {"11025 Hz mono 8-bit", pcm_format(1, 11025, 8)},
    {"22050 Hz stereo 16-bit", pcm_format(2, 22050, 16)},
};

TEST_F(PortAudioFileDevice, CaptureReadsTheFileInOrder) {
    for (const FormatCase& c : format_cases) {
        SCOPED_TRACE(c.name);
        Event done;
        // Buffers of a size that is no multiple of the device's pieces.
        Buffers buffers = make_buffers(4, 700 * c.format.block_align);
        std::string error;
        auto stream = wave_backend().open(WaveDirection::input, 0, c.format, &done, &error);
        ASSERT_TRUE(stream) << error;
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(wait_all_done(done, buffers));
        stream.reset();

        Bytes captured;
        for (const auto& b : buffers) {
            ASSERT_EQ(b->header.recorded, b->header.length);
            captured.insert(captured.end(), b->samples.begin(), b->samples.end());
        }
        EXPECT_TRUE(std::equal(captured.begin(), captured.end(), m_capture.begin()))
            << "the captured bytes are not the start of the capture file";
    }
}

struct PlaybackCase {
    const char* name;
    WaveFormat format;
    std::uint32_t volume;
};

const PlaybackCase playback_cases[] = {
    {"16-bit stereo, full volume", pcm_format(2, 8000, 16), 0xFFFFFFFF},
    {"16-bit stereo, right silent", pcm_format(2, 8000, 16), 0x0000FFFF},
    {"8-bit mono, silent", pcm_format(1, 11025, 8), 0x00000000},
};

// What the device should receive from `queued` at the case's volume.
Bytes expected_playback(const Bytes& queued, const PlaybackCase& c) {
    Bytes out = queued;
    if (c.volume == 0xFFFFFFFF) return out;
    if (c.format.bits_per_sample == 8) return Bytes(out.size(), 128);
    for (std::size_t i = 2; i < out.size(); i += 4)
        out[i] = out[i + 1] = 0; // right samples
    return out;
}

TEST_F(PortAudioFileDevice, PlaybackWritesTheBuffersWithTheVolumeApplied) {
    for (const PlaybackCase& c : playback_cases) {
        SCOPED_TRACE(c.name);
        fs::remove(playback_file());
        Buffers buffers;
        Bytes queued;
        for (int b = 0; b < 4; ++b) {
            const Bytes part(m_capture.begin() + b * 1000, m_capture.begin() + (b + 1) * 1000);
            queued.insert(queued.end(), part.begin(), part.end());
            buffers.push_back(std::make_unique<OwnedBuffer>(part));
        }
        Event done;
        std::string error;
        auto stream = wave_backend().open(WaveDirection::output, 0, c.format, &done, &error);
        ASSERT_TRUE(stream) << error;
        set_output_volume(c.volume);
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(wait_all_done(done, buffers));
        stream.reset(); // the file plugin writes out what it holds on close

        Bytes caller_view;
        for (const auto& b : buffers)
            caller_view.insert(caller_view.end(), b->samples.begin(), b->samples.end());
        EXPECT_EQ(caller_view, queued) << "the caller's samples were changed";
        EXPECT_EQ(read_file(playback_file()), expected_playback(queued, c));
    }
}

TEST_F(PortAudioFileDevice, ResetAndCloseReturnEveryBuffer) {
    for (WaveDirection d : {WaveDirection::input, WaveDirection::output}) {
        SCOPED_TRACE(d == WaveDirection::input ? "input" : "output");
        Event done;
        Buffers buffers = make_buffers(4, 64000, 128);
        Buffers left = make_buffers(2, 64000, 128);
        std::string error;
        auto stream = wave_backend().open(d, 0, pcm_format(1, 8000, 16), &done, &error);
        ASSERT_TRUE(stream) << error;
        ASSERT_TRUE(queue_all(*stream, buffers));
        ASSERT_TRUE(stream->start());
        ASSERT_TRUE(stream->reset());
        EXPECT_TRUE(all_done(buffers));

        ASSERT_TRUE(queue_all(*stream, left));
        const auto closing = Clock::now();
        stream.reset();
        EXPECT_LT(Clock::now() - closing, 1000ms);
        EXPECT_TRUE(all_done(left));
    }
}

// The file device delivers as fast as it is read, so the buffer is stopped
// part-filled unless the whole megabyte came in before stop() was called.
TEST_F(PortAudioFileDevice, StopReturnsTheBufferWithWhatItHoldsAndStartGoesOn) {
    Event done;
    Buffers first = make_buffers(1, 1000000);
    Buffers next = make_buffers(1, 512);
    std::string error;
    auto stream =
        wave_backend().open(WaveDirection::input, 0, pcm_format(1, 8000, 16), &done, &error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(queue_all(*stream, first));
    ASSERT_TRUE(stream->start());
    const auto until = Clock::now() + hang_bound;
    while (first[0]->header.recorded == 0 && Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(stream->stop());
    const WaveBuffer& b = first[0]->header;
    ASSERT_TRUE(b.done);
    ASSERT_GT(b.recorded, 0u);
    EXPECT_EQ(b.recorded % 2, 0u); // whole frames
    EXPECT_TRUE(std::equal(first[0]->samples.begin(), first[0]->samples.begin() + b.recorded,
                           m_capture.begin()));

    ASSERT_TRUE(queue_all(*stream, next));
    ASSERT_TRUE(stream->start());
    EXPECT_TRUE(wait_all_done(done, next));
}

// The file plugin takes what it is given at once, so without the pause every
// buffer would be back long before the wait ends; with it none comes back
// until the restart, and the file then holds every sample once, in order.
TEST_F(PortAudioFileDevice, PauseHoldsPlayingUntilRestart) {
    fs::remove(playback_file());
    Buffers buffers;
    Bytes queued;
    for (int b = 0; b < 4; ++b) {
        const Bytes part(m_capture.begin() + b * 4000, m_capture.begin() + (b + 1) * 4000);
        queued.insert(queued.end(), part.begin(), part.end());
        buffers.push_back(std::make_unique<OwnedBuffer>(part));
    }
    Event done;
    std::string error;
    auto stream =
        wave_backend().open(WaveDirection::output, 0, pcm_format(1, 8000, 16), &done, &error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(stream->pause());
    ASSERT_TRUE(queue_all(*stream, buffers));
    std::this_thread::sleep_for(300ms);
    for (const auto& b : buffers)
        EXPECT_FALSE(b->header.done);
    ASSERT_TRUE(stream->restart());
    ASSERT_TRUE(wait_all_done(done, buffers));
    stream.reset();
    EXPECT_EQ(read_file(playback_file()), queued);

    auto input =
        wave_backend().open(WaveDirection::input, 0, pcm_format(1, 8000, 16), &done, &error);
    ASSERT_TRUE(input) << error;
    EXPECT_FALSE(input->pause());
    EXPECT_FALSE(input->restart());
}

TEST_F(PortAudioFileDevice, RepeatedUseLeavesNoThreadsOrDescriptors) {
    const WaveFormat format = pcm_format(1, 8000, 16);
    Event done;
    auto cycle = [&] {
        Buffers buffers = make_buffers(2, 512);
        Buffers played = make_buffers(2, 512);
        std::string error;
        auto in = wave_backend().open(WaveDirection::input, 0, format, &done, &error);
        ASSERT_TRUE(in) << error;
        ASSERT_TRUE(queue_all(*in, buffers));
        ASSERT_TRUE(in->start());
        ASSERT_TRUE(wait_all_done(done, buffers));
        ASSERT_TRUE(in->stop());
        in.reset();
        auto out = wave_backend().open(WaveDirection::output, 0, format, &done, &error);
        ASSERT_TRUE(out) << error;
        ASSERT_TRUE(queue_all(*out, played));
        ASSERT_TRUE(wait_all_done(done, played));
        out.reset();
    };
    cycle(); // ALSA reads its configuration once and keeps it
    const int threads = settled_thread_count();
    const int descriptors = test_support::open_descriptor_count();
    for (int i = 0; i < 20; ++i) {
        cycle();
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(settled_thread_count(), threads);
    EXPECT_EQ(test_support::open_descriptor_count(), descriptors);
}

} // namespace
