// Reads arbitrary bytes as zelko.ini over the defaults, checks the limits the
// rest of the phone counts on, then writes the settings and reads them back:
// what the phone saves must be what it had.
//
// Input: the whole file.
#include "phone/core/settings.h"

#include "platform/text_encoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

// One file of each kind per process, rewritten by every run; the fuzzer's
// own corpus never sees them.
std::string temporary_file() {
    char name[] = "/tmp/zelko_fuzz_settings_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) fail();
    ::close(fd);
    return name;
}

struct Files {
    std::string input = temporary_file();
    std::string saved = temporary_file();
    ~Files() {
        std::remove(input.c_str());
        std::remove(saved.c_str());
    }
};

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) fail();
    if (size && std::fwrite(data, 1, size, f) != size) fail();
    if (std::fclose(f) != 0) fail();
}

bool has_blank(const std::string& text) {
    for (char c : text)
        if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
    return false;
}

// What read_settings promises whatever the file holds. SENDUSER is kept as
// any 32-bit number: whoever uses it as an index keeps it in range.
void check_limits(const phone::Settings& s) {
    if (s.destination_count < 0 || s.destination_count > phone::max_destinations) fail();
    for (const phone::Destination& d : s.destinations)
        if (platform::utf8_to_cp932(d.name).size() > phone::name_bytes) fail();
    if (s.ip_addr.size() > phone::address_chars) fail();
    if (s.port_no.size() > phone::port_chars) fail();
    if (s.oggrdir.size() > phone::path_chars || s.oggpdir.size() > phone::path_chars) fail();
    if (s.sound_device.size() > phone::path_chars) fail();
    if (s.sendcomp.size() > 4) fail();
    if (s.echo_cancel != 0 && s.echo_cancel != 1) fail();
    // A text value is one word: the writer puts it back between blanks.
    for (const std::string* text :
         {&s.ip_addr, &s.port_no, &s.oggrdir, &s.oggpdir, &s.sendcomp, &s.sound_device})
        if (has_blank(*text)) fail();
}

bool same_destination(const phone::Destination& a, const phone::Destination& b) {
    return a.address == b.address && a.port == b.port && a.name == b.name;
}

bool same_filter(const phone::FilterEntry& a, const phone::FilterEntry& b) {
    return a.used == b.used && a.address == b.address && a.count == b.count &&
           a.enabled == b.enabled;
}

// Every value the file holds. Destinations past the count are not saved and
// are not compared; names are compared by the caller.
bool same_except_names(const phone::Settings& a, const phone::Settings& b) {
    if (a.destination_count != b.destination_count) return false;
    for (int i = 0; i < a.destination_count; ++i) {
        phone::Destination x = a.destinations[i], y = b.destinations[i];
        x.name.clear();
        y.name.clear();
        if (!same_destination(x, y)) return false;
    }
    const std::uint16_t phone::Settings::*const wave[] = {
        &phone::Settings::channel,   &phone::Settings::bit_samp,  &phone::Settings::per_samp,
        &phone::Settings::rectime,   &phone::Settings::form,      &phone::Settings::mpgrate,
        &phone::Settings::vd_rcvdsp, &phone::Settings::vd_rcvsiz, &phone::Settings::vd_snddsp,
        &phone::Settings::vd_sndsiz};
    for (auto value : wave)
        if (a.*value != b.*value) return false;
    const std::int32_t phone::Settings::*const numbers[] = {
        &phone::Settings::prgmode,   &phone::Settings::telphone,   &phone::Settings::autorecv,
        &phone::Settings::senduser,  &phone::Settings::bmmsize,    &phone::Settings::mpgframe,
        &phone::Settings::color,     &phone::Settings::brite,      &phone::Settings::allmode,
        &phone::Settings::recvtime,  &phone::Settings::playecho,   &phone::Settings::playwave,
        &phone::Settings::rececho,   &phone::Settings::recwave,    &phone::Settings::d8inf_sw,
        &phone::Settings::d8otf_sw,  &phone::Settings::d8inf_size, &phone::Settings::d8ptf_size,
        &phone::Settings::d8inlp_sw, &phone::Settings::d8otlp_sw,  &phone::Settings::sendfmt,
        &phone::Settings::mixitype,  &phone::Settings::mixotype,   &phone::Settings::log_switch,
        &phone::Settings::log_level, &phone::Settings::echo_cancel};
    for (auto value : numbers)
        if (a.*value != b.*value) return false;
    const std::string phone::Settings::*const texts[] = {
        &phone::Settings::ip_addr, &phone::Settings::port_no,  &phone::Settings::oggrdir,
        &phone::Settings::oggpdir, &phone::Settings::sendcomp, &phone::Settings::sound_device};
    for (auto value : texts)
        if (a.*value != b.*value) return false;
    for (int i = 0; i < phone::allow_entries; ++i)
        if (!same_filter(a.allow[i], b.allow[i])) return false;
    for (int i = 0; i < phone::deny_entries; ++i)
        if (!same_filter(a.deny[i], b.deny[i])) return false;
    return true;
}

bool same_names(const phone::Settings& a, const phone::Settings& b) {
    for (int i = 0; i < a.destination_count; ++i)
        if (a.destinations[i].name != b.destinations[i].name) return false;
    return true;
}

phone::Settings saved_and_read(const Files& files, const phone::Settings& s) {
    if (!phone::write_settings(files.saved, s)) fail();
    phone::Settings back;
    if (!phone::read_settings(files.saved, back)) fail();
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Files files;
    write_bytes(files.input, data, size);

    phone::Settings read;
    if (!phone::read_settings(files.input, read)) fail();
    check_limits(read);

    const phone::Settings once = saved_and_read(files, read);
    check_limits(once);
    if (!same_except_names(read, once)) fail();

    // A name read from bad CP932 holds U+FFFD, which is saved as '?': such a
    // name may change once, then stays. Any other name comes back as it was.
    bool changed = false;
    for (int i = 0; i < read.destination_count; ++i) {
        const std::string& name = read.destinations[i].name;
        if (name == once.destinations[i].name) continue;
        if (name.find("\xEF\xBF\xBD") == std::string::npos) fail();
        changed = true;
    }
    if (changed) {
        const phone::Settings twice = saved_and_read(files, once);
        if (!same_except_names(once, twice) || !same_names(once, twice)) fail();
    }
    return 0;
}
