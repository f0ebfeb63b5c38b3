/*
 * The single-viewer server the worker thread drives: a listening WebSocket,
 * at most one connected viewer, its console messages handed to a receive
 * handler, a ping about once a second, and the send every viewer message
 * goes through. Created and destroyed with the instance; worker thread
 * otherwise, except Server_RequestStop.
 */
#ifndef VANTREL_VIEWER_SERVER_H
#define VANTREL_VIEWER_SERVER_H

#include <atomic>

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/viewer/sha1.h"
#include "vantrel/viewer/tcp_socket.h"

struct WebSocket;
struct Buffer;

typedef vtlError (*ServerReceiveHandler)(void* context, const char* data, uint32_t length);

/* How often the viewer is pinged. */
#define SERVER_PING_INTERVAL_MS 1000u
/* The tail of a console message must follow its first byte within this. */
#define SERVER_MESSAGE_TAIL_TIMEOUT_MS 100u
/* What one update may spend on the viewer's input: bytes, messages, time. */
#define SERVER_RECEIVE_BYTES_PER_UPDATE 65536u
#define SERVER_MESSAGES_PER_UPDATE      16u
#define SERVER_RECEIVE_MS_PER_UPDATE    2u
/* No send waits longer than this for the viewer to take a byte, and a
   viewer that has taken none for this long while bytes waited for it is
   stalled. */
#define SERVER_SEND_STALL_MS 500u
/* A stalled viewer that has taken nothing for this long since is dropped. */
#define SERVER_STALLED_VIEWER_DROP_MS 1000u
/* Frames queued for the viewer go out together once they reach this many
   bytes, or at the end of the worker's update: one system call for many
   small messages. Over loopback a 64 KiB send costs the sender about
   twice the processor time per byte of a 1 MiB one; with the viewer and
   the log file attached at 45 M samples/s, 256 KiB and 512 KiB batches
   cost the worker a fifth to a third more a sample, and 2 or 4 MiB ones
   no less than 1 MiB. */
#define SERVER_SEND_BATCH_BYTES 1048576u
/* The environment variable naming more origins that may connect. */
#define SERVER_ALLOWED_ORIGINS_VARIABLE "VANTREL_ALLOWED_ORIGINS"
/* The environment variable holding the access token viewers must give, if any. */
#define SERVER_TOKEN_VARIABLE "VANTREL_TOKEN"

struct Server;
struct Vantrel;

struct Server {
    WebSocket* listen_socket; /* null until created and after it failed */
    WebSocket* client_socket; /* the viewer; null when none */
    uint32_t last_ping_ms;
    uint16_t port;
    vtlBool reuse_address;
    vtlBool localhost_only;
    Buffer* ping_buffer; /* pings, built apart from the outbox's message buffer */
    /* Whole frames for the viewer, in order, not yet sent. After a send
       that timed out part-way, what it left comes first, and the first
       send_split bytes are the tail of a frame already begun on the socket. */
    Buffer* send_batch;
    uint32_t send_batch_timeout_ms; /* the longest time-out among the queued messages */
    uint32_t send_split;
    ServerReceiveHandler receive_handler;
    void* receive_context;
    char* allowed_origins; /* owned copy of SERVER_ALLOWED_ORIGINS_VARIABLE, or null */
    /* The SHA-1 digest of SERVER_TOKEN_VARIABLE's token when one is set;
       the token itself is never kept. */
    vtlBool token_required;
    uint8_t token_digest[SHA1_DIGEST_SIZE];
    /* Set until the worker has said that the server listens beyond
       loopback without a token. */
    vtlBool warn_without_token;
    /* Non-zero once the instance is being destroyed: no send waits any more. */
    std::atomic<uint32_t> stopping;
    /* Bytes wait for the viewer, which has taken none since stalled_since_ms. */
    vtlBool send_waiting;
    /* The viewer took nothing for SERVER_SEND_STALL_MS: its frames are
       skipped while it cannot take a byte. */
    vtlBool viewer_stalled;
    uint32_t stalled_since_ms;
    /* The console message being put together, possibly across updates. */
    uint32_t message_started_ms;
    char message[SERVER_MAX_CONSOLE_MESSAGE + 1];
};

/* Allocates and starts a server; on failure nothing stays allocated and
   *server is null. Reads the allowed origins and the token from the environment. */
vtlError Server_Create(uint16_t port, vtlBool reuse_address, vtlBool localhost_only, Server** server);
/* Tears down what the server owns; the owner releases the record. */
void Server_Destructor(Server* server);
/* Creates listen_socket and starts it; a failed start leaves the record in place. */
vtlError Server_CreateListenSocket(Server* server, uint16_t port, vtlBool reuse_address, vtlBool localhost_only);
vtlBool Server_IsClientConnected(Server* server);
/* Closes and releases the viewer's connection; nothing happens without one. */
void Server_DisconnectClient(Server* server);
/* Sends a message built with the frame-header reserve, after the queued
   ones; without a viewer nothing is sent and the result is VTL_ERROR_NONE.
   What a send with a time-out shorter than SERVER_SEND_STALL_MS cannot get
   out in time waits, in order, for the next send, so a viewer that reads
   late for a moment loses nothing. A viewer that has taken nothing for
   SERVER_SEND_STALL_MS is stalled: the frames that wait for it are
   skipped, or it is dropped when one of them has begun on the socket. A
   failed send, and a stalled viewer that takes nothing for
   SERVER_STALLED_VIEWER_DROP_MS more, drop the viewer too. */
vtlError Server_Send(Server* server, void* data, uint32_t length, uint32_t timeout_ms);
/* As Server_Send, but the frame may wait in the send batch until the batch
   is full or flushed; the result is then that of the send that took it. */
vtlError Server_Queue(Server* server, void* data, uint32_t length, uint32_t timeout_ms);
/* Sends the queued frames, if any, within the longest of their time-outs. */
vtlError Server_Flush(Server* server);
/* One service step: re-listen, accept, read console messages, ping. Bounded
   in time whatever the viewer does. */
void Server_Update(Server* server);
/* The worker's end: sends what is queued, then a close frame (normal
   closure) unless a send broke the stream, and closes the connection.
   Waits at most one send time-out for the close frame. Null is ignored. */
void Server_CloseViewer(Server* server);
/* Any thread: from now on no send waits for the viewer. */
void Server_RequestStop(Server* server);

#endif
