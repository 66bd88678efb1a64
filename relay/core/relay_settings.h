// The relay's settings and their file, zelkosvr.ini in the start directory:
// one line without a line end, "%d %d %d %d %d %d" (the four octets of the
// local address, the port, auto-start 0 or 1).
//
// The logging switch of the common services rides on the same line, after
// the six numbers, as " LOGSWITCH=n LOGLEVEL=n", and only when logging is
// on. A reader of the six numbers stops after the sixth and never sees
// them, so the file stays readable both ways, and a file without logging
// holds exactly the six numbers.
#pragma once

#include <array>
#include <string>

namespace relay {

inline constexpr const char* settings_file_name = "zelkosvr.ini";

struct RelaySettings {
    std::array<int, 4> address{192, 168, 123, 20};
    int port = 6000;
    bool auto_start = false;
    int log_switch = 0; // LOGSWITCH: 1 turns the common services' log on
    int log_level = 0;  // LOGLEVEL: 0 main steps, 1 details, 2 keep-alive
};

// Reads the file over `settings`; false when it cannot be read or does not
// begin with six numbers in their ranges (octets 0..255, port 0..65535),
// and then nothing changes: half an address is worse than the default.
bool read_relay_settings(const std::string& path, RelaySettings& settings);
// Replaces the file; false when it cannot be written.
bool write_relay_settings(const std::string& path, const RelaySettings& settings);
// What the file holds for these settings.
std::string relay_settings_text(const RelaySettings& settings);

// "a.b.c.d" for the address.
std::string address_text(const std::array<int, 4>& address);
// An address text split at its dots into four numbers: each part's leading
// digits (none: 0), missing parts 0, parts past the fourth ignored.
std::array<int, 4> split_address(const std::string& text);

} // namespace relay
