/*
 * The single-viewer server. Server_Create runs on the thread that creates
 * the instance and the destructor on the one that destroys it; everything
 * else, the receive handler included, runs on the worker thread, so the
 * record needs no lock (Server_RequestStop only sets an atomic flag). No
 * failure ends the server: a failure drops the viewer or the listening
 * socket, and the next update recovers.
 *
 * While a viewer is connected the listening socket is not looked at: a
 * second viewer waits in the backlog and is served in the first update
 * after the current one has gone. Until then every connection that comes
 * is handshaken side by side with the others, and the first to complete
 * becomes the viewer.
 *
 * No viewer can hold the worker: the handshake and console messages are
 * put together from what has arrived, across updates, with deadlines; one
 * update reads at most SERVER_RECEIVE_BYTES_PER_UPDATE bytes and
 * SERVER_MESSAGES_PER_UPDATE messages for at most about
 * SERVER_RECEIVE_MS_PER_UPDATE; no send waits more than SERVER_SEND_STALL_MS
 * for the viewer to take a byte, and a viewer that keeps not taking any is
 * dropped. Oversized messages are skipped in bulk.
 *
 * Every frame goes through the send batch, so frames never interleave on
 * the socket: what a timed-out send left goes out first at the next one.
 *
 * A connection that fails its handshake is closed on its own; the listening
 * socket is re-created only when it is broken itself. Re-creating it after
 * every bad request would reset the next viewer already waiting in the
 * backlog.
 */
#include "vantrel/viewer/server.h"

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/sha1.h"
#include "vantrel/viewer/web_socket.h"

/* A copy of the user's list of extra origins, or null. Read once, on the
   creating thread: the environment is not safe to read while the
   application may change it. */
static char* CopyAllowedOrigins()
{
    const char* value = getenv(SERVER_ALLOWED_ORIGINS_VARIABLE);
    if (value == nullptr || value[0] == 0)
        return nullptr;
    uint32_t length = (uint32_t)strnlen(value, 4096);
    char* copy = (char*)vtlMalloc(length + 1);
    if (copy != nullptr) {
        memcpy(copy, value, length);
        copy[length] = 0;
    }
    return copy;
}

/* The digest of the access token, when the environment sets one. Read once,
   on the creating thread, for the reason above. */
static vtlBool ReadTokenDigest(uint8_t digest[SHA1_DIGEST_SIZE])
{
    const char* token = getenv(SERVER_TOKEN_VARIABLE);
    if (token == nullptr || token[0] == 0)
        return VTL_FALSE;
    SHA1_Calculate(digest, token, (uint32_t)strnlen(token, 4096));
    return VTL_TRUE;
}

