/*
 * Converts between frame header fields and their bytes: lengths are four ASCII digits, chunk
 * fields little-endian integers at fixed offsets. The writers fill a buffer the caller provides,
 * which needs 8 bytes for a frame header and 44 for a chunk prefix.
 */
#include "transport/frame.h"

#include <cstdio>

namespace transport {

// Blanks and signs are refused too, so " 044" gives -1. The value is not checked for overflow;
// nine digits always fit.
int asc_to_bin(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

void put_frame_header(std::uint8_t* out, const char* command, int length) {
    std::memcpy(out, command, 4);
    char digits[8];
    // The remainder keeps the field at four digits; 10000 would be written as "0000".
    std::snprintf(digits, sizeof digits, "%04d", length % 10000);
    std::memcpy(out + 4, digits, 4);
}

void put_chunk_prefix(std::uint8_t* out, const char* command, const char* label,
                      const ChunkHeader& chunk) {
    std::memset(out, 0, chunk_frame_overhead);
    // For 9500 data bytes the frame length is 9544 and the record size below 9536.
    put_frame_header(out, command, chunk_frame_overhead + chunk.chunk_size);
    put_u16(out + 8, static_cast<std::uint16_t>(chunk.chunk_size + chunk_header_size));
    put_u16(out + 10, 1);
    put_u32(out + 12, chunk.message_size);
    put_u16(out + 16, chunk.chunk_count);
    put_u16(out + 18, chunk.chunk_number);
    put_u16(out + 20, chunk.chunk_size);
    // offset 24: the reserved zero word, already zero
    std::memcpy(out + 30, label, 9); // nine characters; byte 39 stays the terminator
}

bool read_chunk_header(const std::uint8_t* frame, int length, ChunkHeader* out) {
    // On false, out is left untouched.
    if (length < chunk_frame_overhead) return false;
    out->record_size = get_u16(frame + 8);
    out->kind = get_u16(frame + 10);
    out->message_size = get_u32(frame + 12);
    out->chunk_count = get_u16(frame + 16);
    out->chunk_number = get_u16(frame + 18);
    out->chunk_size = get_u16(frame + 20);
    return true;
}

} // namespace transport
