// Reads arbitrary bytes as the sound device setting (SOUNDDEV, the text
// Com_Sound_Device takes) and checks what a read that succeeds gives: the
// backend's name is the text before the first colon, a tone above 0 Hz and
// at most the highest tone, and file names that end in ".wav", each a piece
// of the setting between its commas with no zero byte.
//
// Input: the setting text.
#include "platform/wave_setting.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail() {
    __builtin_trap();
}

bool ends_with_wav(const std::string& name) {
    if (name.size() <= 4) return false;
    const std::string_view tail = std::string_view(name).substr(name.size() - 4);
    return tail.size() == 4 && tail[0] == '.' && (tail[1] | 0x20) == 'w' &&
           (tail[2] | 0x20) == 'a' && (tail[3] | 0x20) == 'v';
}

// The name is one of the setting's items after its key.
void check_name(const std::string& name, std::string_view options, std::string_view key) {
    if (name.empty()) return;
    if (!ends_with_wav(name) || name.find('\0') != std::string::npos ||
        name.find(',') != std::string::npos)
        fail();
    const std::string item = std::string(key) + name;
    bool found = false;
    for (std::size_t at = 0; at <= options.size() && !found;) {
        const std::size_t comma = options.find(',', at);
        found = options.substr(at, comma - at) == item;
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    if (!found) fail();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Exactly the input's bytes, so that a read past the text is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const platform::WaveSetting setting = platform::split_wave_setting(text);
    if (text.empty()) {
        if (setting.backend != "portaudio" || setting.options) fail();
        return 0;
    }
    const std::size_t colon = text.find(':');
    if (setting.backend != std::string_view(text).substr(0, colon)) fail();
    if (setting.options.has_value() != (colon != std::string::npos)) fail();
    if (setting.options && *setting.options != std::string_view(text).substr(colon + 1)) fail();

    // Every text is tried as the virtual device's options, whatever it names.
    for (std::string_view options : {std::string_view(text), setting.options.value_or("")}) {
        const std::optional<platform::VirtualSetup> setup = platform::parse_virtual_setup(options);
        if (!setup) continue;
        if (!std::isfinite(setup->tone_hz) || !(setup->tone_hz > 0) ||
            setup->tone_hz > platform::highest_tone_hz)
            fail();
        // A tone asked for alongside a file is not played: only one input.
        if (!setup->in_file.empty() && setup->tone_hz != platform::default_tone_hz) fail();
        check_name(setup->in_file, options, "in=");
        check_name(setup->out_file, options, "out=");
        // At most one "in" and one "out": two items, one comma.
        std::size_t commas = 0;
        for (char c : options)
            commas += c == ',';
        if (commas > 1) fail();
    }
    return 0;
}
