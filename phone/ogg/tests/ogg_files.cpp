/*
 * Makes, decodes and takes apart the Ogg files that the tests work on. Encoding and decoding go
 * through the oggenc and oggdec programs by way of a raw PCM file placed beside the Ogg file and
 * deleted after the program has run. Samples travel as little-endian byte pairs until samples_of
 * joins them. Failures come back as false or as empty data, so callers have to look at the result.
 */
#include "phone/ogg/tests/ogg_files.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace ogg_files {

namespace {

// Our own paths only: no quote inside them.
std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    // system returns -1 when it could not start a child, otherwise a wait status; a command killed
    // by a signal counts as failed too.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

Scratch::Scratch() {
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (;;) {
        // The process id keeps test programs running side by side apart, the random number several
        // directories within one process.
        m_dir = base /
                ("zelko-ogg-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        // False means the name is already taken, so another number is drawn; other errors throw
        // and end the loop.
        if (std::filesystem::create_directory(m_dir)) break;
    }
}

Scratch::~Scratch() {
    std::error_code ignored;
    // The overload with an error code does not throw for a file it cannot remove, which matters in
    // a destructor.
    std::filesystem::remove_all(m_dir, ignored);
}

Bytes tone_pcm(int channels, long rate, double seconds, double hz, double level) {
    const auto frames = static_cast<std::size_t>(seconds * static_cast<double>(rate));
    // A little noise under the tone, so that the encoder has something to
    // spend bits on and a file holds many pages.
    std::minstd_rand noise(12345);
    // At the default level the peak is 0.6 + 0.08 = 0.68, so the sum stays within 16 bits. A
    // larger level needs to leave the same room. The fixed seed above repeats the same noise on
    // each run.
    std::uniform_real_distribution<double> hiss(-0.08, 0.08);
    Bytes pcm;
    pcm.reserve(frames * static_cast<std::size_t>(channels) * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        for (int c = 0; c < channels; ++c) {
            const double x =
                level * std::sin(2 * std::numbers::pi * hz * (c + 1) * t) + hiss(noise);
            const auto v =
                static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767)));
            pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            pcm.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return pcm;
}

bool encode_with_oggenc(const Bytes& pcm, int channels, long rate, const std::string& ogg_path) {
    const std::string raw = ogg_path + ".raw";
    if (!write_file(raw, pcm)) return false;
    // Raw input has no header, so the sample size, channel count and rate reach oggenc through
    // these options and must match the bytes in pcm.
    const bool ok = run("oggenc -Q -r -B 16 -C " + std::to_string(channels) + " -R " +
                        std::to_string(rate) + " -q 3 -o " + quoted(ogg_path) + " " + quoted(raw));
    std::remove(raw.c_str());
    return ok;
}

bool make_tone_file(const std::string& ogg_path, int channels, long rate, double seconds) {
    return encode_with_oggenc(tone_pcm(channels, rate, seconds), channels, rate, ogg_path);
}

Bytes decode_with_oggdec(const std::string& ogg_path) {
    const std::string raw = ogg_path + ".oggdec.raw";
    // An empty result stands for failure here, the same as for a file that decodes to nothing.
    if (!run("oggdec -Q -b 16 -R -o " + quoted(raw) + " " + quoted(ogg_path))) return {};
    Bytes pcm = read_file(raw);
    std::remove(raw.c_str());
    return pcm;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes as they are, without skipping white space. A file
    // that cannot be opened reads as empty.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::int16_t> samples_of(const std::uint8_t* pcm, std::size_t bytes) {
    std::vector<std::int16_t> samples;
    samples.reserve(bytes / 2);
    // A last odd byte is dropped: 5 bytes give 2 samples. The low byte comes first, so 00 80 joins
    // to 0x8000, which is -32768.
    for (std::size_t i = 0; i + 1 < bytes; i += 2)
        samples.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
    return samples;
}

std::vector<std::int16_t> samples_of(const Bytes& pcm) {
    return samples_of(pcm.data(), pcm.size());
}

std::vector<std::size_t> page_offsets(const Bytes& file) {
    std::vector<std::size_t> offsets;
    // A page has a 27-byte header whose last byte counts the segments, then one length byte per
    // segment, then the body. With two segments of 255 and 45 bytes the next page starts 27 + 2 +
    // 300 = 329 bytes on.
    for (std::size_t at = 0; at + 27 <= file.size();) {
        // The walk ends at the first place without the page mark; it does not search for a later
        // page.
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S')
            break;
        offsets.push_back(at);
        const std::size_t segments = file[at + 26];
        // A page cut off inside its segment table is still listed, because its offset was taken
        // before this test.
        if (at + 27 + segments > file.size()) break;
        std::size_t body = 0;
        for (std::size_t s = 0; s < segments; ++s)
            body += file[at + 27 + s];
        at += 27 + segments + body;
    }
    return offsets;
}

Comparison compare_with_reference(const std::vector<std::int16_t>& ours,
                                  const std::vector<std::int16_t>& reference) {
    Comparison c;
    // Just the common length is compared. A difference in length does not show in beyond or
    // largest, so it has to be checked through compared and the sizes.
    c.compared = std::min(ours.size(), reference.size());
    for (std::size_t i = 0; i < c.compared; ++i) {
        const int diff = std::abs(ours[i] - reference[i]);
        // 16384 is half of full scale. For a reference of -20000, -19998 is allowed and -19997
        // counts as beyond.
        const int allowed = std::abs(reference[i]) < 16384 ? 1 : 2;
        if (diff > allowed) ++c.beyond;
        c.largest = std::max(c.largest, diff);
    }
    return c;
}

} // namespace ogg_files
