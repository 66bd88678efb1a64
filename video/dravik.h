/* libdravik.so: the video codec wrapper. One encoder and one decoder per
 * process, over FFmpeg's codecs named by their RIFF FourCC ("MSVC" is
 * msvideo1). Input pictures are uncompressed RGB (compression 0, 24 bits,
 * rows bottom-up) or a camera's "I420"/"IYUV" pictures; decoded pictures
 * are 24-bit RGB, rows bottom-up.
 *
 * Results: 0 success for the open, close and check operations; 1 wrong
 * state (already open, not open) or no such codec; 2 the codec refused.
 * EncComp and DecComp return a byte count on success.
 *
 * Threads: the states are process-wide; the caller serialises (opens and
 * closes on one thread, pictures on one worker at a time). */
#pragma once

#include "video/bitmap_header.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DRAVIK_BUILD)
#define DRAVIK_API __attribute__((visibility("default")))
#else
#define DRAVIK_API
#endif

/* Where GetCompDrvName puts the usable codecs: one entry each, the four
 * characters of the FourCC, a blank, the description (UTF-8), in the order
 * the codecs are listed. The window side fills its combo box from it. */
typedef struct Dravik_Codec_List {
    void* context;
    void (*add)(void* context, const char* entry);
} Dravik_Codec_List;

DRAVIK_API int GetCompDrvName(const Dravik_Codec_List* list);
DRAVIK_API int EncCompCheck(const Video_Bitmap_Header* input, uint32_t fourcc);
DRAVIK_API int EncCompOpen(const Video_Bitmap_Header* input, uint32_t fourcc);
/* `output_capacity` bytes may be written at `output`; a picture that does
 * not fit is a failed compression (0). */
DRAVIK_API int EncComp(const Video_Bitmap_Header* input, const void* bits,
                       Video_Bitmap_Header* output_header, void* output,
                       uint32_t output_capacity);
DRAVIK_API int EncCompClose(void);
DRAVIK_API int DecCompOpen(const Video_Bitmap_Header* compressed, uint32_t fourcc);
/* `compressed_size` bytes are read at `data`; `output_capacity` bytes may
 * be written at `output` (width x height x 3 are needed). */
DRAVIK_API int DecComp(const Video_Bitmap_Header* compressed, const void* data,
                       uint32_t compressed_size, Video_Bitmap_Header* output_header,
                       void* output, uint32_t output_capacity);
DRAVIK_API int DecCompClose(void);
DRAVIK_API int MjpgComp(void* ignored);

#ifdef __cplusplus
}
#endif
