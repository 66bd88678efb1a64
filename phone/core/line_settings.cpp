/*
 * Computes what the line settings page stores and shows: bar steps and labels, format choices,
 * control states per line mode, and checks of typed address and port. The functions keep no
 * changing state of their own; they work on the values or the Settings passed in. Format functions
 * return control ids for the caller to post as further radio commands, so one choice can lead to
 * another.
 */
#include "phone/core/line_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace phone {

namespace {

// The buffer time's steps look at the value before the step: a step that
// would leave less than one step's room to the end goes to the end.
int buffer_time_value(BarMove move, int value, int thumb) {
    switch (move) {
    case BarMove::line_left: value = value < 111 ? 100 : value - 10; break;
    case BarMove::line_right: value = value >= 990 ? 1000 : value + 10; break;
    case BarMove::page_left: value = value < 151 ? 100 : value - 50; break;
    case BarMove::page_right: value = value >= 950 ? 1000 : value + 50; break;
    case BarMove::thumb: value = thumb; break;
    }
    // Both ends are multiples of 10, so rounding down after the clamp cannot leave the range. A
    // thumb at 457 gives 450, and a line step left from 115 goes through 105 to 100.
    value = std::clamp(value, 100, 1000);
    return value - value % 10;
}

bool parse_whole(const std::string& text, long low, long high) {
    if (text.empty() || text.size() > 5) return false;
    // The digit test keeps out a minus sign, which from_chars would accept. Leading zeros pass
    // within the five characters: "00080" is 80, but "000080" is too long.
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long n = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), n);
    return status == std::errc() && end == text.data() + text.size() && n >= low && n <= high;
}

} // namespace

int bar_low(LineBar bar) {
    return bar == LineBar::buffer_time ? 100 : 1;
}

int bar_high(LineBar bar) {
    switch (bar) {
    case LineBar::buffer_time: return 1000;
    case LineBar::quality: return 9;
    case LineBar::wait: return 10;
    }
    return 1;
}

// Line and page moves are the same single step for the two small bars, and the clamp holds them at
// their ends: quality 9 moved right stays 9.
int bar_value(LineBar bar, BarMove move, int value, int thumb) {
    if (bar == LineBar::buffer_time) return buffer_time_value(move, value, thumb);
    switch (move) {
    case BarMove::line_left:
    case BarMove::page_left: value -= 1; break;
    case BarMove::line_right:
    case BarMove::page_right: value += 1; break;
    case BarMove::thumb: value = thumb; break;
    }
    return std::clamp(value, bar_low(bar), bar_high(bar));
}

std::string bar_text(LineBar bar, int value) {
    char text[32];
    // The quality value is shown as tenths, so 5 reads "0.5 quality".
    const char* format = bar == LineBar::buffer_time ? "%d msec"
                         : bar == LineBar::quality   ? "0.%1d quality"
                                                     : "%d";
    std::snprintf(text, sizeof text, format, value);
    return text;
}

int bar_setting(const Settings& s, LineBar bar) {
    switch (bar) {
    case LineBar::buffer_time: return s.rectime;
    case LineBar::quality: return s.mpgrate;
    case LineBar::wait: return s.recvtime;
    }
    return 0;
}

void set_bar_setting(Settings& s, LineBar bar, int value) {
    switch (bar) {
    case LineBar::buffer_time: s.rectime = static_cast<std::uint16_t>(value); break;
    case LineBar::quality: s.mpgrate = static_cast<std::uint16_t>(value); break;
    case LineBar::wait: s.recvtime = value; break;
    }
}

const FormatPreset* format_preset(int control) {
    for (const FormatPreset& p : format_presets)
        if (p.control == control) return &p;
    return nullptr;
}

void apply_preset(Settings& s, const FormatPreset& p) {
    s.channel = p.channel;
    s.bit_samp = p.bit_samp;
    s.per_samp = p.per_samp;
    s.rectime = p.rectime;
    s.form = p.form;
    s.mpgrate = p.mpgrate;
}

std::vector<int> format_refresh(Settings& s) {
    using namespace line_control;
    std::vector<int> posted;
    // The rate must be lowered before the list is built, so that the posted button agrees with the
    // stored value. Form 1, rate 2, 16 bits and mono give rate22, bits16, mono, ogg.
    if (s.form == 1 && s.per_samp == 2) s.per_samp = 1;
    static constexpr int rates[] = {rate11, rate22, rate44};
    // The stored value indexes `rates`, so this bound also protects the array. A value outside its
    // group's range posts no button for that group.
    if (s.per_samp < 3) posted.push_back(rates[s.per_samp]);
    if (s.bit_samp < 2) posted.push_back(s.bit_samp ? bits16 : bits8);
    if (s.channel < 2) posted.push_back(s.channel ? stereo : mono);
    if (s.form < 2) posted.push_back(s.form ? ogg : pcm);
    return posted;
}

std::vector<int> apply_format_radio(Settings& s, int control) {
    using namespace line_control;
    switch (control) {
    case mono: s.channel = 0; break;
    case stereo: s.channel = 1; break;
    case bits8: s.bit_samp = 0; break;
    case bits16: s.bit_samp = 1; break;
    case rate11: s.per_samp = 0; break;
    case rate22: s.per_samp = 1; break;
    case rate44: s.per_samp = 2; break;
    case pcm: s.form = 0; break;
    case ogg:
        s.form = 1;
        // per_samp is still 2 on return; it becomes 1 only when the returned rate22 command is
        // passed back to this function.
        if (s.per_samp == 2) return {rate22};
        break;
    default: break;
    }
    return {};
}

std::vector<int> radio_group(int control) {
    using namespace line_control;
    static const std::vector<int> groups[] = {
        {mono, stereo}, {bits8, bits16}, {rate11, rate22, rate44}, {pcm, ogg}};
    for (const std::vector<int>& g : groups)
        if (std::find(g.begin(), g.end(), control) != g.end()) return g;
    return {};
}

std::vector<ModeControl> mode_controls(LineMode mode) {
    // Each row below gives the control, then enabled, then shown. In connect mode 1056 is visible
    // but disabled; in receive mode the same holds for 1200, and 1055 stays visible but cannot be
    // used.
    const bool c = mode == LineMode::connect;
    return {
        {1057, c, c},   // 接続
        {1056, !c, c},  // 切断
        {1201, !c, !c}, // 自動受信
        {1200, c, !c},  // 受信停止
        {1055, c, true}, // destination list
    };
}

bool line_mode_may_change(LineMode current, LineMode wanted, bool listening, bool call_placed) {
    return current != wanted && !listening && !call_placed;
}

bool valid_own_address(const std::string& text) {
    std::size_t from = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.', from);
        // The first three parts must be followed by a dot and the last must not: "1.2.3" fails at
        // the third part, "1.2.3.4.5" at the fourth.
        if ((part < 3) != (dot != std::string::npos)) return false;
        const std::string octet = text.substr(from, dot == std::string::npos ? dot : dot - from);
        // parse_whole alone would accept up to five digits, so the length test is what refuses
        // "0001". An empty part, as in "1..2.3", fails inside parse_whole.
        if (octet.size() > 3 || !parse_whole(octet, 0, 255)) return false;
        from = dot + 1;
    }
    return true;
}

bool valid_own_port(const std::string& text) {
    // The lower bound refuses port 0, and the five-character limit still leaves room for 65535.
    return parse_whole(text, 1, 65535);
}

} // namespace phone
