/*
 * TCPSocket: a thin wrapper over non-blocking IPv4 stream sockets for the
 * viewer connection. Every wait polls and re-checks the millisecond clock;
 * nothing sleeps. One thread at a time uses a socket: the creating thread,
 * then the worker, then the destroying thread. Never raises SIGPIPE.
 */
#ifndef VANTREL_VIEWER_TCP_SOCKET_H
#define VANTREL_VIEWER_TCP_SOCKET_H

#include <atomic>

#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"

struct TCPSocket {
    vtlSocket socket; /* VTL_INVALID_SOCKET when none */
};

struct SocketStatus {
    vtlBool can_read;
    vtlBool can_write;
    vtlError error_state; /* VTL_ERROR_NONE when healthy */
};

/* A send must also keep moving at a rate: in every window of
   TCP_SEND_RATE_WINDOW_MS it must send TCP_SEND_RATE_MIN_BYTES (or the rest
   of its data, when less is left), or it stops as a stalled one does. So a
   viewer that takes a byte now and then, just often enough never to stall,
   cannot hold a large send for its whole time-out. 16 KiB a second is far
   below any link a viewer is used over (a 1 Mbit/s link moves 250 KiB in
   two seconds) and below a browser busy drawing, which keeps reading. */
#define TCP_SEND_RATE_WINDOW_MS 2000u
#define TCP_SEND_RATE_MIN_BYTES 32768u

/* How long a send may wait: timeout_ms for the whole call, stall_ms without
   a byte going out, a window at less than the rate above, and not at all
   once *cancel (when not null) is non-zero. */
struct SendLimits {
    uint32_t timeout_ms;
    uint32_t stall_ms;
    const std::atomic<uint32_t>* cancel;
};

/* A record holding no descriptor, or null when the allocation hook fails. */
TCPSocket* TCPSocket_Create();
/* Closes the socket and releases the record; null is ignored. */
void TCPSocket_Destroy(TCPSocket* tcp_socket);
/* Binds, listens with a backlog of 1 and goes non-blocking. A connection of
   an earlier listener lingering in TIME_WAIT never blocks the bind. */
vtlError TCPSocket_RunServer(TCPSocket* tcp_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only);
/* *client_out is a new non-blocking connection, or null when none is pending. */
vtlError TCPSocket_AcceptConnection(TCPSocket* tcp_socket, TCPSocket** client_out);
/* Never waits. */
SocketStatus TCPSocket_PollStatus(TCPSocket* tcp_socket);
/* Sends all length bytes within timeout_ms for the whole call. */
vtlError TCPSocket_Send(TCPSocket* tcp_socket, const void* data, uint32_t length, uint32_t timeout_ms);
/* As TCPSocket_Send within limits; *sent is how many bytes went out, also on
   failure. A stall or a cancel ends it with VTL_ERROR_SEND_TIMEOUT. */
vtlError TCPSocket_SendCounted(TCPSocket* tcp_socket, const void* data, uint32_t length, const SendLimits* limits,
                               uint32_t* sent);
/* VTL_ERROR_SEND_TIMEOUT, with its text stored as the last error: what a send
   that ran out of time, here or in the server, returns. */
vtlError TCPSocket_SendTimedOut(void);
/* One receive that never waits: *received bytes (at most length) were stored.
   VTL_ERROR_NO_DATA when nothing was waiting, VTL_ERROR_RECEIVE_FAILED when
   the peer has closed its side or the connection failed. */
vtlError TCPSocket_ReceiveAvailable(TCPSocket* tcp_socket, void* data, uint32_t length, uint32_t* received);
/* Shuts down, drains pending input (bounded) and closes; the record then holds VTL_INVALID_SOCKET. */
void TCPSocket_Close(TCPSocket* tcp_socket);

#endif
