// The exported functions of the display half: thin wrappers over the
// process's display session.
#include "video/display/display.h"
#include "video/display/display_process.h"
#include "video/lumexo.h"

namespace {

// When the library is unloaded, a running display session is ended: its
// threads run code of this library.
__attribute__((destructor)) void end_display_on_unload() {
    video::end_display_session();
}

} // namespace

extern "C" {

int VideoDsp_Thread_Start(const VideoDsp_Params* params) {
    return video::process_display().thread_start(params);
}

int VideoDsp_Thread_End(void) {
    return video::process_display().thread_end();
}

// Called by the receiver's "MPEG" handler on a session thread while it
// holds the receiver's media lock; copies the message and returns.
int VideoDsp_Write(uint32_t length, const uint8_t* message) {
    if (video::display_loopback()) return 0;
    return video::process_display().write(length, message);
}

int VideoDsp_DspSet(int32_t flag) {
    video::process_display().set_draw(flag != 0);
    return 1;
}

int VideoDsp_Err_Get(void) {
    return video::process_display().take_error();
}

} // extern "C"
