/*
 * Runs one picture from a bitmap file through the encoder and writes the result in bitmap file
 * form. The encoder is opened from the header just read and compresses once. The output file is
 * opened only after that succeeded, so a failed compression leaves an existing file as it was.
 */
#include "video/codec/self_test.h"

#include "video/codec/codec_catalog.h"
#include "video/codec/encoder.h"
#include "video/codec/picture_layout.h"
#include "video/jpeg/bitmap_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace dravik {

namespace {

using video::file_header_size;
using video::headers_size;
static_assert(headers_size == file_header_size + header_bytes);

struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

} // namespace

bool run_self_test(const std::string& input_path, const std::string& output_path) {
    File in(std::fopen(input_path.c_str(), "rb"));
    if (!in) return false;
    std::uint8_t headers[headers_size];
    if (std::fread(headers, 1, headers_size, in.get()) != headers_size) return false;
    std::uint32_t file_size = video::get_u32le(headers + 2);
    // A file size below that of the headers would wrap round in the unsigned subtraction, so it
    // counts as no pixels.
    std::size_t declared = file_size > headers_size ? file_size - headers_size : 0;
    std::size_t wanted = declared < self_test_capacity ? declared : self_test_capacity;
    std::vector<std::uint8_t> pixels(wanted);
    // A short read is not an error here: compress is given only the bytes that arrived and refuses
    // them if the layout needs more.
    std::size_t got = std::fread(pixels.data(), 1, wanted, in.get());
    in.reset();

    Video_Bitmap_Header input;
    std::memcpy(&input, headers + file_header_size, header_bytes);
    constexpr std::uint32_t xvid = VIDEO_FOURCC('X', 'V', 'I', 'D');
    Fault why = Fault::none;
    std::unique_ptr<Encoder> encoder = Encoder::open(usable_encoder(xvid), input, xvid, &why);
    if (!encoder) return false;
    std::vector<std::uint8_t> compressed(self_test_capacity);
    Video_Bitmap_Header output{};
    std::size_t size =
        encoder->compress(input, std::span(pixels).first(got), &output, compressed, &why);
    if (size == 0) return false;

    std::uint8_t out_headers[headers_size];
    video::write_file_header(out_headers, static_cast<std::uint32_t>(size + headers_size));
    std::memcpy(out_headers + file_header_size, &output, header_bytes);
    File out(std::fopen(output_path.c_str(), "wb"));
    if (!out) return false;
    bool written = std::fwrite(out_headers, 1, headers_size, out.get()) == headers_size &&
                   std::fwrite(compressed.data(), 1, size, out.get()) == size;
    // fclose writes out what is still buffered, so its result counts too. It stands before written
    // so that the file is closed even after a short write, and release() keeps FileClose from
    // closing it again.
    return std::fclose(out.release()) == 0 && written;
}

} // namespace dravik
