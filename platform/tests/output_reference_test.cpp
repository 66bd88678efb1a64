// The output reference: what is put in comes out at the same time, in the
// reader's format; silence where nothing played, where it was taken back,
// and where the record no longer reaches; streams add up.
#include "platform/output_reference.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>
#include <vector>

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t second = 1'000'000'000;
// Far from the clock's zero, as a machine that has been up for a year.
constexpr std::int64_t t0 = 365LL * 24 * 3600 * second;

// A sine of `hz` in `format`, `amplitude` of full scale, from phase 0.
Bytes sine(const WaveFormat& format, double hz, double seconds, double amplitude = 0.5) {
    const auto frames = static_cast<std::size_t>(seconds * format.samples_per_second);
    Bytes out;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) /
                                              format.samples_per_second);
        for (int c = 0; c < format.channels; ++c) {
            if (format.bits_per_sample == 8) {
                out.push_back(static_cast<std::uint8_t>(128 + std::lround(v * 127)));
            } else {
                const auto s = static_cast<std::int16_t>(std::lround(v * 32767));
                out.push_back(static_cast<std::uint8_t>(s & 0xFF));
                out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
            }
        }
    }
    return out;
}

// The samples of `pcm` on the 16-bit scale.
std::vector<int> samples_of(const Bytes& pcm, int bits) {
    std::vector<int> out;
    if (bits == 8) {
        for (std::uint8_t v : pcm)
            out.push_back((v - 128) * 256);
    } else {
        for (std::size_t i = 0; i + 1 < pcm.size(); i += 2)
            out.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
    }
    return out;
}

std::vector<std::int16_t> read(const OutputReference& r, std::int64_t from, std::size_t frames,
                               const WaveFormat& f) {
    std::vector<std::int16_t> out(frames * f.channels, 1234);
    r.read(from, out.data(), frames, f.samples_per_second, f.channels);
    return out;
}

bool silent(const std::vector<std::int16_t>& s) {
    for (std::int16_t v : s)
        if (v != 0) return false;
    return true;
}

TEST(OutputReference, SameFormatComesBackSampleForSample) {
    const WaveFormat formats[] = {pcm_format(1, 11025, 16), pcm_format(2, 22050, 16),
                                  pcm_format(2, 44100, 16), pcm_format(1, 11025, 8),
                                  pcm_format(2, 44100, 8)};
    for (const WaveFormat& f : formats) {
        SCOPED_TRACE(testing::Message() << f.channels << " ch " << f.samples_per_second << " Hz "
                                        << f.bits_per_sample << " bit");
        OutputReference r;
        const Bytes played = sine(f, 700, 0.3);
        // At a whole second the stream's frames lie on the record's own.
        r.add(played.data(), static_cast<std::uint32_t>(played.size()), f, t0 + 2 * second);
        const std::size_t frames = played.size() / f.block_align;
        const std::vector<int> expected = samples_of(played, f.bits_per_sample);
        const std::vector<std::int16_t> got = read(r, t0 + 2 * second, frames, f);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], expected[i]) << "sample " << i;
    }
}

// Any format in, any out, at any moment: the same sine, within what linear
// interpolation of a 1 kHz tone at 11025 Hz loses.
TEST(OutputReference, OtherFormatsGetTheSameSoundAtTheSameTime) {
    struct Case {
        WaveFormat played, read;
        std::int64_t offset_ns; // of the piece from a whole second
    };
    const Case cases[] = {
        {pcm_format(1, 11025, 16), pcm_format(2, 44100, 16), 12'345},
        {pcm_format(2, 44100, 16), pcm_format(1, 11025, 16), 777'777},
        {pcm_format(2, 22050, 8), pcm_format(1, 11025, 16), 3},
        {pcm_format(1, 44100, 16), pcm_format(2, 22050, 16), 45'000'001},
        {pcm_format(2, 11025, 16), pcm_format(2, 22050, 16), 999'999'999},
    };
    constexpr double hz = 1000, amplitude = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.played.samples_per_second << " Hz " << c.played.channels << " ch into "
                     << c.read.samples_per_second << " Hz " << c.read.channels << " ch at +"
                     << c.offset_ns << " ns");
        OutputReference r;
        const Bytes played = sine(c.played, hz, 0.5, amplitude);
        const std::int64_t due = t0 + c.offset_ns;
        r.add(played.data(), static_cast<std::uint32_t>(played.size()), c.played, due);
        // From 0.1 s into the piece for 0.3 s.
        const std::int64_t from = due + second / 10;
        const std::size_t frames = c.read.samples_per_second * 3 / 10;
        const std::vector<std::int16_t> got = read(r, from, frames, c.read);
        double worst = 0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = 0.1 + static_cast<double>(i) / c.read.samples_per_second;
            const double want = amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * t);
            for (int ch = 0; ch < c.read.channels; ++ch)
                worst = std::max(worst, std::abs(got[i * c.read.channels + ch] - want));
        }
        // 8-bit samples alone are 256 apart; interpolation at 11025 Hz of a
        // 1 kHz tone misses by up to 4% of its amplitude.
        EXPECT_LT(worst, 0.05 * amplitude * 32767);
    }
}

