// The call-control frames that phones, the relay server and the tester
// exchange: 44-byte "CNTL" commands with a 32-byte text body, and 44-byte
// "ACK " answers with "OK" or "NG". Building and reading them, nothing more:
// what a side does with them is its own business.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace transport {

inline constexpr std::size_t control_frame_size = 44;
inline constexpr std::size_t control_body_size = 32;
using ControlFrame = std::array<std::uint8_t, control_frame_size>;

// The sub-command codes at offset 8.
inline constexpr char sub_udp[] = "UDP ", sub_wfmt[] = "WFMT", sub_ring[] = "RING",
                      sub_strt[] = "STRT", sub_stop[] = "STOP", sub_chng[] = "CHNG",
                      sub_bell[] = "BELL";

// The six numbers of an audio format record, in their order.
using FormatNumbers = std::array<std::uint16_t, 6>;

// "CNTL" "0044", the sub-command and the body, blank-filled; a body longer
// than 32 bytes is cut.
ControlFrame make_command(const char* sub_command, std::string_view body = {});
// "%02d,%02d,%02d,%04d,%02d,%04d"
std::string format_body(const FormatNumbers& format);
// "%s,%d,%d": the dialled address and port, then 1.
std::string udp_body(const std::string& address, int port);

// "ACK " "0044", the command's sub-command bytes, "OK" or "NG", zeros.
ControlFrame make_ack(const std::uint8_t* command, bool ok);
// The answer to "UDP ": also the caller's address and port as the listening
// session saw them (the 20 and 5 characters of its accept notice) and the
// kind of the answering side ('1' phone, '2' relay, '9' tester).
ControlFrame make_udp_ack(const std::uint8_t* command, bool ok, std::string_view address20,
                          std::string_view port5, char peer_kind);

// An acknowledgement is "OK" only when the two bytes at offset 12 say so.
bool ack_is_ok(const std::uint8_t* frame);
bool sub_command_is(const std::uint8_t* frame, const char* sub_command);

// Cntl_Token_Get: copies text up to a comma, a byte at or below 0x20, or the
// end (`length` bytes at most are looked at) into field, which always ends
// with a zero; a field longer than `capacity - 1` is cut but consumed whole.
// Returns the characters consumed, counting a comma or blank that ended the
// field; 0 when the text is at its end.
std::size_t token_get(const char* text, std::size_t length, char* field, std::size_t capacity);

// Cntl_Wfmt_Get: six decimal fields of a "WFMT" or "CHNG" body, each truncated
// to 16 bits; an empty or missing field gives 0. Never refused.
FormatNumbers read_format_body(const std::uint8_t* body);

} // namespace transport
