// Writes the seeds of the fuzz targets that read Ogg Vorbis: a short tone
// encoded by the phone's own encoder at a few formats. fuzz_vorbis_decoder
// gets each capture block's pages as one message; fuzz_ogg_page_tracker gets
// a stream's pages whole, cut short, with a stray byte, and ended;
// fuzz_ogg_reader gets whole files: ended, cut short, and with a page
// damaged in the middle.
//
// Usage: make_fuzz_seeds CORPUS_DIRECTORY
#include "audio/vorbis_encoder.h"
#include "fuzz/vorbis_seeds.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Name is the output file's name under vorbis_decoder/. Quality runs from 1 to 9 in tenths and
// channels is 1 or 2, the ranges that format_byte() can pack. Each of the blocks is block_ms long
// and goes through one encode() call.
struct Seed {
    const char* name;
    int channels, rate_index, quality;
    int block_ms, blocks;
};

constexpr Seed seeds[] = {
    {"mono_11025_q5", 1, 0, 5, 100, 6},
    {"stereo_22050_q1", 2, 1, 1, 100, 5},
    {"stereo_44100_q9", 2, 2, 9, 50, 4},
    {"mono_44100_q3", 1, 2, 3, 100, 4},
};

// Returns interleaved 16-bit little-endian PCM. The sine's phase comes from the absolute frame
// index, so a caller that passes frames * b as from gets blocks that join without a click. The
// second channel sounds at 550 Hz against 440 Hz in the first, which keeps the two
// distinguishable.
std::vector<std::uint8_t> tone(int channels, long rate, std::size_t frames, std::size_t from) {
    std::vector<std::uint8_t> pcm;
    for (std::size_t i = from; i < from + frames; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        for (int c = 0; c < channels; ++c) {
            const double x = 0.4 * std::sin(2 * std::numbers::pi * (440.0 + 110 * c) * t);
            // The peak is about 0.4 * 32767 = 13107, well inside 16 bits. Negative samples wrap to
            // two's complement: -13107 becomes 0xCCCD and is stored as CD, CC.
            const auto v = static_cast<std::uint16_t>(std::lround(x * 32767));
            pcm.push_back(static_cast<std::uint8_t>(v));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return pcm;
}

void add_message(std::vector<std::uint8_t>& seed, const std::uint8_t* bytes, long n) {
    // Capacity byte 0 gives the decoder the whole work buffer. The length has 16 bits, so n must
    // not exceed 65535; n = 300 is written as 2C 01.
    seed.push_back(0);
    seed.push_back(static_cast<std::uint8_t>(n));
    seed.push_back(static_cast<std::uint8_t>(n >> 8));
    seed.insert(seed.end(), bytes, bytes + n);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose() comes first in the condition so that the file is closed even after a short write,
    // and because buffered data may fail to reach the disk only then.
    return std::fclose(file) == 0 && ok;
}

bool write_seed(const std::string& directory, const Seed& s) {
    const std::uint8_t format = fuzz_vorbis::format_byte(s.channels, s.rate_index, s.quality);
    // The encoder is set up from the format read back out of the byte, not from the Seed's own
    // fields, because the fuzz target primes its decoder from that same byte and the two must
    // agree.
    const fuzz_vorbis::SeedFormat f = fuzz_vorbis::format_of(format);
    audio::VorbisEncoder encoder;
    if (!encoder.setup(f.channels, f.rate, audio::vorbis_quality(f.quality))) return false;
    std::vector<std::uint8_t> seed{format};
    // The largest size a message's 16-bit length can express, so no encode() result is cut when
    // add_message() stores it.
    std::vector<std::uint8_t> out(65535);
    const auto frames = static_cast<std::size_t>(f.rate * s.block_ms / 1000);
    for (int b = 0; b < s.blocks; ++b) {
        const std::vector<std::uint8_t> pcm = tone(f.channels, f.rate, frames, frames * b);
        const long n = encoder.encode(pcm.data(), pcm.size(), 16, out.data(), out.size());
        if (n < 0) return false;
        // A block that yields no bytes adds no message, so a seed can hold fewer messages than
        // blocks.
        if (n > 0) add_message(seed, out.data(), n);
    }
    return write_file(directory + "/vorbis_decoder/" + s.name, seed);
}

// Pieces sizes, prefix length, a second span, then the file's bytes.
std::vector<std::uint8_t> tracker_seed(std::vector<std::uint8_t> pieces, std::uint8_t prefix,
                                       std::uint16_t offset, std::uint16_t length,
                                       const std::vector<std::uint8_t>& bytes) {
    // The count comes first so that the reader knows where the sizes end. Sizes {7, 200, 1} with
    // prefix 58 and an empty span give 03 07 C8 01 3A 00 00 00 00 before the file's bytes.
    std::vector<std::uint8_t> seed{static_cast<std::uint8_t>(pieces.size())};
    seed.insert(seed.end(), pieces.begin(), pieces.end());
    seed.push_back(prefix);
    for (std::uint16_t v : {offset, length}) {
        seed.push_back(static_cast<std::uint8_t>(v));
        seed.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    seed.insert(seed.end(), bytes.begin(), bytes.end());
    return seed;
}

bool write_tracker_seeds(const std::string& directory) {
    audio::VorbisEncoder encoder;
    if (!encoder.setup(1, 11025, audio::vorbis_quality(2))) return false;
    // The first header page stands for the header block a file begins with.
    const std::uint8_t* header = encoder.header_block();
    // An Ogg page header is 27 bytes plus one lacing byte per segment, with the segment count in
    // byte 26. Adding just byte 27 as the body size holds because the first page carries a single
    // short packet: 27 + 1 + 30 = 58 for Vorbis.
    const std::size_t first_page = 27 + header[26] + header[27];
    std::vector<std::uint8_t> pages(header, header + first_page);
    std::vector<std::uint8_t> out(65535);
    for (int b = 0; b < 3; ++b) {
        const std::vector<std::uint8_t> pcm = tone(1, 11025, 1102, 1102 * b);
        const long n = encoder.encode(pcm.data(), pcm.size(), 16, out.data(), out.size());
        if (n < 0) return false;
        pages.insert(pages.end(), out.data(), out.data() + n);
    }
    // Copied before finish() so that pages stays a stream without its closing page; the cut and
    // stray variants below are built from it too.
    std::vector<std::uint8_t> ended = pages;
    const long n = encoder.finish(out.data(), out.size());
    if (n <= 0) return false;
    ended.insert(ended.end(), out.data(), out.data() + n);

    // Dropping ten bytes leaves the last page incomplete while the pages before it stay whole.
    std::vector<std::uint8_t> cut(pages.begin(), pages.end() - 10);
    std::vector<std::uint8_t> stray = pages;
    // The extra byte goes in 40 bytes past the first page, which stays intact, and moves
    // everything behind it along by one.
    stray.insert(stray.begin() + static_cast<long>(first_page) + 40, 0x4F);
    const auto prefix = static_cast<std::uint8_t>(first_page);
    const auto off = static_cast<std::uint16_t>(first_page);
    return write_file(directory + "/ogg_page_tracker/pages_in_pieces",
                      tracker_seed({7, 200, 1}, prefix, 0, 0, pages)) &&
           write_file(directory + "/ogg_page_tracker/last_page_cut_short",
                      tracker_seed({}, prefix, off, 30, cut)) &&
           write_file(
               directory + "/ogg_page_tracker/stray_byte",
               tracker_seed({64}, prefix, 0, static_cast<std::uint16_t>(first_page), stray)) &&
           write_file(directory + "/ogg_page_tracker/stream_ended",
                      tracker_seed({0, 3}, 0, off, 100, ended));
}

// Whole Ogg Vorbis files as the player reads them.
bool write_reader_seeds(const std::string& directory) {
    struct File {
        const char* name;
        int channels;
        long rate;
    };
    const File files[] = {{"mono_11025", 1, 11025}, {"stereo_44100", 2, 44100}};
    for (const File& f : files) {
        audio::VorbisEncoder encoder;
        if (!encoder.setup(f.channels, f.rate, audio::vorbis_quality(2))) return false;
        // Here the whole header block is needed, not just its first page as for the tracker, since
        // a file can't be decoded without all the Vorbis headers.
        std::vector<std::uint8_t> file(encoder.header_block(),
                                       encoder.header_block() + encoder.header_block_size());
        std::vector<std::uint8_t> out(65535);
        // A tenth of a second, rounded down: 1102 frames at 11025 Hz, 4410 at 44100 Hz.
        const auto frames = static_cast<std::size_t>(f.rate / 10);
        for (int b = 0; b < 4; ++b) {
            const std::vector<std::uint8_t> pcm = tone(f.channels, f.rate, frames, frames * b);
            const long n = encoder.encode(pcm.data(), pcm.size(), 16, out.data(), out.size());
            if (n < 0) return false;
            file.insert(file.end(), out.data(), out.data() + n);
        }
        const long n = encoder.finish(out.data(), out.size());
        if (n <= 0) return false;
        file.insert(file.end(), out.data(), out.data() + n);

        const std::string base = directory + "/ogg_reader/" + f.name;
        // Keeps the first two thirds, so the closing pages from finish() are lost along with some
        // of the sound.
        std::vector<std::uint8_t> cut(file.begin(),
                                      file.begin() + static_cast<long>(file.size() * 2 / 3));
        std::vector<std::uint8_t> damaged = file;
        // XOR with a non-zero value is sure to change each of the 16 bytes, and the size stays the
        // same, so later pages keep their offsets.
        for (std::size_t i = file.size() / 2; i < file.size() / 2 + 16; ++i)
            damaged[i] ^= 0x5A;
        if (!write_file(base, file) || !write_file(base + "_cut", cut) ||
            !write_file(base + "_damaged", damaged))
            return false;
    }
    return true;
}

} // namespace

// The target subdirectories must already exist, as write_file() creates none. The first failure
// ends the run with status 1 and leaves the seeds written so far in place; wrong usage gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIRECTORY\n");
        return 2;
    }
    for (const Seed& s : seeds) {
        if (!write_seed(argv[1], s)) {
            std::fprintf(stderr, "make_fuzz_seeds: %s failed\n", s.name);
            return 1;
        }
    }
    if (!write_reader_seeds(argv[1])) {
        std::fprintf(stderr, "make_fuzz_seeds: the Ogg reader's seeds failed\n");
        return 1;
    }
    if (!write_tracker_seeds(argv[1])) {
        std::fprintf(stderr, "make_fuzz_seeds: the page tracker's seeds failed\n");
        return 1;
    }
    return 0;
}
