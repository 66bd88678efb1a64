#include "phone/core/settings.h"

#include "platform/text_encoding.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace phone {

namespace {

const char* const ruler = ";+++*++++1++++*++++2++++*++++3++++*++++4";
constexpr std::size_t max_line = 1024;
constexpr int key_width = 10;

enum class Section { none, table, wave, program, allow, deny };

// A numeric key of [IPWAVE] or [PRGMDATA] and where its value lives.
struct NumberKey {
    const char* key;
    std::int32_t Settings::*value32;
    std::uint16_t Settings::*value16;
};

const NumberKey wave_keys[] = {
    {"CHANNEL", nullptr, &Settings::channel},     {"BIT-SAMP", nullptr, &Settings::bit_samp},
    {"PER-SAMP", nullptr, &Settings::per_samp},   {"RECTIME", nullptr, &Settings::rectime},
    {"FORM", nullptr, &Settings::form},           {"MPGRATE", nullptr, &Settings::mpgrate},
    {"VD-RCVDSP", nullptr, &Settings::vd_rcvdsp}, {"VD-RCVSIZ", nullptr, &Settings::vd_rcvsiz},
    {"VD-SNDDSP", nullptr, &Settings::vd_snddsp}, {"VD-SNDSIZ", nullptr, &Settings::vd_sndsiz},
};

// The program keys in file order; a null entry stands for a text key.
struct ProgramKey {
    const char* key;
    std::int32_t Settings::*number; // null for a text key
    std::string Settings::*text;
    std::size_t limit; // characters kept of a text value
};

const ProgramKey program_keys[] = {
    {"PRGMODE", &Settings::prgmode, nullptr, 0},
    {"IP-ADDR", nullptr, &Settings::ip_addr, address_chars},
    {"PORT-NO", nullptr, &Settings::port_no, port_chars},
    {"TELPHONE", &Settings::telphone, nullptr, 0},
    {"AUTORECV", &Settings::autorecv, nullptr, 0},
    {"SENDUSER", &Settings::senduser, nullptr, 0},
    {"BMMSIZE", &Settings::bmmsize, nullptr, 0},
    {"MPGFRAME", &Settings::mpgframe, nullptr, 0},
    {"COLOR", &Settings::color, nullptr, 0},
    {"BRITE", &Settings::brite, nullptr, 0},
    {"ALLMODE", &Settings::allmode, nullptr, 0},
    {"RECVTIME", &Settings::recvtime, nullptr, 0},
    {"PLAYECHO", &Settings::playecho, nullptr, 0},
    {"PLAYWAVE", &Settings::playwave, nullptr, 0},
    {"RECECHO", &Settings::rececho, nullptr, 0},
    {"RECWAVE", &Settings::recwave, nullptr, 0},
    {"D8INFSW", &Settings::d8inf_sw, nullptr, 0},
    {"D8OTFSW", &Settings::d8otf_sw, nullptr, 0},
    {"D8INFSIZE", &Settings::d8inf_size, nullptr, 0},
    {"D8PTFSIZE", &Settings::d8ptf_size, nullptr, 0},
    {"D8INLPSW", &Settings::d8inlp_sw, nullptr, 0},
    {"D8OTLPSW", &Settings::d8otlp_sw, nullptr, 0},
    {"OGGRDIR", nullptr, &Settings::oggrdir, path_chars},
    {"OGGPDIR", nullptr, &Settings::oggpdir, path_chars},
    {"SENDFMT", &Settings::sendfmt, nullptr, 0},
    {"SENDCOMP", nullptr, &Settings::sendcomp, 4},
    {"MIXITYPE", &Settings::mixitype, nullptr, 0},
    {"MIXOTYPE", &Settings::mixotype, nullptr, 0},
};

// Written only when they differ from the defaults.
const ProgramKey linux_keys[] = {
    {"SOUNDDEV", nullptr, &Settings::sound_device, path_chars},
    {"VIDEODEV", nullptr, &Settings::video_device, path_chars},
    {"LOGSWITCH", &Settings::log_switch, nullptr, 0},
    {"LOGLEVEL", &Settings::log_level, nullptr, 0},
    {"ECHOCANCEL", &Settings::echo_cancel, nullptr, 0},
    {"WINX", &Settings::window_x, nullptr, 0},
    {"WINY", &Settings::window_y, nullptr, 0},
    {"WINW", &Settings::window_width, nullptr, 0},
    {"WINH", &Settings::window_height, nullptr, 0},
};

std::string padded_key(const char* key) {
    std::string k = key;
    k.resize(key_width, ' ');
    return k;
}

// A key that fills the whole field is written with a blank after it, so
// that it stays a word of its own; the reader skips blanks before a number.
std::string written_key(const char* key) {
    std::string k = padded_key(key);
    if (k.back() != ' ') k += ' ';
    return k;
}

bool key_matches(const std::string& line, const char* key) {
    return line.compare(0, key_width, padded_key(key)) == 0;
}

// The first blank-separated word of text[from, from + length).
std::string first_word(const std::string& text, std::size_t from,
                       std::size_t length = std::string::npos) {
    if (from >= text.size()) return {};
    std::istringstream in(text.substr(from, length));
    std::string word;
    in >> word;
    return word;
}

// A decimal number after leading blanks, as %d reads it; false when there
// is none or it does not fit 32 bits.
bool read_number(const std::string& text, std::size_t from, long long* out) {
    if (from >= text.size()) return false;
    const char* start = text.c_str() + from;
    char* end = nullptr;
    long long value = std::strtoll(start, &end, 10);
    if (end == start || value < INT32_MIN || value > INT32_MAX) return false;
    *out = value;
    return true;
}

void read_program_key(const ProgramKey& k, const std::string& line, Settings& s) {
    if (k.number) {
        long long value;
        // A value that is not a number keeps what was there.
        if (read_number(line, key_width, &value)) s.*k.number = static_cast<std::int32_t>(value);
    } else {
        s.*k.text = first_word(line, key_width).substr(0, k.limit);
    }
}

void read_line(Section section, const std::string& line, Settings& s, int* entries) {
    switch (section) {
    case Section::table: {
        if (*entries >= max_destinations) return;
        std::string text = line;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (static_cast<unsigned char>(text[i]) < 0x20) {
                text.resize(i);
                break;
            }
        bool visible = false;
        for (char c : text)
            visible |= static_cast<unsigned char>(c) > '!';
        if (!visible) return;
        Destination& d = s.destinations[*entries];
        d.address = parse_address(first_word(text, 4, 16));
        d.port =
            static_cast<std::uint16_t>(std::strtoul(first_word(text, 20, 9).c_str(), nullptr, 10));
        d.name = text.size() > 30
                     ? platform::cp932_to_utf8(platform::cut_cp932(text.substr(30), name_bytes))
                     : std::string();
        ++*entries;
        return;
    }
    case Section::wave:
        for (const NumberKey& k : wave_keys) {
            long long value;
            if (key_matches(line, k.key) && read_number(line, key_width, &value) && value >= 0 &&
                value <= 0xFFFF)
                s.*k.value16 = static_cast<std::uint16_t>(value);
        }
        return;
    case Section::program:
        for (const ProgramKey& k : program_keys)
            if (key_matches(line, k.key)) read_program_key(k, line, s);
        for (const ProgramKey& k : linux_keys)
            if (key_matches(line, k.key)) read_program_key(k, line, s);
        return;
    case Section::allow:
    case Section::deny: {
        int limit = section == Section::allow ? allow_entries : deny_entries;
        if (*entries >= limit) return;
        FilterEntry& e = (section == Section::allow ? s.allow.data() : s.deny.data())[*entries];
        // Up to seven numbers of up to five digits; a short line gives 0 for
        // the numbers it lacks.
        int v[7] = {};
        std::sscanf(line.c_str(), "%5d %5d %5d %5d %5d %5d %5d", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5], &v[6]);
        e = {v[0], {v[1], v[2], v[3], v[4]}, v[5], v[6]};
        ++*entries;
        return;
    }
    case Section::none:
        return;
    }
}

