/*
 * The outbox over the server: every message builder's buffer is the server's
 * message buffer, and every queued viewer message ends here: sent to the
 * viewer, if one is connected, and appended to the log file, if one is open.
 * Worker thread. The frame-header reserve never reaches the file.
 */
#include "vantrel/core/outbox.h"

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

vtlError Outbox_Prepare(Vantrel* instance, Buffer** buffer)
{
    VTL_ASSERT(instance->server != nullptr);
    *buffer = instance->server->message_buffer;
    return WebSocket_PrepareBuffer(*buffer);
}

void Outbox_Log(Vantrel* instance, const Buffer* buffer)
{
    VTL_ASSERT(buffer->used >= WEBSOCKET_HEADER_RESERVE);
    if (instance->log_file != nullptr)
        vtlWriteFile(instance->log_file, buffer->data + WEBSOCKET_HEADER_RESERVE,
                     buffer->used - WEBSOCKET_HEADER_RESERVE);
}

vtlError Outbox_SendAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms)
{
    Server* server = instance->server;
    VTL_ASSERT(server != nullptr && buffer->used >= WEBSOCKET_HEADER_RESERVE);
    vtlError result = Server_Queue(server, buffer->data, buffer->used, timeout_ms);
    Outbox_Log(instance, buffer);
    return result;
}

vtlError Outbox_Flush(Vantrel* instance)
{
    Server* server = instance->server;
    if (server == nullptr || !Server_IsClientConnected(server))
        return VTL_ERROR_NONE;
    _vtl_BeginCPUSample("Server_Send", VTL_SAMPLE_FLAG_MERGE_REPEATS, &instance->worker_sample_hashes.server_send);
    vtlError result = Server_Flush(server);
    _vtl_EndCPUSample();
    return result;
}
