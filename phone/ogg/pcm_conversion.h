// Bringing 16-bit interleaved sound from one input format to the output
// format of a copy or a mix, block by block: channels first (stereo to mono
// averages the pair, mono to stereo doubles each sample), then the rate by
// repeating or dropping whole frames. No filtering: what a copy gains in
// speed it loses in aliasing, as the tool always did.
#pragma once

#include <cstddef>
#include <cstdint>

namespace phone::ogg {

struct PcmFormat {
    int channels = 0;
    long rate = 0;
    bool operator==(const PcmFormat&) const = default;
};

// The formats a copy or a mix takes and makes: 1 or 2 channels at 11025,
// 22050 or 44100 Hz.
bool supported_channels(int channels);
bool supported_rate(long rate);
inline bool supported_format(PcmFormat f) {
    return supported_channels(f.channels) && supported_rate(f.rate);
}

inline constexpr std::size_t bytes_per_sample = 2;

// Size in bytes that `bytes` bytes of whole frames in `from` take in `to`.
// Frame counts round up when the rate goes down (a last partial group still
// gives its first frame). Both formats must be supported.
std::size_t converted_bytes(std::size_t bytes, PcmFormat from, PcmFormat to);

// The number of input 2 bytes that convert to as many output bytes as
// `block1` bytes of input 1 do: block1 scaled by the inputs' byte rates.
// For supported formats and a block1 that is a multiple of 1024 it is a whole
// number of input 2 frames and of every rate step.
std::size_t matching_block_bytes(std::size_t block1, PcmFormat input1, PcmFormat input2);

// Converts `frames` frames of `in` (format `from`) into `out`, which holds
// `out_capacity` samples. Returns the samples written, or 0 when the result
// would not fit (nothing is written then).
std::size_t convert_pcm16(const std::int16_t* in, std::size_t frames, PcmFormat from, PcmFormat to,
                          std::int16_t* out, std::size_t out_capacity);

// (a / 32767 + b / 32767) x 0.5 x 32767 truncated toward zero. In exact
// arithmetic that is (a + b) / 2 truncated, which is what is computed: the
// same formula in floating point lands just below a whole number for about
// half of the pairs with an even sum and would truncate one step too far.
inline std::int16_t average_samples(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>((static_cast<int>(a) + static_cast<int>(b)) / 2);
}

// out[i] = average of a[i] and b[i] while b has a sample at i, else a[i];
// out has a's length. out may be a.
void mix_samples(const std::int16_t* a, std::size_t a_count, const std::int16_t* b,
                 std::size_t b_count, std::int16_t* out);

} // namespace phone::ogg