// The section a header line opens; none for any other line.
Section header_of(const std::string& line) {
    const struct {
        const char* name;
        Section section;
    } sections[] = {{"[IPTABLE]", Section::table},
                    {"[IPWAVE]", Section::wave},
                    {"[PRGMDATA]", Section::program},
                    {"[IPALOW]", Section::allow},
                    {"[IPDENY]", Section::deny}};
    for (const auto& s : sections)
        if (line.rfind(s.name, 0) == 0) return s.section;
    return Section::none;
}

} // namespace

std::array<std::uint8_t, 4> parse_address(const std::string& text) {
    std::array<std::uint8_t, 4> out{};
    std::istringstream in(text);
    std::string part;
    for (std::size_t i = 0; i < out.size() && std::getline(in, part, '.'); ++i) {
        long value = std::strtol(part.c_str(), nullptr, 10);
        out[i] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    }
    return out;
}

std::string format_address(const std::array<std::uint8_t, 4>& a) {
    return std::to_string(a[0]) + '.' + std::to_string(a[1]) + '.' + std::to_string(a[2]) + '.' +
           std::to_string(a[3]);
}

bool read_settings(const std::string& path, Settings& settings) {
    // A directory opens as a stream that reads nothing: that is no file of
    // settings, not an empty one.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    Section section = Section::none;
    int table_entries = 0, list_entries = 0;
    for (std::string line; std::getline(in, line);) {
        // Longer lines are cut: their rest is never read as a line of its own.
        if (line.size() > max_line) line.resize(max_line);
        // A NUL ends the line as it ends the C string the writer prints: a
        // value kept past it would not survive the next save.
        if (std::size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(";", 0) == 0) continue;
        if (Section header = header_of(line); header != Section::none) {
            section = header;
            // The destinations and each list are counted from their header on.
            if (header == Section::table) table_entries = 0;
            if (header == Section::allow || header == Section::deny) list_entries = 0;
            continue;
        }
        read_line(section, line, settings,
                  section == Section::table ? &table_entries : &list_entries);
    }
    settings.destination_count = table_entries;
    settings.echo_cancel = settings.echo_cancel != 0 ? 1 : 0;
    return true;
}

