// What the three pipe readers share: reading one frame from a notification
// pipe with the reader's own length rule and limit, and looking at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace phone {

inline constexpr std::size_t max_notification_frame = 10255; // the longest frame taken whole

enum class FrameRead { ok, header_failed, body_failed };

// How a reader turns the four length characters into a number; -1 when it
// cannot.
using LengthRule = int (*)(const std::uint8_t* header);
int length_digits(const std::uint8_t* header);   // each character must be a digit
int length_leading(const std::uint8_t* header);  // Com_Asc_To_Bin's leading digits

// Reads the 8-byte header, then the body when the length is above 8 and at
// most `max_length`; any other length is taken as a header-only frame, so
// no body is read past the buffer (of max_length + 1 bytes). A zero byte
// follows the frame. *length is what was read.
FrameRead read_notification(int fd, std::uint8_t* frame, std::size_t max_length, LengthRule rule,
                            int* length);

bool command_is(const std::uint8_t* frame, const char* command);
// `n` bytes up to the first zero, trailing blanks removed.
std::string trimmed(const std::uint8_t* bytes, std::size_t n);

// The caller that a listening session's "CNCT0033" notice names: its 20
// address and 5 port characters as sent, zero bytes of a short notice made
// blanks as the session pads, and each up to its first zero byte without
// trailing blanks.
struct CallerAddress {
    std::string address20, port5;
    std::string address, port;
};
// frame holds length + 1 bytes, as read_notification leaves it.
CallerAddress caller_address(const std::uint8_t* frame, int length);

} // namespace phone
