// The display half of liblumexo as the capture half reaches it: the
// loopback switch and the local display feed. The exported VideoDsp_*
// functions are in video/lumexo.h.
#pragma once

#include <cstdint>

namespace video {

// The loopback flag of Lumexo_Cap_Send_Chng. While it is on, VideoDsp_Write
// refuses every message (the peer's pictures are dropped) and the capture
// side's own messages come in through local_display_feed instead. Any
// thread; it keeps its value across display sessions.
void set_display_loopback(bool on);
bool display_loopback();

// What VideoDsp_Write does (copies the message and returns at once), but
// only while loopback is on: 1 queued, 0 refused (loopback off, no session,
// a length of 0 or over 50000). Called on the capture worker's thread.
int local_display_feed(std::uint32_t length, const std::uint8_t* message);

// Ends the display session if one runs (the library's unload does it too).
void end_display_session();

} // namespace video
