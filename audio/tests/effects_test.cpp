// The echo and repeat effects against worked numbers.
#include "audio/effects.h"

#include <gtest/gtest.h>
#include <vector>

using audio::FormatRecord;
using audio::Side;

namespace {

// Packs each sample low byte first, the layout the effects read 16-bit sound in; samples() undoes
// it.
std::vector<std::uint8_t> s16(std::initializer_list<int> samples) {
    std::vector<std::uint8_t> b;
    for (int s : samples) {
        // Going through the unsigned type keeps the two's complement bits, so -2 becomes 0xFFFE
        // and splits into FE, FF.
        auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
        b.push_back(static_cast<std::uint8_t>(u));
        b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
}

std::vector<int> samples(const std::vector<std::uint8_t>& b) {
    std::vector<int> out;
    // Testing i + 1 leaves out an odd last byte and keeps an empty buffer from being read.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    return out;
}

TEST(EchoMix, WorkedNumbers) {
    EXPECT_EQ(audio::mix_8bit(3, 3), 2); // single-precision quotients lose one
    EXPECT_EQ(audio::mix_8bit(128, 128), 127);
    EXPECT_EQ(audio::mix_8bit(0, 254), 127);
    // 60000 / 1.5 = 40000 keeps its low 16 bits and reads as negative.
    EXPECT_EQ(audio::mix_capture_16bit(30000, 30000), static_cast<std::int16_t>(40000 - 65536));
    // Single-precision quotients make most results one smaller in size.
    EXPECT_EQ(audio::mix_capture_16bit(-3000, 0), -1999);
    // The playback mix is the plain sum, wrapping past 32767.
    EXPECT_EQ(audio::mix_playback_16bit(20000, 20000), static_cast<std::int16_t>(40000 - 65536));
    EXPECT_EQ(audio::mix_playback_16bit(100, 200), 299);
}

// Judging by the records here, the first field is 1 for stereo, the second 1 for 16-bit samples,
// and the third picks the rate.
const FormatRecord mono16{0, 1, 0, 100, 0, 5};

TEST(Echo, MixesWithTheFrameDelayFramesEarlierAcrossBlocks) {
    audio::EchoEffect echo(Side::capture);
    echo.set(1, 2);
    auto first = s16({300, 600, 900, 1200});
    std::vector<std::uint8_t> out(first.size());
    ASSERT_TRUE(
        echo.apply(mono16, first.data(), static_cast<std::uint32_t>(first.size()), out.data()));
    // No history yet: the first two mix with silence; (a + b) / 1.5 each.
    EXPECT_EQ(samples(out), (std::vector<int>{199, 399, 799, 1199}));
    // 599 is (0 + 900) / 1.5 less one, so the history holds the input: the mixed 799 would have
    // given about 532.
    auto second = s16({0, 0, 1500, 1500});
    ASSERT_TRUE(echo.apply(mono16, second.data(), 8, out.data()));
    // The first two reach back into the end of the previous block.
    EXPECT_EQ(samples(out), (std::vector<int>{599, 799, 999, 999}));
}

TEST(Echo, DelayZeroMixesEachSampleWithItself) {
    audio::EchoEffect echo(Side::capture);
    echo.set(1, 0);
    auto in = s16({3000, -3000});
    std::vector<std::uint8_t> out(4);
    echo.apply(mono16, in.data(), 4, out.data());
    EXPECT_EQ(samples(out), (std::vector<int>{3999, -3999}));
}

TEST(Echo, LongDelayIsClampedToOneThousandFrames) {
    audio::EchoEffect echo(Side::capture);
    echo.set(1, 2000);
    const FormatRecord mono8{0, 0, 0, 100, 0, 5};
    std::vector<std::uint8_t> in(1102), out(1102);
    // Values run from 20 to 219, so they fit a byte and never equal the zeros of the silent block.
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::uint8_t>(i % 200 + 20);
    std::vector<std::uint8_t> silence(1102, 0);
    echo.apply(mono8, silence.data(), 1102, out.data()); // history of zeros
    echo.apply(mono8, in.data(), 1102, out.data());
    // With the delay held at 1000, frame 999 still reaches the last silent byte and frame 1000 is
    // the first to reach this block; a delay of 2000 would mix silence into all three.
    EXPECT_EQ(out[999], audio::mix_8bit(in[999], 0));
    EXPECT_EQ(out[1000], audio::mix_8bit(in[1000], in[0]));
    EXPECT_EQ(out[1101], audio::mix_8bit(in[1101], in[101]));
}

TEST(Echo, StereoChannelsMixSeparatelyAndUnknownRateWritesNothing) {
    audio::EchoEffect echo(Side::capture);
    echo.set(1, 1);
    const FormatRecord stereo16{1, 1, 1, 100, 0, 5};
    // With a delay of one frame, the left channel's second sample is (3000 + 1500) / 1.5 = 3000,
    // less one. Reaching back one sample instead of one frame would mix left with right and cancel
    // them.
    auto in = s16({1500, -1500, 3000, -3000});
    std::vector<std::uint8_t> out(8);
    echo.apply(stereo16, in.data(), 8, out.data());
    EXPECT_EQ(samples(out), (std::vector<int>{999, -999, 2999, -2999}));
    std::vector<std::uint8_t> untouched(8, 0xAB);
    EXPECT_FALSE(echo.apply({1, 1, 3, 100, 0, 5}, in.data(), 8, untouched.data()));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(8, 0xAB));
}

struct Waves : ::testing::Test {
    audio::WaveEffect wave{Side::capture};
    void SetUp() override { ASSERT_TRUE(wave.allocate()); }
    // Blocks passed in successive calls share the fixture's wave, so their order matters. The
    // output starts as zeros, so an apply() that wrote nothing would show up as silence.
    std::vector<int> run(const FormatRecord& f, std::initializer_list<int> block) {
        auto in = s16(block);
        std::vector<std::uint8_t> out(in.size());
        wave.apply(f, in.data(), static_cast<std::uint32_t>(in.size()), out.data());
        return samples(out);
    }
};

TEST_F(Waves, CountOneAveragesEachBlockWithThePreviousOne) {
    wave.set(1, 1);
    EXPECT_EQ(run(mono16, {1000, 2000}), (std::vector<int>{1000, 2000})); // passes unchanged
    // (current + previous) / 2, sample by sample.
    EXPECT_EQ(run(mono16, {3000, 4000}), (std::vector<int>{1999, 2999}));
    // The previous block counts as it came in: (5000 + 3000) / 2 = 4000, where its averaged 1999
    // would give about 3500.
    EXPECT_EQ(run(mono16, {5000, 6000}), (std::vector<int>{4000, 4999}));
}

// By the third block the 1000 has dropped out: (4000 + 4000 + 2000) / 2 = 5000, less one.
TEST_F(Waves, CountTwoAddsTheLastTwoBlocks) {
    wave.set(1, 2);
    run(mono16, {1000});
    run(mono16, {2000});
    // (current + the last two blocks, the current one among them) / 2.
    EXPECT_EQ(run(mono16, {4000}), (std::vector<int>{4999}));
}

TEST_F(Waves, EightBitAndUnknownRatePassUnchanged) {
    wave.set(1, 1);
    const FormatRecord mono8{0, 0, 0, 100, 0, 5};
    std::vector<std::uint8_t> in = {10, 200, 30}, out(3);
    wave.apply(mono8, in.data(), 3, out.data());
    // The second call matters, since a first block passes unchanged even when averaging applies.
    wave.apply(mono8, in.data(), 3, out.data());
    EXPECT_EQ(out, in);
    EXPECT_EQ(run({0, 1, 5, 100, 0, 5}, {1234}), (std::vector<int>{1234}));
    // Averaging with the 1234 before it would give about 578. Unlike the echo, which leaves the
    // output alone at an unknown rate, this effect copies the input.
    EXPECT_EQ(run({0, 1, 5, 100, 0, 5}, {-77}), (std::vector<int>{-77}));
}

// Both records are identical, with the 16-bit field at 0, so the side alone decides how the fifth
// field's 1 is taken.
TEST(EffectLayout, PlaybackCountsOggAsSixteenBit) {
    EXPECT_TRUE(audio::effect_layout({0, 0, 0, 500, 1, 5}, Side::playback).sixteen_bit);
    EXPECT_FALSE(audio::effect_layout({0, 0, 0, 500, 1, 5}, Side::capture).sixteen_bit);
}

} // namespace
