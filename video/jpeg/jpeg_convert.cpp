// Bmp_Jpg and Jpg_Bmp on the TurboJPEG API.
//
// Quality: the setting is TurboJPEG's quality itself, clamped to 1..100. The
// sending side's 20 gives pictures of a few kilobytes at 320 x 240 (the
// tests hold a busy 320 x 240 picture under 20000 bytes), far below the
// 49999 bytes a video message may have. Chroma is subsampled 4:2:0.
//
// Bitmap pixels are kept as bitmap files keep them: B, G, R (and an unused
// fourth byte at 32 bits), rows padded to 4 bytes, bottom-up unless the
// height is negative.
#include "video/jpeg/jpeg_convert.h"

#include "video/jpeg/bitmap_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <turbojpeg.h>
#include <vector>

namespace video {

namespace {

// One compressor, one decompressor and their work memory per thread: the
// handles are not safe to share, and making them per call costs more than
// a small picture's conversion.
struct TurboState {
    tjhandle compressor = nullptr;
    tjhandle decompressor = nullptr;
    unsigned char* jpeg = nullptr; // TurboJPEG's output, tjBufSize() of the picture at least
    unsigned long jpeg_capacity = 0;
    std::vector<std::uint8_t> expanded; // 8-bit pictures as 24-bit ones

