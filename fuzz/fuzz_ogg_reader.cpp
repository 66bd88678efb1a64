// Feeds arbitrary bytes as a file to the Ogg Vorbis reader of the Ogg player
// and mixer: the headers are read, and when they are accepted the whole
// stream is decoded. Checks that decoding ends, that every run of samples is
// one decode chunk of whole frames at most, and that the progress stays
// within 0..100 and never goes back.
#include "phone/ogg/ogg_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    std::vector<std::uint8_t> bytes(data, data + size);
    std::FILE* file = bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "rb");
    phone::ogg::OggVorbisReader reader;
    if (reader.open(file) != phone::ogg::HeaderResult::ok) return 0;
    const int channels = reader.info().channels;
    if (channels < 1 || channels > 255 || reader.info().rate < 1) fail();
    if (reader.file_size() != size) fail();

    const std::size_t frame = static_cast<std::size_t>(channels) * 2;
    const std::size_t chunk =
        static_cast<std::size_t>(phone::ogg::OggVorbisReader::chunk_samples / channels) * frame;
    // One batch per 4096-byte read, and one more for the end.
    const std::size_t most_batches = size / phone::ogg::OggVorbisReader::read_size + 2;
    std::size_t batches = 0;
    int last_percent = -1;
    reader.decode(
        [&](const std::uint8_t* pcm, std::size_t n) {
            if (!pcm || n == 0 || n > chunk || n % frame != 0) fail();
            volatile std::uint8_t touch = pcm[0] ^ pcm[n - 1];
            (void)touch;
        },
        [&] {
            if (++batches > most_batches) fail();
            return true;
        },
        [&](int percent) {
            if (percent < 0 || percent > 100 || percent < last_percent) fail();
            last_percent = percent;
        });
    return 0;
}
