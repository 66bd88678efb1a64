/*
 * Builds and reads the 44-byte control frames: command, length and sub-command take the first
 * twelve bytes, and the text or the verdict follows at offset 12. Commands are padded with blanks
 * and answers with zeros, and an answer copies its sub-command from the command it replies to. The
 * functions share no state, and those that take a frame pointer get no length with it, so the
 * caller must hand them a whole frame.
 */
#include "transport/call_control.h"

#include "transport/frame.h"

#include <cstdio>
#include <cstring>

namespace transport {

namespace {

void put_header(ControlFrame& f, const char* command, const void* sub_command) {
    std::memcpy(f.data(), command, 4);
    std::memcpy(f.data() + 4, "0044", 4);
    std::memcpy(f.data() + 8, sub_command, 4);
}

} // namespace

ControlFrame make_command(const char* sub_command, std::string_view body) {
    ControlFrame f;
    f.fill(' ');
    put_header(f, "CNTL", sub_command);
    // An empty view may have no data at all, which memcpy must not be given.
    if (!body.empty())
        std::memcpy(f.data() + 12, body.data(), std::min(body.size(), control_body_size));
    return f;
}

// The widths are minimums: usual values give 21 characters, but six five-digit numbers give 35, of
// which make_command() would keep 32.
std::string format_body(const FormatNumbers& n) {
    char text[64];
    std::snprintf(text, sizeof text, "%02d,%02d,%02d,%04d,%02d,%04d", n[0], n[1], n[2], n[3], n[4],
                  n[5]);
    return text;
}

std::string udp_body(const std::string& address, int port) {
    return address + ',' + std::to_string(port) + ",1";
}

ControlFrame make_ack(const std::uint8_t* command, bool ok) {
    ControlFrame f{};
    put_header(f, "ACK ", command + 8);
    std::memcpy(f.data() + 12, ok ? "OK" : "NG", 2);
    return f;
}

ControlFrame make_udp_ack(const std::uint8_t* command, bool ok, std::string_view address20,
                          std::string_view port5, char peer_kind) {
    ControlFrame f = make_ack(command, ok);
    // The address has offsets 14 to 33, the port 34 to 38 and the kind 39; blanks pad a short
    // address or port, and 40 to 43 stay zero.
    std::memset(f.data() + 14, ' ', 25);
    std::memcpy(f.data() + 14, address20.data(), std::min<std::size_t>(address20.size(), 20));
    std::memcpy(f.data() + 34, port5.data(), std::min<std::size_t>(port5.size(), 5));
    f[39] = static_cast<std::uint8_t>(peer_kind);
    return f;
}

bool ack_is_ok(const std::uint8_t* frame) {
    return std::memcmp(frame + 12, "OK", 2) == 0;
}

bool sub_command_is(const std::uint8_t* frame, const char* sub_command) {
    return std::memcmp(frame + 8, sub_command, 4) == 0;
}

std::size_t token_get(const char* text, std::size_t length, char* field, std::size_t capacity) {
    std::size_t at = 0, stored = 0;
    while (at < length && text[at] != ',' && static_cast<unsigned char>(text[at]) > 0x20) {
        if (stored + 1 < capacity) field[stored++] = text[at];
        ++at;
    }
    if (capacity > 0) field[stored] = '\0';
    // Only a comma or blank is stepped over. At another control byte, such as a zero, the position
    // stays, so further calls return 0 with an empty field.
    if (at < length && (text[at] == ',' || text[at] == ' ')) ++at;
    return at;
}

FormatNumbers read_format_body(const std::uint8_t* body) {
    FormatNumbers n{};
    const auto* text = reinterpret_cast<const char*>(body);
    std::size_t at = 0;
    for (std::uint16_t& value : n) {
        char field[12];
        at += token_get(text + at, control_body_size - at, field, sizeof field);
        // Leading digits only, kept to their low 16 bits.
        std::uint32_t number = 0;
        // 70000 becomes 70000 - 65536 = 4464; masking after each digit keeps a long field from
        // overflowing the 32-bit number.
        for (const char* c = field; *c >= '0' && *c <= '9'; ++c)
            number = (number * 10 + static_cast<std::uint32_t>(*c - '0')) & 0xFFFF;
        value = static_cast<std::uint16_t>(number);
    }
    return n;
}

} // namespace transport
