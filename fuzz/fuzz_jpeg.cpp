// Feeds arbitrary bytes to both JPEG converters: as a JPEG image to
// Jpg_Bmp, with the display's decode buffer as its room, and as a bitmap
// file image to Bmp_Jpg, with the sending side's 60000 bytes. What either
// writes must fit its room and hold together; what Bmp_Jpg writes must
// never start with "BM" and must convert back.
#include "video/jpeg/bitmap_file.h"
#include "video/jpeg/jpeg_convert.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

constexpr std::uint32_t bitmap_room = 1845200; // the display's decode buffer
constexpr std::uint32_t jpeg_room = 60000;     // the sending side's buffer

// A bitmap file image as Jpg_Bmp writes it, `pixels` bytes after the headers.
void check_bitmap(const std::uint8_t* out, int pixels) {
    using namespace video;
    if (pixels <= 0) return;
    if (static_cast<std::uint32_t>(pixels) > bitmap_room - headers_size) fail();
    auto file = read_file_header(out, headers_size + static_cast<std::uint32_t>(pixels));
    if (!file || file->file_size != headers_size + static_cast<std::uint32_t>(pixels) ||
        file->data_offset != headers_size)
        fail();
    const Video_Bitmap_Header h = read_picture_header(out + file_header_size);
    if (h.size != 40 || h.planes != 1 || h.bit_count != 24 || h.compression != 0 || h.width < 1 ||
        h.height < 1 || h.size_image != static_cast<std::uint32_t>(pixels) ||
        row_stride(h.width, 24) * static_cast<std::uint64_t>(h.height) !=
            static_cast<std::uint64_t>(pixels))
        fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> bitmap(bitmap_room), jpeg(jpeg_room);
    if (size > UINT32_MAX) return 0;
    const auto length = static_cast<std::uint32_t>(size);

    check_bitmap(bitmap.data(), video::Jpg_Bmp(data, length, bitmap.data(), bitmap_room));

    const int n = video::Bmp_Jpg(20, data, length, jpeg.data(), jpeg_room);
    if (n > 0) {
        if (static_cast<std::uint32_t>(n) > jpeg_room) fail();
        if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) fail();
        const int back =
            video::Jpg_Bmp(jpeg.data(), static_cast<std::uint32_t>(n), bitmap.data(), bitmap_room);
        // Bmp_Jpg took the input, so its header is sound. It takes up to
        // 4096 x 4096 pixels, more than the display's room; what fits that
        // room must come back.
        auto shape = video::picture_shape(video::read_picture_header(data + 14));
        if (!shape) fail();
        const std::uint64_t needed =
            video::headers_size + video::row_stride(shape->width, 24) * std::uint64_t(shape->rows);
        if (back <= 0 && needed <= bitmap_room) fail();
        check_bitmap(bitmap.data(), back);
    }
    return 0;
}