vtlError Server_Create(uint16_t port, vtlBool reuse_address, vtlBool localhost_only, Server** server)
{
    *server = vtlAllocRecord<Server>();
    if (*server == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    Server* created = new (*server) Server;
    created->listen_socket = nullptr;
    created->client_socket = nullptr;
    created->last_ping_ms = 0;
    created->port = port;
    created->reuse_address = reuse_address;
    created->localhost_only = localhost_only;
    created->receive_handler = nullptr;
    created->receive_context = nullptr;
    created->stopping.store(0);
    created->viewer_stalled = VTL_FALSE;
    created->stalled_since_ms = 0;
    created->message_started_ms = 0;
    created->allowed_origins = CopyAllowedOrigins();
    created->token_required = ReadTokenDigest(created->token_digest);
    created->warn_without_token = !localhost_only && !created->token_required ? VTL_TRUE : VTL_FALSE;
    created->ping_buffer = Buffer_Create(64);
    created->send_batch = Buffer_Create(MESSAGE_BUFFER_GRANULARITY);
    created->send_batch_timeout_ms = 0;
    created->send_split = 0;
    created->send_waiting = VTL_FALSE;

    vtlError error = created->ping_buffer == nullptr || created->send_batch == nullptr
        ? VTL_ERROR_OUT_OF_MEMORY
        : Server_CreateListenSocket(created, port, reuse_address, localhost_only);
    if (error != VTL_ERROR_NONE) {
        Server_Destructor(created);
        vtlFree(created);
        *server = nullptr;
    }
    return error;
}

void Server_Destructor(Server* server)
{
    Server_DisconnectClient(server);
    WebSocket_Destroy(server->listen_socket);
    server->listen_socket = nullptr;
    Buffer_Destroy(server->ping_buffer);
    server->ping_buffer = nullptr;
    Buffer_Destroy(server->send_batch);
    server->send_batch = nullptr;
    vtlFree(server->allowed_origins);
    server->allowed_origins = nullptr;
}

vtlError Server_CreateListenSocket(Server* server, uint16_t port, vtlBool reuse_address, vtlBool localhost_only)
{
    server->listen_socket = WebSocket_Create();
    if (server->listen_socket == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    server->listen_socket->allowed_origins = server->allowed_origins;
    server->listen_socket->token_digest = server->token_required ? server->token_digest : nullptr;
    return WebSocket_RunServer(server->listen_socket, port, reuse_address, localhost_only, WEBSOCKET_BINARY);
}

vtlBool Server_IsClientConnected(Server* server) { return server->client_socket != nullptr ? VTL_TRUE : VTL_FALSE; }

/* Empties the batch, and forgets what the viewer kept waiting. */
static void Server_ClearBatch(Server* server)
{
    server->send_batch->used = 0;
    server->send_batch_timeout_ms = 0;
    server->send_split = 0;
    server->send_waiting = VTL_FALSE;
}

void Server_DisconnectClient(Server* server)
{
    WebSocket* client = server->client_socket;
    server->client_socket = nullptr;
    server->viewer_stalled = VTL_FALSE;
    if (server->send_batch != nullptr)
        Server_ClearBatch(server); // frames for this viewer only
    WebSocket_Destroy(client);
}

void Server_RequestStop(Server* server) { server->stopping.store(1); }

/* True when the viewer's socket, healthy, cannot take a byte now. */
static bool Server_ViewerFull(WebSocket* client)
{
    SocketStatus status = TCPSocket_PollStatus(client->tcp_socket);
    return status.error_state == VTL_ERROR_NONE && !status.can_write;
}

static SendLimits Server_Limits(Server* server, uint32_t timeout_ms)
{
    return {timeout_ms, timeout_ms < SERVER_SEND_STALL_MS ? timeout_ms : SERVER_SEND_STALL_MS, &server->stopping};
}

/* Bytes of the server's frame that starts at frame: header and payload. */
static uint64_t FrameSize(const uint8_t* frame)
{
    uint64_t length = frame[1] & 0x7F;
    uint32_t header = 2;
    if (length == 126) {
        length = ((uint64_t)frame[2] << 8) | frame[3];
        header = 4;
    } else if (length == 127) {
        length = 0;
        for (int i = 0; i < 8; i++)
            length = (length << 8) | frame[2 + i];
        header = 10;
    }
    return header + length;
}

/* After a send that timed out, with or without progress: a short send that
   timed out says only that the socket was full for a moment; a viewer that
   has taken nothing for SERVER_SEND_STALL_MS is stalled. */
static vtlError Server_JudgeTimeout(Server* server, bool progressed, uint32_t timeout_ms, uint32_t start_ms)
{
    const uint32_t now = vtlPlatform_Milliseconds();
    if (progressed || !server->send_waiting) {
        server->send_waiting = VTL_TRUE;
        server->stalled_since_ms = progressed ? now : start_ms;
    }
    if (timeout_ms < SERVER_SEND_STALL_MS && now - server->stalled_since_ms < SERVER_SEND_STALL_MS)
        return VTL_ERROR_NONE;
    if (server->send_split != 0) {
        // The viewer could never find the next frame's start: it is dropped
        // rather than sent more.
        Server_DisconnectClient(server);
        return TCPSocket_SendTimedOut();
    }
    const uint32_t since = server->stalled_since_ms;
    Server_ClearBatch(server);
    server->viewer_stalled = VTL_TRUE;
    server->stalled_since_ms = since;
    return TCPSocket_SendTimedOut();
}

/* After a send that timed out having sent the batch's first sent bytes:
   the rest waits at the batch's start, and the viewer is judged. */
static vtlError Server_KeepUnsent(Server* server, uint32_t sent, uint32_t timeout_ms, uint32_t start_ms)
{
    Buffer* batch = server->send_batch;
    uint64_t end = server->send_split;
    while (end < sent)
        end += FrameSize(batch->data + end);
    server->send_split = (uint32_t)(end - sent);
    memmove(batch->data, batch->data + sent, batch->used - sent);
    batch->used -= sent;
    return Server_JudgeTimeout(server, sent != 0, timeout_ms, start_ms);
}

/* A stalled viewer is not waited for again until it reads: what waits for
   it is skipped while it cannot take a byte, and it is dropped when that
   lasts. True when the send is to be skipped. */
static bool Server_SkipStalled(Server* server)
{
    if (!server->viewer_stalled)
        return false;
    if (!Server_ViewerFull(server->client_socket)) {
        server->viewer_stalled = VTL_FALSE;
        return false;
    }
    Server_ClearBatch(server);
    if (vtlPlatform_Milliseconds() - server->stalled_since_ms > SERVER_STALLED_VIEWER_DROP_MS)
        Server_DisconnectClient(server);
    return true;
}

/* Sends the batch within timeout_ms; the viewer is connected. */
static vtlError Server_SendBatch(Server* server, uint32_t timeout_ms)
{
    WebSocket* client = server->client_socket;
    Buffer* batch = server->send_batch;
    if (Server_SkipStalled(server))
        return TCPSocket_SendTimedOut();
    const uint32_t start = vtlPlatform_Milliseconds();
    const SendLimits limits = Server_Limits(server, timeout_ms);
    uint32_t sent = 0;
    vtlError error = TCPSocket_SendCounted(client->tcp_socket, batch->data, batch->used, &limits, &sent);
    if (error == VTL_ERROR_NONE) {
        Server_ClearBatch(server);
        return VTL_ERROR_NONE;
    }
    if (error == VTL_ERROR_SEND_TIMEOUT)
        return Server_KeepUnsent(server, sent, timeout_ms, start);
    Server_DisconnectClient(server);
    return error;
}

vtlError Server_Flush(Server* server)
{
    if (server->client_socket == nullptr) {
        Server_ClearBatch(server);
        return VTL_ERROR_NONE;
    }
    if (server->send_batch->used == 0)
        return VTL_ERROR_NONE;
    return Server_SendBatch(server, server->send_batch_timeout_ms);
}

/* Sends a frame straight from where it was built, with nothing waiting
   before it: one too large to gain from company, or one there is no memory
   to queue. What it could not get out in time waits in the batch, as a
   batch's would. */
static vtlError Server_SendUncopied(Server* server, const uint8_t* frame, uint32_t frame_length, uint32_t timeout_ms)
{
    VTL_ASSERT(server->send_batch->used == 0);
    if (Server_SkipStalled(server))
        return TCPSocket_SendTimedOut();
    const uint32_t start = vtlPlatform_Milliseconds();
    const SendLimits limits = Server_Limits(server, timeout_ms);
    uint32_t sent = 0;
    vtlError error = TCPSocket_SendCounted(server->client_socket->tcp_socket, frame, frame_length, &limits, &sent);
    if (error == VTL_ERROR_NONE) {
        server->send_waiting = VTL_FALSE;
        return VTL_ERROR_NONE;
    }
    if (error == VTL_ERROR_SEND_TIMEOUT &&
        Buffer_Write(server->send_batch, frame + sent, frame_length - sent) == VTL_ERROR_NONE) {
        server->send_split = sent != 0 ? frame_length - sent : 0;
        server->send_batch_timeout_ms = timeout_ms;
        return Server_JudgeTimeout(server, sent != 0, timeout_ms, start);
    }
    // A failed send, or a begun frame whose rest cannot be kept.
    if (error == VTL_ERROR_SEND_TIMEOUT && sent == 0)
        return Server_JudgeTimeout(server, false, SERVER_SEND_STALL_MS, start);
    Server_DisconnectClient(server);
    return error;
}

/* Appends the frame of the message to the batch, after sending the batch
   when the frame would overfill it; a full batch then goes out. */
static vtlError Server_Batch(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    uint32_t frame_length;
    uint8_t* frame = WebSocket_Frame(server->client_socket, data, length, &frame_length);
    vtlError error = VTL_ERROR_NONE;
    Buffer* batch = server->send_batch;
    if (batch->used != 0 && batch->used + frame_length > SERVER_SEND_BATCH_BYTES) {
        error = Server_Flush(server);
        if (server->client_socket == nullptr)
            return error;
    }
    if (batch->used == 0 && frame_length >= SERVER_SEND_BATCH_BYTES)
        return Server_SendUncopied(server, frame, frame_length, timeout_ms);
    if (Buffer_Write(batch, frame, frame_length) != VTL_ERROR_NONE) {
        // No memory to queue it: it goes alone once what waits has gone.
        if (server->send_batch_timeout_ms < timeout_ms)
            server->send_batch_timeout_ms = timeout_ms;
        error = Server_Flush(server);
        if (server->client_socket == nullptr || batch->used != 0)
            return error != VTL_ERROR_NONE ? error : VTL_ERROR_OUT_OF_MEMORY;
        return Server_SendUncopied(server, frame, frame_length, timeout_ms);
    }
    if (server->send_batch_timeout_ms < timeout_ms)
        server->send_batch_timeout_ms = timeout_ms;
    // What a flush left, and the frames of another message, are not this
    // one's: only a dropped viewer is.
    return batch->used >= SERVER_SEND_BATCH_BYTES ? Server_Flush(server) : VTL_ERROR_NONE;
}

vtlError Server_Send(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    VTL_ASSERT(data != nullptr);
    if (server->client_socket == nullptr)
        return VTL_ERROR_NONE;
    vtlError error = Server_Batch(server, data, length, timeout_ms);
    if (server->client_socket == nullptr || server->send_batch->used == 0)
        return error;
    return Server_SendBatch(server, timeout_ms);
}

vtlError Server_Queue(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    VTL_ASSERT(data != nullptr);
    if (server->client_socket == nullptr)
        return VTL_ERROR_NONE;
    return Server_Batch(server, data, length, timeout_ms);
}

/* A listening socket that holds a descriptor and polls cleanly is kept. */
static vtlBool Server_ListenSocketHealthy(Server* server)
{
    return TCPSocket_PollStatus(server->listen_socket->tcp_socket).error_state == VTL_ERROR_NONE ? VTL_TRUE : VTL_FALSE;
}

/* Hands a complete message to the handler; VTL_FALSE when the viewer was dropped. */
static vtlBool Server_Deliver(Server* server, uint32_t length)
{
    server->message[length] = 0;
    if (length < 4 || server->receive_handler == nullptr)
        return VTL_TRUE;
    if (server->receive_handler(server->receive_context, server->message, length) != VTL_ERROR_NONE) {
        Server_DisconnectClient(server);
        return VTL_FALSE;
    }
    return VTL_TRUE;
}

/* Reads the viewer's console messages from what has arrived, within the
   update's budget. A message whose tail is late past its deadline drops the
   viewer, also when nothing more arrives. */
static void Server_ReceiveMessages(Server* server)
{
    const uint32_t start = vtlPlatform_Milliseconds();
    uint32_t bytes_left = SERVER_RECEIVE_BYTES_PER_UPDATE;
    uint32_t messages = 0;
    while (server->client_socket != nullptr && bytes_left > 0 && messages < SERVER_MESSAGES_PER_UPDATE &&
           vtlPlatform_Milliseconds() - start <= SERVER_RECEIVE_MS_PER_UPDATE) {
        WebSocket* client = server->client_socket;
        uint32_t stored = 0;
        vtlError error;
        if (client->frame_remaining == 0) {
            error = WebSocket_ReceiveAvailable(client, nullptr, 0, &stored, nullptr);
            if (error == VTL_ERROR_NONE)
                bytes_left -= bytes_left < 2 ? bytes_left : 2; // headers are input too
            if (error == VTL_ERROR_NONE && client->frame_remaining == 0)
                continue; // a zero-length frame delivers nothing
            if (error == VTL_ERROR_NONE && WebSocket_FrameLength(client) >= SERVER_MAX_CONSOLE_MESSAGE)
                _vtl_LogText("Ignoring console input bigger than internal receive buffer (1024 bytes)");
        } else {
            // The frame state tells where in its message the stream is, also
            // when the message began in an earlier update.
            uint32_t length = WebSocket_FrameLength(client);
            uint32_t wanted = client->frame_remaining < bytes_left ? client->frame_remaining : bytes_left;
            if (length >= SERVER_MAX_CONSOLE_MESSAGE) {
                char scratch[4096];
                error = WebSocket_ReceiveAvailable(client, scratch, wanted < sizeof(scratch) ? wanted : sizeof(scratch),
                                                   &stored, nullptr);
            } else {
                uint32_t position = client->mask_position;
                error = WebSocket_ReceiveAvailable(client, server->message + position, wanted, &stored, nullptr);
                if (position == 0 && stored > 0)
                    server->message_started_ms = vtlPlatform_Milliseconds();
                if (stored > 0 && client->frame_remaining == 0) {
                    bytes_left -= stored;
                    messages++;
                    if (!Server_Deliver(server, length))
                        return;
                    continue;
                }
            }
            bytes_left -= stored;
        }
        if (error == VTL_ERROR_NO_DATA)
            break;
        if (error == VTL_ERROR_WEBSOCKET_CLOSED) {
            // A close frame is answered with one before the connection ends.
            Server_CloseViewer(server);
            return;
        }
        if (error != VTL_ERROR_NONE) {
            Server_DisconnectClient(server);
            return;
        }
    }

    WebSocket* client = server->client_socket;
    if (client != nullptr && client->frame_remaining != 0 && client->mask_position != 0 &&
        WebSocket_FrameLength(client) < SERVER_MAX_CONSOLE_MESSAGE &&
        vtlPlatform_Milliseconds() - server->message_started_ms > SERVER_MESSAGE_TAIL_TIMEOUT_MS)
        Server_DisconnectClient(server);
}

static void Server_Ping(Server* server)
{
    uint32_t now = vtlPlatform_Milliseconds();
    if (now - server->last_ping_ms <= SERVER_PING_INTERVAL_MS)
        return;
    Buffer* buffer = server->ping_buffer;
    uint32_t offset = 0;
    if (WebSocket_PrepareBuffer(buffer) == VTL_ERROR_NONE &&
        bin_MessageHeader(buffer, "PING", &offset) == VTL_ERROR_NONE &&
        bin_MessageFooter(buffer, offset) == VTL_ERROR_NONE)
        Server_Send(server, buffer->data, buffer->used, SERVER_PING_TIMEOUT_MS);
    server->last_ping_ms = now;
}

void Server_Update(Server* server)
{
    // Said once, from the worker: the queue for log lines did not exist yet
    // when the server was created.
    if (server->warn_without_token) {
        server->warn_without_token = VTL_FALSE;
        char line[256];
        snprintf(line, sizeof(line),
                 "The viewer port %u is open beyond loopback without an access token: anyone on the network can "
                 "read this profile and send console input; set " SERVER_TOKEN_VARIABLE " to require one",
                 (unsigned)server->port);
        _vtl_LogText(line);
    }

    // A listening socket whose set-up failed part-way is discarded at once
    // and tried again at the next update.
    if (server->listen_socket == nullptr &&
        Server_CreateListenSocket(server, server->port, server->reuse_address, server->localhost_only) !=
            VTL_ERROR_NONE) {
        WebSocket_Destroy(server->listen_socket);
        server->listen_socket = nullptr;
    }

    if (server->listen_socket != nullptr && server->client_socket == nullptr) {
        WebSocket* client = nullptr;
        vtlError error = WebSocket_AcceptConnection(server->listen_socket, &client);
        if (error == VTL_ERROR_NONE) {
            server->client_socket = client;
            server->viewer_stalled = VTL_FALSE;
        } else if (!Server_ListenSocketHealthy(server)) {
            WebSocket_Destroy(server->listen_socket);
            server->listen_socket = nullptr;
        }
    } else if (server->client_socket != nullptr) {
        Server_ReceiveMessages(server);
    }

    Server_Ping(server);
}

void Server_CloseViewer(Server* server)
{
    if (server == nullptr)
        return;
    WebSocket* client = server->client_socket;
    if (client == nullptr)
        return;
    // Status 1000, after every frame that waits: the viewer knows the
    // stream ended whole.
    static const uint8_t kCloseFrame[4] = {0x88, 0x02, 0x03, 0xE8};
    if (Buffer_Write(server->send_batch, kCloseFrame, sizeof(kCloseFrame)) == VTL_ERROR_NONE)
        Server_SendBatch(server, SERVER_SEND_STALL_MS);
    Server_DisconnectClient(server);
}
