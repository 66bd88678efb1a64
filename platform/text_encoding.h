// Conversion between the UTF-8 text used inside the programs and the CP932
// (Shift-JIS) bytes used where text leaves them: on the wire and in the
// settings files. Invalid input never fails: each bad sequence becomes a
// replacement character.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// CP932 bytes to UTF-8; an invalid sequence becomes U+FFFD.
std::string cp932_to_utf8(const std::string& bytes);
// UTF-8 to CP932; a character CP932 lacks, or invalid UTF-8, becomes '?'.
// At most max_bytes bytes come out, never half a character.
std::string utf8_to_cp932(const std::string& text, std::size_t max_bytes = std::string::npos);
// The longest prefix of CP932 bytes within max_bytes that ends on a
// character boundary.
std::string cut_cp932(const std::string& bytes, std::size_t max_bytes);

} // namespace platform
