// The beeper: the tone of each kind as the virtual output records it, the
// one request that may wait, the stop path, and devices that do not play.
#include "audio/beeper.h"
#include "platform/tests/wave_test_buffers.h"
#include "platform/wave_device.h"
#include "platform/wave_file.h"

#include "tests/support/loopback.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using wave_test::hang_bound;
using wave_test::settled_thread_count;

namespace {

using Samples = std::vector<int>;

bool eventually(const std::function<bool()>& holds) {
    const auto until = wave_test::Clock::now() + hang_bound;
    while (!holds()) {
        if (wave_test::Clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What the beeper has finished with: every beep it took has played or
// failed, and nothing waits.
bool settles(audio::Beeper& beeper, std::uint64_t beeps) {
    return eventually([&] { return beeper.idle() && beeper.played() + beeper.failed() == beeps; });
}

struct Recording {
    platform::WaveFormat format;
    Samples samples;
};

Recording read_recording(const std::string& path) {
    std::string error;
    const auto sound = platform::read_wav_file(path, &error);
    EXPECT_TRUE(sound) << error;
    if (!sound) return {};
    Recording r{sound->format, {}};
    for (std::size_t i = 0; i + 1 < sound->samples.size(); i += 2)
        r.samples.push_back(
            static_cast<std::int16_t>(sound->samples[i] | sound->samples[i + 1] << 8));
    return r;
}

// A sine of f Hz changes sign 2f times a second.
double pitch_hz(const Samples& samples, std::uint32_t rate) {
    int crossings = 0, last_sign = 0;
    for (int s : samples) {
        const int sign = (s > 0) - (s < 0);
        if (sign == 0) continue;
        if (last_sign != 0 && sign != last_sign) ++crossings;
        last_sign = sign;
    }
    return crossings / 2.0 / (static_cast<double>(samples.size()) / rate);
}

int peak(const Samples& samples) {
    int p = 0;
    for (int s : samples)
        p = std::max(p, std::abs(s));
    return p;
}

// A device that takes buffers and never plays them, counting what is done
// to it. The registry keeps the backend for the whole process.
struct StalledCounts {
    std::atomic<int> opened{0}, queued{0}, closed{0};
};

class StalledStream final : public platform::WaveStream {
  public:
    explicit StalledStream(std::shared_ptr<StalledCounts> counts) : m_counts(std::move(counts)) {}
    ~StalledStream() override {
        reset();
        ++m_counts->closed;
    }
    bool queue(platform::WaveBuffer* buffer) override {
        if (!buffer || !buffer->done.load()) return false;
        buffer->done.store(false);
        m_queued.push_back(buffer);
        ++m_counts->queued;
        return true;
    }
    bool start() override { return true; }
    bool stop() override { return reset(); }
    bool reset() override {
        for (platform::WaveBuffer* b : m_queued)
            b->done.store(true);
        m_queued.clear();
        return true;
    }

  private:
    std::shared_ptr<StalledCounts> m_counts;
    std::vector<platform::WaveBuffer*> m_queued; // the beeper's thread only
};

class StalledBackend final : public platform::WaveBackend {
  public:
    explicit StalledBackend(std::shared_ptr<StalledCounts> counts) : m_counts(std::move(counts)) {}
    const char* name() const override { return "stalled"; }
    std::vector<platform::WaveDeviceInfo> devices(platform::WaveDirection) override {
        return {{"stalled", 1}};
    }
    std::unique_ptr<platform::WaveStream> open(platform::WaveDirection, int,
                                               const platform::WaveFormat&, platform::Event*,
                                               std::string*) override {
        ++m_counts->opened;
        return std::make_unique<StalledStream>(m_counts);
    }

  private:
    std::shared_ptr<StalledCounts> m_counts;
};

std::shared_ptr<StalledCounts> use_stalled_device() {
    auto counts = std::make_shared<StalledCounts>();
    platform::use_wave_backend(std::make_unique<StalledBackend>(counts));
    return counts;
}

struct BeeperTest : ::testing::Test {
    test_support::CurrentDirectory here;
    std::string path = here.path() + "/beep.wav";
    audio::Beeper beeper;

    void SetUp() override {
        platform::set_output_volume(0xFFFFFFFF);
        ASSERT_TRUE(platform::select_wave_devices("virtual:in=tone:440,out=" + path));
    }
    void TearDown() override {
        beeper.end();
        platform::set_output_volume(0xFFFFFFFF);
        platform::select_wave_devices("virtual");
    }
    // Plays one beep to its end and reads what the output recorded.
    Recording beep_once(unsigned kind) {
        const std::uint64_t played = beeper.played();
        EXPECT_TRUE(beeper.beep(kind));
        EXPECT_TRUE(settles(beeper, played + beeper.failed() + 1));
        EXPECT_EQ(beeper.played(), played + 1);
        return read_recording(path);
    }
};

struct ToneCase {
    unsigned kind;
    double hz;
    std::uint32_t ms;
};

const ToneCase tone_cases[] = {
    {audio::beep_asterisk, 1320, 120},
    {audio::beep_exclamation, 660, 200},
};

TEST_F(BeeperTest, EachKindIsAFadedToneOfItsOwnPitchAndLength) {
    double pitch[2] = {};
    for (const ToneCase& c : tone_cases) {
        SCOPED_TRACE(c.kind);
        const Recording r = beep_once(c.kind);
        EXPECT_EQ(r.format.channels, 1);
        EXPECT_EQ(r.format.bits_per_sample, 16);
        ASSERT_EQ(r.format.samples_per_second, 11025u);
        ASSERT_EQ(r.samples.size(), 11025u * c.ms / 1000);
        pitch[c.kind] = pitch_hz(r.samples, 11025);
        EXPECT_NEAR(pitch[c.kind], c.hz, c.hz * 0.03);
        // Loud in the middle, near silence at both ends: no click.
        const int loudest = peak(r.samples);
        EXPECT_GT(loudest, 8000);
        const Samples head(r.samples.begin(), r.samples.begin() + 5);
        const Samples tail(r.samples.end() - 5, r.samples.end());
        EXPECT_LT(peak(head), loudest / 20);
        EXPECT_LT(peak(tail), loudest / 20);
    }
    EXPECT_GT(pitch[audio::beep_asterisk], 1.5 * pitch[audio::beep_exclamation]);
}

// The device applies the output volume: a beeper that scaled its samples as
// well would play at the square of the gain.
TEST_F(BeeperTest, OutputVolumeScalesTheBeepOnce) {
    const int full = peak(beep_once(audio::beep_exclamation).samples);
    platform::set_output_volume(0x80008000);
    const int half = peak(beep_once(audio::beep_exclamation).samples);
    EXPECT_NEAR(half, full * 0x8000 / 0xFF00, 2);
}

// Requests made while a beep plays replace each other: one more beep plays
// after it, the one asked for last.
TEST_F(BeeperTest, BurstLeavesOneWaitingRequestTheLastOne) {
    ASSERT_TRUE(beeper.beep(audio::beep_exclamation));
    ASSERT_TRUE(eventually([&] { return beeper.started() == 1; }));
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(beeper.beep(audio::beep_exclamation));
    ASSERT_TRUE(beeper.beep(audio::beep_asterisk));
    ASSERT_TRUE(settles(beeper, 2));
    EXPECT_EQ(beeper.started(), 2u);
    EXPECT_EQ(beeper.played(), 2u);
    // Each beep's stream re-creates the file: it holds the second beep.
    const Recording r = read_recording(path);
    ASSERT_EQ(r.samples.size(), 11025u * 120 / 1000);
    EXPECT_NEAR(pitch_hz(r.samples, 11025), 1320, 1320 * 0.03);
}

TEST_F(BeeperTest, UnknownKindsAreRefusedAndNothingWaits) {
    const struct {
        unsigned kind;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {2, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(beeper.beep(c.kind), c.accepted);
        EXPECT_EQ(beeper.idle(), !c.accepted);
        beeper.end();
    }
}

// A device that never gives the buffer back: end() cuts the wait short
// instead of sitting out its bound, closes the stream and joins the thread.
TEST_F(BeeperTest, EndDuringABeepStopsTheWaitAndJoins) {
    auto counts = use_stalled_device();
    int threads = 0;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(beeper.beep(audio::beep_exclamation));
        ASSERT_TRUE(eventually([&] { return counts->queued == round; }));
        beeper.beep(audio::beep_asterisk); // waits, and must be dropped
        beeper.end();
        EXPECT_EQ(counts->closed, round);
        EXPECT_EQ(beeper.played(), 0u);
        EXPECT_EQ(beeper.failed(), 0u); // a wait that ran out would count here
        EXPECT_TRUE(beeper.idle());
        // The first thread also starts what lives for the whole process (a
        // sanitizer's own thread), so the count is compared from then on.
        if (round == 1)
            threads = settled_thread_count();
        else
            EXPECT_EQ(settled_thread_count(), threads);
    }
    EXPECT_EQ(counts->opened, 3);
    EXPECT_EQ(beeper.started(), 3u);
}

TEST_F(BeeperTest, BeepThatCannotPlayIsSkippedAndCounted) {
    const struct {
        const char* name;
        std::function<void()> select;
    } cases[] = {
        {"no device", [] { platform::select_wave_devices("portaudio:no-such-device-anywhere"); }},
        {"device does not open",
         [] { platform::select_wave_devices("virtual:out=/nonexistent-folder/beep.wav"); }},
        {"buffer never comes back", [] { use_stalled_device(); }},
    };
    std::uint64_t failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.select();
        EXPECT_TRUE(beeper.beep(audio::beep_asterisk));
        ASSERT_TRUE(settles(beeper, ++failures));
        EXPECT_EQ(beeper.failed(), failures);
        EXPECT_EQ(beeper.played(), 0u);
    }
    // The next beep on a working device plays.
    ASSERT_TRUE(platform::select_wave_devices("virtual:out=" + path));
    EXPECT_EQ(beep_once(audio::beep_asterisk).samples.size(), 11025u * 120 / 1000);
}

} // namespace
