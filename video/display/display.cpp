// The process's one display session and the loopback flag it shares with
// the capture half.
#include "video/display/display.h"

#include "video/display/display_process.h"

#include <atomic>

namespace video {

namespace {

std::atomic<bool> g_loopback{false};

} // namespace

DisplaySession& process_display() {
    // Never destroyed: a session thread may still hand in a picture while
    // static objects are torn down at exit. The unload hook ends the session.
    static auto* session = new DisplaySession(default_picture_decoder());
    return *session;
}

void set_display_loopback(bool on) {
    g_loopback.store(on);
}

bool display_loopback() {
    return g_loopback.load();
}

int local_display_feed(std::uint32_t length, const std::uint8_t* message) {
    if (!g_loopback.load()) return 0;
    return process_display().write(length, message);
}

void end_display_session() {
    process_display().thread_end();
}

} // namespace video
