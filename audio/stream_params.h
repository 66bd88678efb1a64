// What a capture or playback stream is started with.
#pragma once

#include "audio/format.h"

#include <string>

namespace audio {

struct StreamParams {
    FormatRecord format;
    bool recording = false;
    std::uint16_t size_limit_mb = 1;
    bool time_stamped_names = false;
    std::string path; // empty: the default name in the temporary folder
};

} // namespace audio
