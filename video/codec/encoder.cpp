#include "video/codec/encoder.h"

#include <climits>
#include <cstring>
#include <vector>

namespace dravik {

namespace {

constexpr int pictures_per_second = 15;
// A fixed quantiser for the codecs that take one: the pictures of a video
// phone are sent one at a time into a bounded buffer, so a steady quality
// with a predictable size serves better than a rate control that has no
// stream to average over. 4 keeps 320x240 pictures of MPEG-4 and MJPEG at
// a few kilobytes and visibly clean.
constexpr int fixed_quantiser = 4;

void configure(AVCodecContext* c, const PictureLayout& layout, AVPixelFormat pixels,
               std::uint32_t fourcc) {
    c->width = layout.width;
    c->height = layout.height;
    c->pix_fmt = pixels;
    c->time_base = AVRational{1, pictures_per_second};
    c->framerate = AVRational{pictures_per_second, 1};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->codec_tag = fourcc;
    // Every picture must stand alone: the phone drops pictures when the
    // line is busy, and the other side may start with any of them.
    c->gop_size = 1;
    c->keyint_min = 0;
    c->max_b_frames = 0;
    // Frame threads would hold pictures back by one per thread.
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * fixed_quantiser;
    // For the codecs that ignore the quantiser: one bit per pixel.
    c->bit_rate = static_cast<std::int64_t>(layout.width) * layout.height * pictures_per_second;
}

// The codec's formats that swscale can write, the least lossy from `source`
// first, then the others in the codec's order: a codec may refuse its best
// (MJPEG takes limited-range YUV only from non-standard streams).
std::vector<AVPixelFormat> pixel_format_choices(const AVCodec* codec, AVPixelFormat source) {
    std::vector<AVPixelFormat> choices;
    AVPixelFormat best = encoder_pixel_format(codec, source);
    if (best == AV_PIX_FMT_NONE) return choices;
    choices.push_back(best);
    if (codec->pix_fmts)
        for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            if (*p != best && sws_isSupportedOutput(*p)) choices.push_back(*p);
    return choices;
}

// Copies the caller's picture row by row into a frame of its own pixel
// format, top row first. swscale reads its source in wide steps past the
// end of a row, which would run past the caller's last byte; the frame's
// buffer has the padding for that.
void copy_into(const PictureLayout& layout, const std::uint8_t* bits, AVFrame* frame) {
    const std::uint8_t* planes[4];
    int strides[4];
    layout.planes(bits, planes, strides);
    int plane_count = layout.kind == PictureLayout::Kind::bgr24 ? 1 : 3;
    for (int i = 0; i < plane_count; ++i) {
        bool chroma = i > 0;
        int rows = chroma ? (layout.height + 1) / 2 : layout.height;
        std::size_t bytes =
            layout.kind == PictureLayout::Kind::bgr24
                ? static_cast<std::size_t>(layout.width) * 3
                : static_cast<std::size_t>(chroma ? (layout.width + 1) / 2 : layout.width);
        for (int r = 0; r < rows; ++r)
            std::memcpy(frame->data[i] + static_cast<std::ptrdiff_t>(frame->linesize[i]) * r,
                        planes[i] + static_cast<std::ptrdiff_t>(strides[i]) * r, bytes);
    }
}

FramePtr picture_frame(AVPixelFormat format, int width, int height) {
    FramePtr f(av_frame_alloc());
    if (!f) return f;
    f->format = format;
    f->width = width;
    f->height = height;
    if (av_frame_get_buffer(f.get(), 0) < 0) f.reset();
    return f;
}

} // namespace

AVPixelFormat encoder_pixel_format(const AVCodec* codec, AVPixelFormat source) {
    if (!codec->pix_fmts) return sws_isSupportedOutput(source) ? source : AV_PIX_FMT_NONE;
    std::vector<AVPixelFormat> writable;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
        if (sws_isSupportedOutput(*p)) writable.push_back(*p);
    if (writable.empty()) return AV_PIX_FMT_NONE;
    writable.push_back(AV_PIX_FMT_NONE);
    int loss = 0;
    return avcodec_find_best_pix_fmt_of_list(writable.data(), source, 0, &loss);
}

std::unique_ptr<Encoder> Encoder::open(const AVCodec* codec, const Video_Bitmap_Header& input,
                                       std::uint32_t fourcc, Fault* why) {
    silence_ffmpeg_log();
    auto fail = [why](Fault f) {
        *why = f;
        return nullptr;
    };
    if (!codec || !av_codec_is_encoder(codec) || codec->type != AVMEDIA_TYPE_VIDEO)
        return fail(Fault::no_codec);
    std::optional<PictureLayout> layout = describe_input(input);
    if (!layout) return fail(Fault::bad_format);

    std::unique_ptr<Encoder> e(new Encoder);
    e->m_layout = *layout;
    for (AVPixelFormat pixels : pixel_format_choices(codec, layout->pixel_format())) {
        e->m_context.reset(avcodec_alloc_context3(codec));
        if (!e->m_context) return fail(Fault::codec_refused);
        configure(e->m_context.get(), *layout, pixels, fourcc);
        if (avcodec_open2(e->m_context.get(), codec, nullptr) >= 0) break;
        e->m_context.reset();
    }
    if (!e->m_context) return fail(Fault::codec_refused);
    AVCodecContext* c = e->m_context.get();
    if (c->extradata_size > max_codec_data) return fail(Fault::format_too_long);

    e->m_frame = picture_frame(c->pix_fmt, layout->width, layout->height);
    e->m_packet.reset(av_packet_alloc());
    if (!e->m_frame || !e->m_packet) return fail(Fault::codec_refused);
    if (c->pix_fmt != layout->pixel_format()) {
        e->m_staging = picture_frame(layout->pixel_format(), layout->width, layout->height);
        e->m_scaler.reset(sws_getContext(layout->width, layout->height, layout->pixel_format(),
                                         layout->width, layout->height, c->pix_fmt, SWS_BILINEAR,
                                         nullptr, nullptr, nullptr));
        if (!e->m_staging || !e->m_scaler) return fail(Fault::codec_refused);
    }

    Video_Bitmap_Header& out = e->m_output_format;
    out.size = header_bytes;
    out.width = layout->width;
    out.height = layout->height;
    out.planes = 1;
    // What an AVI file of FFmpeg's would say: the codec's own depth, or 24.
    out.bit_count = static_cast<std::uint16_t>(
        c->bits_per_coded_sample > 0 && c->bits_per_coded_sample <= 64 ? c->bits_per_coded_sample
                                                                       : 24);
    out.compression = fourcc;
    *why = Fault::none;
    return e;
}

std::size_t Encoder::compress(const Video_Bitmap_Header& input, std::span<const std::uint8_t> bits,
                              Video_Bitmap_Header* output_header, std::span<std::uint8_t> output,
                              Fault* why) {
    std::optional<PictureLayout> layout = describe_input(input);
    if (!layout || *layout != m_layout) {
        *why = Fault::other_format;
        return 0;
    }
    if (!bits.data() || bits.size() < m_layout.bytes) {
        *why = Fault::input_too_small;
        return 0;
    }
    AVFrame* f = m_frame.get();
    // The codec may still hold the last picture's buffer; then a new one.
    if (av_frame_make_writable(f) < 0) {
        *why = Fault::codec_failed;
        return 0;
    }
    if (m_staging) {
        AVFrame* from = m_staging.get();
        copy_into(m_layout, bits.data(), from);
        sws_scale(m_scaler.get(), from->data, from->linesize, 0, m_layout.height, f->data,
                  f->linesize);
    } else {
        copy_into(m_layout, bits.data(), f);
    }
    f->pts = m_next_pts++;
    f->pict_type = AV_PICTURE_TYPE_I;

    AVCodecContext* c = m_context.get();
    AVPacket* p = m_packet.get();
    // With a fixed quantiser the encoders take each picture's from the
    // picture itself; left at 0 it falls to the codec's finest.
    if (c->flags & AV_CODEC_FLAG_QSCALE) f->quality = c->global_quality;
    if (avcodec_send_frame(c, f) < 0) {
        *why = Fault::codec_failed;
        return 0;
    }
    int got = avcodec_receive_packet(c, p);
    if (got == AVERROR(EAGAIN) || (got == 0 && p->size <= 0)) {
        av_packet_unref(p);
        *why = Fault::no_picture;
        return 0;
    }
    if (got < 0) {
        *why = Fault::codec_failed;
        return 0;
    }
    std::size_t size = static_cast<std::size_t>(p->size);
    bool fits = output.data() && size <= output.size() && size <= INT_MAX;
    if (fits) std::memcpy(output.data(), p->data, size);
    av_packet_unref(p);
    // An encoder that made more than one packet of one picture has nothing
    // this side could send; what is left is dropped so the next picture
    // starts clean.
    while (avcodec_receive_packet(c, p) == 0)
        av_packet_unref(p);
    if (!fits) {
        *why = Fault::output_too_small;
        return 0;
    }
    *output_header = m_output_format;
    output_header->size_image = static_cast<std::uint32_t>(size);
    *why = Fault::none;
    return size;
}

} // namespace dravik
