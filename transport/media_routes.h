// Where the session threads hand "WAVE" and "MPEG" frames, and the hook that
// counts every "MPEG" chunk that goes out. The audio receiver and sender
// install their functions here; until then media frames are counted and
// dropped, and no chunk is accounted.
#pragma once

#include <atomic>
#include <cstdint>

namespace transport {

// Called on the session thread that read the frame; must return quickly.
using MediaFrameHandler = void (*)(const std::uint8_t* frame, int length);
// Called on the video sender's thread after each "MPEG" chunk frame.
using ChunkAccounting = void (*)(std::uint32_t chunk_size);

void set_media_handlers(MediaFrameHandler wave, MediaFrameHandler mpeg);
void set_video_chunk_accounting(ChunkAccounting hook);

void route_wave_frame(const std::uint8_t* frame, int length);
void route_mpeg_frame(const std::uint8_t* frame, int length);
void account_video_chunk(std::uint32_t chunk_size);

// Media frames that arrived while no handler was installed.
struct DroppedMedia {
    std::uint32_t wave = 0;
    std::uint32_t mpeg = 0;
};
DroppedMedia dropped_media();

} // namespace transport
