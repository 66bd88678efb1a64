#include "platform/wave_setting.h"

#include <cctype>
#include <charconv>

namespace platform {

namespace {

bool is_wav_name(std::string_view name) {
    if (name.size() <= 4) return false;
    // A zero byte would end the path where the file is opened: another file.
    if (name.find('\0') != std::string_view::npos) return false;
    std::string tail(name.substr(name.size() - 4));
    for (char& c : tail)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".wav";
}

std::optional<double> parse_hz(std::string_view text) {
    double hz = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), hz);
    if (status != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (!(hz > 0 && hz <= highest_tone_hz)) return std::nullopt;
    return hz;
}

bool parse_in(std::string_view value, VirtualSetup& setup) {
    constexpr std::string_view tone = "tone:";
    if (value.starts_with(tone)) {
        const std::optional<double> hz = parse_hz(value.substr(tone.size()));
        if (hz) setup.tone_hz = *hz;
        return hz.has_value();
    }
    if (!is_wav_name(value)) return false;
    setup.in_file = value;
    return true;
}

bool parse_out(std::string_view value, VirtualSetup& setup) {
    if (value == "none") return true;
    if (!is_wav_name(value)) return false;
    setup.out_file = value;
    return true;
}

} // namespace

WaveSetting split_wave_setting(std::string_view setting) {
    if (setting.empty()) setting = "portaudio";
    const auto colon = setting.find(':');
    WaveSetting out{setting.substr(0, colon), std::nullopt};
    if (colon != std::string_view::npos) out.options = setting.substr(colon + 1);
    return out;
}

std::optional<VirtualSetup> parse_virtual_setup(std::string_view options) {
    VirtualSetup setup;
    bool seen_in = false, seen_out = false;
    for (;;) {
        const auto comma = options.find(',');
        const std::string_view item = options.substr(0, comma);
        bool ok = false;
        if (item.starts_with("in=") && !seen_in) ok = seen_in = parse_in(item.substr(3), setup);
        if (item.starts_with("out=") && !seen_out) ok = seen_out = parse_out(item.substr(4), setup);
        if (!ok) return std::nullopt;
        if (comma == std::string_view::npos) return setup;
        options.remove_prefix(comma + 1);
    }
}

} // namespace platform
