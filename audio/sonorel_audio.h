/* SONOREL's audio engine: capture, playback, packet sender and receiver,
 * level meters and envelope views.
 * Results are 1 for success and 0 for failure unless said otherwise. */
#ifndef SONOREL_AUDIO_H
#define SONOREL_AUDIO_H

#include "transport/sonorel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The audio format record: six little-endian 16-bit words, 12 bytes. */
typedef struct {
    uint16_t channel_mode; /* 0 mono, else stereo */
    uint16_t sample_size;  /* 0 8-bit, else 16-bit */
    uint16_t rate_index;   /* 0 11025, 1 22050, 2 44100 Hz */
    uint16_t buffer_time;  /* ms per capture block; 0 one second */
    uint16_t form;         /* 0 PCM, else Ogg Vorbis */
    uint16_t quality;      /* Vorbis quality in tenths */
} Audio_Format;

/* The stream parameter record of the capture and playback starters. */
typedef struct {
    Audio_Format format;
    uint16_t recording;  /* non-zero: write recording files */
    uint16_t size_limit; /* megabytes per file, 1..1000 */
    uint16_t naming;     /* non-zero: time-stamped names, 0: numbered */
    const char* path;    /* the user's recording path; "" for the default */
} Audio_Stream_Params;

/* The device format (WAVEFORMATEX fields). */
typedef struct {
    uint16_t format_tag;
    uint16_t channels;
    uint32_t samples_per_second;
    uint32_t average_bytes_per_second;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint16_t extra_size;
} Audio_Device_Format;

typedef struct {
    uint32_t block_interval, block_bytes, encode_time, encoded_bytes;
} Audio_In_Info;

typedef struct {
    uint32_t words[8]; /* play interval, PCM bytes, 0, 0, decode time, 0, 0, 0 */
} Audio_Ot_Info;

typedef struct {
    uint16_t new_message;
    uint16_t zero;
    Audio_Format format;
} Recv_Wave_Info;

/* Audio_Ot_Start's input: one audio message payload. */
typedef struct {
    const void* payload;
    uint32_t length;
} Audio_Ot_Input;

/* Where the level meters and envelope views draw: a drawing surface that
 * the window side supplies.
 *
 * Coordinates are pixels from the top left corner. Colours are 0x00RRGGBB
 * (AUDIO_RGB). A rectangle covers left..right-1 and top..bottom-1, and a
 * vertical line x, top..bottom-1: the end is exclusive, as a window's
 * FillRect and LineTo are. Parts outside the surface are clipped.
 *
 * Threads: every function may be called from any thread, also from two
 * threads at once (a bar meter's drawing thread and the sound path feeding an
 * envelope view), so the implementation serializes itself. It must never wait
 * for the GUI thread nor call back into the audio engine: the engine calls it
 * while holding the lock that keeps a stop from releasing the surface
 * mid-drawing. flush() ends a batch of drawing; it schedules the display and
 * returns at once.
 *
 * Every member must be set; a surface with a missing function counts as no
 * window. The surface must stay valid until the _Thread_End or _Stop of every
 * instance it was given to has returned. */
#define AUDIO_RGB(r, g, b) (((uint32_t)(r) << 16) | ((uint32_t)(g) << 8) | (uint32_t)(b))

typedef struct Audio_Canvas {
    void* context;
    int32_t (*width)(void* context);
    int32_t (*height)(void* context);
    void (*fill_rect)(void* context, int32_t left, int32_t top, int32_t right, int32_t bottom,
                      uint32_t rgb);
    void (*draw_vline)(void* context, int32_t x, int32_t top, int32_t bottom, uint32_t rgb);
    /* The whole surface: filled with brush_rgb, edged by a one-pixel frame of
     * pen_rgb. */
    void (*clear)(void* context, uint32_t pen_rgb, uint32_t brush_rgb);
    void (*flush)(void* context);
} Audio_Canvas;

