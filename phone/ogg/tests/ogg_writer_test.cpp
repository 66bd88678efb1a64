// The Vorbis writer on its own: what it writes reads back as the sound it
// was given, with its comment, its serial number and one end-of-stream mark
// on the last page only when it was finished; a file that cannot be written
// and a format the encoder refuses are reported.
#include "phone/ogg/ogg_writer.h"

#include "phone/ogg/tests/mixer_testing.h"
#include "phone/ogg/tests/ogg_files.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using mixer_testing::Samples;
using phone::ogg::OggVorbisWriter;

// Writes `pcm` in blocks of `block_frames`, then finishes unless told not to.
bool write_file(const std::string& path, const Samples& pcm, int channels, long rate,
                std::size_t block_frames, bool finish) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    OggVorbisWriter writer;
    bool ok = writer.start(file, channels, rate);
    const std::size_t frames = pcm.size() / static_cast<std::size_t>(channels);
    for (std::size_t f = 0; ok && f < frames; f += block_frames) {
        const std::size_t n = std::min(block_frames, frames - f);
        ok = writer.write(pcm.data() + f * static_cast<std::size_t>(channels), n);
    }
    if (ok && finish) ok = writer.finish();
    writer.close();
    return std::fclose(file) == 0 && ok;
}

bool page_is_eos(const ogg_files::Bytes& file, std::size_t offset) {
    return (file[offset + 5] & 0x04) != 0;
}

TEST(OggVorbisWriter, WritesTheSoundWithItsCommentAndOneEndMark) {
    ogg_files::Scratch scratch;
    const std::string path = scratch.path("tone.ogg");
    // 2 s of 440 Hz left and 1000 Hz right, in blocks that are not a
    // multiple of the 1024-frame pieces.
    const Samples pcm = ogg_files::samples_of(mixer_testing::sine_pcm(2, 22050, 2.0, 440, 1000));
    ASSERT_TRUE(write_file(path, pcm, 2, 22050, 3000, true));

    std::string report;
    EXPECT_TRUE(mixer_testing::ogginfo_clean(path, &report)) << report;
    const mixer_testing::OggFacts facts = mixer_testing::ogg_facts(path);
    ASSERT_TRUE(facts.ok);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_EQ(facts.rate, 22050);
    EXPECT_EQ(facts.frames, 44100);
    EXPECT_EQ(facts.comments, std::vector<std::string>{"ENCODER=Vemo Encoder"});

    const Samples back = mixer_testing::decoded(path);
    ASSERT_EQ(back.size(), pcm.size());
    EXPECT_NEAR(mixer_testing::tone_amplitude(back, 2, 0, 22050, 440, 2048, 22050), 0.5, 0.05);
    EXPECT_NEAR(mixer_testing::tone_amplitude(back, 2, 1, 22050, 1000, 2048, 22050), 0.5, 0.05);
    EXPECT_LT(mixer_testing::tone_amplitude(back, 2, 0, 22050, 1000, 2048, 22050), 0.02);
    EXPECT_LT(mixer_testing::tone_amplitude(back, 2, 1, 22050, 440, 2048, 22050), 0.02);

    const ogg_files::Bytes bytes = ogg_files::read_file(path);
    const std::vector<std::size_t> pages = ogg_files::page_offsets(bytes);
    ASSERT_GE(pages.size(), 3u);
    for (std::size_t i = 0; i + 1 < pages.size(); ++i)
        EXPECT_FALSE(page_is_eos(bytes, pages[i])) << "page " << i;
    EXPECT_TRUE(page_is_eos(bytes, pages.back()));
    // The identification header alone on the first page, which begins the
    // stream; the page's serial number is the stream's.
    EXPECT_EQ(bytes[pages[0] + 5] & 0x02, 0x02);
    EXPECT_EQ(bytes[pages[0] + 26], 1);
    EXPECT_EQ(bytes[pages[0] + 27], 30);
    const int serial = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | bytes[17] << 24;
    EXPECT_EQ(serial, facts.serial);
}

TEST(OggVorbisWriter, AnUnfinishedStreamHasNoEndMark) {
    ogg_files::Scratch scratch;
    const std::string path = scratch.path("cut.ogg");
    const Samples pcm = ogg_files::samples_of(mixer_testing::sine_pcm(1, 11025, 3.0, 440));
    ASSERT_TRUE(write_file(path, pcm, 1, 11025, 4096, false));
    const ogg_files::Bytes bytes = ogg_files::read_file(path);
    const std::vector<std::size_t> pages = ogg_files::page_offsets(bytes);
    ASSERT_GE(pages.size(), 4u) << "sound pages were written before the end";
    for (std::size_t offset : pages)
        EXPECT_FALSE(page_is_eos(bytes, offset));
}

TEST(OggVorbisWriter, SerialNumbersComeFromTheClock) {
    // Seeded from a clock of far finer steps than two calls take.
    std::vector<int> serials;
    for (int i = 0; i < 4; ++i)
        serials.push_back(OggVorbisWriter::time_seeded_serial());
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(std::adjacent_find(serials.begin(), serials.end()), serials.end());
    for (int s : serials)
        EXPECT_GE(s, 0);
}

TEST(OggVorbisWriter, ReportsAFileThatCannotBeWrittenAndARefusedFormat) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    OggVorbisWriter writer;
    EXPECT_FALSE(writer.start(full, 2, 44100));
    std::fclose(full);

    std::FILE* null = std::fopen("/dev/null", "wb");
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(writer.start(null, 6, 44100));
    EXPECT_FALSE(writer.start(null, 0, 44100));
    EXPECT_FALSE(writer.start(null, 2, 0));
    const Samples pcm(2048, 0);
    EXPECT_FALSE(writer.write(pcm.data(), 1024)) << "not started";
    EXPECT_TRUE(writer.start(null, 2, 44100));
    EXPECT_TRUE(writer.write(pcm.data(), 1024));
    EXPECT_TRUE(writer.finish());
    EXPECT_FALSE(writer.write(pcm.data(), 1024)) << "nothing after the end of the stream";
    writer.close();
    std::fclose(null);
}

} // namespace
