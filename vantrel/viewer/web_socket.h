/*
 * The server side of the WebSocket protocol as far as the viewer needs it:
 * the opening handshake, one unmasked binary frame per sent message, and the
 * viewer's masked text or binary frames read as a byte stream. Worker thread.
 */
#ifndef VANTREL_VIEWER_WEB_SOCKET_H
#define VANTREL_VIEWER_WEB_SOCKET_H

#include "vantrel/core/vantrel.h"
#include "vantrel/viewer/tcp_socket.h"

#define WEBSOCKET_BINARY 2u

struct WebSocket {
    TCPSocket* tcp_socket;    /* owned */
    uint32_t send_opcode;     /* opcode of every sent frame */
    uint32_t frame_remaining; /* unread payload bytes of the current incoming frame */
    uint32_t mask_position;   /* payload bytes of the current frame unmasked so far */
    uint8_t mask_key[4];      /* all zero when the frame carries none */
};

WebSocket* WebSocket_Create();
void WebSocket_Destroy(WebSocket* web_socket);
vtlError WebSocket_RunServer(WebSocket* web_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only,
                             uint32_t opcode);
vtlError WebSocket_AcceptConnection(WebSocket* listen_socket, WebSocket** client_out);
vtlError WebSocketHandshake(TCPSocket* tcp_socket);
/* data starts with the WEBSOCKET_HEADER_RESERVE bytes; length counts them. */
vtlError WebSocket_Send(WebSocket* web_socket, const void* data, uint32_t length, uint32_t timeout_ms);
vtlError WebSocket_Receive(WebSocket* web_socket, void* data, uint32_t* message_length_out, uint32_t length,
                           uint32_t timeout_ms);

void SHA1_Calculate(uint8_t digest_out[20], const void* data, uint32_t length);
void Base64_Encode(const uint8_t digest[20], char text_out[29]);

#endif
