/*
 * Turns one compressed or raw picture at a time into packed, bottom-up 24-bit rows. Each header is
 * first reduced to a small format record; when that differs from the record of the last successful
 * start, the codec state is rebuilt. Compressed data is then copied into a padded packet, decoded,
 * converted to BGR and flipped into the caller's buffer, while raw data is only copied row by row.
 * Whether a codec context exists decides between the two paths, and a record is stored only once
 * its start has fully succeeded.
 */
#include "video/codec/decoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdlib>
#include <cstring>

namespace dravik {

namespace {

constexpr AVPixelFormat output_pixels = AV_PIX_FMT_BGR24;
// Packet buffers grow in steps of this, so that pictures of a slowly rising
// size do not make a new pool each time.
constexpr std::size_t pool_step = 64 * 1024;

} // namespace

AVCodecID codec_of_fourcc(std::uint32_t fourcc) {
    if (fourcc == 0) return AV_CODEC_ID_NONE;
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, fourcc);
}

// Checks a header and extracts the fields that decide whether the decoder can be reused. `why`
// starts as bad_format, so the plain early returns report that; the codec lookup replaces it with
// no_codec.
std::optional<Decoder::Format> Decoder::describe(const Video_Bitmap_Header& header, Fault* why) {
    *why = Fault::bad_format;
    if (header.size < header_bytes) return std::nullopt;
    if (header.width < 1 || header.width > max_side) return std::nullopt;
    Format f;
    f.compression = header.compression;
    f.width = header.width;
    f.height = header.height;
    f.bit_count = header.bit_count;
    if (header.compression == 0) {
        // Bounding the height on both sides also keeps the later std::abs() defined, since the
        // most negative int has no positive counterpart.
        if (header.bit_count != 24 || header.height == 0 || header.height < -max_side ||
            header.height > max_side)
            return std::nullopt;
        *why = Fault::none;
        return f;
    }
    // A compressed picture has no row order of its own to flip.
    if (header.height < 1 || header.height > max_side || header.bit_count > 64) return std::nullopt;
    AVCodecID id = codec_of_fourcc(header.compression);
    if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(id)) {
        *why = Fault::no_codec;
        return std::nullopt;
    }
    *why = Fault::none;
    return f;
}

std::unique_ptr<Decoder> Decoder::open(const Video_Bitmap_Header& compressed, std::uint32_t fourcc,
                                       Fault* why) {
    silence_ffmpeg_log();
    std::optional<Format> format = describe(compressed, why);
    if (!format) return nullptr;
    // Codecs are compared, not FourCCs: "DIVX" passes with a header that says "XVID", as both name
    // MPEG-4. A nonzero `fourcc` is refused for raw pictures, and one of no known codec cannot
    // match, because describe() has already found a codec for the header.
    if (fourcc != 0 && (format->compression == 0 ||
                        codec_of_fourcc(fourcc) != codec_of_fourcc(format->compression))) {
        *why = Fault::no_codec;
        return nullptr;
    }
    std::unique_ptr<Decoder> d(new Decoder);
    *why = d->start(*format, compressed);
    if (*why != Fault::none) return nullptr;
    return d;
}

