/*
 * TCPSocket: a thin wrapper over non-blocking IPv4 stream sockets for the
 * viewer connection. Every wait polls and re-checks the millisecond clock;
 * nothing sleeps. One thread at a time uses a socket.
 */
#ifndef VANTREL_VIEWER_TCP_SOCKET_H
#define VANTREL_VIEWER_TCP_SOCKET_H

#include "vantrel/core/vantrel.h"

struct TCPSocket {
    int socket; /* descriptor; -1 when none */
};

struct SocketStatus {
    vtlBool can_read;
    vtlBool can_write;
    vtlError error_state; /* VTL_ERROR_NONE when healthy */
};

TCPSocket* TCPSocket_Create();
void TCPSocket_Destroy(TCPSocket* tcp_socket);
vtlError TCPSocket_RunServer(TCPSocket* tcp_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only);
vtlError TCPSocket_AcceptConnection(TCPSocket* tcp_socket, TCPSocket** client_out);
SocketStatus TCPSocket_PollStatus(TCPSocket* tcp_socket);
vtlError TCPSocket_Send(TCPSocket* tcp_socket, const void* data, uint32_t length, uint32_t timeout_ms);
vtlError TCPSocket_Receive(TCPSocket* tcp_socket, void* data, uint32_t length);
void TCPSocket_Close(TCPSocket* tcp_socket);

#endif
