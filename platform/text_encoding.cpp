#include "platform/text_encoding.h"

#include <cerrno>
#include <iconv.h>
#include <mutex>

namespace platform {

namespace {

// CP932 lead bytes: a second byte follows.
bool is_lead_byte(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Bytes that can follow a lead byte. Any other byte after a lead stands
// for itself, so a bad lead byte does not take a blank or a line end along.
bool is_trail_byte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
}

// The bytes of the UTF-8 sequence at `at`: its lead byte's length, cut
// where a continuation byte is missing; 1 for a byte that cannot lead.
std::size_t utf8_length(const std::string& in, std::size_t at) {
    auto b = static_cast<unsigned char>(in[at]);
    std::size_t want = b >= 0xC2 && b <= 0xDF   ? 2
                       : b >= 0xE0 && b <= 0xEF ? 3
                       : b >= 0xF0 && b <= 0xF4 ? 4
                                                : 1;
    std::size_t length = 1;
    while (length < want && at + length < in.size() &&
           (static_cast<unsigned char>(in[at + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// One character's worth of conversion at a time, so that a bad sequence
// costs only itself. iconv descriptors are not thread-safe: one per call.
std::string convert(const char* to, const char* from, const std::string& in,
                    const std::string& replacement, bool cp932_input) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    out.reserve(in.size() * 2);
    std::size_t at = 0;
    while (at < in.size()) {
        auto b = static_cast<unsigned char>(in[at]);
        std::size_t length = 1;
        if (cp932_input) {
            length = is_lead_byte(b) && at + 1 < in.size() &&
                             is_trail_byte(static_cast<unsigned char>(in[at + 1]))
                         ? 2
                         : 1;
        } else {
            length = utf8_length(in, at);
        }
        char* src = const_cast<char*>(in.data() + at);
        std::size_t src_left = length;
        char buffer[16];
        char* dst = buffer;
        std::size_t dst_left = sizeof buffer;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) ||
            src_left != 0)
            out += replacement;
        else
            out.append(buffer, static_cast<std::size_t>(dst - buffer));
        at += length;
    }
    iconv_close(cd);
    return out;
}

} // namespace

std::string cp932_to_utf8(const std::string& bytes) {
    return convert("UTF-8", "CP932", bytes, "\xEF\xBF\xBD", true);
}

std::string utf8_to_cp932(const std::string& text, std::size_t max_bytes) {
    return cut_cp932(convert("CP932", "UTF-8", text, "?", false), max_bytes);
}

std::string cut_cp932(const std::string& bytes, std::size_t max_bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t length = is_lead_byte(static_cast<unsigned char>(bytes[at])) ? 2 : 1;
        if (at + length > max_bytes || at + length > bytes.size()) break;
        at += length;
    }
    return bytes.substr(0, at);
}

} // namespace platform
