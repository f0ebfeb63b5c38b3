/*
 * Placeholder until the server lands: no listening socket, never a viewer.
 */
#include "vantrel/viewer/server.h"

#include "vantrel/core/memory.h"
#include "vantrel/viewer/buffer.h"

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
    if (created->message_buffer == nullptr) {
        vtlFree(created);
        *server = nullptr;
        return VTL_ERROR_OUT_OF_MEMORY;
    }
    return VTL_ERROR_NONE;
}

void Server_Destructor(Server* server) { Buffer_Destroy(server->message_buffer); }

vtlBool Server_IsClientConnected(Server* server) { return server->client_socket != nullptr; }

vtlError Server_Send(Server* server, const void* data, uint32_t length, uint32_t timeout_ms)
{
    (void)server;
    (void)data;
    (void)length;
    (void)timeout_ms;
    return VTL_ERROR_NONE;
}

void Server_Update(Server* server) { (void)server; }
