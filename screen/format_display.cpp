#include "screen/format_display.h"

namespace screen {

FormatDisplay format_display(const transport::FormatNumbers& f) {
    FormatDisplay d;
    d.ogg = f[4] != 0;
    d.stereo = f[0] != 0;
    d.wide = f[1] != 0;
    // Ogg is not made at 44200: a 2 counts as 1, and so does any number
    // past it, which would otherwise show as 44200 too.
    const int rate = d.ogg && f[2] >= 2 ? 1 : f[2];
    d.rate = rate == 0 ? SampleRate::r11050 : rate == 1 ? SampleRate::r22100 : SampleRate::r44200;
    d.msec = std::to_string(f[3]) + " Msec";
    d.quality = "0." + std::to_string(f[5]);
    return d;
}

} // namespace screen
