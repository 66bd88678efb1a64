// libdravik.so's exports: thin calls on the process's one encoder and one
// decoder.
//
// Locks: the encoder's and the decoder's are independent and never held
// together; the codec trials' lock (codec_catalog.cpp) may be taken while
// the encoder's is held, never the other way round. The callers serialise
// already (opens and closes on the window thread, pictures on the capture
// worker, which ends before the close); the locks only keep a caller that
// does not from racing on the state. The states are never destroyed, so a
// worker still running while the process exits finds them in place.
#include "video/dravik.h"

#include "video/codec/codec_catalog.h"
#include "video/codec/decoder.h"
#include "video/codec/encoder.h"
#include "video/codec/self_test.h"

#include <climits>
#include <memory>
#include <mutex>

namespace {

struct EncoderState {
    std::mutex lock;
    std::unique_ptr<dravik::Encoder> encoder; // under lock; set while open
};

struct DecoderState {
    std::mutex lock;
    std::unique_ptr<dravik::Decoder> decoder; // under lock; set while open
};

EncoderState& encoder_state() {
    static auto* state = new EncoderState;
    return *state;
}

DecoderState& decoder_state() {
    static auto* state = new DecoderState;
    return *state;
}

int result_size(std::size_t size) {
    return size <= INT_MAX ? static_cast<int>(size) : 0;
}

} // namespace

extern "C" {

int GetCompDrvName(const Dravik_Codec_List* list) {
    if (!list || !list->add) return 0;
    for (const dravik::ListedCodec& codec : dravik::list_codecs())
        list->add(list->context, codec.entry.c_str());
    return 0;
}

int EncCompCheck(const Video_Bitmap_Header* input, uint32_t fourcc) {
    const AVCodec* codec = dravik::usable_encoder(fourcc);
    if (!codec) return 1;
    if (!input) return 2;
    dravik::Fault why = dravik::Fault::none;
    return dravik::Encoder::open(codec, dravik::header_prefix(input), fourcc, &why) ? 0 : 2;
}

int EncCompOpen(const Video_Bitmap_Header* input, uint32_t fourcc) {
    EncoderState& s = encoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.encoder) return 1;
    if (!input) return 2;
    dravik::Fault why = dravik::Fault::none;
    s.encoder = dravik::Encoder::open(dravik::usable_encoder(fourcc), dravik::header_prefix(input),
                                      fourcc, &why);
    return s.encoder ? 0 : 2;
}

int EncComp(const Video_Bitmap_Header* input, const void* bits, Video_Bitmap_Header* output_header,
            void* output, uint32_t output_capacity) {
    EncoderState& s = encoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.encoder) return 1;
    if (!input || !bits || !output_header || !output) return 0;
    // The caller's picture has no length of its own: it is trusted to hold
    // what its header describes, which compress() checks is the opened one.
    dravik::Fault why = dravik::Fault::none;
    std::span<const std::uint8_t> picture(static_cast<const std::uint8_t*>(bits),
                                          s.encoder->layout().bytes);
    Video_Bitmap_Header written{};
    std::size_t size =
        s.encoder->compress(dravik::header_prefix(input), picture, &written,
                            std::span(static_cast<std::uint8_t*>(output), output_capacity), &why);
    if (size == 0 || size > INT_MAX) return 0;
    *output_header = written;
    return result_size(size);
}

int EncCompClose(void) {
    EncoderState& s = encoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.encoder) return 1;
    s.encoder.reset();
    return 0;
}

int DecCompOpen(const Video_Bitmap_Header* compressed, uint32_t fourcc) {
    DecoderState& s = decoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.decoder || !compressed) return 1;
    dravik::Fault why = dravik::Fault::none;
    s.decoder = dravik::Decoder::open(dravik::header_prefix(compressed), fourcc, &why);
    return s.decoder ? 0 : 1;
}

int DecComp(const Video_Bitmap_Header* compressed, const void* data, uint32_t compressed_size,
            Video_Bitmap_Header* output_header, void* output, uint32_t output_capacity) {
    DecoderState& s = decoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.decoder) return 1;
    if (!compressed || !data || !output_header || !output) return 0;
    dravik::Fault why = dravik::Fault::none;
    Video_Bitmap_Header written{};
    std::size_t size = s.decoder->decode(
        dravik::header_prefix(compressed),
        std::span(static_cast<const std::uint8_t*>(data), compressed_size), &written,
        std::span(static_cast<std::uint8_t*>(output), output_capacity), &why);
    if (size == 0 || size > INT_MAX) return 0;
    *output_header = written;
    return result_size(size);
}

int DecCompClose(void) {
    DecoderState& s = decoder_state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.decoder) return 1;
    s.decoder.reset();
    return 0;
}

int MjpgComp(void*) {
    dravik::run_self_test("tst.bmp", "tstwrt.bmp");
    return 0;
}

} // extern "C"
