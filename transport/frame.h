// Frames: a 4-character command, a "%04d" total length and a body. The pipe
// form is exactly that; on the wire STX and ETX surround it. Chunked frames
// carry one piece of a larger media message behind a 36-byte chunk header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace transport {

inline constexpr int frame_header_size = 8;
inline constexpr int max_frame_size = 9999;     // four length digits
inline constexpr int receive_buffer_size = 10000; // every session's receive buffer
inline constexpr int max_send_size = 10000;      // longer frames are refused unsent
inline constexpr std::uint8_t stx = 0x02;
inline constexpr std::uint8_t etx = 0x03;

inline constexpr int chunk_header_size = 36;
inline constexpr int chunk_frame_overhead = frame_header_size + chunk_header_size; // 44
inline constexpr int max_chunk_data = 9500;

// Values of the chunk header fields at their frame offsets.
struct ChunkHeader {
    std::uint16_t record_size = 0; // chunk size + 36
    std::uint16_t kind = 1;
    std::uint32_t message_size = 0;
    std::uint16_t chunk_count = 0;
    std::uint16_t chunk_number = 0; // 1-based
    std::uint16_t chunk_size = 0;
};

// Converts `count` ASCII digits; -1 when any of them is not a digit.
int asc_to_bin(const char* text, int count);

// The command word of a frame, for comparisons.
inline bool has_command(const void* frame, const char (&command)[5]) {
    return std::memcmp(frame, command, 4) == 0;
}

// The declared total length of a frame header (-1 when not all digits).
inline int declared_length(const void* frame) {
    return asc_to_bin(static_cast<const char*>(frame) + 4, 4);
}

// Writes the 8-byte header: command (4 characters) and "%04d" of the length.
void put_frame_header(std::uint8_t* out, const char* command, int length);

// Writes the 44 bytes in front of a chunk's data: frame header, chunk header,
// the zero word and the 10-byte label; undefined fields are zero.
void put_chunk_prefix(std::uint8_t* out, const char* command, const char* label,
                      const ChunkHeader& chunk);

// Reads the chunk header of a chunked frame of `length` bytes; false when the
// frame is too short to hold one.
bool read_chunk_header(const std::uint8_t* frame, int length, ChunkHeader* out);

inline std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put_u16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace transport