/* A bar meter's parameters. */
typedef struct {
    Audio_Canvas* window; /* null: the meter counts and draws nothing */
    uint32_t orientation; /* 0 up, 1 right, 2 left, 3 down; others as 0 */
    uint32_t full_scale;  /* accepted, not used */
    uint32_t bars32;      /* non-zero: 32 bars per channel, 0: 16 */
    uint32_t period_ms;   /* the drawing thread's period */
} Mixer_Params;

/* Chooses the sound devices (see the README): "" or "portaudio" for the
 * system's default devices, "portaudio:NAME", or "virtual:in=...,out=...".
 * 0 when the text is not understood. */
SONOREL_API int Com_Sound_Device(const char* setting);
/* The name of PortAudio's device `index` for input (output 0) or output
 * (output non-zero), the system's default first, whichever devices are in
 * use; cut to size - 1 bytes. 0 when there is no such device. */
SONOREL_API int Com_Sound_Device_Name(uint32_t output, uint32_t index, char* name, uint32_t size);

/* Capture */
SONOREL_API int Audio_In_Thread_Start(const Audio_Stream_Params* params,
                                      Audio_Device_Format* device_format);
SONOREL_API int Audio_In_Start(void);
SONOREL_API int Audio_In_Stop(void);
SONOREL_API int Audio_In_Thread_End(void);
SONOREL_API int Audio_In_EchoCoontSet(uint32_t enable, uint32_t delay);
SONOREL_API int Audio_In_WaveCoontSet(uint32_t enable, uint32_t count);
SONOREL_API int Audio_In_MixerType(uint32_t kind);
SONOREL_API int Audio_In_Ogg_Hsnd(int32_t side);
SONOREL_API int Audio_In_Get_Inf(Audio_In_Info* info);
/* Acoustic echo cancellation and noise suppression of the captured sound
 * (non-zero on, 0 off: the sound exactly as the device gives it); on until
 * set. Takes effect at the next Audio_In_Thread_Start. */
SONOREL_API int Audio_In_Echo_Cancel(uint32_t enable);

/* Playback */
SONOREL_API int Audio_Ot_Thread_Start(const Audio_Stream_Params* params,
                                      Audio_Device_Format* device_format);
SONOREL_API int Audio_Ot_Thread_End(void);
/* 0 played, -1 nothing to play or no device, -3 no free device buffer. */
SONOREL_API int Audio_Ot_Start(const Audio_Ot_Input* input, int32_t ignored);
SONOREL_API int Audio_Ot_Get_Inf(Audio_Ot_Info* info);
SONOREL_API int Audio_Ot_Set_Volume(uint32_t left, uint32_t right);
SONOREL_API int Audio_Ot_Get_Volume(uint32_t* left, uint32_t* right);
SONOREL_API int Audio_Ot_Init_Set_Volume(uint32_t left, uint32_t right);
SONOREL_API int Audio_Ot_Init_Get_Volume(uint32_t* left, uint32_t* right);
SONOREL_API int Audio_Ot_EchoCoontSet(uint32_t enable, uint32_t delay);
SONOREL_API int Audio_Ot_WaveCoontSet(uint32_t enable, uint32_t count);
SONOREL_API int Audio_Ot_MixerType(uint32_t kind);
SONOREL_API int Audio_Ot_SubMixerSet(uint32_t kind);

/* A short beep on the sound output, played on a thread of its own; returns at
 * once. kind 0: the higher "asterisk" tone, 1: the lower "exclamation" tone;
 * 0 (and nothing happens) for any other kind. A beep asked for while one
 * plays replaces any beep still waiting. Without an output device the beep
 * is skipped, and the result is still 1. */
SONOREL_API int Audio_Beep(uint32_t kind);

/* Bar meters: MixerWav (playback, Audio_Ot_MixerType(1)), MixerWav2
 * (playback, Audio_Ot_SubMixerSet(1)), MixerWin (capture,
 * Audio_In_MixerType(1)). The scale is single precision, clamped to
 * 1..1000. _Data_Get computes the lit-bar counts from the samples fed since
 * the last call (the drawing thread calls it every period as well); a null
 * count pointer is skipped. _Repaint paints every bar in its current state,
 * for a window that was resized or shown again; 0 when the meter is not
 * started or has no window. */
