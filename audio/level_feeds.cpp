/*
 * Holds one atomic function pointer per feed, so a display can install its function while the
 * sound paths call through the table.
 */
#include "audio/level_feeds.h"

namespace audio {

namespace {
std::atomic<LevelFeed> g_feeds[static_cast<int>(Feed::count)] = {};
}

void set_level_feed(Feed feed, LevelFeed function) {
    g_feeds[static_cast<int>(feed)].store(function, std::memory_order_release);
}

void feed_level(Feed feed, const FormatRecord& format, std::uint32_t bytes,
                const std::uint8_t* pcm) {
    // Loaded once, so the pointer tested is the pointer called.
    if (LevelFeed f = g_feeds[static_cast<int>(feed)].load(std::memory_order_acquire))
        f(format, bytes, pcm);
}

} // namespace audio
