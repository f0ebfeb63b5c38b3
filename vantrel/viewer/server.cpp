/*
 * The single-viewer server. Server_Create runs on the thread that creates
 * the instance and the destructor on the one that destroys it; everything
 * else, the receive handler included, runs on the worker thread, so the
 * record needs no lock (Server_RequestStop only sets an atomic flag). The
 * one exception is the sender thread's job: the send of a posted batch on
 * the viewer's socket, while the worker may receive from it, and the
 * job's own fields; the worker reads them once the job is done. No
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
#include "vantrel/core/base/io_thread.h"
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
    created->message_buffer = Buffer_Create(MESSAGE_BUFFER_GRANULARITY);
    created->message_start = 0;
    created->message_logged_end = 0;
    created->log_writer = nullptr;
    for (Buffer*& buffer : created->log_buffers)
        buffer = nullptr;
    created->ping_buffer = Buffer_Create(64);
    created->send_batch = Buffer_Create(MESSAGE_BUFFER_GRANULARITY);
    created->send_batch_timeout_ms = 0;
    created->sender = nullptr;
    for (Buffer*& batch : created->send_batches)
        batch = nullptr;
    created->send_judged = 0;
    created->sender_saw_stall = VTL_FALSE;

    vtlError error =
        created->message_buffer == nullptr || created->ping_buffer == nullptr || created->send_batch == nullptr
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
    Server_StopSender(server);
    Server_DisconnectClient(server);
    WebSocket_Destroy(server->listen_socket);
    server->listen_socket = nullptr;
    Buffer_Destroy(server->message_buffer);
    server->message_buffer = nullptr;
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

void Server_DisconnectClient(Server* server)
{
    // Never under the sender's feet; its stall was this viewer's.
    Server_Settle(server);
    server->sender_saw_stall = VTL_FALSE;
    WebSocket* client = server->client_socket;
    server->client_socket = nullptr;
    server->viewer_stalled = VTL_FALSE;
    if (server->send_batch != nullptr)
        server->send_batch->used = 0; // frames for this viewer only
    WebSocket_Destroy(client);
}

void Server_RequestStop(Server* server) { server->stopping.store(1); }

/* True when the viewer's socket, healthy, cannot take a byte now. */
static bool Server_ViewerFull(WebSocket* client)
{
    SocketStatus status = TCPSocket_PollStatus(client->tcp_socket);
    return status.error_state == VTL_ERROR_NONE && !status.can_write;
}

/* A viewer that let a send time out is not waited for again until it
   reads: its messages are skipped while it cannot take them, and it is
   dropped when that lasts. True when the send is to be skipped. */
static bool Server_SkipStalled(Server* server)
{
    if (!server->viewer_stalled || !Server_ViewerFull(server->client_socket))
        return false;
    if (vtlPlatform_Milliseconds() - server->stalled_since_ms > SERVER_STALLED_VIEWER_DROP_MS)
        Server_DisconnectClient(server);
    return true;
}

static SendLimits Server_Limits(Server* server, uint32_t timeout_ms)
{
    return {timeout_ms, timeout_ms < SERVER_SEND_STALL_MS ? timeout_ms : SERVER_SEND_STALL_MS, &server->stopping};
}

/* What a send that started at start_ms says about the viewer. A time-out
   before any byte went out leaves the stream intact and the viewer
   connected for now; one in the middle of a frame does not. */
static void Server_Judge(Server* server, WebSocket* client, vtlError error, uint32_t start_ms)
{
    if (client != server->client_socket)
        return;
    if (error == VTL_ERROR_SEND_FAILED || client->send_broken) {
        Server_DisconnectClient(server);
    } else if (error == VTL_ERROR_NONE) {
        server->viewer_stalled = VTL_FALSE;
    } else if (error == VTL_ERROR_SEND_TIMEOUT && !server->viewer_stalled) {
        server->viewer_stalled = VTL_TRUE;
        server->stalled_since_ms = start_ms;
    }
}

static vtlError TimedOut() { return vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "Timed out trying to send data"); }

/* Sends whole frames to the viewer, which is connected, with nothing in
   the sender's hands. */
