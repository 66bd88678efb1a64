// Feeds arbitrary messages to the Vorbis decoder as playback does, primed
// with the header block of an agreed format, and checks that the PCM it
// reports is whole frames within the output buffer, that nothing past the
// reported bytes is touched, and that the sound stays within what the
// packets given could hold.
//
// Input: see fuzz/vorbis_seeds.h.
#include "audio/vorbis_decoder.h"
#include "audio/vorbis_encoder.h"
#include "fuzz/vorbis_seeds.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

constexpr std::uint8_t canary = 0xA5;
// The longest Vorbis block is 8192 samples, so one packet adds at most half
// of that to the output.
constexpr std::size_t most_frames_per_packet = 4096;

// Built once per format: the encoder set-up costs more than a run.
const std::vector<std::uint8_t>& header_block(const fuzz_vorbis::SeedFormat& f) {
    static std::map<long, std::vector<std::uint8_t>> blocks;
    const long key = f.rate * 100 + f.channels * 10 + f.quality;
    auto it = blocks.find(key);
    if (it != blocks.end()) return it->second;
    std::vector<std::uint8_t> block(audio::vorbis_header_capacity);
    const std::size_t n = audio::VorbisEncoder::build_header_block(
        f.channels, f.rate, audio::vorbis_quality(f.quality), block.data(), block.size());
    if (n == 0) fail(); // every format the phone offers must give headers
    block.resize(n);
    return blocks.emplace(key, std::move(block)).first->second;
}

// What an output buffer holds where nothing was written.
const std::vector<std::uint8_t>& untouched() {
    static const std::vector<std::uint8_t> bytes(fuzz_vorbis::work_buffer_size, canary);
    return bytes;
}

// Whether any "OggS" in the bytes is followed by a flags byte that ends
// the stream: more than the real pages, never fewer.
bool has_end_of_stream(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i + 5 < bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, "OggS", 4) == 0 && (bytes[i + 5] & 0x04)) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const fuzz_vorbis::SeedFormat format = fuzz_vorbis::format_of(data[0]);
    ++data;
    --size;

    // Primed anew for every run (prime() tears the last stream down), so that
    // a run never depends on the ones before; the staging buffer is kept.
    static auto decoder = std::make_unique<audio::VorbisDecoder>();
    const std::vector<std::uint8_t>& headers = header_block(format);
    if (!decoder->prime(headers.data(), headers.size())) fail();
    if (decoder->channels() != format.channels || decoder->rate() != format.rate) fail();
    const std::size_t frame_bytes = 2 * static_cast<std::size_t>(format.channels);

    std::size_t given = 0;
    std::size_t decoded_frames = 0;
    bool overflowed = false;
    std::vector<std::uint8_t> all_messages, all_sound;
    while (size >= 3) {
        const std::size_t capacity = fuzz_vorbis::capacity_of(data[0]);
        std::size_t length = data[1] | data[2] << 8;
        data += 3;
        size -= 3;
        if (length > size) length = size;
        // Exactly the message and exactly the output buffer, so that a read or
        // write past either is caught.
        std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length ? length : 1]);
        if (length) std::memcpy(message.get(), data, length);
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[capacity]);
        std::memset(out.get(), canary, capacity);

        const long got = decoder->decode(message.get(), length, out.get(), capacity);
        given += length;
        all_messages.insert(all_messages.end(), data, data + length);
        if (got == audio::vorbis_output_overflow) {
            overflowed = true;
        } else {
            if (got < 0) fail(); // no message here is over the staging capacity
            const auto bytes = static_cast<std::size_t>(got);
            if (bytes > capacity || bytes % frame_bytes != 0) fail();
            if (length == 0 && bytes != 0) fail();
            if (std::memcmp(out.get() + bytes, untouched().data(), capacity - bytes) != 0) fail();
            decoded_frames += bytes / frame_bytes;
            all_sound.insert(all_sound.end(), out.get(), out.get() + bytes);
        }
        // Every packet takes at least one byte of some page.
        if (decoded_frames > given * most_frames_per_packet) fail();
        data += length;
        size -= length;
    }
    decoder->teardown();
    if (decoder->ready() || decoder->channels() != 0) fail();

    // Where the messages end does not change the sound: the same bytes as one
    // message decode to the same PCM. (A page that ends the stream stops a
    // message early, and output that did not fit is dropped, so those runs
    // are not compared.)
    if (overflowed || all_messages.empty() || has_end_of_stream(all_messages)) return 0;
    if (!decoder->prime(headers.data(), headers.size())) fail();
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[fuzz_vorbis::work_buffer_size]);
    const long got = decoder->decode(all_messages.data(), all_messages.size(), out.get(),
                                     fuzz_vorbis::work_buffer_size);
    decoder->teardown();
    if (got == audio::vorbis_output_overflow) return 0;
    if (got < 0 || static_cast<std::size_t>(got) != all_sound.size() ||
        (got > 0 && std::memcmp(out.get(), all_sound.data(), all_sound.size()) != 0))
        fail();
    return 0;
}
