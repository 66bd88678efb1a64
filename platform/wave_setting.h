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

inline constexpr double longest_room_delay_ms = 1000;
inline constexpr double longest_room_tail_ms = 1000;
inline constexpr double quietest_room_db = -60;

// The virtual device's room: what the process plays comes back into the
// input after a delay, attenuated, optionally followed by a reverberation
// tail that dies away by 60 dB over its length.
struct VirtualRoom {
    double delay_ms = 0; // 0 up to longest_room_delay_ms
    double gain_db = 0;  // quietest_room_db up to 0
    double tail_ms = 0;  // 0: none; at most longest_room_tail_ms
    bool operator==(const VirtualRoom&) const = default;
};

// What the virtual device plays in and where its output goes.
struct VirtualSetup {
    double tone_hz = default_tone_hz; // above 0, at most highest_tone_hz
    std::string in_file;              // empty: the tone (or silence)
    bool silent_in = false;           // "in=none"
    std::string out_file;             // empty: output is discarded
    std::optional<VirtualRoom> room;  // nothing: no echo path
};

// "in=tone:HZ", "in=FILE.wav" or "in=none", "out=FILE.wav" or "out=none",
// "room=DELAYms:GAINdB" or "room=DELAYms:GAINdB:TAILms", each at most once,
// joined by commas. A file name ends in ".wav" (any case), has more than
// that, and holds no comma and no zero byte (it becomes a C path). Nothing
// when the text is not understood.
std::optional<VirtualSetup> parse_virtual_setup(std::string_view options);
// The room's part alone: "120ms:-6dB" or "120ms:-6dB:80ms".
std::optional<VirtualRoom> parse_virtual_room(std::string_view text);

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
