// The Ogg player's pictures: the envelope of each block of sound it queues,
// and its progress bar, drawn on the window side's surface (Audio_Canvas).
// Both draw from whichever thread calls them; the surface serializes itself.
#pragma once

#include "audio/sonorel_audio.h"

#include <cstddef>
#include <cstdint>

namespace phone::ogg {

inline constexpr int lowest_setting = 1;
inline constexpr int highest_setting = 10;

// The vertical full scale of a level setting (1..10, others limited to it),
// for 16- or 8-bit samples, and the horizontal zoom of a scale setting.
int full_scale(int level, int bits);
int horizontal_zoom(int scale);

// Clears the surface (white, black frame) and draws one vertical line per
// column, mirrored around the middle, as long as the sample at that point
// of the block. Channels beyond one show the mean of the first two.
void draw_envelope(Audio_Canvas* canvas, const std::uint8_t* pcm, std::size_t bytes, int channels,
                   int bits, int level, int scale);

inline constexpr std::uint32_t progress_rgb = AUDIO_RGB(0, 0, 255);

// White, with the bar filled from the left over `percent` (0..100) of the
// width.
void draw_progress(Audio_Canvas* canvas, int percent);

} // namespace phone::ogg
