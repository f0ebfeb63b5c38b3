/*
 * The client side of the WebSocket protocol (RFC 6455) as far as talking to
 * a vantrel profiler needs: a TCP connection with a time-out, the opening
 * handshake (the server's accept value is checked against our random key),
 * reading the server's unmasked frames, and sending masked text frames as
 * every client must. Fragmented frames are put together; pings are answered;
 * a close frame ends the connection. Used by the record sub-command on the
 * main thread; never blocks longer than the time-out it is given.
 */
#ifndef VANTREL_TOOLS_CAPTURE_WEB_SOCKET_CLIENT_H
#define VANTREL_TOOLS_CAPTURE_WEB_SOCKET_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* The largest message accepted from the server: a frame that claims more is a broken stream. */
#define WEB_SOCKET_CLIENT_MAX_MESSAGE (256u << 20)

struct WebSocketClient {
    intptr_t socket;               /* a ClientSocket (client_socket.h); -1 when none */
    std::vector<uint8_t> received; /* bytes read and not yet taken as frames */
    size_t received_start;
    std::vector<uint8_t> message; /* the message being put together from fragments */
    bool in_fragmented_message;
    int close_code; /* the status of the server's close frame; -1 before one, 0 for one without a status */
};

enum WebSocketResult {
    WEB_SOCKET_OK = 0,
    WEB_SOCKET_NO_MESSAGE, /* nothing complete arrived within the time-out */
    WEB_SOCKET_CLOSED,     /* the server closed the connection (close frame or end of stream) */
    WEB_SOCKET_FAILED,     /* a system error or a frame that breaks the protocol; see `error` */
};

void WebSocketClient_Constructor(WebSocketClient* client);
void WebSocketClient_Destructor(WebSocketClient* client);

/* Connects and completes the handshake within `timeout_ms`, giving the access token (or null for
   none) as the request's "token" query parameter; false with a one-line reason. */
bool WebSocketClient_Connect(WebSocketClient* client, const char* host, const char* port, const char* token,
                             int timeout_ms, std::string* error);

/* Waits up to `timeout_ms` for the next whole message (a binary or text frame's payload). */
WebSocketResult WebSocketClient_Receive(WebSocketClient* client, int timeout_ms, std::vector<uint8_t>* message,
                                        std::string* error);

/* Sends one masked text frame. */
WebSocketResult WebSocketClient_SendText(WebSocketClient* client, const char* text, size_t length, std::string* error);

/* Sends a close frame (normal closure) and closes the socket; the server drops us without waiting. */
void WebSocketClient_Close(WebSocketClient* client);

#endif
