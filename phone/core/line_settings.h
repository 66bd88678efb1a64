// The line settings page's rules, apart from its widgets: the steps of its
// three bars, the format presets, which radio buttons show a stored format,
// what each line mode shows on the telephone tab, when the mode may change,
// and the checks of the own address and port before they are kept.
#pragma once

#include "phone/core/settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phone {

namespace line_control {
// Own receive format radio buttons.
inline constexpr int mono = 1028, stereo = 1030, bits8 = 1020, bits16 = 1022;
inline constexpr int rate11 = 1011, rate22 = 1014, rate44 = 1017, pcm = 1031, ogg = 1032;
// Presets.
inline constexpr int telephone_preset = 1005, radio_preset = 1010, stereo_preset = 1026,
                     music_preset = 1036;
// Bars and their labels.
inline constexpr int buffer_bar = 1052, quality_bar = 1053, wait_bar = 1165;
inline constexpr int buffer_label = 1106, quality_label = 1108, wait_label = 1338;
// Line mode lamps, answering mode radios, own address and port, save.
inline constexpr int connect_mode = 1136, receive_mode = 1147;
inline constexpr int automatic = 1012, manual = 1015;
inline constexpr int own_address = 1001, own_port = 1004, save = 1002;
// "エコーキャンセル" in the sound device group: numbered apart from the
// page's older controls.
inline constexpr int echo_cancel = 2001;
} // namespace line_control

// The edits' bounds.
inline constexpr int own_address_edit_chars = 19;
inline constexpr int own_port_edit_chars = 9;

enum class LineBar { buffer_time, quality, wait };
enum class BarMove { line_left, line_right, page_left, page_right, thumb };

// The bar's value after a move; `thumb` is the thumb's position and counts
// only for BarMove::thumb. The buffer time comes out a multiple of 10.
int bar_value(LineBar bar, BarMove move, int value, int thumb);
int bar_low(LineBar bar);
int bar_high(LineBar bar);
// The label text of a bar's value: "%d msec", "0.%1d quality", "%d".
std::string bar_text(LineBar bar, int value);
// The setting a bar edits.
int bar_setting(const Settings& s, LineBar bar);
void set_bar_setting(Settings& s, LineBar bar, int value);

struct FormatPreset {
    int control;
    const char* caption;
    std::uint16_t channel, bit_samp, per_samp, rectime, form, mpgrate;
};
inline constexpr FormatPreset format_presets[] = {
    {line_control::telephone_preset, "電話", 0, 0, 0, 500, 1, 5},
    {line_control::radio_preset, "ラジオ", 0, 1, 0, 500, 1, 5},
    {line_control::stereo_preset, "ステレオ", 1, 1, 0, 500, 1, 5},
    {line_control::music_preset, "音楽CD", 1, 1, 1, 500, 1, 5},
};
// The preset of a control, or null.
const FormatPreset* format_preset(int control);
void apply_preset(Settings& s, const FormatPreset& preset);

// The radio commands that show the stored format, in the order they are
// posted. Ogg is never used at 44 kHz: the rate falls back to 22 kHz here.
std::vector<int> format_refresh(Settings& s);

// A format radio button's own effect on the settings, and the radio
// commands it posts in turn (Ogg at 44 kHz posts "22 KHZ"). Nothing for a
// control that is no format radio button.
std::vector<int> apply_format_radio(Settings& s, int control);
// The buttons of the radio group a format radio button belongs to (itself
// included); empty for any other control.
std::vector<int> radio_group(int control);
// Whether "44 KHZ" may be chosen with this form.
inline bool rate44_allowed(std::uint16_t form) {
    return form == 0;
}

enum class LineMode { connect, receive };
inline LineMode line_mode_of(const Settings& s) {
    return s.prgmode == 1 ? LineMode::receive : LineMode::connect;
}

// How a telephone tab control looks in a line mode.
struct ModeControl {
    int control;
    bool enabled;
    bool shown;
};
// "接続", "切断", "自動受信", "受信停止" and the destination list.
std::vector<ModeControl> mode_controls(LineMode mode);

// The line mode changes only between calls: not while listening, not while
// a placed call is up, and only to the other mode.
bool line_mode_may_change(LineMode current, LineMode wanted, bool listening, bool call_placed);

// The own address: four decimal octets 0..255; the port: 1..65535. Both
// are checked as typed, with no blanks around them.
bool valid_own_address(const std::string& text);
bool valid_own_port(const std::string& text);

} // namespace phone
