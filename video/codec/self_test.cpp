#include "video/codec/self_test.h"

#include "video/codec/codec_catalog.h"
#include "video/codec/encoder.h"
#include "video/codec/picture_layout.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace dravik {

namespace {

constexpr std::size_t file_header_bytes = 14;
constexpr std::size_t headers_bytes = file_header_bytes + header_bytes;

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::uint32_t read_le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

void write_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

bool run_self_test(const std::string& input_path, const std::string& output_path) {
    File in(std::fopen(input_path.c_str(), "rb"));
    if (!in) return false;
    std::uint8_t headers[headers_bytes];
    if (std::fread(headers, 1, headers_bytes, in.get()) != headers_bytes) return false;
    std::uint32_t file_size = read_le32(headers + 2);
    std::size_t declared = file_size > headers_bytes ? file_size - headers_bytes : 0;
    std::size_t wanted = declared < self_test_capacity ? declared : self_test_capacity;
    std::vector<std::uint8_t> pixels(wanted);
    std::size_t got = std::fread(pixels.data(), 1, wanted, in.get());
    in.reset();

    Video_Bitmap_Header input;
    std::memcpy(&input, headers + file_header_bytes, header_bytes);
    constexpr std::uint32_t xvid = VIDEO_FOURCC('X', 'V', 'I', 'D');
    Fault why = Fault::none;
    std::unique_ptr<Encoder> encoder = Encoder::open(usable_encoder(xvid), input, xvid, &why);
    if (!encoder) return false;
    std::vector<std::uint8_t> compressed(self_test_capacity);
    Video_Bitmap_Header output{};
    std::size_t size =
        encoder->compress(input, std::span(pixels).first(got), &output, compressed, &why);
    if (size == 0) return false;

    std::uint8_t out_headers[headers_bytes] = {'B', 'M'};
    write_le32(out_headers + 2, static_cast<std::uint32_t>(size + headers_bytes));
    write_le32(out_headers + 10, static_cast<std::uint32_t>(headers_bytes));
    std::memcpy(out_headers + file_header_bytes, &output, header_bytes);
    File out(std::fopen(output_path.c_str(), "wb"));
    if (!out) return false;
    bool written = std::fwrite(out_headers, 1, headers_bytes, out.get()) == headers_bytes &&
                   std::fwrite(compressed.data(), 1, size, out.get()) == size;
    return std::fclose(out.release()) == 0 && written;
}

} // namespace dravik
