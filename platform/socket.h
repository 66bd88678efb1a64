// TCP/IPv4 sockets with the options every connection of the system uses, and
// the blocking calls made interruptible by a stop event.
#pragma once

#include "platform/event.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace platform {

inline constexpr int no_socket = -1;

// Result of a system call that failed: the errno value, 0 for success.
using SysError = int;

// A new IPv4 TCP socket, close-on-exec, with SO_LINGER {0,0}; -1 on failure
// (errno tells why).
int tcp_socket();

// SO_REUSEADDR and bind.
SysError bind_to(int fd, const char* address, std::uint16_t port);
// listen; the socket becomes non-blocking for accept_interruptible.
SysError listen_on(int fd, int backlog);

struct PeerAddress {
    std::string address; // dotted decimal
    std::uint16_t port = 0;
};

// Waits for a connection or the stop event. Returns the new socket (with the
// connection options set) or -1: stopped, or errno in *error.
int accept_interruptible(int listen_fd, const Event* stop, PeerAddress* peer, SysError* error);

// Non-blocking connect raced against the stop event; the socket is left
// blocking again. Returns 0 when connected, ECANCELED when stopped, or errno.
SysError connect_interruptible(int fd, const char* address, std::uint16_t port, const Event* stop);

// Options for an established connection: TCP_NODELAY, SO_LINGER {0,0}.
void set_connection_options(int fd);

// Sends every byte of the buffers, waiting for room while the stop event is
// clear. Returns 0, ECANCELED when stopped, or errno. A frame that could not
// go out whole leaves the stream unusable; the caller cuts the connection.
SysError send_all(int fd, iovec* parts, int count, const Event* stop);

// One receive call; returns the byte count, 0 at an orderly close, -1 on error.
long recv_some(int fd, void* buffer, std::size_t size);
// The same without waiting: -1 with errno EAGAIN when nothing has arrived.
long recv_ready(int fd, void* buffer, std::size_t size);

// Wakes every thread blocked on the socket (recv, send, poll); safe to call on
// a socket that another thread still uses.
void shutdown_both(int fd);

// Closes; returns errno or 0.
SysError close_socket(int fd);

// Address text of the local end (for tests that bind port 0).
std::uint16_t local_port(int fd);

// The machine's IPv4 addresses as dotted text, loopback ones last, each
// once; empty when the system cannot tell.
std::vector<std::string> own_ipv4_addresses();

} // namespace platform
