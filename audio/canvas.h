// The window side's drawing surface as the meters and envelope views use it.
// The surface's own contract (threads, coordinates) is in sonorel_audio.h.
#pragma once

#include "audio/sonorel_audio.h"

#include <cstdint>

namespace audio {

inline constexpr std::uint32_t rgb_black = AUDIO_RGB(0, 0, 0);
inline constexpr std::uint32_t rgb_white = AUDIO_RGB(255, 255, 255);

// A surface with a missing function is treated as no surface at all, so
// that no drawing path has to check each pointer.
inline bool canvas_complete(const Audio_Canvas* c) {
    return c && c->width && c->height && c->fill_rect && c->draw_vline && c->clear && c->flush;
}

} // namespace audio
