/*
 * Turns typed address, port and name texts into a destination and keeps the bounded list of such
 * entries with its selection. Input passes through read_destination_input, which hands out an
 * entry only when every field was accepted; add or modify then puts that entry into the table. The
 * table works on its own copy of the settings' list, so changes reach the settings only through
 * store.
 */
#include "phone/core/destination_table.h"

#include "platform/text_encoding.h"

#include <algorithm>

namespace phone {

namespace {
constexpr std::size_t port_text_chars = 9;
constexpr std::size_t address_text_chars = 19;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<std::uint16_t> parse_port_text(const std::string& text) {
    // Blanks before the number are skipped, as a decimal reading does.
    std::uint32_t value = 0;
    std::size_t i = 0;
    // Skipped blanks use up the same nine characters as the digits: five blanks followed by
    // "12345" read as 1234.
    while (i < text.size() && i < port_text_chars && text[i] == ' ')
        ++i;
    for (; i < text.size() && i < port_text_chars && is_digit(text[i]); ++i) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        // Checking after each digit also keeps the sum from overflowing, since value is at most
        // 65535 before the next multiplication. Reading stops at the first other character, so
        // "80abc" gives 80.
        if (value > 0xFFFFu) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// The limit counts CP932 bytes, not UTF-8 ones, so the text goes to CP932 to be cut and comes back
// as UTF-8.
std::string bounded_name(const std::string& text) {
    return platform::cp932_to_utf8(platform::utf8_to_cp932(text, name_bytes));
}

std::optional<std::array<std::uint8_t, 4>> parse_address_field(const std::string& text) {
    std::array<std::uint8_t, 4> address{};
    if (text.empty()) return address;
    if (text.size() > address_text_chars) return std::nullopt;
    std::size_t at = 0;
    for (std::size_t part = 0; part < address.size(); ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        // At most three digits are taken per part. In "1234.1.1.1" the fourth digit then stands
        // where a dot must be, and the text is refused.
        while (at < text.size() && is_digit(text[at]) && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        address[part] = static_cast<std::uint8_t>(value);
    }
    // Anything left after the fourth number, such as a blank or another dot, refuses the whole
    // text.
    if (at != text.size()) return std::nullopt;
    return address;
}

InputRefusal read_destination_input(const DestinationInput& input, Destination* entry) {
    std::optional<std::array<std::uint8_t, 4>> address = parse_address_field(input.address);
    if (!address) return InputRefusal::bad_address;
    // 63 CP932 bytes also bound the edit's 63 characters.
    std::string name = bounded_name(input.name);
    if (*address == std::array<std::uint8_t, 4>{} && input.port.empty() && name.empty())
        return InputRefusal::all_empty;
    std::optional<std::uint16_t> port = parse_port_text(input.port);
    if (!port) return InputRefusal::bad_port;
    // `entry` is written only from here on, so a refusal leaves the caller's value untouched.
    entry->address = *address;
    entry->port = *port;
    entry->name = name;
    return InputRefusal::none;
}

DestinationTable::DestinationTable(const Settings& settings)
    : m_entries(settings.destinations),
      m_count(std::clamp(settings.destination_count, 0, max_destinations)) {
    // An empty table needs its own case: std::clamp must not be given an upper bound of -1 below
    // its lower bound of 0.
    m_selected = m_count == 0 ? 0 : std::clamp(settings.senduser, 0, m_count - 1);
}

const Destination& DestinationTable::entry(int index) const {
    return m_entries[static_cast<std::size_t>(std::clamp(index, 0, max_destinations - 1))];
}

bool DestinationTable::add(const Destination& entry) {
    if (full()) return false;
    m_entries[static_cast<std::size_t>(m_count)] = entry;
    m_selected = m_count;
    ++m_count;
    return true;
}

bool DestinationTable::modify(const Destination& entry) {
    if (empty()) return false;
    m_entries[static_cast<std::size_t>(m_selected)] = entry;
    return true;
}

DestinationTable::Removal DestinationTable::remove() {
    if (empty()) return Removal::none;
    auto first = m_entries.begin() + m_selected;
    auto end = m_entries.begin() + m_count;
    // Closes the gap: with A, B, C and B selected, C moves to row 1, the count becomes 2 and row 1
    // stays selected. With C selected nothing moves, and the selection goes up to row 1.
    std::move(first + 1, end, first);
    --m_count;
    // The vacated slot holds nothing: a list that still names a deleted
    // entry must not dial it.
    m_entries[static_cast<std::size_t>(m_count)] = Destination{};
    if (m_selected < m_count) return Removal::stayed;
    if (m_count > 0) {
        m_selected = m_count - 1;
        return Removal::moved_up;
    }
    m_selected = 0;
    return Removal::emptied;
}

bool DestinationTable::click(int row) {
    if (row < 0 || row >= m_count || row == m_selected) return false;
    m_selected = row;
    return true;
}

void DestinationTable::select(int index) {
    if (index >= 0 && index < max_destinations) m_selected = index;
}

void DestinationTable::store(Settings& settings) const {
    settings.destinations = m_entries;
    settings.destination_count = m_count;
    // An empty table has no row to name, so senduser keeps its former value.
    if (!empty()) settings.senduser = m_selected;
}

} // namespace phone
