// Conversion of a looped PCM sound into another format.
#pragma once

#include "platform/wave_device.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// Converts whole frames of `from` into `to`: several channels mix into one
// (their mean), fewer channels spread over more (the last one repeats), 8 and
// 16 bits convert both ways, and the rate changes by linear interpolation.
// The sound is taken as a loop: the last frame leads into the first, so the
// result loops without a click. Empty when there is no whole frame.
std::vector<std::uint8_t> convert_pcm(std::span<const std::uint8_t> samples, const WaveFormat& from,
                                      const WaveFormat& to);

} // namespace platform
