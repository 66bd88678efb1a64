// The phone's persistent settings and their file, zelko.ini: read once at
// start, written at start when missing and whenever the user saves. Text in
// memory is UTF-8; the file holds destination names in CP932.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace phone {

inline constexpr int max_destinations = 10;
inline constexpr int allow_entries = 10;
inline constexpr int deny_entries = 15;
inline constexpr std::size_t name_bytes = 63;    // CP932 bytes of a destination name
inline constexpr std::size_t address_chars = 19; // IP-ADDR
inline constexpr std::size_t port_chars = 15;    // PORT-NO
inline constexpr std::size_t path_chars = 1023;  // OGGRDIR, OGGPDIR

struct Destination {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    std::string name; // UTF-8
};

// One line of the allow or deny list.
struct FilterEntry {
    std::int32_t used = 0;
    std::array<std::int32_t, 4> address{};
    std::int32_t count = 0;
    std::int32_t enabled = 0;
};

struct Settings {
    // [IPTABLE]
    std::int32_t destination_count = 1; // the chosen one is SENDUSER
    std::array<Destination, max_destinations> destinations{
        {{{127, 0, 0, 1}, 6001, "ZELKO電話接続試験"}}};

    // [IPWAVE]: the own receive format, and four values kept as they are.
    std::uint16_t channel = 1, bit_samp = 1, per_samp = 0, rectime = 500, form = 1, mpgrate = 5;
    std::uint16_t vd_rcvdsp = 0, vd_rcvsiz = 0, vd_snddsp = 0, vd_sndsiz = 0;

    // [PRGMDATA]
    std::int32_t prgmode = 1;
    std::string ip_addr = "127.0.0.1";
    std::string port_no = "6000";
    std::int32_t telphone = 0, autorecv = 1, senduser = 0, bmmsize = 1, mpgframe = 3, color = 50,
                 brite = 0, allmode = 1, recvtime = 2;
    std::int32_t playecho = 500, playwave = 1, rececho = 500, recwave = 1;
    std::int32_t d8inf_sw = 0, d8otf_sw = 0, d8inf_size = 10, d8ptf_size = 10, d8inlp_sw = 0,
                 d8otlp_sw = 0;
    std::string oggrdir, oggpdir;
    std::int32_t sendfmt = 1;
    std::string sendcomp = "MSVC";
    std::int32_t mixitype = 1, mixotype = 1;
    // Linux additions, written only when they differ from these defaults so
    // that a file of the defaults stays as it always was.
    std::string sound_device;    // SOUNDDEV: Com_Sound_Device's text
    std::string video_device;    // VIDEODEV: Lumexo_Camera_Set's text
    std::int32_t log_switch = 0; // LOGSWITCH: 1 writes RUVELIN.LOG
    std::int32_t log_level = 0;  // LOGLEVEL: 0 main steps, 1 details, 2 keep-alive
    // ECHOCANCEL: 1 cleans the captured sound of the played sound's echo and
    // of noise, 0 sends it as the device gives it. Read as 0 or 1: a file's
    // 0 is off, any other number on (the default), a word keeps the default.
    std::int32_t echo_cancel = 1;
    // WINX, WINY, WINW, WINH: where the window was last, its frame's corner
    // and its size; a width or height of 0 means none was kept.
    std::int32_t window_x = 0, window_y = 0, window_width = 0, window_height = 0;

    // [IPALOW], [IPDENY]
    std::array<FilterEntry, allow_entries> allow{};
    std::array<FilterEntry, deny_entries> deny{};
};

// Reads the file over `settings` (keys missing from it keep their values);
// false when it cannot be opened, and then nothing changes.
bool read_settings(const std::string& path, Settings& settings);
// Rewrites the whole file; false when it cannot be created.
bool write_settings(const std::string& path, const Settings& settings);

// "a.b.c.d" to four numbers: each part read as a decimal number, missing
// parts 0, parts past the fourth ignored, values kept to 0..255.
std::array<std::uint8_t, 4> parse_address(const std::string& text);
std::string format_address(const std::array<std::uint8_t, 4>& address);

} // namespace phone