    TurboState() = default;
    TurboState(const TurboState&) = delete;
    TurboState& operator=(const TurboState&) = delete;
    ~TurboState() {
        if (compressor) tjDestroy(compressor);
        if (decompressor) tjDestroy(decompressor);
        tjFree(jpeg);
    }
    // A handle that failed midway can stay broken (libjpeg-turbo 2.1 keeps
    // a half-read header's state and fails every later image): the next
    // conversion takes a fresh one.
    static int fail(tjhandle& handle) {
        tjDestroy(handle);
        handle = nullptr;
        return 0;
    }
    bool reserve_jpeg(unsigned long size) {
        if (jpeg_capacity >= size) return true;
        tjFree(jpeg);
        jpeg = tjAlloc(static_cast<int>(size));
        jpeg_capacity = jpeg ? size : 0;
        return jpeg != nullptr;
    }
};

thread_local TurboState t_turbo;

// An uncompressed picture of a bitmap file image, checked against its size.
struct SourcePicture {
    PictureShape shape;
    std::uint32_t bit_count = 0;
    const std::uint8_t* pixels = nullptr;
    std::uint64_t stride = 0;
    const std::uint8_t* palette = nullptr; // 8 bits: B, G, R, unused per entry
    std::uint32_t colours = 0;
};

std::optional<SourcePicture> read_source(const std::uint8_t* bitmap, std::uint32_t size) {
    auto file = read_file_header(bitmap, size);
    if (!file) return std::nullopt;
    const Video_Bitmap_Header h = read_picture_header(bitmap + file_header_size);
    if (h.size != 40 || h.planes != 1 || h.compression != 0) return std::nullopt;
    auto shape = picture_shape(h);
    if (!shape) return std::nullopt;
    if (h.bit_count != 8 && h.bit_count != 24 && h.bit_count != 32) return std::nullopt;

    SourcePicture p;
    p.shape = *shape;
    p.bit_count = h.bit_count;
    std::uint64_t pixel_offset = file->data_offset;
    if (h.bit_count == 8) {
        p.colours = h.clr_used == 0 ? 256 : h.clr_used;
        if (p.colours > 256) return std::nullopt;
        const std::uint64_t table_end = headers_size + 4ull * p.colours;
        if (table_end > size) return std::nullopt;
        p.palette = bitmap + headers_size;
        // The sending side writes 54 as the data offset and puts the pixels
        // after the colour table; other writers give the true offset.
        if (pixel_offset == headers_size) pixel_offset = table_end;
        if (pixel_offset < table_end) return std::nullopt;
    } else if (pixel_offset < headers_size) {
        return std::nullopt;
    }
    p.stride = row_stride(p.shape.width, p.bit_count);
    const std::uint64_t needed = p.stride * static_cast<std::uint64_t>(p.shape.rows);
    if (pixel_offset + needed > size) return std::nullopt;
    if (h.size_image != 0 && (h.size_image < needed || pixel_offset + h.size_image > size))
        return std::nullopt;
    if (file->file_size > size || file->file_size < pixel_offset + needed) return std::nullopt;
    p.pixels = bitmap + pixel_offset;
    return p;
}

// 8-bit pictures: each index through the colour table into B, G, R; an
// index past the table's end is black.
const std::uint8_t* expand_palette(const SourcePicture& p, std::vector<std::uint8_t>& out) {
    const std::size_t row_bytes = static_cast<std::size_t>(p.shape.width) * 3;
    out.resize(row_bytes * static_cast<std::size_t>(p.shape.rows));
    for (std::int32_t y = 0; y < p.shape.rows; ++y) {
        const std::uint8_t* in = p.pixels + p.stride * static_cast<std::uint64_t>(y);
        std::uint8_t* to = out.data() + row_bytes * static_cast<std::size_t>(y);
        for (std::int32_t x = 0; x < p.shape.width; ++x, to += 3) {
            const std::uint32_t index = in[x];
            if (index < p.colours)
                std::memcpy(to, p.palette + 4 * index, 3);
            else
                std::memset(to, 0, 3);
        }
    }
    return out.data();
}

} // namespace

int Bmp_Jpg(int setting, const std::uint8_t* bitmap, std::uint32_t size, std::uint8_t* out,
            std::uint32_t capacity) {
    if (!out) return 0;
    auto source = read_source(bitmap, size);
    if (!source) return 0;
    TurboState& tj = t_turbo;
    if (!tj.compressor && !(tj.compressor = tjInitCompress())) return 0;

    const std::uint8_t* pixels = source->pixels;
    int pitch = static_cast<int>(source->stride);
    int format = source->bit_count == 32 ? TJPF_BGRX : TJPF_BGR;
    if (source->bit_count == 8) {
        pixels = expand_palette(*source, tj.expanded);
        pitch = source->shape.width * 3;
        format = TJPF_BGR;
    }
    const int width = source->shape.width, rows = source->shape.rows;
    // NOREALLOC makes TurboJPEG take the buffer as tjBufSize() bytes long:
    // it must really be that long.
    const unsigned long worst = tjBufSize(width, rows, TJSAMP_420);
    if (worst == static_cast<unsigned long>(-1) || worst > INT_MAX || !tj.reserve_jpeg(worst))
        return 0;
    unsigned char* jpeg = tj.jpeg;
    unsigned long jpeg_size = tj.jpeg_capacity;
    const int quality = std::clamp(setting, 1, 100);
    const int flags = TJFLAG_NOREALLOC | (source->shape.top_down ? 0 : TJFLAG_BOTTOMUP);
    if (tjCompress2(tj.compressor, pixels, width, pitch, rows, format, &jpeg, &jpeg_size,
                    TJSAMP_420, quality, flags) != 0)
        return TurboState::fail(tj.compressor);
    if (jpeg_size == 0 || jpeg_size > capacity || jpeg_size > INT_MAX) return 0;
    // A JPEG image starts with FF D8; the display tells it from a codec
    // picture by that alone.
    if (starts_with_bm(jpeg, static_cast<std::uint32_t>(jpeg_size))) return 0;
    std::memcpy(out, jpeg, jpeg_size);
    return static_cast<int>(jpeg_size);
}

int Jpg_Bmp(const std::uint8_t* jpeg, std::uint32_t length, std::uint8_t* out,
            std::uint32_t capacity) {
    if (!jpeg || !out || length == 0 || capacity < headers_size) return 0;
    TurboState& tj = t_turbo;
    if (!tj.decompressor && !(tj.decompressor = tjInitDecompress())) return 0;
    // TurboJPEG reads but does not write the image; its API is older than const.
    auto* image = const_cast<unsigned char*>(jpeg);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.decompressor, image, length, &width, &height, &subsampling,
                            &colourspace) != 0)
        return TurboState::fail(tj.decompressor);
    if (width < 1 || height < 1) return 0;
    const std::uint64_t stride = row_stride(width, 24);
    const std::uint64_t image_size = stride * static_cast<std::uint64_t>(height);
    if (image_size > capacity - headers_size || image_size > INT_MAX) return 0;

    std::uint8_t* pixels = out + headers_size;
    // A warning (a damaged or cut image) is a failure: the picture would be
    // partly grey. The scan limit keeps a hostile progressive image from
    // taking seconds.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(tj.decompressor, image, length, pixels, width, static_cast<int>(stride),
                      height, TJPF_BGR, flags) != 0)
        return TurboState::fail(tj.decompressor);
    const std::size_t used = static_cast<std::size_t>(width) * 3;
    if (stride > used)
        for (int y = 0; y < height; ++y)
            std::memset(pixels + stride * static_cast<std::uint64_t>(y) + used, 0, stride - used);
    write_rgb24_headers(out, width, height, static_cast<std::uint32_t>(image_size));
    return static_cast<int>(image_size);
}

} // namespace video