// Rebuilds everything that depends on the picture's format. The frame, the packet and the buffer
// pool do not, so they survive a restart.
Fault Decoder::start(const Format& format, const Video_Bitmap_Header& header) {
    m_context.reset();
    m_scaler.reset();
    m_converted.reset();
    // A default Format has width 0, which describe() never returns. After a failed start, the next
    // decode() therefore tries again instead of using half-built state.
    m_format = Format{}; // matches no picture until this start succeeds

    int height = std::abs(format.height);
    Video_Bitmap_Header& out = m_output_format;
    out = Video_Bitmap_Header{};
    out.size = header_bytes;
    out.width = format.width;
    // The positive height declares the rows bottom-up, even when the source was top-down.
    out.height = height;
    out.planes = 1;
    out.bit_count = 24;
    out.size_image = static_cast<std::uint32_t>(format.width) * height * 3;
    out.x_pels_per_meter = header.x_pels_per_meter;
    out.y_pels_per_meter = header.y_pels_per_meter;

    if (format.compression != 0) {
        const AVCodec* codec = avcodec_find_decoder(codec_of_fourcc(format.compression));
        if (!codec) return Fault::no_codec;
        m_context.reset(avcodec_alloc_context3(codec));
        if (!m_context) return Fault::codec_refused;
        AVCodecContext* c = m_context.get();
        // Some decoders choose a variant of their format by the tag or the bit depth, so both are
        // passed on from the header.
        c->codec_tag = format.compression;
        c->width = format.width;
        c->height = height;
        c->bits_per_coded_sample = format.bit_count;
        // Frame threading would delay output by some pictures, but each packet here has to give
        // its picture at once.
        c->thread_count = 1;
        // A stream that claims a far larger picture than its header is
        // refused before the decoder allocates for it (the margin covers
        // the codecs' block alignment).
        c->max_pixels = static_cast<std::int64_t>(format.width + 128) * (height + 128);
        if (avcodec_open2(c, codec, nullptr) < 0) {
            m_context.reset();
            return Fault::codec_refused;
        }
        if (!m_frame) m_frame.reset(av_frame_alloc());
        if (!m_packet) m_packet.reset(av_packet_alloc());
        m_converted.reset(av_frame_alloc());
        if (!m_frame || !m_packet || !m_converted) return Fault::codec_refused;
        m_converted->format = output_pixels;
        m_converted->width = format.width;
        m_converted->height = height;
        // FFmpeg picks the row alignment, so rows of this frame may be longer than width x 3 and
        // must be stepped through by linesize.
        if (av_frame_get_buffer(m_converted.get(), 0) < 0) return Fault::codec_refused;
    }
    m_format = format;
    return Fault::none;
}

// The output size is checked after a possible restart, because `need` comes from the format just
// started. `output_header` is written only when a picture was produced.
std::size_t Decoder::decode(const Video_Bitmap_Header& compressed,
                            std::span<const std::uint8_t> data, Video_Bitmap_Header* output_header,
                            std::span<std::uint8_t> output, Fault* why) {
    std::optional<Format> format = describe(compressed, why);
    if (!format) return 0;
    if (!(*format == m_format)) {
        *why = start(*format, compressed);
        if (*why != Fault::none) return 0;
    }
    std::size_t need = static_cast<std::size_t>(m_output_format.size_image);
    if (!output.data() || output.size() < need) {
        *why = Fault::output_too_small;
        return 0;
    }
    std::size_t bytes = data.data() ? data.size() : 0;
    // With 1000 bytes of data, an image size of 900 decodes the first 900, 1100 counts as
    // truncated, and 0 means that the header does not say, so all 1000 are used.
    if (compressed.size_image != 0) {
        if (compressed.size_image > bytes) {
            *why = Fault::truncated;
            return 0;
        }
        bytes = compressed.size_image;
    }
    if (bytes == 0) {
        *why = Fault::truncated;
        return 0;
    }
    data = data.first(bytes);
    *why = m_context ? decode_picture(data, output.data()) : copy_uncompressed(data, output.data());
    if (*why != Fault::none) return 0;
    *output_header = m_output_format;
    return need;
}

Fault Decoder::copy_uncompressed(std::span<const std::uint8_t> data, std::uint8_t* output) {
    int width = m_format.width;
    int height = std::abs(m_format.height);
    // Source rows are padded to a multiple of 4 bytes and output rows are not: at width 5 a row
    // takes 16 bytes in the source and 15 in the output.
    std::size_t row = bitmap_row_bytes(width);
    if (data.size() < row * height) return Fault::truncated;
    std::size_t out_row = static_cast<std::size_t>(width) * 3;
    for (int i = 0; i < height; ++i) {
        // Output row 0 is the bottom one; a top-down source starts at the top.
        int to = m_format.height > 0 ? i : height - 1 - i;
        // With height -3, source row 0 lands in output row 2. Copying `out_row` bytes leaves the
        // source padding behind.
        std::memcpy(output + out_row * to, data.data() + row * i, out_row);
    }
    return Fault::none;
}

