// Feeds arbitrary video messages to the display session, as the receiver's
// "MPEG" handler does, and waits until the display worker has dealt with
// each one. Whatever reaches the picture area must be a whole picture that
// the drawing buffer holds.
//
// Input: one whole message. Codec pictures of the FourCC "FUZZ" go to a
// decoder that believes its input: the first 40 bytes after the message's
// headers become the decoded picture's header and the 4 after them the
// byte count it reports, so the session's checks of a codec's answer are
// fuzzed too. Other FourCCs find no decoder.
#include "video/display/display_session.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

constexpr std::uint32_t fuzz_fourcc = VIDEO_FOURCC('F', 'U', 'Z', 'Z');

class BelievingDecoder final : public video::PictureDecoder {
  public:
    int open(const Video_Bitmap_Header& compressed) override {
        return compressed.compression == fuzz_fourcc ? 0 : 1;
    }
    int decode(const Video_Bitmap_Header&, const std::uint8_t* data, std::uint32_t size,
               Video_Bitmap_Header* decoded, std::uint8_t* out, std::uint32_t capacity) override {
        if (size < 44) return 0;
        std::memcpy(decoded, data, 40);
        std::uint32_t written;
        std::memcpy(&written, data + 40, 4);
        // A codec never writes past the room it was given.
        written = std::min(written, capacity);
        std::memset(out, 0x5A, std::min<std::uint32_t>(written, size));
        return static_cast<int>(written);
    }
    void close() override {}
};

int32_t check_picture(void*, int32_t width, int32_t height, const uint8_t* rgb, int32_t stride) {
    if (width < 1 || height < 1 || stride != width * 3) fail();
    const std::uint64_t bytes = std::uint64_t(stride) * std::uint64_t(height);
    if (bytes > video::DisplaySession::rgb_buffer_size) fail();
    // Both ends, so that a picture past its buffer is seen.
    volatile std::uint8_t first = rgb[0], last = rgb[bytes - 1];
    (void)first;
    (void)last;
    return 1;
}

void check_text(void*, const char* text) {
    if (!text) fail();
}

video::DisplaySession& session() {
    static video::DisplaySession* instance = [] {
        static BelievingDecoder decoder;
        static Lumexo_Surface surface{nullptr, check_picture};
        static Lumexo_Label label{nullptr, check_text};
        auto* s = new video::DisplaySession(decoder);
        static VideoDsp_Params params{nullptr, &surface, &label};
        if (s->thread_start(&params) != 1) fail();
        return s;
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    video::DisplaySession& s = session();
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
    const std::uint64_t before = s.handled_total();
    const int queued = s.write(length, data);
    if (queued != (size >= 1 && size <= video::DisplaySession::max_message ? 1 : 0)) fail();
    if (!queued) return 0;
    // Until the worker has converted and drawn it (or refused it).
    while (s.handled_total() == before)
        std::this_thread::yield();
    s.take_error();
    return 0;
}
