// Parses arbitrary bytes as one line of the headless phone's commands and
// checks what a parsed command promises: a line number of 0..9, a pause of
// at most a minute, and format numbers that are the typed ones, each in its
// range; a format outside them is refused, not cut to fit.
//
// Input: the line, zero bytes and line ends included.
#include "phone/headless/line_view.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

// The six fields as typed, when the text is six runs of digits between
// commas; each field's value, capped so that a long run cannot overflow.
bool typed_fields(const std::string& text, unsigned long (&fields)[6]) {
    std::size_t field = 0, digits = 0;
    fields[0] = 0;
    for (char c : text) {
        if (c == ',') {
            if (digits == 0 || ++field == 6) return false;
            fields[field] = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            fields[field] =
                std::min(fields[field] * 10 + static_cast<unsigned>(c - '0'), 1ul << 40);
            ++digits;
        } else {
            return false;
        }
    }
    return field == 5 && digits > 0;
}

bool same(const phone::LineCommand& a, const phone::LineCommand& b) {
    return a.kind == b.kind && a.command.page == b.command.page && a.command.id == b.command.id &&
           a.command.flag == b.command.flag && a.command.text == b.command.text &&
           a.command.detail == b.command.detail && a.format == b.format &&
           a.format_numbers == b.format_numbers && a.wait_ms == b.wait_ms;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::optional<phone::LineCommand> c = phone::parse_line_command(line);
    // A line reads the same whatever line end a file or terminal gave it.
    const std::optional<phone::LineCommand> ended = phone::parse_line_command(line + "\r\n");
    if (ended.has_value() != c.has_value()) fail();
    if (!c) return 0;
    if (!same(*c, *ended)) fail();

    using Kind = phone::LineCommand::Kind;
    if (c->kind == Kind::wait && (c->wait_ms < 0 || c->wait_ms > 60000)) fail();
    if (c->kind == Kind::command && c->command.id == phone::command::select_line &&
        (c->command.flag < 0 || c->command.flag > 9))
        fail();
    if (c->kind != Kind::save_format) {
        if (c->format_numbers) fail();
        return 0;
    }

    unsigned long typed[6];
    bool in_range = typed_fields(c->format, typed);
    for (int i = 0; in_range && i < 6; ++i)
        in_range = typed[i] >= phone::format_field_ranges[i].low &&
                   typed[i] <= phone::format_field_ranges[i].high;
    if (in_range != c->format_numbers.has_value()) fail();
    if (!in_range) return 0;
    for (int i = 0; i < 6; ++i) {
        const std::uint16_t n = (*c->format_numbers)[i];
        if (n != typed[i]) fail();
        if (n < phone::format_field_ranges[i].low || n > phone::format_field_ranges[i].high) fail();
    }
    return 0;
}
