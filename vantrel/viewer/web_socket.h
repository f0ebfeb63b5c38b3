/*
 * The server side of the WebSocket protocol as far as the viewer needs it:
 * the opening handshake, one unmasked binary frame per sent message, and the
 * viewer's masked text or binary frames read as a byte stream. No
 * fragmentation, ping/pong, extensions or closing handshake: a close frame
 * is reported and the caller drops the connection. Worker thread, except
 * that the listening record is started and destroyed with the instance.
 * Nothing here waits on a viewer beyond the limits its caller gives.
 */
#ifndef VANTREL_VIEWER_WEB_SOCKET_H
#define VANTREL_VIEWER_WEB_SOCKET_H

#include "vantrel/core/vantrel.h"
#include "vantrel/viewer/tcp_socket.h"

#define WEBSOCKET_BINARY 2u

/* Largest frame header a client can send: 2 bytes, 8 of length, 4 of mask. */
#define WEBSOCKET_MAX_CLIENT_HEADER 14u

/* How long a connection may take to deliver its upgrade request, and how
   long its reply may take to go out. */
#define WEBSOCKET_HANDSHAKE_TIMEOUT_MS 1000u

/* The request area: at most 1023 bytes of request and a NUL. */
#define WEBSOCKET_REQUEST_SIZE 1024u
/* Room for the longest answer to a request, its NUL included. */
#define WEBSOCKET_RESPONSE_SIZE 256u

/* A request longer than the area is read on to its blank line, at most this much in all. */
#define WEBSOCKET_REQUEST_READ_LIMIT 16384u

/* Connections whose requests are read side by side, each against its own
   deadline: a connection that trickles its request never keeps another
   from completing first. A new connection finding them all taken replaces
   the oldest, so a flood of silent connections cannot lock a viewer out. */
#define WEBSOCKET_MAX_PENDING 32u
/* What one call takes of the requests: so many bytes of each, so many in all. */
#define WEBSOCKET_REQUEST_BYTES_PER_CALL   2048u
#define WEBSOCKET_HANDSHAKE_BYTES_PER_CALL 16384u

/* A connection whose upgrade request is still arriving. */
struct Buffer;

struct PendingHandshake {
    TCPSocket* tcp_socket; /* owned */
    uint32_t started_ms;   /* when it was accepted */
    uint32_t received;     /* bytes of the request kept in request, at most 1023 */
    uint32_t taken;        /* bytes of the request read, also those past the area */
    /* Looking for Origin header lines in the whole request: how far into
       its line the stream is, whether the line can still be one, and
       whether one was found past the area. */
    uint32_t line_position;
    vtlBool line_may_be_origin;
    vtlBool origin_beyond_cut;
    char last_four[4]; /* the last four bytes read, to find the blank line */
    char request[WEBSOCKET_REQUEST_SIZE];
};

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
    /* Listening record only: the connections being handshaken (owned, null
       where free), where the next call starts reading them, and the origins
       allowed besides the built-in ones (not owned; a list separated by
       commas or spaces, may be null). */
    PendingHandshake* pending[WEBSOCKET_MAX_PENDING];
    uint32_t next_pending;
    const char* allowed_origins;
    /* Listening record only: the SHA-1 digest of the access token every
       request must carry (not owned), or null when none is required. */
    const uint8_t* token_digest;
};

/* What a complete (or cut) upgrade request deserves. */
enum HandshakeVerdict {
    HANDSHAKE_ACCEPTED,  /* answer with 101 and serve the viewer */
    HANDSHAKE_FORBIDDEN, /* a proper request from an origin that may not connect: answer 403 */
    HANDSHAKE_REJECTED,  /* not a request we serve: close without an answer */
};

/* A record with a new TCPSocket (descriptor -1), or null when an allocation fails. */
WebSocket* WebSocket_Create();
/* Closes and releases the socket (and a pending handshake), then the record; null is ignored. */
void WebSocket_Destroy(WebSocket* web_socket);
/* Stores opcode for sent frames and starts listening on the port. */
vtlError WebSocket_RunServer(WebSocket* web_socket, uint16_t port, vtlBool reuse_address, vtlBool localhost_only,
                             uint32_t opcode);
/* Accepts the waiting connections and advances their handshakes side by
   side with what has arrived, never waiting for more; *client_out is the
   new viewer once one handshake has completed, null meanwhile. The other
   connections are then closed: one viewer at a time. A handshake fails when
   its request is refused or takes more than WEBSOCKET_HANDSHAKE_TIMEOUT_MS
   from its connection's acceptance; without a viewer the result is the
   last such failure of the call, or an accept's error. */
vtlError WebSocket_AcceptConnection(WebSocket* listen_socket, WebSocket** client_out);
/* Judges the request in request (received bytes; complete is VTL_TRUE when
   they end with the blank line; origin_beyond_cut when an Origin header
   came after the part kept) and writes the answer to send, if any, into
   response (WEBSOCKET_RESPONSE_SIZE bytes). With a token_digest, the
   request's target must carry the token as its "token" query parameter
   (percent-encoded), or it gets a 403. The request area must hold
   WEBSOCKET_REQUEST_SIZE bytes; it is NUL-terminated here. No system calls. */
HandshakeVerdict WebSocketHandshake_Judge(char* request, uint32_t received, vtlBool complete, vtlBool origin_beyond_cut,
                                          const char* allowed_origins, const uint8_t* token_digest, char* response,
                                          uint32_t* response_length);
/* Whether a connection from this Origin header value may be served: "null",
   loopback origins (localhost, 127.0.0.0/8, [::1], any port) and the
   entries of allowed_origins. */
vtlBool WebSocketHandshake_OriginAllowed(const char* origin, uint32_t length, const char* allowed_origins);
/* Empties a buffer and reserves the frame header in front of the message to be built in it. */
vtlError WebSocket_PrepareBuffer(Buffer* buffer);
/* data starts with the WEBSOCKET_HEADER_RESERVE bytes, into whose end this
   writes the frame header; length counts them. Returns where the frame starts; *frame_length
   gets the length of header and payload. No system call. */
uint8_t* WebSocket_Frame(WebSocket* web_socket, void* data, uint32_t length, uint32_t* frame_length);
/* Sends length bytes of whole frames, within limits. A send that stops after
   its first byte leaves the stream broken (send_broken). */
vtlError WebSocket_SendFrames(WebSocket* web_socket, const void* frames, uint32_t length, const SendLimits* limits);
/* Never waits: when no frame is in progress, completes the next frame
   header from what has arrived (*message_length_out, when not null, gets its
   length); then stores up to length waiting payload bytes of the current
   frame, unmasked, and never bytes of the next one. VTL_ERROR_NO_DATA when
   nothing at all was waiting. */
vtlError WebSocket_ReceiveAvailable(WebSocket* web_socket, void* data, uint32_t length, uint32_t* stored,
                                    uint32_t* message_length_out);
/* Payload length of the incoming frame being read (or just finished). */
inline uint32_t WebSocket_FrameLength(const WebSocket* web_socket)
{
    return web_socket->mask_position + web_socket->frame_remaining;
}

#endif
