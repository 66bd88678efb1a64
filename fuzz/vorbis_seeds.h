// The layout of fuzz_vorbis_decoder's input, shared with the program that
// makes its seeds from the project's own encoder.
//
// Input: one format byte, then messages, each a capacity byte, a 16-bit
// little-endian length and that many payload bytes.
#pragma once

#include <cstdint>

namespace fuzz_vorbis {

struct SeedFormat {
    int channels;
    long rate;
    std::uint16_t quality; // tenths, as in the format record
};

// Every byte names a format the phone can agree on.
inline SeedFormat format_of(std::uint8_t b) {
    static constexpr long rates[] = {11025, 22050, 44100};
    return {1 + (b & 1), rates[(b >> 1) % 3], static_cast<std::uint16_t>(1 + (b >> 3) % 9)};
}

inline std::uint8_t format_byte(int channels, int rate_index, int quality) {
    return static_cast<std::uint8_t>((channels - 1) | rate_index << 1 | (quality - 1) << 3);
}

// 0 is a whole work buffer, as playback gives; any other value a small one,
// so that output that does not fit is tried as well.
inline constexpr std::size_t work_buffer_size = 705600;
inline std::size_t capacity_of(std::uint8_t b) {
    return b == 0 ? work_buffer_size : std::size_t{b} * 64;
}

} // namespace fuzz_vorbis
