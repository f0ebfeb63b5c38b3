/*
 * The server side of the WebSocket protocol as far as the viewer needs it:
 * the opening handshake, one unmasked binary frame per sent message, and the
 * viewer's masked text or binary frames read as a byte stream. No
 * fragmentation, ping/pong, extensions or closing handshake: a close frame
 * is reported and the caller drops the connection. Worker thread, except
 * that the listening record is started and destroyed with the instance.
 */
#ifndef VANTREL_VIEWER_WEB_SOCKET_H
#define VANTREL_VIEWER_WEB_SOCKET_H

#include "vantrel/core/vantrel.h"
#include "vantrel/viewer/tcp_socket.h"

#define WEBSOCKET_BINARY 2u

/* Largest frame header a client can send: 2 bytes, 8 of length, 4 of mask. */
#define WEBSOCKET_MAX_CLIENT_HEADER 14u

/* How long the handshake may wait for the request and for its reply to go out. */
#define WEBSOCKET_HANDSHAKE_TIMEOUT_MS 1000u

struct WebSocket {
    TCPSocket* tcp_socket;    /* owned */
    uint32_t send_opcode;     /* opcode of every sent frame */
    uint32_t frame_remaining; /* unread payload bytes of the current incoming frame */
    uint32_t mask_position;   /* payload bytes of the current frame unmasked so far */
    uint8_t mask_key[4];      /* all zero when the frame carries none */
    /* A frame header that arrived only in part waits here for the rest, so
       that no byte of the stream is lost between two receives. */
    uint8_t header[WEBSOCKET_MAX_CLIENT_HEADER];
    uint32_t header_received;
    /* A send stopped after part of a frame went out: the viewer can no
       longer find the start of the next frame, so the connection is over. */
    vtlBool send_broken;
};

/* A record with a new TCPSocket (descriptor -1), or null when an allocation fails. */
WebSocket* WebSocket_Create();
/* Closes and releases the socket, then the record; null is ignored. */
void WebSocket_Destroy(WebSocket* web_socket);
/* Stores opcode for sent frames and starts listening on the port. */
vtlError WebSocket_RunServer(WebSocket* web_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only,
                             uint32_t opcode);
/* Accepts and handshakes one waiting client; *client_out is null when none waits. */
vtlError WebSocket_AcceptConnection(WebSocket* listen_socket, WebSocket** client_out);
/* Reads the upgrade request (1000 ms at most) and sends the 129-byte reply. */
vtlError WebSocketHandshake(TCPSocket* tcp_socket);
/* data starts with the WEBSOCKET_HEADER_RESERVE bytes, into whose end the
   frame header is written; length counts them. */
vtlError WebSocket_Send(WebSocket* web_socket, void* data, uint32_t length, uint32_t timeout_ms);
/* Reads exactly length payload bytes, across frame boundaries, waiting at
   most timeout_ms for payload; *message_length_out (when not null) receives
   the length of each frame whose header is read on the way. */
vtlError WebSocket_Receive(WebSocket* web_socket, void* data, uint32_t* message_length_out, uint32_t length,
                           uint32_t timeout_ms);
/* Payload length of the incoming frame being read (or just finished). */
inline uint32_t WebSocket_FrameLength(const WebSocket* web_socket)
{
    return web_socket->mask_position + web_socket->frame_remaining;
}

#endif
