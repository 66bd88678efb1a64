/*
 * Passes media frames and chunk sizes to functions held in atomic pointers, which can be swapped
 * while other threads route; a frame without a handler is counted as dropped, a chunk size without
 * a hook is not.
 */
#include "transport/media_routes.h"

namespace transport {

namespace {
std::atomic<MediaFrameHandler> g_wave{nullptr};
std::atomic<MediaFrameHandler> g_mpeg{nullptr};
std::atomic<ChunkAccounting> g_chunk_accounting{nullptr};
std::atomic<std::uint32_t> g_dropped_wave{0};
std::atomic<std::uint32_t> g_dropped_mpeg{0};

void route(const std::atomic<MediaFrameHandler>& handler, std::atomic<std::uint32_t>& dropped,
           const std::uint8_t* frame, int length) {
    // Loads the pointer once, so the function tested is the one called; a call already under way
    // may still use the old handler after a swap.
    if (MediaFrameHandler h = handler.load(std::memory_order_acquire))
        h(frame, length);
    else
        dropped.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void set_media_handlers(MediaFrameHandler wave, MediaFrameHandler mpeg) {
    // These are two separate stores, so for a moment the new wave handler can stand beside the old
    // mpeg one.
    g_wave.store(wave, std::memory_order_release);
    g_mpeg.store(mpeg, std::memory_order_release);
}

void set_video_chunk_accounting(ChunkAccounting hook) {
    g_chunk_accounting.store(hook, std::memory_order_release);
}

void route_wave_frame(const std::uint8_t* frame, int length) {
    route(g_wave, g_dropped_wave, frame, length);
}

void route_mpeg_frame(const std::uint8_t* frame, int length) {
    route(g_mpeg, g_dropped_mpeg, frame, length);
}

void account_video_chunk(std::uint32_t chunk_size) {
    if (ChunkAccounting hook = g_chunk_accounting.load(std::memory_order_acquire))
        hook(chunk_size);
}

DroppedMedia dropped_media() {
    return {g_dropped_wave.load(std::memory_order_relaxed),
            g_dropped_mpeg.load(std::memory_order_relaxed)};
}

} // namespace transport