SONOREL_API int MixerWav_Thread_Start(const Mixer_Params* params);
SONOREL_API int MixerWav_Thread_End(void);
SONOREL_API int MixerWav_Scale_Change(float scale);
SONOREL_API int MixerWav_Data_Get(uint32_t* count1, uint32_t* count2);
SONOREL_API int MixerWav_Repaint(void);
SONOREL_API int MixerWav2_Thread_Start(const Mixer_Params* params);
SONOREL_API int MixerWav2_Thread_End(void);
SONOREL_API int MixerWav2_Scale_Change(float scale);
SONOREL_API int MixerWav2_Data_Get(uint32_t* count1, uint32_t* count2);
SONOREL_API int MixerWav2_Repaint(void);
SONOREL_API int MixerWin_Thread_Start(const Mixer_Params* params);
SONOREL_API int MixerWin_Thread_End(void);
SONOREL_API int MixerWin_Scale_Change(float scale);
SONOREL_API int MixerWin_Data_Get(uint32_t* count1, uint32_t* count2);
SONOREL_API int MixerWin_Repaint(void);

/* Envelope views: MixIn_Draw (capture, Audio_In_MixerType(2)), MixOt_Draw
 * (playback, Audio_Ot_MixerType(2)), Audi_Draw_Wave (playback,
 * Audio_Ot_SubMixerSet(2)). Each block of sound is drawn on the thread that
 * feeds it. A level outside 1..10 changes nothing and still gives 1. */
SONOREL_API int MixIn_Draw_Start(Audio_Canvas* window);
SONOREL_API int MixIn_Draw_Stop(void);
SONOREL_API int MixIn_Draw_Vlvl(uint32_t level);
SONOREL_API int MixIn_Draw_Hlvl(uint32_t level);
SONOREL_API int MixOt_Draw_Start(Audio_Canvas* window);
SONOREL_API int MixOt_Draw_Stop(void);
SONOREL_API int MixOt_Draw_Vlvl(uint32_t level);
SONOREL_API int MixOt_Draw_Hlvl(uint32_t level);
SONOREL_API int Audi_Draw_Wave_Start(Audio_Canvas* window);
SONOREL_API int Audi_Draw_Wave_Stop(void);
SONOREL_API int Audi_Draw_Wave_Vlvl(uint32_t level);
SONOREL_API int Audi_Draw_Wave_Hlvl(uint32_t level);

/* Packet sender */
SONOREL_API int Send_Init_Wsock(uint32_t side);
SONOREL_API int Send_Close_Wsock(void);
SONOREL_API int Send_Audio_Start(void);
SONOREL_API int Send_Audio_Stop(void);
SONOREL_API int Send_Audio_Wsock(uint32_t payload_size, const void* payload, uint32_t header_size,
                                 const void* header);
SONOREL_API int Send_mesg_read_Wsock(uint32_t counters[11]);
SONOREL_API int Send_Media_Set(uint32_t kind);

/* Packet receiver */
SONOREL_API int Recv_Init_Wsock(void);
SONOREL_API int Recv_Close_Wsock(void);
SONOREL_API int Recv_Set_Form_Wsock(const Audio_Format* format);
SONOREL_API int Recv_mesg_read_Wsock(uint32_t counters[12]);
SONOREL_API int Recv_Wave_Inf(Recv_Wave_Info* info);

/* Where the receiver hands each whole picture it joined from "MPEG" chunks
 * (the video phone installs a function that calls VideoDsp_Write). Called
 * on the session thread that read the picture's last chunk, while the
 * receiver's media lock is held: it must copy the picture and return, and
 * never call back into the receiver. A null sink uninstalls it; pictures
 * are then counted and dropped. Returns 1. */
typedef void (*Recv_Picture_Sink)(uint32_t length, const uint8_t* message);
SONOREL_API int Recv_Set_Picture_Sink(Recv_Picture_Sink sink);

#ifdef __cplusplus
}
#endif

#endif
