/*
 * Reads the text of the sound device setting into values, and writes a pair of PortAudio names
 * back as such a text. split_wave_setting cuts the backend's name off at the first colon; what
 * follows is for parse_portaudio_setup or parse_virtual_setup. Both walk the items between commas,
 * take each key once and give nothing at the first item they cannot read. The helpers fill a setup
 * local to the parser, so a half-filled one is dropped on failure and nothing is shared between
 * calls.
 */
#include "platform/wave_setting.h"

#include <cctype>
#include <charconv>

namespace platform {

namespace {

bool is_wav_name(std::string_view name) {
    // Refuses a bare ".wav", and keeps the subtraction below from wrapping around on a shorter
    // name.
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
    // Written as a negated range so that "nan", which from_chars accepts, is refused: every
    // comparison with it is false.
    if (!(hz > 0 && hz <= highest_tone_hz)) return std::nullopt;
    return hz;
}

bool parse_in(std::string_view value, VirtualSetup& setup) {
    constexpr std::string_view tone = "tone:";
    if (value == "none") {
        setup.silent_in = true;
        return true;
    }
    // Anything after this prefix must be a frequency: "tone:a.wav" is refused, not tried as a file
    // name.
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

// A number followed by its unit, the whole text, within [low, high].
std::optional<double> parse_quantity(std::string_view text, std::string_view unit, double low,
                                     double high) {
    if (!text.ends_with(unit)) return std::nullopt;
    text.remove_suffix(unit.size());
    double value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must reach exactly to the unit: "120ms" leaves "120", while "12 0ms" stops at the
    // blank and is refused.
    if (text.empty() || status != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (!(value >= low && value <= high)) return std::nullopt;
    return value;
}

bool parse_room(std::string_view value, VirtualSetup& setup) {
    setup.room = parse_virtual_room(value);
    return setup.room.has_value();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> decode_name(std::string_view text) {
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // Both digits must lie inside the text: "%2C" has its last at index 2 of size 3, "%2" is
        // refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high * 16 + low);
        if (c == '\0') return std::nullopt;
        name += c;
        // Skips the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return name;
}

std::string encode_name(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (char c : name) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, stay as they are and the shift
        // below gives an index of 0 to 15. A comma, 0x2C, becomes "%2C".
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '%' || c == ',') {
            text += '%';
            text += digits[u >> 4];
            text += digits[u & 15];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

std::optional<PortAudioSetup> parse_portaudio_setup(std::string_view options) {
    PortAudioSetup setup;
    if (options.empty()) return std::nullopt;
    if (!options.starts_with("in=") && !options.starts_with("out=")) {
        // The single name is taken as it stands, with no decoding, so a '%' or a comma in it is
        // part of the name.
        setup.input = setup.output = std::string(options);
        return setup;
    }
    bool seen_in = false, seen_out = false;
    for (;;) {
        const auto comma = options.find(',');
        const std::string_view item = options.substr(0, comma);
        std::optional<std::string> name;
        if (item.starts_with("in=") && !seen_in) {
            seen_in = true;
            name = decode_name(item.substr(3));
            if (name) setup.input = *name;
        } else if (item.starts_with("out=") && !seen_out) {
            seen_out = true;
            name = decode_name(item.substr(4));
            if (name) setup.output = *name;
        }
        // Catches an unknown key, a repeated one, a bad escape and the empty item after a trailing
        // comma. An empty name as in "in=" passes and means the default device.
        if (!name) return std::nullopt;
        if (comma == std::string_view::npos) return setup;
        options.remove_prefix(comma + 1);
    }
}

std::string portaudio_setting(const std::string& input, const std::string& output) {
    std::string text = "portaudio";
    // No colon here: "portaudio:" would carry empty options, which parse_portaudio_setup refuses.
    if (input.empty() && output.empty()) return text;
    text += ':';
    if (!input.empty()) text += "in=" + encode_name(input);
    if (!input.empty() && !output.empty()) text += ',';
    if (!output.empty()) text += "out=" + encode_name(output);
    return text;
}

WaveSetting split_wave_setting(std::string_view setting) {
    if (setting.empty()) setting = "portaudio";
    const auto colon = setting.find(':');
    // Both parts are views into the caller's text, which must outlive the result.
    WaveSetting out{setting.substr(0, colon), std::nullopt};
    if (colon != std::string_view::npos) out.options = setting.substr(colon + 1);
    return out;
}

std::optional<VirtualRoom> parse_virtual_room(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find(':', first + 1);
    const std::string_view delay = text.substr(0, first);
    // Without a second colon the count is huge and substr cuts it at the end; in "120ms:-6dB:80ms"
    // it is 10 - 5 - 1 = 4, giving "-6dB".
    const std::string_view gain = text.substr(first + 1, second - first - 1);
    VirtualRoom room;
    const auto d = parse_quantity(delay, "ms", 0, longest_room_delay_ms);
    const auto g = parse_quantity(gain, "dB", quietest_room_db, 0);
    if (!d || !g) return std::nullopt;
    room.delay_ms = *d;
    room.gain_db = *g;
    if (second == std::string_view::npos) return room;
    // A tail of no length would be the same room written another way.
    const auto t = parse_quantity(text.substr(second + 1), "ms", 0, longest_room_tail_ms);
    if (!t || *t <= 0) return std::nullopt;
    room.tail_ms = *t;
    return room;
}

std::optional<VirtualSetup> parse_virtual_setup(std::string_view options) {
    VirtualSetup setup;
    bool seen_in = false, seen_out = false, seen_room = false;
    for (;;) {
        const auto comma = options.find(',');
        const std::string_view item = options.substr(0, comma);
        bool ok = false;
        // An item matches at most one of the three keys, so a later test cannot overwrite ok; a
        // repeated key leaves it false.
        if (item.starts_with("in=") && !seen_in) ok = seen_in = parse_in(item.substr(3), setup);
        if (item.starts_with("out=") && !seen_out) ok = seen_out = parse_out(item.substr(4), setup);
        if (item.starts_with("room=") && !seen_room)
            ok = seen_room = parse_room(item.substr(5), setup);
        if (!ok) return std::nullopt;
        if (comma == std::string_view::npos) return setup;
        options.remove_prefix(comma + 1);
    }
}

} // namespace platform
