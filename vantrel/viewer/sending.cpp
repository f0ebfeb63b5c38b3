/*
 * The step every queued viewer message ends with: send it to the viewer, if
 * one is connected, and append it to the log file, if one is open. Worker
 * thread. The frame-header reserve never reaches the file.
 */
#include "vantrel/viewer/sending.h"

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/worker.h"
#include "vantrel/viewer/buffer.h"
#include "vantrel/viewer/server.h"


vtlError Vantrel_SendToViewerAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms)
{
    Server* server = instance->server;
    VTL_ASSERT(server != nullptr && buffer->used >= WEBSOCKET_HEADER_RESERVE);
    vtlError result = VTL_ERROR_NONE;
    if (Server_IsClientConnected(server)) {
        _vtl_BeginCPUSample("Server_Send", VTL_SAMPLE_FLAG_MERGE_REPEATS, &vtl_sample_hash_Server_Send);
        result = Server_Send(server, buffer->data, buffer->used, timeout_ms);
        _vtl_EndCPUSample();
    }
    if (instance->log_file != nullptr)
        vtlWriteFile(instance->log_file, buffer->data + WEBSOCKET_HEADER_RESERVE,
                     buffer->used - WEBSOCKET_HEADER_RESERVE);
    return result;
}
