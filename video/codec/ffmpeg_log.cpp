/*
 * Turns FFmpeg's logging off for the whole process, once, however many threads ask.
 */
#include "video/codec/ffmpeg_handles.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace dravik {

void silence_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace dravik
