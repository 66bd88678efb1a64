// Chat and mail on the wire: "OGG " and "MAIL" frames whose body is CP932
// text, and the mail text with its banner and date line. Texts are UTF-8 in
// the program.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phone {

inline constexpr std::size_t max_text_body = 9500; // CP932 bytes in one frame

// A whole mail as its sender's log keeps it: banner, sender and date line,
// banner, the body as typed, CR LF.
std::string mail_text(const std::string& sender, const std::string& body,
                      const platform::LocalTime& now);

// The frame for a text: command ("OGG " or "MAIL"), "%04d" of the length,
// and the text in CP932, cut to 9500 bytes on a character boundary.
std::vector<std::uint8_t> text_frame(const char* command, const std::string& text);

// The text of a received "OGG ", "MAIL" or "OGGH" frame.
std::string frame_text(const std::uint8_t* frame, int length);

} // namespace phone
