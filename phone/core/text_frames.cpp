/*
 * Packs chat and mail text into frames and unpacks it again; both directions count on the same
 * 8-byte header, so a change to its size has to be made in text_frame() and frame_text() alike.
 */
#include "phone/core/text_frames.h"

#include "platform/text_encoding.h"

#include <cstdio>
#include <cstring>

namespace phone {

namespace {
const std::string banner = std::string(42, '*') + "\r\n";
}

std::string mail_text(const std::string& sender, const std::string& body,
                      const platform::LocalTime& t) {
    char date[64];
    std::snprintf(date, sizeof date, "%2d/%2d/%2d %2d:%2d:%2d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    // An ideographic space stands between the name and "Date".
    return banner + "送信者 [" + sender + "]　Date [" + date + "]\r\n" + banner + body + "\r\n";
}

std::vector<std::uint8_t> text_frame(const char* command, const std::string& text) {
    std::string body = platform::utf8_to_cp932(text, max_text_body);
    std::vector<std::uint8_t> frame(8 + body.size());
    char header[16];
    // The length counts the header too: a body of 5 bytes after "OGG " gives "OGG 0013". The body
    // limit of 9500 makes at most 9508, which still fits four digits.
    std::snprintf(header, sizeof header, "%.4s%04zu", command, body.size() + 8);
    std::memcpy(frame.data(), header, 8);
    std::memcpy(frame.data() + 8, body.data(), body.size());
    return frame;
}

std::string frame_text(const std::uint8_t* frame, int length) {
    // Without this check a short frame would turn into a huge unsigned size below.
    if (length <= 8) return {};
    return platform::cp932_to_utf8(std::string(reinterpret_cast<const char*>(frame) + 8,
                                               static_cast<std::size_t>(length) - 8));
}

} // namespace phone
