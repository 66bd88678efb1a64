/* The 40-byte picture header (the BITMAPINFOHEADER layout) that describes
 * every picture of the video engine: camera pictures, compressed pictures
 * and the pictures drawn. Little-endian on the wire and in files; the C
 * struct has exactly that layout on the platforms we build for. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Video_Bitmap_Header {
    uint32_t size;        /* 40 */
    int32_t width;
    int32_t height;       /* > 0: rows bottom-up, as bitmap files keep them */
    uint16_t planes;      /* 1 */
    uint16_t bit_count;   /* bits per pixel */
    uint32_t compression; /* FourCC, first character in the lowest byte; 0: RGB */
    uint32_t size_image;  /* bytes of picture data */
    int32_t x_pels_per_meter;
    int32_t y_pels_per_meter;
    uint32_t clr_used;
    uint32_t clr_important;
} Video_Bitmap_Header;

/* A FourCC from its four characters: VIDEO_FOURCC('M','S','V','C') = 0x4356534D. */
#define VIDEO_FOURCC(a, b, c, d)                                                              \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
     ((uint32_t)(uint8_t)(d) << 24))

#ifdef __cplusplus
}
static_assert(sizeof(Video_Bitmap_Header) == 40, "the picture header is 40 bytes");
#endif
