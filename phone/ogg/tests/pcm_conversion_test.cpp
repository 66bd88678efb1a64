// Bringing blocks from one format to another: the average of two samples,
// each channel and rate step on small blocks, the block sizes of the two
// inputs of a mix for every combination of formats, and mixing blocks of
// unequal length.
#include "phone/ogg/pcm_conversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using phone::ogg::PcmFormat;
using Samples = std::vector<std::int16_t>;

// Checks the sample arithmetic against literal tables: the mean of two samples, the conversion of
// a block between channel counts and rates, the block size for the second input of a mix, and the
// mix itself. Each table row goes through the function under test and the result is compared
// sample by sample. The conversion test also ties the sample count from convert_pcm16 to the byte
// count from converted_bytes, and the sweep over formats builds on that pairing. The tests share
// no data, so they can run in any order.
TEST(SampleAverage, TruncatesTheMeanTowardZero) {
    struct Case {
        std::int16_t a, b, mean;
    };
    // 1000 and -3001 add up to -2001, whose half is -1000.5, and dropping the fraction gives -1000
    // in either argument order. The rows at the ends of the range need a sum wider than 16 bits:
    // 32767 + 32767 is 65534.
    const Case cases[] = {
        {1000, -3001, -1000},
        {-3001, 1000, -1000},
        {1, 1, 1},
        {3, 0, 1},
        {-3, 0, -1},
        {32767, 32767, 32767},
        {-32768, -32768, -32768},
        {32767, -32768, 0},
        {0, 0, 0},
        // Floating point gives -32606 here: one step too far.
        {-32768, -32446, -32607},
        {20001, 20001, 20001},
        {-7, -8, -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phone::ogg::average_samples(c.a, c.b), c.mean) << c.a << " " << c.b;
}

TEST(PcmConversion, ChannelsFirstThenRateByWholeFrames) {
    struct Case {
        const char* name;
        PcmFormat from, to;
        // Samples of both channels alternate, left before right, so a stereo row holds two entries
        // for each frame.
        Samples in, out;
    };
    // Stereo 22050 to mono 11025 averages the frames to -1000, 8 and 5, then keeps the first of
    // every two: -1000 and 5. Raising the rate repeats whole frames, so 1, 2 becomes 1, 2, 1, 2
    // and not 1, 1, 2, 2, which would mix up the channels.
    const Case cases[] = {
        {"mono 22050 to stereo 44100: each sample four times",
         {1, 22050},
         {2, 44100},
         {5, -7},
         {5, 5, 5, 5, -7, -7, -7, -7}},
        {"stereo to mono at one rate",
         {2, 22050},
         {1, 22050},
         {1000, -3001, 8, 8, -5, 0},
         {-1000, 8, -2}},
        {"stereo 22050 to mono 11025: first frame of two",
         {2, 22050},
         {1, 11025},
         {1000, -3001, 8, 8, 4, 6},
         {-1000, 5}},
        {"mono 44100 to 11025: first of four, count rounded up",
         {1, 44100},
         {1, 11025},
         {1, 2, 3, 4, 5},
         {1, 5}},
        {"mono 44100 to 22050", {1, 44100}, {1, 22050}, {1, 2, 3, 4, 5, 6}, {1, 3, 5}},
        {"stereo 11025 to 22050 repeats frames",
         {2, 11025},
         {2, 22050},
         {1, 2, 3, 4},
         {1, 2, 1, 2, 3, 4, 3, 4}},
        {"mono to stereo at one rate", {1, 44100}, {2, 44100}, {9, -9}, {9, 9, -9, -9}},
        {"mono 11025 to stereo 44100", {1, 11025}, {2, 44100}, {3}, {3, 3, 3, 3, 3, 3, 3, 3}},
        {"stereo 44100 to stereo 11025",
         {2, 44100},
         {2, 11025},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 2, 9, 10}},
        {"stereo 11025 to mono 44100",
         {2, 11025},
         {1, 44100},
         {10, 20, -10, -21},
         {15, 15, 15, 15, -15, -15, -15, -15}},
        {"same format copies", {2, 22050}, {2, 22050}, {1, -1, 2, -2}, {1, -1, 2, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The longest expected result is 8 samples, so with 64 there is always an untouched 0x5555
        // behind it to look at.
        Samples out(64, 0x5555);
        // The function counts its input in frames but its result and the output's room in samples.
        const std::size_t frames = c.in.size() / static_cast<std::size_t>(c.from.channels);
        const std::size_t n =
            phone::ogg::convert_pcm16(c.in.data(), frames, c.from, c.to, out.data(), out.size());
        // A wrong count has to stop the row here, because the next lines slice and index the
        // output by n.
        ASSERT_EQ(n, c.out.size());
        EXPECT_EQ(Samples(out.begin(), out.begin() + static_cast<long>(n)), c.out);
        EXPECT_EQ(out[n], 0x5555) << "written past the result";
        // Byte counts are two per sample and must round as the conversion does: five mono samples
        // (10 bytes) from 44100 to 11025 give 2 samples, so 4 bytes.
        EXPECT_EQ(phone::ogg::converted_bytes(c.in.size() * 2, c.from, c.to), n * 2);
    }
}

TEST(PcmConversion, RefusesWhatDoesNotFitOrIsNotSupported) {
    const Samples in(100, 7);
    Samples out(400, 0);
    // 100 mono frames become 400 samples of stereo at twice the rate.
    EXPECT_EQ(phone::ogg::convert_pcm16(in.data(), 100, {1, 22050}, {2, 44100}, out.data(), 399),
              0u);
    // The input is all sevens and the output all zeros, so a partial conversion would show in the
    // first sample.
    EXPECT_EQ(out[0], 0) << "nothing is written when it does not fit";
    // Room for exactly the result is enough; the limit is inclusive.
    EXPECT_EQ(phone::ogg::convert_pcm16(in.data(), 100, {1, 22050}, {2, 44100}, out.data(), 400),
              400u);
    // 50 frames of six channels would be 300 samples, more than the 100 in the input, so the
    // refusal has to come before any sample is read.
    EXPECT_EQ(phone::ogg::convert_pcm16(in.data(), 50, {6, 22050}, {2, 44100}, out.data(), 400),
              0u);
    EXPECT_EQ(phone::ogg::convert_pcm16(in.data(), 50, {2, 48000}, {2, 44100}, out.data(), 400),
              0u);
}

TEST(PcmConversion, SupportedFormats) {
    for (int channels : {0, 1, 2, 3, 6})
        EXPECT_EQ(phone::ogg::supported_channels(channels), channels == 1 || channels == 2);
    // The three accepted rates double from one to the next, so each rate step is a factor of 1, 2
    // or 4 and needs no interpolation.
    for (long rate : {8000L, 11025L, 16000L, 22050L, 32000L, 44100L, 48000L, 96000L})
        EXPECT_EQ(phone::ogg::supported_rate(rate),
                  rate == 11025 || rate == 22050 || rate == 44100);
}

// For every input 1, input 2 and output format: input 2's block converts to
// exactly as many bytes as input 1's 8192, is whole frames of every rate
// step, and fits the 65536-byte buffers; converting real blocks agrees.
TEST(PcmConversion, InputTwoBlocksConvertToTheSizeOfInputOnes) {
    std::vector<PcmFormat> formats;
    for (int channels : {1, 2})
        for (long rate : {11025L, 22050L, 44100L})
            formats.push_back({channels, rate});
    // 32768 samples are the 65536 bytes that bound a block. The output has eight times that,
    // because mono 11025 to stereo 44100 turns one sample into eight.
    Samples in(32768, 1), out(32768 * 8, 0);
    for (PcmFormat in1 : formats)
        for (PcmFormat in2 : formats)
            for (PcmFormat to : formats) {
                SCOPED_TRACE(std::to_string(in1.channels) + "/" + std::to_string(in1.rate) + " " +
                             std::to_string(in2.channels) + "/" + std::to_string(in2.rate) +
                             " to " + std::to_string(to.channels) + "/" + std::to_string(to.rate));
                // With input 1 in stereo 44100 and input 2 in mono 11025, 8192 bytes are 2048
                // frames; input 2 needs a quarter as many frames, 512, which is 1024 bytes. The
                // other way round it needs 65536 bytes, just the limit.
                const std::size_t b2 = phone::ogg::matching_block_bytes(8192, in1, in2);
                const std::size_t want = phone::ogg::converted_bytes(8192, in1, to);
                EXPECT_EQ(phone::ogg::converted_bytes(b2, in2, to), want);
                EXPECT_LE(b2, 65536u);
                EXPECT_LE(want, 65536u);
                // Whole groups of four frames, two bytes a sample, leave no remainder to round up
                // even when 44100 goes down to 11025.
                EXPECT_EQ(b2 % (2 * 4 * static_cast<std::size_t>(in2.channels)), 0u);
                const std::size_t frames2 = b2 / (2 * static_cast<std::size_t>(in2.channels));
                EXPECT_EQ(
                    phone::ogg::convert_pcm16(in.data(), frames2, in2, to, out.data(), out.size()) *
                        2,
                    want);
            }
}

TEST(PcmMix, AveragesWhileTheSecondBlockLastsThenKeepsTheFirst) {
    struct Case {
        const char* name;
        Samples a, b, out;
    };
    const Case cases[] = {
        {"equal lengths", {1000, 4, -4}, {-3001, 0, 0}, {-1000, 2, -2}},
        {"second shorter: the rest of the first alone", {10, 20, 30, 40}, {0, 0}, {5, 10, 30, 40}},
        {"second longer: the first's length", {10, 20}, {10, 20, 30, 40}, {10, 20}},
        {"no second block", {7, 8}, {}, {7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is as long as the first block, whatever the length of the second.
        Samples out(c.a.size(), 0);
        // An empty vector may give a null pointer, so the zero count alone has to keep the second
        // block from being read.
        phone::ogg::mix_samples(c.a.data(), c.a.size(), c.b.data(), c.b.size(), out.data());
        EXPECT_EQ(out, c.out);
        // The output may be the first block itself; the mix must then read each sample before it
        // overwrites it.
        Samples in_place = c.a;
        phone::ogg::mix_samples(in_place.data(), in_place.size(), c.b.data(), c.b.size(),
                                in_place.data());
        EXPECT_EQ(in_place, c.out);
    }
}

} // namespace
