// The sound device setting's text ("virtual:in=tone:440,out=rec.wav"): which
// backend it names, and what the virtual device's options ask for. Read here
// apart from choosing a backend, so that a text is checked without opening
// anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The backend's name and the text after its colon (nothing when there is
// no colon). An empty setting names PortAudio.
struct WaveSetting {
    std::string_view backend;
    std::optional<std::string_view> options;
};
WaveSetting split_wave_setting(std::string_view setting);

inline constexpr double default_tone_hz = 440;
inline constexpr double highest_tone_hz = 20000;

// What the virtual device plays in and where its output goes.
struct VirtualSetup {
    double tone_hz = default_tone_hz; // above 0, at most highest_tone_hz
    std::string in_file;              // empty: the tone
    std::string out_file;             // empty: output is discarded
};

// "in=tone:HZ" or "in=FILE.wav", "out=FILE.wav" or "out=none", each at most
// once, joined by commas. A file name ends in ".wav" (any case), has more
// than that, and holds no comma and no zero byte (it becomes a C path).
// Nothing when the text is not understood.
std::optional<VirtualSetup> parse_virtual_setup(std::string_view options);

// PortAudio's options: "NAME" chooses by one name part for both directions;
// "in=NAME", "out=NAME" or both, joined by a comma, choose each direction on
// its own (a direction not named takes the system's default device). In
// that form a name is written with '%', ',' and the blanks and control
// characters as "%XX", so that it survives the settings file, which keeps
// one word.
struct PortAudioSetup {
    std::string input, output; // name parts; empty: the default device
};
std::optional<PortAudioSetup> parse_portaudio_setup(std::string_view options);
// The setting text that chooses these two devices by their names.
std::string portaudio_setting(const std::string& input, const std::string& output);

} // namespace platform
