// Feeds arbitrary "WAVE" and "MPEG" frames to the media receiver, as the
// session threads do, and checks that whatever it joins and plays stays
// within the sizes the system allows.
//
// Input: records of one kind byte (even: "WAVE", odd: "MPEG"), a 16-bit
// little-endian length, and that many frame bytes.
#include "audio/format.h"
#include "audio/receiver.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail() { __builtin_trap(); }

int check_payload(const std::uint8_t* payload, std::uint32_t length) {
    if (length == 0 || length > audio::max_message_size - audio::format_record_size) fail();
    // Touch both ends so that a payload pointing past the message buffer is seen.
    volatile std::uint8_t first = payload[0], last = payload[length - 1];
    (void)first;
    (void)last;
    return 0;
}

void check_picture(std::uint32_t size, const std::uint8_t* picture) {
    if (size == 0 || size > audio::AudioReceiver::picture_join_size) fail();
    volatile std::uint8_t last = picture[size - 1];
    (void)last;
}

audio::AudioReceiver& receiver() {
    static audio::AudioReceiver* instance = [] {
        auto* r = new audio::AudioReceiver(check_payload);
        r->set_picture_sink(check_picture);
        r->init();
        // Every message format matches, so joined messages reach playback.
        r->set_expected_format({1, 1, 0, 500, 0, 5});
        return r;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    audio::AudioReceiver& r = receiver();
    std::vector<std::uint8_t> frame;
    while (size >= 3) {
        bool mpeg = data[0] & 1;
        std::size_t length = data[1] | (data[2] << 8);
        data += 3;
        size -= 3;
        if (length > size) length = size;
        // Each frame in a buffer of its own length, so reading past it is caught.
        frame.assign(data, data + length);
        frame.shrink_to_fit();
        int n = static_cast<int>(length);
        mpeg ? r.on_mpeg_frame(frame.data(), n) : r.on_wave_frame(frame.data(), n);
        data += length;
        size -= length;
    }
    return 0;
}