// A reader at a lower rate hears what its converter would let through:
// tones above its half rate do not fold back into its band.
TEST(OutputReference, SlowerReadersGetNoFoldedBackTones) {
    struct Case {
        std::uint32_t played_rate, read_rate;
        double hz;
        double least, most; // the level read, of the level played
    };
    const Case cases[] = {
        {44100, 11025, 2000, 0.97, 1.03}, {44100, 11025, 8000, 0, 0.02},
        {22050, 11025, 7000, 0, 0.02},    {44100, 22050, 15000, 0, 0.02},
        {44100, 22050, 6000, 0.97, 1.03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.hz << " Hz played at " << c.played_rate << " read at " << c.read_rate);
        OutputReference r;
        const WaveFormat played = pcm_format(1, c.played_rate, 16);
        const WaveFormat reader = pcm_format(1, c.read_rate, 16);
        const Bytes tone = sine(played, c.hz, 0.5, 0.5);
        r.add(tone.data(), static_cast<std::uint32_t>(tone.size()), played, t0 + 123'456);
        const std::vector<std::int16_t> got = read(r, t0 + second / 10, c.read_rate / 4, reader);
        double energy = 0;
        for (std::int16_t v : got)
            energy += double(v) * v;
        const double level = std::sqrt(2 * energy / got.size()) / (0.5 * 32767);
        EXPECT_GE(level, c.least);
        EXPECT_LE(level, c.most);
    }
}

TEST(OutputReference, SilenceWhereNothingPlayedOrTheRecordNoLongerReaches) {
    const WaveFormat f = pcm_format(1, 11025, 16);
    OutputReference r(2);
    const Bytes played = sine(f, 500, 0.2);
    const auto bytes = static_cast<std::uint32_t>(played.size());
    r.add(played.data(), bytes, f, t0);
    EXPECT_TRUE(silent(read(r, t0 - second / 5, 2000, f))) << "before the piece";
    EXPECT_FALSE(silent(read(r, t0, 2000, f)));
    EXPECT_TRUE(silent(read(r, t0 + second / 4, 2000, f))) << "after the piece";
    EXPECT_TRUE(silent(read(r, 0, 2000, f))) << "at the clock's zero";
    // Sound played later than the record reaches back pushes the first out.
    r.add(played.data(), bytes, f, t0 + r.span_ns());
    EXPECT_TRUE(silent(read(r, t0, 2000, f))) << "no longer recorded";
    EXPECT_FALSE(silent(read(r, t0 + r.span_ns(), 2000, f)));
}

TEST(OutputReference, StreamsAddUpAndVolumeScales) {
    const WaveFormat mono = pcm_format(1, 22050, 16), stereo = pcm_format(2, 22050, 16);
    OutputReference r;
    const Bytes a = sine(mono, 300, 0.2, 0.25), b = sine(stereo, 300, 0.2, 0.25);
    r.add(a.data(), static_cast<std::uint32_t>(a.size()), mono, t0);
    // The right half of the word at a quarter, the left at full.
    r.add(b.data(), static_cast<std::uint32_t>(b.size()), stereo, t0, 0x3FC0FF00);
    const std::vector<int> one = samples_of(a, 16);
    const std::vector<std::int16_t> got = read(r, t0, one.size(), stereo);
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_NEAR(got[2 * i], 2 * one[i], 1) << "left, frame " << i;
        ASSERT_NEAR(got[2 * i + 1], one[i] * 1.25, 1) << "right, frame " << i;
    }
}

TEST(OutputReference, TakingBackLeavesWhatPlayedBefore) {
    const WaveFormat f = pcm_format(2, 11025, 16);
    OutputReference r;
    const Bytes played = sine(f, 440, 0.4);
    const auto bytes = static_cast<std::uint32_t>(played.size());
    const std::uint32_t volume = 0x80008000;
    r.add(played.data(), bytes, f, t0 + 17, volume);
    const std::int64_t cut = t0 + second / 10;
    r.take_back(played.data(), bytes, f, t0 + 17, volume, cut);
    EXPECT_FALSE(silent(read(r, t0 + 17, 1000, f)));
    EXPECT_TRUE(silent(read(r, cut + second / 1000, 3000, f)));
    // Put back from later on, as a restart does at its new time.
    r.add(played.data(), bytes, f, t0 + second, volume, t0 + second + second / 10);
    EXPECT_TRUE(silent(read(r, t0 + second, 1000, f)));
    EXPECT_FALSE(silent(read(r, t0 + second + second / 5, 1000, f)));
}

// A device thread writes while the capture reads (under TSan): what was
// written before a read began is there whole.
TEST(OutputReference, ReadersSeeWholePiecesWhileWritersGoOn) {
    const WaveFormat f = pcm_format(1, 44100, 16);
    OutputReference r;
    const Bytes piece(2 * 441, 0x40); // 10 ms of a constant 0x4040
    std::atomic<std::int64_t> written_to{t0};
    std::atomic<bool> finished{false};
    // Four seconds of sound: the record keeps eight, so nothing a reader
    // looks for is pushed out.
    std::thread writer([&] {
        std::int64_t at = t0;
        for (int n = 0; n < 400; ++n) {
            r.add(piece.data(), static_cast<std::uint32_t>(piece.size()), f, at);
            at += second / 100;
            written_to.store(at);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        finished.store(true);
    });
    int checked = 0;
    while (!finished.load()) {
        const std::int64_t end = written_to.load();
        if (end - t0 < second / 50) {
            std::this_thread::yield();
            continue;
        }
        const std::vector<std::int16_t> got = read(r, end - second / 50, 441, f);
        int wrong = 0;
        for (std::int16_t v : got)
            wrong += v != 0x4040;
        EXPECT_EQ(wrong, 0) << "reading 20 ms behind the writer";
        if (wrong) break;
        ++checked;
    }
    writer.join();
    EXPECT_GT(checked, 0);
}

} // namespace
