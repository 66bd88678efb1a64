// The codec wrapper over FFmpeg: codecs named by their RIFF FourCC, one
// encoder and one decoder per process. Pictures are converted with
// libswscale between the bitmap layouts (BGR rows bottom-up, 4-byte padded;
// I420) and the codec's own pixel format.
#include "video/codec/codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <set>
#include <vector>

namespace video_codec {

namespace {

// Bounds both sides, so that width * height * 3 is at most 50331648 and fits the int in which
// sizes are returned.
constexpr int max_side = 4096;
constexpr std::uint32_t fourcc_i420 = VIDEO_FOURCC('I', '4', '2', '0');
constexpr std::uint32_t fourcc_iyuv = VIDEO_FOURCC('I', 'Y', 'U', 'V');

const AVCodecTag* const* riff_tags() {
    // FFmpeg's warnings (a pixel format it converts imperfectly) would go to
    // the phone's standard error for every picture; its errors still do.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_ERROR);
        return true;
    }();
    (void)quiet;
    // FFmpeg searches a list of tag tables that ends with a null pointer.
    static const AVCodecTag* const table[] = {avformat_get_riff_video_tags(), nullptr};
    return table;
}

// An unlisted FourCC gives AV_CODEC_ID_NONE, which callers test before they look for a codec.
AVCodecID codec_id_of(std::uint32_t fourcc) { return av_codec_get_id(riff_tags(), fourcc); }

std::size_t bitmap_stride(int width) { return (static_cast<std::size_t>(width) * 3 + 3) & ~3u; }

// The layout of an uncompressed input picture, or AV_PIX_FMT_NONE.
AVPixelFormat input_format(const Video_Bitmap_Header& h) {
    // RGB needs both compression 0 and 24 bits, while I420 is recognised by its FourCC alone and
    // its bit count is not looked at.
    if (h.compression == 0 && h.bit_count == 24) return AV_PIX_FMT_BGR24;
    if (h.compression == fourcc_i420 || h.compression == fourcc_iyuv) return AV_PIX_FMT_YUV420P;
    return AV_PIX_FMT_NONE;
}

// A negative height means a top-down bitmap and is allowed. The lower bound also makes it possible
// to negate the height later without overflow.
bool sane_size(int width, int height) {
    return width > 0 && width <= max_side && height != 0 && height >= -max_side &&
           height <= max_side;
}

// Planes of an input picture as swscale reads them: a bitmap with positive
// height is read from its last row upwards.
int input_planes(const Video_Bitmap_Header& h, const std::uint8_t* bits, const std::uint8_t* p[4],
                 int stride[4]) {
    const int w = h.width, rows = h.height < 0 ? -h.height : h.height;
    std::memset(p, 0, 4 * sizeof *p);
    std::memset(stride, 0, 4 * sizeof *stride);
    if (input_format(h) == AV_PIX_FMT_BGR24) {
        const int s = static_cast<int>(bitmap_stride(w));
        if (h.height > 0) {
            // For 320 x 240 the stride is 960, so reading starts at byte 239 * 960 = 229440 and
            // moves back 960 bytes a row. This turns the bottom-up picture upright for the codec
            // without a copy.
            p[0] = bits + static_cast<std::size_t>(rows - 1) * static_cast<std::size_t>(s);
            stride[0] = -s;
        } else {
            p[0] = bits;
            stride[0] = s;
        }
        return rows;
    }
    // I420 is read from its top row whatever the sign of the height; the sign matters for RGB
    // alone.
    const std::size_t cw = (static_cast<std::size_t>(w) + 1) / 2;
    const std::size_t ch = (static_cast<std::size_t>(rows) + 1) / 2;
    p[0] = bits;
    p[1] = bits + static_cast<std::size_t>(w) * static_cast<std::size_t>(rows);
    p[2] = p[1] + cw * ch;
    stride[0] = w;
    stride[1] = stride[2] = static_cast<int>(cw);
    return rows;
}

// The codec's pixel format that swscale can write.
AVPixelFormat codec_format(const AVCodec* codec) {
    // A codec without a format list states no preference, so YUV420P is tried and avcodec_open2
    // decides. Otherwise the first listed format that swscale can write is taken, because compress
    // fills the frame through swscale.
    if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
        if (sws_isSupportedOutput(*f)) return *f;
    return AV_PIX_FMT_NONE;
}

const AVCodec* encoder_of(std::uint32_t fourcc) {
    const AVCodecID id = codec_id_of(fourcc);
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

} // namespace

// ---- the encoder -------------------------------------------------------------

struct Encoder::Impl {
    AVCodecContext* context = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Becomes the pts of each frame, in units of the context's time base of 1/15 second.
    std::int64_t frame_number = 0;

