// Feeds arbitrary bytes to the WAV file reader that the virtual sound device
// uses for its input files, and checks what it accepts.
#include "platform/wave_file.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    auto sound =
        platform::parse_wav(std::span<const std::uint8_t>(bytes.data(), bytes.size()), &error);
    if (!sound) return 0;
    const platform::WaveFormat& f = sound->format;
    if (f.channels == 0 || f.block_align == 0 || sound->samples.size() % f.block_align != 0 ||
        sound->samples.size() > size)
        __builtin_trap();
    return 0;
}
