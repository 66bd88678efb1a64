// Where the capture and playback paths hand each block of sound for the
// level meters and envelope views. The meters install their functions when
// they start; until then nothing is fed.
#pragma once

#include "audio/format.h"

#include <atomic>
#include <cstdint>

namespace audio {

using LevelFeed = void (*)(const FormatRecord& format, std::uint32_t bytes,
                           const std::uint8_t* pcm);

enum class Feed {
    capture_meter,     // kind 1 on the capture side
    capture_envelope,  // kind 2
    playback_meter,    // main display kind 1
    playback_envelope, // main display kind 2
    second_meter,      // second display kind 1
    second_envelope,   // second display kind 2
    count
};

// Where a display installs its feed while it is started.
struct FeedHook {
    Feed feed;
    LevelFeed function;
};

void set_level_feed(Feed feed, LevelFeed function);
// Calls the feed if one is installed; runs on the capture or playback path.
void feed_level(Feed feed, const FormatRecord& format, std::uint32_t bytes,
                const std::uint8_t* pcm);

} // namespace audio
