/* liblumexo.so: the video phone engine. The sending half takes pictures
 * from the camera (platform/camera.h), compresses them (codec mode through
 * libdravik.so, JPEG mode through Bmp_Jpg) and sends them as video messages
 * through libsonorel.so's "MPEG" senders; the display half joins what the
 * receiver hands it, decodes it and draws it. Both show statistics once a
 * second.
 *
 * Where the engine draws or sets a text it calls the surfaces below; the
 * window side implements them, tests implement them with recorders.
 * Surface functions may be called from any thread, also from two at once;
 * they must never wait for the GUI thread nor call back into the engine,
 * and must stay valid until the _Thread_End they were given to returned.
 *
 * Results: 1 done, 0 refused, unless said otherwise. */
#pragma once

#include "video/bitmap_header.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(LUMEXO_BUILD)
#define LUMEXO_API __attribute__((visibility("default")))
#else
#define LUMEXO_API
#endif

/* A picture area: draws a picture of width x height pixels, 24-bit RGB,
 * rows top-down `stride` bytes apart, scaled to the whole area. 1 when it
 * was drawn. */
typedef struct Lumexo_Surface {
    void* context;
    int32_t (*draw_rgb)(void* context, int32_t width, int32_t height, const uint8_t* rgb,
                        int32_t stride);
} Lumexo_Surface;

/* A text label: set_text replaces its text (UTF-8, lines apart by '\n'). */
typedef struct Lumexo_Label {
    void* context;
    void (*set_text)(void* context, const char* text);
} Lumexo_Label;

/* Lumexo_Thread_Start: the capture session's surfaces, in the order of the
 * four window handles they replace. A null surface or label is not drawn. */
typedef struct Lumexo_Capture_Params {
    void* parent;                /* kept, not used */
    Lumexo_Surface* own_picture; /* the camera's own pictures */
    Lumexo_Label* statistics;
    void* conversion; /* kept, not used: pictures are converted in memory */
} Lumexo_Capture_Params;

/* Lumexo_Cap_Start: five 16-bit fields; only `codec` acts (nonzero codec
 * mode, 0 JPEG mode). */
typedef struct Lumexo_Cap_Settings {
    uint16_t width;
    uint16_t height;
    uint16_t reserved1;
    uint16_t reserved2;
    uint16_t codec;
} Lumexo_Cap_Settings;

/* The window side's answer to Lumexo_Def_Rtn 3 to 6: shows the dialog of
 * the request (3 source, 4 compression, 5 display, 6 format) for the
 * camera's device setting and returns once it was closed. Called on the
 * caller's thread of Lumexo_Def_Rtn. */
typedef struct Lumexo_Dialogs {
    void* context;
    void (*show)(void* context, int32_t request);
} Lumexo_Dialogs;

LUMEXO_API int Lumexo_Thread_Start(const Lumexo_Capture_Params* params);
LUMEXO_API int Lumexo_Thread_End(void);
LUMEXO_API int Lumexo_Cap_Start(const Lumexo_Cap_Settings* settings);
LUMEXO_API int Lumexo_Cap_End(void);
LUMEXO_API int Lumexo_Def_Rtn(int32_t request);
LUMEXO_API int Lumexo_Cap_Format_Get(Video_Bitmap_Header* header);
LUMEXO_API int Lumexo_Cap_Format_Set(const Video_Bitmap_Header* header);
LUMEXO_API int Lumexo_Cap_Disp_Set(int32_t flag);
LUMEXO_API int Lumexo_Cap_Send_Go(void);
LUMEXO_API int Lumexo_Cap_Send_Ed(void);
LUMEXO_API int Lumexo_Cap_Send_Chng(int32_t loopback, int32_t listening_side);
LUMEXO_API int Lumexo_fccHandler(uint32_t fourcc);
LUMEXO_API int Lumexo_CompStat(void);

/* The camera of the next Lumexo_Thread_Start (the VIDEODEV setting: "" the
 * first V4L2 camera, "v4l2:/dev/videoN", "synthetic:WxH@FPS"). */
LUMEXO_API int Lumexo_Camera_Set(const char* setting);
/* Why the last Lumexo_Thread_Start returned 0, in Japanese (UTF-8), into
 * `text` (at most `size` bytes with the zero); the length written. */
LUMEXO_API int Lumexo_Last_Error(char* text, uint32_t size);
LUMEXO_API int Lumexo_Dialogs_Set(const Lumexo_Dialogs* dialogs);
/* 1 once the camera's stream ended by itself (unplugged, a device error),
 * until the camera is streamed again; Lumexo_Last_Error tells why. */
LUMEXO_API int Lumexo_Camera_Stat(void);

/* The display half. */
typedef struct VideoDsp_Params {
    void* main_window; /* kept, not used */
    Lumexo_Surface* display;
    Lumexo_Label* statistics;
} VideoDsp_Params;

LUMEXO_API int VideoDsp_Thread_Start(const VideoDsp_Params* params);
LUMEXO_API int VideoDsp_Thread_End(void);
LUMEXO_API int VideoDsp_Write(uint32_t length, const uint8_t* message);
LUMEXO_API int VideoDsp_DspSet(int32_t flag);
LUMEXO_API int VideoDsp_Err_Get(void);

#ifdef __cplusplus
}
#endif