static vtlError Server_Transmit(Server* server, const void* frames, uint32_t length, uint32_t timeout_ms)
{
    if (Server_SkipStalled(server))
        return TimedOut();
    WebSocket* client = server->client_socket;
    const uint32_t start = vtlPlatform_Milliseconds();
    const SendLimits limits = Server_Limits(server, timeout_ms);
    vtlError error = WebSocket_SendFrames(client, frames, length, &limits);
    Server_Judge(server, client, error, start);
    return error;
}

/* The sender's job: the send alone. What it means for the viewer is the
   worker's to decide, in order, once the job is done. */
static void Server_SendJob(void* context)
{
    ServerSendJob* job = (ServerSendJob*)context;
    Server* server = job->server;
    // A stream that a send broke takes nothing more, and after a time-out
    // the viewer is not waited for again until it can take a byte.
    if (job->client->send_broken) {
        job->result = VTL_ERROR_SEND_FAILED;
        return;
    }
    if (server->sender_saw_stall && Server_ViewerFull(job->client)) {
        job->result = TimedOut();
        return;
    }
    job->result = WebSocket_SendFrames(job->client, job->frames, job->length, &job->limits);
    server->sender_saw_stall = job->result == VTL_ERROR_SEND_TIMEOUT ? VTL_TRUE : VTL_FALSE;
}

/* Judges the sends done before count, in order; the first error among
   them. A judgement may drop the viewer, which judges every send done by
   then itself, past count maybe. */
static vtlError Server_JudgeSends(Server* server, uint32_t count)
{
    vtlError first = VTL_ERROR_NONE;
    while ((int32_t)(count - server->send_judged) > 0) {
        const ServerSendJob* job = &server->send_jobs[server->send_judged % VTL_IO_THREAD_DEPTH];
        server->send_judged++;
        Server_Judge(server, job->client, job->result, job->start_ms);
        if (first == VTL_ERROR_NONE)
            first = job->result;
    }
    return first;
}

vtlError Server_Settle(Server* server)
{
    if (server->sender == nullptr)
        return VTL_ERROR_NONE;
    vtlIoThread_Wait(server->sender);
    return Server_JudgeSends(server, vtlIoThread_Done(server->sender));
}

/* Hands the batch to the sender, after judging the sends done so far. */
static vtlError Server_Post(Server* server)
{
    vtlIoThread* sender = server->sender;
    vtlError error = Server_JudgeSends(server, vtlIoThread_Done(sender));
    if (server->client_socket == nullptr)
        return error;
    if (Server_SkipStalled(server))
        return error != VTL_ERROR_NONE ? error : TimedOut();
    // Room for the job frees the buffer after this one's, whose send is
    // then judged too.
    const uint32_t number = vtlIoThread_Reserve(sender);
    vtlError judged = Server_JudgeSends(server, vtlIoThread_Done(sender));
    if (error == VTL_ERROR_NONE)
        error = judged;
    if (server->client_socket == nullptr)
        return error;
    Buffer* batch = server->send_batch;
    VTL_ASSERT(batch == server->send_batches[number % (VTL_IO_THREAD_DEPTH + 1)]);
    ServerSendJob* job = &server->send_jobs[number % VTL_IO_THREAD_DEPTH];
    job->server = server;
    job->client = server->client_socket;
    job->frames = batch->data;
    job->length = batch->used;
    job->limits = Server_Limits(server, server->send_batch_timeout_ms);
    job->start_ms = vtlPlatform_Milliseconds();
    job->result = VTL_ERROR_NONE;
    vtlIoThread_Post(sender, Server_SendJob, job);
    server->send_batch = Buffer_NextInRing(server->send_batches, VTL_IO_THREAD_DEPTH + 1, number);
    return error;
}

vtlError Server_Flush(Server* server)
{
    Buffer* batch = server->send_batch;
    if (server->client_socket == nullptr || batch->used == 0) {
        batch->used = 0;
        return VTL_ERROR_NONE;
    }
    // Whatever the send gives, the batch is done with: frames a stalled
    // viewer could not take are skipped, as a single message would be.
    vtlError error = server->sender != nullptr
        ? Server_Post(server)
        : Server_Transmit(server, batch->data, batch->used, server->send_batch_timeout_ms);
    server->send_batch->used = 0;
    server->send_batch_timeout_ms = 0;
    return error;
}

