// The destination table as the destinations page edits it: up to ten
// entries, one of them selected, with the rules for adding, changing,
// deleting and choosing rows and for reading the page's three input fields.
// No window here: the page shows what this table says.
#pragma once

#include "phone/core/settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace phone {

// What the three input fields hold, as typed (UTF-8).
struct DestinationInput {
    std::string address;
    std::string port;
    std::string name;
};

// Leading decimal digits of the port text (none gives 0); nothing when they
// read above 65535, which no port is: kept to 16 bits such a number would
// quietly dial another port.
std::optional<std::uint16_t> parse_port_text(const std::string& text);
// A name cut to what the settings file can hold: name_bytes of CP932,
// never half a character. Characters CP932 lacks become '?' as in the file.
std::string bounded_name(const std::string& text);
// The address field's text as four numbers: a blank field reads 0.0.0.0,
// like an address control whose four fields are all blank; otherwise it must
// be four decimal numbers of 0 to 255 joined by dots, else nothing.
std::optional<std::array<std::uint8_t, 4>> parse_address_field(const std::string& text);

// Why the input fields gave no entry.
enum class InputRefusal { none, all_empty, bad_address, bad_port };

// Reads the input fields into `entry`. All three empty at once (the address
// 0.0.0.0, no port text, no name) is refused, and so are an address that is
// not four numbers and a port above 65535.
InputRefusal read_destination_input(const DestinationInput& input, Destination* entry);

// A port the settings file may keep: 1 to 65535.
inline bool port_is_usable(std::uint16_t port) {
    return port != 0;
}

class DestinationTable {
  public:
    // What a deletion did to the selection.
    enum class Removal {
        none,     // the table was empty
        stayed,   // the selected row now shows the entry that followed it
        moved_up, // the selection moved to the new last entry
        emptied,  // no entry remains; the selection is 0
    };

    DestinationTable() = default;
    // The table and SENDUSER of the settings; a count or selection outside
    // the table is brought inside it.
    explicit DestinationTable(const Settings& settings);

    int count() const { return m_count; }
    int selected() const { return m_selected; }
    bool empty() const { return m_count == 0; }
    bool full() const { return m_count >= max_destinations; }
    // Entry `index` (0..9); rows at or past the count hold nothing shown.
    const Destination& entry(int index) const;

    // False when the table is full; otherwise the entry is the new last one
    // and the selection.
    bool add(const Destination& entry);
    // False when the table is empty; otherwise overwrites the selected entry.
    bool modify(const Destination& entry);
    Removal remove();
    // A click on row `row`: true when it selected the row (it holds an entry
    // and was not selected already).
    bool click(int row);
    // The telephone tab's list chose `index`: the selection follows without
    // any other check than the range of rows.
    void select(int index);

    // Writes the table into `settings`; SENDUSER follows the selection
    // unless the table is empty.
    void store(Settings& settings) const;

  private:
    std::array<Destination, max_destinations> m_entries{};
    int m_count = 0;
    int m_selected = 0;
};

} // namespace phone
