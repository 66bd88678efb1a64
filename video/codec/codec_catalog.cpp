/*
 * Chooses which FFmpeg video encoders can be used by making each candidate prove itself on a drawn
 * test picture. A candidate first passes a cheap look at its capability flags, then a round trip:
 * compress two pictures, decode the second alone and measure how close it came. Verdicts are
 * cached per encoder and FourCC behind a mutex. Both the lookup by FourCC and the full listing
 * walk FFmpeg's codecs in the same order through these same filters, so they agree on the encoder
 * for a listed FourCC.
 */
#include "video/codec/codec_catalog.h"

#include "video/codec/decoder.h"
#include "video/codec/encoder.h"
#include "video/codec/picture_layout.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

namespace dravik {

namespace {

constexpr int trial_width = 320;
constexpr int trial_height = 240;
// Far below what any working codec reaches on the trial picture (Video-1,
// the coarsest, gives about 34 dB), far above a picture decoded from
// missing tables or from a skipped block list (below 15 dB).
constexpr double trial_min_psnr = 25.0;

bool worth_trying(const AVCodec* c) {
    if (!av_codec_is_encoder(c) || c->type != AVMEDIA_TYPE_VIDEO) return false;
    constexpr int never = AV_CODEC_CAP_HARDWARE | AV_CODEC_CAP_HYBRID | AV_CODEC_CAP_EXPERIMENTAL;
    if (c->capabilities & never) return false;
    // Delay alone does not rule out an encoder built into FFmpeg; the trial decides about that
    // one. Only a wrapper around an outside library is dropped for it here.
    if (c->wrapper_name && (c->capabilities & AV_CODEC_CAP_DELAY)) return false;
    return avcodec_find_decoder(c->id) != nullptr;
}

// A smooth colour gradient with a disc and a bar on it, moved by `phase`, in
// bitmap order (BGR, rows bottom-up).
std::vector<std::uint8_t> trial_picture(int phase) {
    std::vector<std::uint8_t> bits(bitmap_row_bytes(trial_width) * trial_height);
    for (int y = 0; y < trial_height; ++y) {
        std::uint8_t* row = bits.data() + bitmap_row_bytes(trial_width) * y;
        for (int x = 0; x < trial_width; ++x) {
            std::uint8_t* p = row + 3 * x;
            p[0] = static_cast<std::uint8_t>(x * 255 / (trial_width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / (trial_height - 1));
            // Each phase step also shifts this channel by 4 levels, so the whole background
            // changes between the two pictures and not just the shapes.
            p[2] = static_cast<std::uint8_t>((x + y + phase * 8) / 2);
            int dx = x - 100 - phase * 12, dy = y - 120;
            if (dx * dx + dy * dy < 40 * 40) {
                p[0] = 40;
                p[1] = 60;
                p[2] = 220;
            }
            // The bar covers rows 40 to 69 in phase 0 and 50 to 79 in phase 1, while the disc's
            // centre goes from x = 100 to 112.
            if (x >= 200 && x < 260 && y >= 40 + phase * 10 && y < 70 + phase * 10)
                p[0] = p[1] = p[2] = 250;
        }
    }
    return bits;
}

// Peak signal-to-noise ratio in dB over all bytes. `b` must be at least as long as `a`, whose
// length alone bounds the loop. The 25 dB limit corresponds to a mean squared error of about 206,
// or roughly 14 levels per byte.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical pictures would divide by zero below; 99 stands for a perfect match.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

std::mutex& trial_lock() {
    // Held by pointer and never deleted, so the mutex stays usable while other statics are
    // destroyed at exit.
    static auto* lock = new std::mutex;
    return *lock;
}

// Under trial_lock().
std::map<std::pair<const AVCodec*, std::uint32_t>, bool>& trial_results() {
    static auto* results = new std::map<std::pair<const AVCodec*, std::uint32_t>, bool>;
    return *results;
}

// The lock is held during the trial itself, so two threads asking for the same pair cannot both
// run it; the second waits and reads the result. Failures are kept as well as passes.
bool kept_trial(const AVCodec* encoder, std::uint32_t fourcc) {
    std::lock_guard<std::mutex> hold(trial_lock());
    auto key = std::make_pair(encoder, fourcc);
    auto found = trial_results().find(key);
    if (found != trial_results().end()) return found->second;
    bool passes = trial_passes(encoder, fourcc);
    trial_results().emplace(key, passes);
    return passes;
}

} // namespace

bool trial_passes(const AVCodec* encoder, std::uint32_t fourcc) {
    if (!encoder || !worth_trying(encoder) || !fourcc_printable(fourcc)) return false;
    Video_Bitmap_Header input{};
    input.size = header_bytes;
    input.width = trial_width;
    input.height = trial_height;
    input.planes = 1;
    input.bit_count = 24;
    Fault why = Fault::none;
    std::unique_ptr<Encoder> e = Encoder::open(encoder, input, fourcc, &why);
    if (!e) return false;
    std::vector<std::uint8_t> first = trial_picture(0), second = trial_picture(1);
    // A compressor whose pictures are not smaller than the input is none.
    std::vector<std::uint8_t> compressed(first.size() - 1);
    Video_Bitmap_Header header{};
    // An encoder that holds its first picture back fails here, before the second is tried.
    if (e->compress(input, first, &header, compressed, &why) == 0) return false;
    std::size_t size = e->compress(input, second, &header, compressed, &why);
    if (size == 0) return false;

    // The decoder gets only the header and the second picture's bytes and never sees the first, so
    // a picture that refers back to it comes out wrong or not at all.
    std::unique_ptr<Decoder> d = Decoder::open(header, fourcc, &why);
    if (!d) return false;
    std::vector<std::uint8_t> decoded(static_cast<std::size_t>(trial_width) * trial_height * 3);
    Video_Bitmap_Header decoded_header{};
    if (d->decode(header, std::span(compressed).first(size), &decoded_header, decoded, &why) == 0)
        return false;
    // Rows of 320 pixels need no padding: both pictures have one layout.
    return psnr(second, decoded) >= trial_min_psnr;
}

const AVCodec* usable_encoder(std::uint32_t fourcc) {
    silence_ffmpeg_log();
    AVCodecID id = codec_of_fourcc(fourcc);
    if (id == AV_CODEC_ID_NONE) return nullptr;
    void* at = nullptr;
    while (const AVCodec* c = av_codec_iterate(&at))
        if (c->id == id && worth_trying(c) && kept_trial(c, fourcc)) return c;
    // Reached when every encoder of this codec fails a filter, even though the FourCC itself is
    // known.
    return nullptr;
}

std::vector<ListedCodec> list_codecs() {
    silence_ffmpeg_log();
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    std::vector<ListedCodec> list;
    void* at = nullptr;
    while (const AVCodec* c = av_codec_iterate(&at)) {
        if (!worth_trying(c)) continue;
        std::uint32_t fourcc = av_codec_get_tag(tables, c->id);
        // The FourCC must lead back to this codec: "H263" is H.263+'s first
        // tag, but opens plain H.263.
        if (fourcc == 0 || !fourcc_printable(fourcc) || codec_of_fourcc(fourcc) != c->id) continue;
        bool listed = false;
        for (const ListedCodec& l : list)
            listed = listed || l.fourcc == fourcc;
        // The duplicate test comes first so that no trial is spent on another encoder of a codec
        // already in the list. If a codec's first encoder failed, nothing was listed and its next
        // one still gets a chance.
        if (listed || !kept_trial(c, fourcc)) continue;
        std::string entry = fourcc_text(fourcc) + " " + (c->long_name ? c->long_name : c->name);
        list.push_back(ListedCodec{fourcc, c, std::move(entry)});
    }
    return list;
}

} // namespace dravik