void Server_StartSender(Server* server)
{
    // The batch buffers are made first: a sender without all of them is not started.
    server->send_judged = 0;
    server->sender_saw_stall = VTL_FALSE;
    if (Buffer_CreateRing(server->send_batches, VTL_IO_THREAD_DEPTH + 1, server->send_batch))
        vtlIoThread_Create(&server->sender, "Vantrel send");
    if (server->sender == nullptr)
        Server_StopSender(server);
}

void Server_StopSender(Server* server)
{
    Server_Settle(server);
    vtlIoThread_Destroy(server->sender);
    server->sender = nullptr;
    Buffer_DestroyRing(server->send_batches, VTL_IO_THREAD_DEPTH + 1, server->send_batch);
}

/* Sends the frame alone, now, after every queued frame and every send in
   the sender's hands. */
static vtlError Server_SendAlone(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    vtlError error = Server_Flush(server);
    vtlError settled = Server_Settle(server);
    if (error == VTL_ERROR_NONE)
        error = settled;
    if (server->client_socket == nullptr)
        return error;
    uint32_t frame_length;
    uint8_t* frame = WebSocket_Frame(server->client_socket, data, length, &frame_length);
    return Server_Transmit(server, frame, frame_length, timeout_ms);
}

/* Copies the frame of the message into the batch, after sending the batch
   when the frame would overfill it. True when the frame was taken, false
   when there is no memory for it; *error is what that send gave when it
   dropped the viewer, and no error otherwise: the frames it carried were
   another message's. */
static bool Server_Batch(Server* server, void* data, uint32_t length, uint32_t timeout_ms, vtlError* error)
{
    uint32_t frame_length;
    uint8_t* frame = WebSocket_Frame(server->client_socket, data, length, &frame_length);
    *error = VTL_ERROR_NONE;
    if (server->send_batch->used + frame_length > SERVER_SEND_BATCH_BYTES) {
        vtlError flushed = Server_Flush(server);
        if (server->client_socket == nullptr) {
            *error = flushed;
            return true;
        }
    }
    // Read after the flush, which may have handed the old batch to the sender.
    if (Buffer_Write(server->send_batch, frame, frame_length) != VTL_ERROR_NONE)
        return false;
    if (server->send_batch_timeout_ms < timeout_ms)
        server->send_batch_timeout_ms = timeout_ms;
    return true;
}

vtlError Server_Send(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    VTL_ASSERT(data != nullptr);
    if (server->client_socket == nullptr)
        return VTL_ERROR_NONE;
    // With a sender the message goes at the end of the batch, and the batch
    // to the sender at once: in order, without waiting for the sends in
    // its hands.
    vtlError error = VTL_ERROR_NONE;
    if (server->sender == nullptr || length >= SERVER_SEND_BATCH_BYTES ||
        !Server_Batch(server, data, length, timeout_ms, &error))
        return Server_SendAlone(server, data, length, timeout_ms);
    vtlError flushed = Server_Flush(server);
    return error != VTL_ERROR_NONE ? error : flushed;
}

vtlError Server_Queue(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    VTL_ASSERT(data != nullptr);
    if (server->client_socket == nullptr)
        return VTL_ERROR_NONE;
    // A message too large to gain from company goes out at once, uncopied;
    // one there is no memory to queue goes alone, after what waits.
    vtlError error = VTL_ERROR_NONE;
    if (length >= SERVER_SEND_BATCH_BYTES || !Server_Batch(server, data, length, timeout_ms, &error))
        return Server_SendAlone(server, data, length, timeout_ms);
    return error;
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
    Server_Flush(server);
    Server_Settle(server);
    WebSocket* client = server->client_socket;
    if (client == nullptr)
        return;
    if (!client->send_broken) {
        // Status 1000: the viewer knows the stream ended whole.
        static const uint8_t kCloseFrame[4] = {0x88, 0x02, 0x03, 0xE8};
        const SendLimits limits = Server_Limits(server, SERVER_SEND_STALL_MS);
        WebSocket_SendFrames(client, kCloseFrame, sizeof(kCloseFrame), &limits);
    }
    Server_DisconnectClient(server);
}