// Puts the data into a reference-counted buffer, which lets the decoder keep a reference to it
// after the packet is released.
Fault Decoder::fill_packet(std::span<const std::uint8_t> data) {
    // The decoders read up to the padding past the end, which must be zero.
    std::size_t need = data.size() + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!m_pool || m_pool_buffer_size < need) {
        // Rounds up to whole steps: 70000 bytes plus 64 of padding become 131072, two steps of
        // 65536.
        std::size_t size = (need + pool_step - 1) / pool_step * pool_step;
        // The packet's size field is an int, so larger data could not be described.
        if (size > INT32_MAX) return Fault::truncated;
        m_pool.reset(av_buffer_pool_init(size, nullptr));
        m_pool_buffer_size = m_pool ? size : 0;
        if (!m_pool) return Fault::codec_failed;
    }
    AVBufferRef* buffer = av_buffer_pool_get(m_pool.get());
    if (!buffer) return Fault::codec_failed;
    std::memcpy(buffer->data, data.data(), data.size());
    // Pool buffers come back with the bytes of earlier pictures in them, so the padding is cleared
    // each time.
    std::memset(buffer->data + data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
    AVPacket* p = m_packet.get();
    // Unref resets all the packet's fields and so has to come before the new buffer is attached.
    // From then on the packet owns `buffer`.
    av_packet_unref(p);
    p->buf = buffer;
    p->data = buffer->data;
    p->size = static_cast<int>(data.size());
    return Fault::none;
}

Fault Decoder::decode_picture(std::span<const std::uint8_t> data, std::uint8_t* output) {
    Fault packed = fill_packet(data);
    if (packed != Fault::none) return packed;
    AVCodecContext* c = m_context.get();
    int sent = avcodec_send_packet(c, m_packet.get());
    // Drops only the packet's own reference; the buffer returns to the pool once the decoder has
    // let go of it too.
    av_packet_unref(m_packet.get());
    AVFrame* f = m_frame.get();
    int got = sent < 0 ? sent : avcodec_receive_frame(c, f);
    // The decoder took the data but has no picture yet. It is not flushed, so what it has gathered
    // stays for the next packet.
    if (got == AVERROR(EAGAIN)) return Fault::no_picture;
    if (got < 0) {
        // The next picture starts without what this one left behind.
        avcodec_flush_buffers(c);
        return Fault::codec_failed;
    }
    // Error concealment may have patched parts of the picture
    // (decode_error_flags): like a codec's generic error, that still counts
    // as a picture.
    Fault result = Fault::none;
    int height = std::abs(m_format.height);
    AVPixelFormat from = static_cast<AVPixelFormat>(f->format);
    // The caller's buffer and m_converted are sized from the header, so a frame of another size
    // must not be copied. From here on failures are kept in `result` rather than returned, so that
    // the frame is released and the decoder drained below.
    if (f->width != m_format.width || f->height != height) {
        result = Fault::wrong_size;
    } else if (!sws_isSupportedInput(from)) {
        result = Fault::codec_failed;
    } else {
        // sws_getCachedContext() frees the old scaler itself when the parameters have changed, so
        // ownership is released to it; keeping it in m_scaler as well would free it twice. Input
        // and output sizes are equal, so only the pixel format is converted.
        SwsContext* s =
            sws_getCachedContext(m_scaler.release(), f->width, f->height, from, f->width, f->height,
                                 output_pixels, SWS_BILINEAR, nullptr, nullptr, nullptr);
        m_scaler.reset(s);
        if (!s) {
            result = Fault::codec_failed;
        } else {
            AVFrame* to = m_converted.get();
            // The conversion goes through m_converted because its rows run top-down with their own
            // stride; the loop below packs and flips them. At height 240, row 0 goes to output row
            // 239.
            sws_scale(s, f->data, f->linesize, 0, height, to->data, to->linesize);
            std::size_t out_row = static_cast<std::size_t>(m_format.width) * 3;
            for (int i = 0; i < height; ++i)
                std::memcpy(output + out_row * (height - 1 - i),
                            to->data[0] + static_cast<std::ptrdiff_t>(to->linesize[0]) * i,
                            out_row);
        }
    }
    // Extra frames left in the decoder would come out as the answer to the next packet, so after
    // this one is released the rest are received and dropped.
    av_frame_unref(f);
    // A packet of more than one picture: only the first is shown.
    while (avcodec_receive_frame(c, f) == 0)
        av_frame_unref(f);
    return result;
}

} // namespace dravik
