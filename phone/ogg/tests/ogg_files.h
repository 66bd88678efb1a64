// Files for the Ogg tools' tests, made at test time: tones encoded by
// oggenc, decoded again by oggdec as the reference, broken copies of them,
// all in one scratch directory that goes away with the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ogg_files {

using Bytes = std::vector<std::uint8_t>;

// A directory of its own under the system's temporary directory, removed
// when it goes.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    const std::filesystem::path& dir() const { return m_dir; }

  private:
    std::filesystem::path m_dir;
};

// Interleaved 16-bit little-endian PCM: a sine on each channel, channel c at
// hz * (c + 1), at `level` of full scale, over a little noise.
Bytes tone_pcm(int channels, long rate, double seconds, double hz = 440, double level = 0.6);

// Encodes raw PCM with oggenc (quality 3); false when oggenc fails.
bool encode_with_oggenc(const Bytes& pcm, int channels, long rate, const std::string& ogg_path);
// A tone file made with oggenc.
bool make_tone_file(const std::string& ogg_path, int channels, long rate, double seconds);

// oggdec -b 16 -R: the reference decoding, raw 16-bit little-endian.
Bytes decode_with_oggdec(const std::string& ogg_path);

Bytes read_file(const std::string& path);
bool write_file(const std::string& path, const Bytes& bytes);

// The samples of a 16-bit little-endian run.
std::vector<std::int16_t> samples_of(const Bytes& pcm);
std::vector<std::int16_t> samples_of(const std::uint8_t* pcm, std::size_t bytes);

// Where each Ogg page of a file begins.
std::vector<std::size_t> page_offsets(const Bytes& file);

// How far decoded samples stand from oggdec's. oggdec rounds value x 32768,
// we truncate value x 32767, so the two differ by at most 1 below half scale
// and at most 2 above it.
struct Comparison {
    std::size_t compared = 0;
    std::size_t beyond = 0; // samples further apart than that rule allows
    int largest = 0;        // the largest difference seen
};
Comparison compare_with_reference(const std::vector<std::int16_t>& ours,
                                  const std::vector<std::int16_t>& reference);

} // namespace ogg_files
