// The capture half's exports of liblumexo.so.
#include "video/capture/capture_engine.h"

#include <algorithm>
#include <cstring>

using video::capture_engine;

extern "C" {

// The engine takes its parameters by reference, so a null pointer is answered with 0 here and the
// engine is left untouched.
LUMEXO_API int Lumexo_Thread_Start(const Lumexo_Capture_Params* params) {
    return params ? capture_engine().thread_start(*params) : 0;
}
LUMEXO_API int Lumexo_Thread_End(void) { return capture_engine().thread_end(); }
LUMEXO_API int Lumexo_Cap_Start(const Lumexo_Cap_Settings* settings) {
    return settings ? capture_engine().cap_start(*settings) : 0;
}
LUMEXO_API int Lumexo_Cap_End(void) { return capture_engine().cap_end(); }
LUMEXO_API int Lumexo_Def_Rtn(int32_t request) { return capture_engine().def_rtn(request); }
LUMEXO_API int Lumexo_Cap_Format_Get(Video_Bitmap_Header* header) {
    return capture_engine().format_get(header);
}
LUMEXO_API int Lumexo_Cap_Format_Set(const Video_Bitmap_Header* header) {
    return header ? capture_engine().format_set(*header) : 0;
}
LUMEXO_API int Lumexo_Cap_Disp_Set(int32_t flag) {
    capture_engine().set_own_display(flag != 0);
    return 1;
}
// Only an atomic flag changes, so this takes no lock and leaves the camera and the threads as they
// are; the same holds for Lumexo_Cap_Send_Ed.
LUMEXO_API int Lumexo_Cap_Send_Go(void) {
    capture_engine().set_send(true);
    return 1;
}
LUMEXO_API int Lumexo_Cap_Send_Ed(void) {
    capture_engine().set_send(false);
    return 1;
}
LUMEXO_API int Lumexo_Cap_Send_Chng(int32_t loopback, int32_t listening_side) {
    capture_engine().set_route(loopback != 0, listening_side != 0);
    return 1;
}
LUMEXO_API int Lumexo_fccHandler(uint32_t fourcc) {
    capture_engine().set_fourcc(fourcc);
    return 0;
}
// Reading clears the error flag: after a failure the first call gives 1, and later calls give 0
// until the flag is set again.
LUMEXO_API int Lumexo_CompStat(void) { return capture_engine().comp_stat(); }
LUMEXO_API int Lumexo_Camera_Stat(void) { return capture_engine().camera_stat(); }
// A null setting becomes the empty string, as a std::string cannot be built from a null pointer.
LUMEXO_API int Lumexo_Camera_Set(const char* setting) {
    capture_engine().set_camera(setting ? setting : "");
    return 1;
}
LUMEXO_API int Lumexo_Last_Error(char* text, uint32_t size) {
    if (!text || size == 0) return 0;
    // A copy, so the length and the bytes used below belong to the same text even if another
    // thread sets a new error.
    const std::string error = capture_engine().last_error();
    // Cut at a character boundary: UTF-8 continuation bytes are 10xxxxxx.
    std::size_t n = std::min<std::size_t>(error.size(), size - 1);
    // For "aé" (61 C3 A9) and size 3, n starts at 2, error[2] is a continuation byte and n drops
    // to 1, so "a" alone is copied. A text that fits skips the loop.
    while (n > 0 && n < error.size() && (static_cast<unsigned char>(error[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(text, error.data(), n);
    text[n] = 0;
    return static_cast<int>(n);
}
LUMEXO_API int Lumexo_Dialogs_Set(const Lumexo_Dialogs* dialogs) {
    capture_engine().set_dialogs(dialogs);
    return 1;
}

} // extern "C"

namespace {

// The display half's exports live in its static library; naming them here
// makes the linker take them into liblumexo.so.
[[gnu::used]] const void* const display_exports[] = {
    reinterpret_cast<const void*>(&VideoDsp_Thread_Start),
    reinterpret_cast<const void*>(&VideoDsp_Thread_End),
    reinterpret_cast<const void*>(&VideoDsp_Write),
    reinterpret_cast<const void*>(&VideoDsp_DspSet),
    reinterpret_cast<const void*>(&VideoDsp_Err_Get),
};

} // namespace
