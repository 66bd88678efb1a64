// What a format display shows for the six format numbers a phone announced
// (channel mode, sample size, rate index, buffer time, form, quality): which
// lamp of each pair or triple is lit, and the two texts.
#pragma once

#include "transport/call_control.h"

#include <string>

namespace screen {

enum class SampleRate { r11050, r22100, r44200 };

struct FormatDisplay {
    bool ogg = false;    // else "pcm"
    bool stereo = false; // "streo", else "mono"
    bool wide = false;   // "16 bit", else "8 bit"
    SampleRate rate = SampleRate::r11050;
    std::string msec;    // "%d Msec" of the buffer time
    std::string quality; // "0.%d" of the quality
};

// Ogg is never shown at 44200: with it a third number of 2 (or more)
// counts as 1.
FormatDisplay format_display(const transport::FormatNumbers& format);

} // namespace screen
