/*
 * Builds a complete PNG image in memory and then writes it to disk in one go. The rows are copied
 * behind their filter bytes into one buffer, deflated by zlib in a single call, and wrapped as
 * signature, header, one data chunk and end chunk. The file is opened only after all that, so a
 * refused picture or a failed compression leaves an existing file at the path as it was.
 */
#include "video/png/png_file.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace video {

namespace {

// Keeps the sizes within 32 bits: the largest picture makes (16384 * 3 + 1) * 16384 = 805322752
// raw bytes.
constexpr int max_side = 16384;

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A chunk: length, type, data, and the CRC of type and data.
void chunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
           std::size_t size) {
    // The length counts the data alone, while the checksum from `start` on also covers the four
    // type bytes.
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size) out.insert(out.end(), data, data + size);
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(size + 4));
    put32(out, static_cast<std::uint32_t>(crc));
}

} // namespace

bool save_png(const std::string& path, int width, int height, const std::uint8_t* rgb,
              int stride) {
    if (!rgb || width <= 0 || height <= 0 || width > max_side || height > max_side ||
        stride < width * 3)
        return false;
    // Every row starts with its filter type, 0: the bytes as they are.
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw((row + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* to = raw.data() + (row + 1) * static_cast<std::size_t>(y);
        to[0] = 0;
        std::memcpy(to + 1, rgb + static_cast<std::size_t>(y) * stride, row);
    }
    // The worst-case room on entry; compress2 sets it to the bytes really used, so IDAT takes this
    // and not packed.size().
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;

    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter choice, no interlace
    chunk(file, "IHDR", header.data(), header.size());
    chunk(file, "IDAT", packed.data(), packed_size);
    chunk(file, "IEND", nullptr, 0);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace video
