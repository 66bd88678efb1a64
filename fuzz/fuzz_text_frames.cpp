// Reads arbitrary bytes as a received chat or mail frame and as typed text,
// and checks what the phone shows and sends: decoded text is well-formed
// UTF-8, a frame built from any text is at most 9508 bytes with its own size
// in the length field and a body cut on a CP932 character boundary, and a
// text that came whole from CP932 comes back from its frame unchanged (or as
// a prefix of it, when the frame had to cut it).
//
// Input: one selector byte (which command, and the mail's sender length),
// then the frame: command, length and CP932 body.
#include "phone/core/text_frames.h"

#include "platform/clock.h"
#include "platform/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

// Strict UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF.
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t tail;
        std::uint32_t code;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            tail = 1, code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            tail = 2, code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            tail = 3, code = b & 0x07;
        } else {
            return false;
        }
        if (text.size() - i <= tail) return false;
        for (std::size_t k = 1; k <= tail; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            code = code << 6 | (c & 0x3F);
        }
        if ((tail == 2 && code < 0x800) || (tail == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += tail + 1;
    }
    return true;
}

bool is_cp932_lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The bytes below 0x40, in order.
std::string low_bytes(const std::string& text) {
    std::string low;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x40) low += c;
    return low;
}

// Checks a frame built for the text and returns the text it carries.
std::string check_frame(const char* command, const std::string& text) {
    const std::vector<std::uint8_t> frame = phone::text_frame(command, text);
    if (frame.size() < 8 || frame.size() > 8 + phone::max_text_body) fail();
    if (std::memcmp(frame.data(), command, 4) != 0) fail();
    int declared = 0;
    for (int i = 4; i < 8; ++i) {
        if (frame[i] < '0' || frame[i] > '9') fail();
        declared = declared * 10 + (frame[i] - '0');
    }
    if (static_cast<std::size_t>(declared) != frame.size()) fail();
    // Walking the body by characters ends exactly at its end: no half
    // character at the cut.
    std::size_t at = 8;
    while (at < frame.size())
        at += is_cp932_lead(frame[at]) ? 2 : 1;
    if (at != frame.size()) fail();

    const std::string carried = phone::frame_text(frame.data(), static_cast<int>(frame.size()));
    if (!is_utf8(carried)) fail();
    return carried;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    ++data;
    --size;
    static const char* const commands[] = {"OGG ", "MAIL"};
    const char* command = commands[selector & 1];

    // The frame in a buffer of its own length, so reading past it is caught.
    std::vector<std::uint8_t> frame(data, data + size);
    frame.shrink_to_fit();
    const std::string text = phone::frame_text(frame.data(), static_cast<int>(frame.size()));
    if (!is_utf8(text)) fail();
    if (size <= 8 && !text.empty()) fail();
    // A byte below 0x40 is neither a lead nor a trail byte: it is its own
    // character, and a bad byte beside it must not take it along.
    if (size > 8 && low_bytes(std::string(reinterpret_cast<const char*>(data) + 8, size - 8)) !=
                        low_bytes(text))
        fail();

    const std::string carried = check_frame(command, text);
    // Text that decoded without a replacement character was valid CP932:
    // it comes back as it was, or cut to a prefix when it was too long.
    if (text.find("\xEF\xBF\xBD") == std::string::npos) {
        if (size - std::min<std::size_t>(size, 8) <= phone::max_text_body) {
            if (carried != text) fail();
        } else if (text.compare(0, carried.size(), carried) != 0) {
            fail();
        }
        // Its CP932 is stable: encoding the carried text again gives the
        // same bytes.
        const std::string once = platform::utf8_to_cp932(carried);
        if (platform::utf8_to_cp932(platform::cp932_to_utf8(once)) != once) fail();
    }

    // The same bytes as typed text, and a mail around them.
    const std::string typed(reinterpret_cast<const char*>(data), size);
    check_frame(command, typed);
    // Any byte limit (a name's 63 bytes, say) gives a prefix of the whole
    // conversion within the limit that ends on a character boundary.
    // (The limits are at most 255 bytes: the start of the text is enough.)
    const std::string start = typed.substr(0, 1024);
    const std::string whole = platform::utf8_to_cp932(start);
    const std::size_t limit = selector;
    const std::string cut = platform::utf8_to_cp932(start, limit);
    if (cut.size() > limit || whole.compare(0, cut.size(), cut) != 0) fail();
    std::size_t walked = 0;
    while (walked < cut.size())
        walked += is_cp932_lead(static_cast<unsigned char>(cut[walked])) ? 2 : 1;
    if (walked != cut.size()) fail();
    // Only a character that would not fit is left out.
    if (cut.size() < whole.size() &&
        cut.size() + (is_cp932_lead(static_cast<unsigned char>(whole[cut.size()])) ? 2 : 1) <=
            limit)
        fail();
    const std::size_t sender_length = std::min<std::size_t>(selector >> 1, size);
    const std::string sender = typed.substr(0, sender_length);
    const std::string body = typed.substr(sender_length);
    const std::string mail = phone::mail_text(sender, body, platform::LocalTime{});
    check_frame("MAIL", mail);
    // The split above may fall inside a character; the mail adds none.
    if (is_utf8(sender) && is_utf8(body) && !is_utf8(mail)) fail();
    return 0;
}
