/*
 * Converts the relay's settings between a RelaySettings and one line of text in a file, and an
 * address between text and four numbers. Reading pulls six numbers out of the text with
 * scan_number, which moves one shared position forward, then hands what is left to
 * read_extra_keys. The result is built in a copy and assigned at the end, so a failed read leaves
 * the caller's settings alone. Writing formats the whole line first and then replaces the file
 * with it.
 */
#include "relay/core/relay_settings.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace relay {

namespace {

constexpr std::size_t max_file_bytes = 4096; // far more than one line needs

// One "%d" as scanf reads it: blanks skipped, an optional sign, digits.
// Nothing when there is no number or it is out of [low, high].
std::optional<int> scan_number(std::string_view text, std::size_t& at, long low, long high) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    bool negative = false;
    // The sign is consumed before any digit is seen; a lone "-" is still refused, because the
    // digit check below finds nothing after it.
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const std::size_t digits = at;
    long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at++] - '0');
        // Testing inside the loop bounds value at 10,000,009 before the return, so no run of
        // digits can overflow the long.
        if (value > 1'000'000) return std::nullopt; // no field is this long
    }
    if (at == digits) return std::nullopt;
    if (negative) value = -value;
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

// "KEY=n" words after the six numbers; unknown words are skipped.
void read_extra_keys(std::string_view rest, RelaySettings& s) {
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && std::isspace(static_cast<unsigned char>(rest[at])))
            ++at;
        std::size_t end = at;
        while (end < rest.size() && !std::isspace(static_cast<unsigned char>(rest[end])))
            ++end;
        const std::string_view word = rest.substr(at, end - at);
        at = end;
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = word.substr(0, equals);
        std::size_t value_at = 0;
        const std::string_view value = word.substr(equals + 1);
        const std::optional<int> n = scan_number(value, value_at, 0, 9);
        // The number must fill the value: "LOGLEVEL=1x" stops at position 1 of 2 and is skipped,
        // as is "LOGLEVEL=12", which is above 9.
        if (!n || value_at != value.size()) continue;
        if (key == "LOGSWITCH") s.log_switch = *n ? 1 : 0;
        if (key == "LOGLEVEL") s.log_level = *n;
    }
}

} // namespace

bool read_relay_settings(const std::string& path, RelaySettings& settings) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string text;
    text.resize(max_file_bytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail state, so the byte count decides, not
    // the state. An empty file leaves no text, and the first octet then fails.
    text.resize(static_cast<std::size_t>(in.gcount()));

    RelaySettings read = settings;
    std::size_t at = 0;
    for (int& octet : read.address) {
        const std::optional<int> n = scan_number(text, at, 0, 255);
        if (!n) return false;
        octet = *n;
    }
    const std::optional<int> port = scan_number(text, at, 0, 65535);
    // A missing port leaves this empty too, so one test below covers both numbers.
    const std::optional<int> auto_start =
        port ? scan_number(text, at, -1'000'000, 1'000'000) : std::nullopt;
    if (!auto_start) return false;
    read.port = *port;
    read.auto_start = *auto_start != 0;
    // A file of six numbers alone has logging off, whatever was set before.
    read.log_switch = 0;
    read.log_level = 0;
    // The position stands right after the sixth number, at most at the end of the text, where
    // substr gives an empty rest.
    read_extra_keys(std::string_view(text).substr(at), read);
    settings = read;
    return true;
}

std::string relay_settings_text(const RelaySettings& s) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "%d %d %d %d %d %d", s.address[0], s.address[1],
                          s.address[2], s.address[3], s.port, s.auto_start ? 1 : 0);
    // Five ints of up to 11 characters, one digit and five blanks make 61, so the buffer of 96
    // never cuts the line.
    std::string text(line, static_cast<std::size_t>(n > 0 ? n : 0));
    if (s.log_switch) {
        n = std::snprintf(line, sizeof line, " LOGSWITCH=%d LOGLEVEL=%d", s.log_switch,
                          s.log_level);
        text.append(line, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    return text;
}

bool write_relay_settings(const std::string& path, const RelaySettings& settings) {
    const std::string text = relay_settings_text(settings);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write that fails late still shows in the state returned
    // below.
    out.close();
    return static_cast<bool>(out);
}

std::string address_text(const std::array<int, 4>& a) {
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

// "10.x.7" gives 10, 0, 7, 0: the x has no digits, and the fourth part is missing.
std::array<int, 4> split_address(const std::string& text) {
    std::array<int, 4> a{};
    std::size_t at = 0;
    for (int& part : a) {
        long value = 0;
        // Stopping above 255 keeps value at 2559 or less; "300" becomes 255, and the search for
        // the dot skips digits left over.
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
               value <= 255)
            value = value * 10 + (text[at++] - '0');
        part = static_cast<int>(value > 255 ? 255 : value);
        at = text.find('.', at);
        if (at == std::string::npos) break;
        ++at;
    }
    return a;
}

} // namespace relay
