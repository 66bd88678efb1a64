// Feeds a 40-byte picture header and compressed data into the codec
// wrapper's decoder: whatever the header claims (sizes, FourCC) and whatever
// the data holds, it opens or refuses, decodes into a buffer of fixed size
// or fails, and never reads or writes outside what it was given.
#include "video/dravik.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(Video_Bitmap_Header)) return 0;
    Video_Bitmap_Header header;
    std::memcpy(&header, data, sizeof header);
    // Large pictures cost time, not coverage.
    if (header.width > 512 || header.height > 512 || header.height < -512) return 0;
    const std::uint8_t* body = data + sizeof header;
    const auto body_size = static_cast<std::uint32_t>(size - sizeof header);
    static std::vector<std::uint8_t> output(512 * 512 * 3);
    Video_Bitmap_Header decoded{};
    if (DecCompOpen(&header, header.compression) == 0) {
        const int n = DecComp(&header, body, body_size, &decoded, output.data(),
                              static_cast<std::uint32_t>(output.size()));
        if (n > 1 && static_cast<std::size_t>(n) > output.size()) __builtin_trap();
        DecCompClose();
    }
    return 0;
}
