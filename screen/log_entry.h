// What the relay's and the tester's log screens show. One entry is "\r\n",
// the local time as "[%2d/%2d/%2d %2d:%2d:%2d=>%s] " with "受信", "送信" or
// nothing, then the text as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace screen {

// How an entry is marked: "[... =>受信] ", "[... =>送信] " or "[... =>] ".
enum class LogMark { none, received, sent };

// Screens past this many characters are emptied before the next entry.
inline constexpr std::size_t log_screen_limit = 99800;

std::string log_entry(const std::tm& time, LogMark mark, const std::string& text);
// The same at the present local time.
std::string log_entry_now(LogMark mark, const std::string& text);

// A peer's address or port text without the blanks that pad it and
// anything from a zero byte on.
std::string trimmed(const std::string& text);

// A frame as a log screen shows it: its bytes up to the first zero, anything
// but printable ASCII as '?'.
std::string frame_text(const std::uint8_t* frame, int length);

} // namespace screen
