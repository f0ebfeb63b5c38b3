/*
 * The single-viewer server. Server_Create runs on the thread that creates
 * the instance and the destructor on the one that destroys it; everything
 * else, the receive handler included, runs on the worker thread, so the
 * record needs no lock. No failure ends the server: a failure drops the
 * viewer or the listening socket, and the next update recovers.
 *
 * While a viewer is connected the listening socket is not looked at: a
 * second viewer waits in the backlog and is served in the first update
 * after the current one has gone.
 *
 * A connection that fails its handshake is closed on its own; the listening
 * socket is re-created only when it is broken itself. Re-creating it after
 * every bad request would reset the next viewer already waiting in the
 * backlog, and without SO_REUSEADDR the port cannot be bound again while
 * the closed connection lingers in TIME_WAIT, up to a minute.
 */
#include "vantrel/viewer/server.h"

#include "vantrel/core/error.h"
#include "vantrel/core/memory.h"
#include "vantrel/platform/platform.h"
#include "vantrel/viewer/buffer.h"
#include "vantrel/viewer/web_socket.h"

vtlError Server_Create(uint16_t port, vtlBool reuse_address, vtlBool localhost_only, Server** server)
{
    *server = vtlAllocRecord<Server>();
    if (*server == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    Server* created = *server;
    created->listen_socket = nullptr;
    created->client_socket = nullptr;
    created->last_ping_ms = 0;
    created->port = port;
    created->reuse_address = reuse_address;
    created->localhost_only = localhost_only;
    created->receive_handler = nullptr;
    created->receive_context = nullptr;
    created->message_buffer = Buffer_Create(4096);

    vtlError error = created->message_buffer == nullptr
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
    Buffer_Destroy(server->message_buffer);
    server->message_buffer = nullptr;
}

vtlError Server_CreateListenSocket(Server* server, uint16_t port, vtlBool reuse_address, vtlBool localhost_only)
{
    server->listen_socket = WebSocket_Create();
    if (server->listen_socket == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    return WebSocket_RunServer(server->listen_socket, port, reuse_address, localhost_only, WEBSOCKET_BINARY);
}

vtlBool Server_IsClientConnected(Server* server) { return server->client_socket != nullptr ? VTL_TRUE : VTL_FALSE; }

void Server_DisconnectClient(Server* server)
{
    WebSocket* client = server->client_socket;
    server->client_socket = nullptr;
    WebSocket_Destroy(client);
}

vtlError Server_Send(Server* server, void* data, uint32_t length, uint32_t timeout_ms)
{
    VTL_ASSERT(data != nullptr);
    if (server->client_socket == nullptr)
        return VTL_ERROR_NONE;
    vtlError error = WebSocket_Send(server->client_socket, data, length, timeout_ms);
    // A time-out before any byte went out leaves the stream intact and the
    // viewer connected; one in the middle of a frame does not.
    if (error == VTL_ERROR_SEND_FAILED || server->client_socket->send_broken)
        Server_DisconnectClient(server);
    return error;
}

/* A listening socket that holds a descriptor and polls cleanly is kept. */
static vtlBool Server_ListenSocketHealthy(Server* server)
{
    return TCPSocket_PollStatus(server->listen_socket->tcp_socket).error_state == VTL_ERROR_NONE ? VTL_TRUE
                                                                                                 : VTL_FALSE;
}

/* Reads the viewer's console messages until nothing more is waiting. */
static void Server_ReceiveMessages(Server* server)
{
    char message[SERVER_MAX_CONSOLE_MESSAGE + 1];
    while (server->client_socket != nullptr) {
        WebSocket* client = server->client_socket;
        vtlError error = WebSocket_Receive(client, message, nullptr, 1, 0);
        if (error == VTL_ERROR_NO_DATA || error == VTL_ERROR_RECEIVE_TIMEOUT)
            return;
        if (error != VTL_ERROR_NONE) {
            Server_DisconnectClient(server);
            return;
        }

        // The frame state tells the length of the message in progress, also
        // when an oversized one is still being skipped from an earlier update.
        uint32_t length = WebSocket_FrameLength(client);
        if (length >= SERVER_MAX_CONSOLE_MESSAGE) {
            if (client->mask_position == 1)
                _vtl_LogText("Ignoring console input bigger than internal receive buffer (1024 bytes)");
            continue;
        }

        if (length > 1) {
            error = WebSocket_Receive(client, message + 1, nullptr, length - 1, SERVER_MESSAGE_TAIL_TIMEOUT_MS);
            if (error != VTL_ERROR_NONE) {
                Server_DisconnectClient(server);
                return;
            }
        }
        message[length] = 0;
        if (length < 4 || server->receive_handler == nullptr)
            continue;
        if (server->receive_handler(server->receive_context, message, length) != VTL_ERROR_NONE) {
            Server_DisconnectClient(server);
            return;
        }
    }
}

static void Server_Ping(Server* server)
{
    uint32_t now = vtlPlatform_Milliseconds();
    if (now - server->last_ping_ms <= SERVER_PING_INTERVAL_MS)
        return;
    Buffer* buffer = server->message_buffer;
    uint32_t offset = 0;
    if (WebSocket_PrepareBuffer(buffer) == VTL_ERROR_NONE && bin_MessageHeader(buffer, "PING", &offset) == VTL_ERROR_NONE &&
        bin_MessageFooter(buffer, offset) == VTL_ERROR_NONE)
        Server_Send(server, buffer->data, buffer->used, SERVER_PING_TIMEOUT_MS);
    server->last_ping_ms = now;
}

void Server_Update(Server* server)
{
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
        } else if (!Server_ListenSocketHealthy(server)) {
            WebSocket_Destroy(server->listen_socket);
            server->listen_socket = nullptr;
        }
    } else if (server->client_socket != nullptr) {
        Server_ReceiveMessages(server);
    }

    Server_Ping(server);
}
