// The exported functions: thin wrappers over the process's components.
#include "transport/sonorel.h"

#include "platform/pipe.h"
#include "transport/frame.h"
#include "transport/frame_reader.h"
#include "transport/log_writer.h"
#include "transport/page_buffers.h"
#include "transport/pipe_reader.h"
#include "transport/sonorel_sessions.h"

#include <atomic>

namespace transport {

// Built on the first call, which C++ makes thread-safe, and kept until the process exits, so every
// Srv_ function works on the same session.
ListeningSession& process_listening_session() {
    static ListeningSession session;
    return session;
}

ConnectingSession& process_connecting_session() {
    static ConnectingSession session;
    return session;
}

} // namespace transport

namespace {

std::atomic<bool> g_socket_layer{false};
// Its destructor calls remove() at process exit, which ends and joins a reader thread still
// running.
transport::PipeReader g_pipe_reader;

} // namespace

extern "C" {

// 0 means the connection ended or failed. The whole flag is not looked at, so a damaged frame
// still returns its byte count.
int32_t Com_Denbun_Recv_Rtn(int socket, char* buffer, int32_t capacity) {
    transport::SocketSource source(socket);
    transport::FrameRead r =
        transport::read_frame(source, reinterpret_cast<std::uint8_t*>(buffer), capacity);
    return r.connected ? r.count : 0;
}

int32_t Com_Asc_To_Bin(const char* text, int32_t count) {
    return transport::asc_to_bin(text, count);
}

int Com_Wsock1_Start(void) {
    // POSIX sockets need no start-up; the flag keeps the start/end pairing.
    bool expected = false;
    // The first call turns the flag to true and returns 1; a second one without Com_Wsock1_End()
    // in between returns 0.
    return g_socket_layer.compare_exchange_strong(expected, true) ? 1 : 0;
}

int Com_Wsock1_End(void) {
    g_socket_layer.store(false);
    return 1;
}

// The record is filled only on success. Nothing here keeps the two ends, so the caller has to
// close them, unlike those from Pipe_Create().
int Com_Pipe_Create(Com_Pipe_Record* pipe) {
    if (!pipe) return 0;
    platform::PipeEnds ends;
    if (!platform::create_pipe(pipe->buffer_size, &ends)) return 0;
    pipe->read_end = ends.read_end;
    pipe->write_end = ends.write_end;
    return 1;
}

void* Com_vAllocBuf(uint32_t size) { return transport::alloc_pages(size); }

int Com_vFreeBuf(void* address, uint32_t size) {
    return transport::free_pages(address, size) ? 1 : 0;
}

int Com_vAlloc_Inf(Com_Alloc_Info* info) {
    if (!info) return 0;
    // The counters are copied by position, so their order must match Com_Alloc_Info, whose first
    // field is the reserved 0.
    transport::AllocationCounters c = transport::allocation_counters();
    *info = {0, c.failed, c.live, c.bytes};
    return 1;
}

// Opens nothing and ignores its arguments; logging is turned on with Com_Log_Switch().
int Wave_Log_Open(const char*, int32_t, int32_t) { return 0; }

int Wave_Log(const char* text, int32_t length) {
    if (!text) return 0;
    return transport::process_log().write(text, length, transport::log_main);
}

int Wave_Log_Close(void) { return 1; }

int Com_Log_Switch(int32_t on, int32_t level) {
    transport::process_log().configure(on != 0, level);
    return 1;
}

int Srv_Wsock_Start(const Srv_Wsock_Params* params) {
    if (!params) return 0;
    transport::ListenParams p;
    p.pipe = params->pipe;
    p.address = params->address;
    p.port = params->port;
    p.keep_alive = params->keep_alive != 0;
    p.first_interval = params->first_interval;
    p.answer_interval = params->answer_interval;
    return transport::process_listening_session().start(p);
}

int Srv_Wsock_Accept(void) { return transport::process_listening_session().accept(); }
int Srv_Wsock_DisConnect(void) { return transport::process_listening_session().disconnect(); }
int Srv_Wsock_End(void) { return transport::process_listening_session().end(); }

// The null test is here because Session::send() makes none. The Wave and Mpeg calls can do
// without, since send_chunked() returns 0 for a null message.
int Srv_Wsock_Send(const char* frame, int32_t length) {
    return frame ? transport::process_listening_session().send(frame, length) : 0;
}
int Srv_Wsock_Send_Wave(const char* message, int32_t length) {
    return transport::process_listening_session().send_wave(message, length);
}
int Srv_Wsock_Send_Mpeg(const char* message, int32_t length) {
    return transport::process_listening_session().send_mpeg(message, length);
}

int Cli_Wsock_Start(const Cli_Wsock_Params* params) {
    if (!params) return 0;
    transport::ConnectParams p;
    p.pipe = params->pipe;
    p.keep_alive = params->keep_alive != 0;
    p.first_interval = params->first_interval;
    p.answer_interval = params->answer_interval;
    return transport::process_connecting_session().start(p);
}

int Cli_Wsock_Connect(void*, int32_t, const char* address, uint32_t port) {
    return transport::process_connecting_session().connect(address, port);
}
int Cli_Wsock_DisConnect(void) { return transport::process_connecting_session().disconnect(); }
int Cli_Soket_Close_Rtn(void) {
    return transport::process_connecting_session().close_connection();
}
int Cli_Wsock_End(void) { return transport::process_connecting_session().end(); }

int Cli_Wsock_Send(const char* frame, int32_t length) {
    return frame ? transport::process_connecting_session().send(frame, length) : 0;
}
int Cli_Wsock_Send_Wave(const char* message, int32_t length) {
    return transport::process_connecting_session().send_wave(message, length);
}
int Cli_Wsock_Send_Mpeg(const char* message, int32_t length) {
    return transport::process_connecting_session().send_mpeg(message, length);
}

// The reader keeps both ends and closes them in Pipe_Delete(), so the caller must not. Further
// calls return 0 until Pipe_Delete(), after a failed one as well.
int Pipe_Create(Com_Pipe_Record* pipe) {
    if (!pipe) return 0;
    int read_end = -1, write_end = -1;
    if (!g_pipe_reader.create(pipe->buffer_size, &read_end, &write_end)) return 0;
    pipe->read_end = read_end;
    pipe->write_end = write_end;
    return 1;
}

// The result is always 1, so the caller has to look at length, where 0 means nothing was
// delivered. At most 511 bytes are copied, since a frame of 512 or more is cut to its 8-byte
// header.
int Pipe_Get_Rtn(Pipe_Get_Request* request) {
    if (!request) return 1;
    transport::PipeRequest r;
    r.buffer = reinterpret_cast<std::uint8_t*>(request->buffer);
    g_pipe_reader.get(&r);
    request->length = r.length;
    return 1;
}

// Returns 0 when no read is in progress. Otherwise it writes an 8-byte "KILL" frame, which
// completes a read that is waiting for a header.
int Pipe_Get_Stop(int32_t write_end) { return g_pipe_reader.stop(write_end); }
// Returns 0 when no pipe exists, but still clears an earlier failure so that Pipe_Create() can be
// tried again.
int Pipe_Delete(void) { return g_pipe_reader.remove(); }

} // extern "C"
