// Feeds arbitrary compressed pictures to the codec wrapper's decoder as a
// receiving side would: the first 40 bytes are the picture header, the rest
// its data. Checks that a decoded picture is exactly the header's
// width x height x 3 within the output, that nothing past that is touched,
// and that the header it reports says so. The same picture is decoded a
// second time to run the path that reuses the decoder's buffers.
#include "video/dravik.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

constexpr std::uint8_t canary = 0xA5;
// Room for a 640x480 picture; larger headers must be refused.
constexpr std::uint32_t capacity = 1024 * 1024;
constexpr std::size_t guard = 64;

void check(int result, const Video_Bitmap_Header& header, const Video_Bitmap_Header& out,
           const std::vector<std::uint8_t>& output) {
    for (std::size_t i = capacity; i < output.size(); ++i)
        if (output[i] != canary) fail();
    if (result == 0) return;
    if (result == 1) fail(); // the decoder is open
    std::int64_t pixels = std::int64_t(header.width) * std::llabs(header.height);
    if (result != pixels * 3 || result > std::int64_t(capacity)) fail();
    if (out.size != 40 || out.compression != 0 || out.bit_count != 24 ||
        out.size_image != std::uint32_t(result) || out.width != header.width || out.height <= 0)
        fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(Video_Bitmap_Header)) return 0;
    Video_Bitmap_Header header;
    std::memcpy(&header, data, sizeof header);
    // A copy of exactly the picture's size, so that any read past it is
    // caught.
    std::vector<std::uint8_t> picture(data + sizeof header, data + size);
    static std::vector<std::uint8_t> output(capacity + guard);
    if (DecCompOpen(&header, 0) != 0) return 0;
    for (int round = 0; round < 2; ++round) {
        std::memset(output.data() + capacity, canary, guard);
        Video_Bitmap_Header out{};
        int result = DecComp(&header, picture.data(), static_cast<std::uint32_t>(picture.size()),
                             &out, output.data(), capacity);
        check(result, header, out, output);
    }
    if (DecCompClose() != 0) fail();
    return 0;
}