bool write_settings(const std::string& path, const Settings& s) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "[IPTABLE] %5d\n%s\n", s.destination_count, ruler);
    for (int i = 0; i < s.destination_count && i < max_destinations; ++i) {
        const Destination& d = s.destinations[i];
        std::fprintf(f, "%3d %-15s %-6d    %s\n", i + 1, format_address(d.address).c_str(), d.port,
                     platform::utf8_to_cp932(d.name, name_bytes).c_str());
    }
    std::fprintf(f, "[IPWAVE]\n%s\n", ruler);
    for (const NumberKey& k : wave_keys)
        std::fprintf(f, "%s%-5d\n", padded_key(k.key).c_str(), s.*k.value16);
    std::fprintf(f, "[PRGMDATA]\n%s\n", ruler);
    auto write_key = [&](const ProgramKey& k) {
        std::string key = written_key(k.key);
        if (k.number) {
            std::fprintf(f, "%s%-5d\n", key.c_str(), s.*k.number);
        } else if (k.text == &Settings::ip_addr) {
            std::fprintf(f, "%s%-20s\n", key.c_str(), s.ip_addr.c_str());
        } else if (k.text == &Settings::port_no) {
            std::fprintf(f, "%s%-5s\n", key.c_str(), s.port_no.c_str());
        } else {
            std::fprintf(f, "%s%s\n", key.c_str(), (s.*k.text).c_str());
        }
    };
    for (const ProgramKey& k : program_keys)
        write_key(k);
    const Settings defaults;
    for (const ProgramKey& k : linux_keys) {
        bool differs = k.number ? s.*k.number != defaults.*k.number : s.*k.text != defaults.*k.text;
        if (differs) write_key(k);
    }
    auto write_filter = [&](const char* name, const FilterEntry* entries, int count) {
        std::fprintf(f, "%s\n%s\n", name, ruler);
        for (int i = 0; i < count; ++i) {
            const FilterEntry& e = entries[i];
            // "%-05d" as the file has always said: the 0 gives way to the -.
            std::fprintf(f, "%-5d %-5d %-5d %-5d %-5d %-5d %-5d\n", e.used, e.address[0],
                         e.address[1], e.address[2], e.address[3], e.count, e.enabled);
        }
    };
    write_filter("[IPALOW]", s.allow.data(), allow_entries);
    write_filter("[IPDENY]", s.deny.data(), deny_entries);
    bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok;
}

} // namespace phone