    // The FFmpeg free functions accept null, so an Impl that open abandoned halfway is released
    // correctly too.
    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

// A context for pictures of the input's size; null when the codec does not
// take them.
static AVCodecContext* open_context(const AVCodec* codec, const Video_Bitmap_Header& input,
                                    std::uint32_t fourcc) {
    // Shared by check and open, so a format that passes check is opened with the same settings.
    // The caller owns the returned context.
    const AVPixelFormat format = codec_format(codec);
    if (format == AV_PIX_FMT_NONE || input_format(input) == AV_PIX_FMT_NONE) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->width = input.width;
    c->height = input.height < 0 ? -input.height : input.height;
    c->pix_fmt = format;
    c->time_base = AVRational{1, 15};
    c->framerate = AVRational{15, 1};
    // Every picture stands alone: a video phone drops pictures.
    c->gop_size = 0;
    // B-frames would make the encoder hold pictures back, but compress expects a packet right
    // after each frame. One thread, set below, avoids the delay of frame threading for the same
    // reason.
    c->max_b_frames = 0;
    c->bit_rate = 1000000;
    c->codec_tag = fourcc;
    c->thread_count = 1;
    // avcodec_free_context also sets c to null, so a failed open returns null.
    if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

Encoder::Encoder() = default;
Encoder::~Encoder() = default;

// Tries the codec by really opening a context and freeing it again; an encoder already open is not
// touched. Gives 1 when there is no encoder for the FourCC, 2 when the size or format is refused,
// and 0 when it works.
int Encoder::check(const Video_Bitmap_Header& input, std::uint32_t fourcc) {
    const AVCodec* codec = encoder_of(fourcc);
    if (!codec) return 1;
    if (!sane_size(input.width, input.height)) return 2;
    AVCodecContext* c = open_context(codec, input, fourcc);
    if (!c) return 2;
    avcodec_free_context(&c);
    return 0;
}

int Encoder::open(const Video_Bitmap_Header& input, std::uint32_t fourcc) {
    if (m) return 1;
    const AVCodec* codec = encoder_of(fourcc);
    if (!codec || !sane_size(input.width, input.height)) return 2;
    // Everything is built in a local Impl and moved into place last, so each early return frees
    // what exists and leaves the encoder closed.
    auto impl = std::make_unique<Impl>();
    impl->context = open_context(codec, input, fourcc);
    if (!impl->context) return 2;
    AVCodecContext* c = impl->context;
    // Source and target have the same size; the scaler changes the pixel format only.
    impl->scaler = sws_getContext(c->width, c->height, input_format(input), c->width, c->height,
                                  c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->scaler || !impl->frame || !impl->packet) return 2;
    impl->frame->format = c->pix_fmt;
    impl->frame->width = c->width;
    impl->frame->height = c->height;
    // The frame's format and size must be set before this call, since they determine the planes it
    // allocates.
    if (av_frame_get_buffer(impl->frame, 0) < 0) return 2;
    m_input = input;
    m_fourcc = fourcc;
    m = std::move(impl);
    return 0;
}

int Encoder::compress(const Video_Bitmap_Header& input, const void* bits,
                      Video_Bitmap_Header* output_header, void* output, std::uint32_t capacity) {
    // Gives 1 when no encoder is open, 0 for a refused or failed picture, and otherwise the number
    // of compressed bytes.
    if (!m) return 1;
    // The picture must be of the format the encoder was opened for.
    if (!bits || !output || !output_header || input.width != m_input.width ||
        input.height != m_input.height || input_format(input) != input_format(m_input))
        return 0;
    // The codec may still hold a reference to the buffer from the previous picture; in that case
    // the frame gets a new buffer, so writing cannot alter data in use.
    if (av_frame_make_writable(m->frame) < 0) return 0;
    const std::uint8_t* planes[4];
    int strides[4];
    const int rows = input_planes(input, static_cast<const std::uint8_t*>(bits), planes, strides);
    sws_scale(m->scaler, planes, strides, 0, rows, m->frame->data, m->frame->linesize);
    // The number rises even if encoding then fails, so timestamps do not repeat within a session.
    m->frame->pts = m->frame_number++;
    m->frame->pict_type = AV_PICTURE_TYPE_I;
    if (avcodec_send_frame(m->context, m->frame) < 0) return 0;
    // An encoder that wants more input before it gives a packet also ends here, and the picture
    // counts as failed.
    if (avcodec_receive_packet(m->context, m->packet) < 0) return 0;
    const int size = m->packet->size;
    // The size is tested before the copy, and the packet is released on both outcomes. The
    // caller's header is written only after success.
    const bool fits = size > 0 && static_cast<std::uint32_t>(size) <= capacity;
    if (fits) std::memcpy(output, m->packet->data, static_cast<std::size_t>(size));
    av_packet_unref(m->packet);
    if (!fits) return 0;
    Video_Bitmap_Header out{};
    out.size = 40;
    out.width = input.width;
    // Keeps the sign of the input height, so a top-down input is still marked as such.
    out.height = input.height;
    out.planes = 1;
    out.bit_count = 24;
    out.compression = m_fourcc;
    out.size_image = static_cast<std::uint32_t>(size);
    *output_header = out;
    return size;
}

int Encoder::close() {
    if (!m) return 1;
    m.reset();
    return 0;
}

// ---- the decoder -------------------------------------------------------------

struct Decoder::Impl {
    AVCodecContext* context = nullptr; // null: uncompressed RGB, no codec
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> padded; // the compressed data with FFmpeg's padding

    ~Impl() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

int Decoder::open(const Video_Bitmap_Header& compressed, std::uint32_t fourcc) {
    if (m) return 1;
    // Negative heights are refused because both ways of decompressing produce bottom-up rows and
    // convert the height to an unsigned size.
    if (!sane_size(compressed.width, compressed.height) || compressed.height < 0) return 1;
    auto impl = std::make_unique<Impl>();
    // A FourCC of 0 selects plain RGB: no context is created, and decompress recognises this mode
    // by the null context.
    if (fourcc != 0) {
        const AVCodecID id = codec_id_of(fourcc);
        const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
        if (!codec) return 1;
        impl->context = avcodec_alloc_context3(codec);
        if (!impl->context) return 1;
        impl->context->width = compressed.width;
        impl->context->height = compressed.height;
        impl->context->codec_tag = fourcc;
        // Some decoders cannot tell the pixel depth from the data and need it from the header.
        impl->context->bits_per_coded_sample = compressed.bit_count;
        impl->context->thread_count = 1;
        impl->frame = av_frame_alloc();
        impl->packet = av_packet_alloc();
        if (!impl->frame || !impl->packet || avcodec_open2(impl->context, codec, nullptr) < 0)
            return 1;
    } else if (compressed.bit_count != 24) {
        return 1;
    }
    m_format = compressed;
    m_fourcc = fourcc;
    m = std::move(impl);
    return 0;
}

// Uncompressed RGB: the rows of a bitmap to packed rows, bottom-up kept.
static int copy_rgb(const Video_Bitmap_Header& h, const std::uint8_t* data, std::uint32_t size,
                    std::uint8_t* out) {
    const std::size_t w = static_cast<std::size_t>(h.width), rows = static_cast<std::size_t>(h.height);
    const std::size_t stride = bitmap_stride(h.width);
    // The input rows are padded and the output rows are not: 5 x 2 pixels need 32 bytes of input
    // and give 30. Data too short for all rows gives 0 before anything is copied.
    if (stride * rows > size) return 0;
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(out + y * w * 3, data + y * stride, w * 3);
    return static_cast<int>(w * rows * 3);
}

int Decoder::decompress(const Video_Bitmap_Header& compressed, const void* data,
                        std::uint32_t size, Video_Bitmap_Header* output_header, void* output,
                        std::uint32_t capacity) {
    if (!m) return 1;
    // Each picture must match the size and compression given to open, since the buffers and the
    // result are computed from that stored header.
    if (!data || !output || !output_header || size == 0 || compressed.width != m_format.width ||
        compressed.height != m_format.height || compressed.compression != m_format.compression)
        return 0;
    const std::size_t w = static_cast<std::size_t>(m_format.width);
    const std::size_t h = static_cast<std::size_t>(m_format.height);
    if (w * h * 3 > capacity) return 0;
    auto* out = static_cast<std::uint8_t*>(output);
    int n = 0;
    if (!m->context) {
        n = copy_rgb(m_format, static_cast<const std::uint8_t*>(data), size, out);
    } else {
        // FFmpeg's bit readers may read past the end of the data, so the copy ends in zeroed
        // padding. The vector keeps its capacity between pictures.
        m->padded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(m->padded.data(), data, size);
        m->packet->data = m->padded.data();
        m->packet->size = static_cast<int>(size);
        const int sent = avcodec_send_packet(m->context, m->packet);
        // The packet only borrowed the vector's memory. Clearing the pointer keeps it from
        // referring to an old block once the next picture makes the vector grow.
        m->packet->data = nullptr;
        m->packet->size = 0;
        if (sent < 0 || avcodec_receive_frame(m->context, m->frame) < 0) return 0;
        AVFrame* f = m->frame;
        // The decoded size or format may differ from the header or change between pictures. The
        // scaler is reused while they stay the same and replaced otherwise, and the result is
        // scaled to the size given to open.
        m->scaler = sws_getCachedContext(m->scaler, f->width, f->height,
                                         static_cast<AVPixelFormat>(f->format), static_cast<int>(w),
                                         static_cast<int>(h), AV_PIX_FMT_BGR24, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr);
        if (!m->scaler) {
            av_frame_unref(f);
            return 0;
        }
        // Written from the last row upwards: bottom-up, as bitmaps are.
        std::uint8_t* planes[4] = {out + (h - 1) * w * 3, nullptr, nullptr, nullptr};
        // For 320 x 240 the first decoded row goes to byte 229440 and each following row 960 bytes
        // lower. Rows are packed, so a width that is not a multiple of 4 has no padding here.
        int strides[4] = {-static_cast<int>(w * 3), 0, 0, 0};
        sws_scale(m->scaler, f->data, f->linesize, 0, f->height, planes, strides);
        av_frame_unref(f);
        n = static_cast<int>(w * h * 3);
    }
    if (n <= 0) return 0;
    Video_Bitmap_Header o = m_format;
    o.compression = 0;
    o.bit_count = 24;
    o.size_image = static_cast<std::uint32_t>(w * h * 3);
    *output_header = o;
    return n;
}

int Decoder::close() {
    if (!m) return 1;
    m.reset();
    return 0;
}

// ---- the list ------------------------------------------------------------------

std::vector<std::string> usable_codecs() {
    // A 24-bit RGB picture (compression stays 0) used to try each encoder. Every resulting entry
    // is the four characters, a space and the codec's name.
    Video_Bitmap_Header test{};
    test.size = 40;
    test.width = 320;
    test.height = 240;
    test.planes = 1;
    test.bit_count = 24;
    std::vector<std::string> entries;
    std::set<std::uint32_t> listed;
    void* state = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&state)) {
        if (!av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO) continue;
        // Experimental encoders refuse to open unless specially permitted, and hardware ones
        // depend on a device.
        if (codec->capabilities & (AV_CODEC_CAP_EXPERIMENTAL | AV_CODEC_CAP_HARDWARE)) continue;
        unsigned int tag = 0;
        // A codec without a RIFF tag, or with tag 0, has no FourCC by which Encoder::open could
        // find it.
        if (!av_codec_get_tag2(riff_tags(), codec->id, &tag) || tag == 0) continue;
        // The four characters must be printable to name the codec.
        bool printable = true;
        for (int i = 0; i < 4; ++i) {
            // The first character is in the lowest byte: 0x47504A4D reads as "MJPG".
            const unsigned char ch = static_cast<unsigned char>(tag >> (8 * i));
            printable = printable && ch >= 0x20 && ch < 0x7F;
        }
        if (!printable || listed.count(tag)) continue;
        // The codec must open for the camera's 320 x 240 pictures.
        if (avcodec_find_encoder(codec->id) != codec) continue;
        if (Encoder::check(test, tag) != 0) continue;
        listed.insert(tag);
        std::string entry;
        for (int i = 0; i < 4; ++i)
            entry += static_cast<char>(tag >> (8 * i));
        entry += ' ';
        entry += codec->long_name ? codec->long_name : codec->name;
        entries.push_back(entry);
    }
    return entries;
}

Encoder& encoder() {
    // Created on the first call and shared by all callers, so opening it in one place makes open
    // fail elsewhere until it is closed.
    static Encoder e;
    return e;
}

Decoder& decoder() {
    // Separate from the encoder, so both can be open at the same time.
    static Decoder d;
    return d;
}

} // namespace video_codec
