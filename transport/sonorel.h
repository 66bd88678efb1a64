/* SONOREL: the session transport and common services of ZELKO.
 *
 * Plain C functions; unless said otherwise they return 1 for success and 0
 * for failure, also when the component is not started or not connected.
 * Descriptors are POSIX file descriptors; -1 is the null handle. */
#ifndef SONOREL_H
#define SONOREL_H

#include <stdint.h>

#if defined(SONOREL_BUILD)
#define SONOREL_API __attribute__((visibility("default")))
#else
#define SONOREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Com_Pipe_Create's record. */
typedef struct {
    int32_t read_end;    /* out */
    int32_t write_end;   /* out */
    int32_t buffer_size; /* in: bytes asked of the system */
} Com_Pipe_Record;

/* Com_vAlloc_Inf's record. */
typedef struct {
    uint32_t reserved; /* always 0 */
    uint32_t failed_allocations;
    uint32_t live_allocations;
    uint32_t live_bytes;
} Com_Alloc_Info;

/* Srv_Wsock_Start's parameters. */
typedef struct {
    int32_t pipe;           /* write end of the notification pipe */
    const char* address;    /* dotted IPv4 text to bind; "0.0.0.0" binds all */
    uint32_t port;          /* low 16 bits used */
    uint32_t keep_alive;    /* non-zero: send "HELS" keep-alive */
    uint32_t first_interval;  /* ms from a confirmed echo to the next "HELS" */
    uint32_t answer_interval; /* ms to wait for an echo before a retry */
} Srv_Wsock_Params;

/* Cli_Wsock_Start's parameters. */
typedef struct {
    int32_t pipe; /* write end of the notification pipe; -1: nothing is written */
    uint32_t keep_alive;
    uint32_t first_interval;
    uint32_t answer_interval;
} Cli_Wsock_Params;

/* Pipe_Get_Rtn's request. */
typedef struct {
    int32_t reserved;
    int32_t length; /* out: bytes delivered, 0 while nothing is ready */
    char* buffer;   /* in: at least 512 bytes */
} Pipe_Get_Request;

/* Frames */
SONOREL_API int32_t Com_Denbun_Recv_Rtn(int socket, char* buffer, int32_t capacity);
SONOREL_API int32_t Com_Asc_To_Bin(const char* text, int32_t count);

/* Common services */
SONOREL_API int Com_Wsock1_Start(void);
SONOREL_API int Com_Wsock1_End(void);
SONOREL_API int Com_Pipe_Create(Com_Pipe_Record* pipe);
SONOREL_API void* Com_vAllocBuf(uint32_t size);
SONOREL_API int Com_vFreeBuf(void* address, uint32_t size);
SONOREL_API int Com_vAlloc_Inf(Com_Alloc_Info* info);

/* Log file RUVELIN.LOG in the current directory; off until switched on. */
SONOREL_API int Wave_Log_Open(const char* file_name, int32_t size_limit, int32_t level);
SONOREL_API int Wave_Log(const char* text, int32_t length);
SONOREL_API int Wave_Log_Close(void);
/* Switches the log on (on != 0) and sets the level threshold: 0 main steps,
 * 1 details, 2 keep-alive traffic. Programs call it from their settings. */
SONOREL_API int Com_Log_Switch(int32_t on, int32_t level);

/* Listening session */
SONOREL_API int Srv_Wsock_Start(const Srv_Wsock_Params* params);
SONOREL_API int Srv_Wsock_Accept(void);
SONOREL_API int Srv_Wsock_DisConnect(void);
SONOREL_API int Srv_Wsock_End(void);
SONOREL_API int Srv_Wsock_Send(const char* frame, int32_t length);
SONOREL_API int Srv_Wsock_Send_Wave(const char* message, int32_t length);
SONOREL_API int Srv_Wsock_Send_Mpeg(const char* message, int32_t length);

/* Connecting session */
SONOREL_API int Cli_Wsock_Start(const Cli_Wsock_Params* params);
SONOREL_API int Cli_Wsock_Connect(void* reserved1, int32_t reserved2, const char* address,
                                  uint32_t port);
SONOREL_API int Cli_Wsock_DisConnect(void);
SONOREL_API int Cli_Soket_Close_Rtn(void);
SONOREL_API int Cli_Wsock_End(void);
SONOREL_API int Cli_Wsock_Send(const char* frame, int32_t length);
SONOREL_API int Cli_Wsock_Send_Wave(const char* message, int32_t length);
SONOREL_API int Cli_Wsock_Send_Mpeg(const char* message, int32_t length);

/* Pipe reader */
SONOREL_API int Pipe_Create(Com_Pipe_Record* pipe);
SONOREL_API int Pipe_Get_Rtn(Pipe_Get_Request* request);
SONOREL_API int Pipe_Get_Stop(int32_t write_end);
SONOREL_API int Pipe_Delete(void);

#ifdef __cplusplus
}
#endif

#endif
