/*
 * The outbox over the server: every message builder's buffer is the server's
 * message buffer, and every queued viewer message ends here: sent to the
 * viewer, if one is connected, and appended to the log file, if one is open.
 * Worker thread. The frame-header reserve never reaches the file.
 *
 * While the instance records, logged messages are not copied into the log
 * file's own buffer: they stay where they were built, one after the other,
 * and go to the file together once LOG_FILE_BATCH_BYTES wait or the update ends. Each new
 * message is built right after the last one; its frame-header reserve is
 * the tail of the record before it, which is kept aside while the viewer's
 * frame is made there.
 */
#include "vantrel/core/outbox.h"

#include <string.h>

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/log_file.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

static bool Recording(const Vantrel* instance)
{
    return LogFile_IsRecording(&instance->log_state, instance->log_file) != VTL_FALSE;
}

/* Writes the records waiting in the message buffer to the log file. */
static void WriteWaitingRecords(Vantrel* instance)
{
    Server* server = instance->server;
    uint32_t end = server->message_logged_end;
    server->message_logged_end = 0;
    if (end > WEBSOCKET_HEADER_RESERVE && Recording(instance))
        LogFile_WriteRecords(&instance->log_state, server->message_buffer->data + WEBSOCKET_HEADER_RESERVE,
                             end - WEBSOCKET_HEADER_RESERVE);
}

vtlError Outbox_Prepare(Vantrel* instance, Buffer** buffer)
{
    Server* server = instance->server;
    VTL_ASSERT(server != nullptr);
    Buffer* message_buffer = server->message_buffer;
    *buffer = message_buffer;
    if (server->message_logged_end != 0 && Recording(instance)) {
        // After the waiting records; a message left unfinished is dropped.
        message_buffer->used = server->message_logged_end;
        server->message_start = server->message_logged_end;
        return VTL_ERROR_NONE;
    }
    server->message_logged_end = 0;
    server->message_start = WEBSOCKET_HEADER_RESERVE;
    return WebSocket_PrepareBuffer(message_buffer);
}

void Outbox_Log(Vantrel* instance, const Buffer* buffer)
{
    Server* server = instance->server;
    VTL_ASSERT(buffer == server->message_buffer && buffer->used >= server->message_start);
    if (instance->log_file == nullptr)
        return;
    if (!Recording(instance)) {
        // A stream that is not the instance's own recording takes each
        // message as it comes.
        vtlWriteFile(instance->log_file, buffer->data + server->message_start, buffer->used - server->message_start);
        return;
    }
    server->message_logged_end = buffer->used;
    if (buffer->used - WEBSOCKET_HEADER_RESERVE >= LOG_FILE_BATCH_BYTES)
        WriteWaitingRecords(instance);
}

/* Hands the message, with its frame-header reserve in front, to the server:
   queued, or sent now. The reserve is the tail of the record before it, so
   its bytes are put back once the server has made the frame there. */
static vtlError Transmit(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms, bool queue)
{
    Server* server = instance->server;
    VTL_ASSERT(buffer == server->message_buffer && buffer->used >= server->message_start);
    uint8_t* start = buffer->data + server->message_start - WEBSOCKET_HEADER_RESERVE;
    uint32_t length = buffer->used - server->message_start + WEBSOCKET_HEADER_RESERVE;
    uint8_t saved[WEBSOCKET_HEADER_RESERVE];
    memcpy(saved, start, WEBSOCKET_HEADER_RESERVE);
    vtlError result =
        queue ? Server_Queue(server, start, length, timeout_ms) : Server_Send(server, start, length, timeout_ms);
    memcpy(start, saved, WEBSOCKET_HEADER_RESERVE);
    return result;
}

vtlError Outbox_Send(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms)
{
    return Transmit(instance, buffer, timeout_ms, false);
}

vtlError Outbox_SendAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms)
{
    vtlError result = Transmit(instance, buffer, timeout_ms, true);
    Outbox_Log(instance, buffer);
    return result;
}

vtlError Outbox_Flush(Vantrel* instance)
{
    Server* server = instance->server;
    if (server == nullptr)
        return VTL_ERROR_NONE;
    WriteWaitingRecords(instance);
    if (!Server_IsClientConnected(server))
        return VTL_ERROR_NONE;
    _vtl_BeginCPUSample("Server_Send", VTL_SAMPLE_FLAG_MERGE_REPEATS, &instance->worker_sample_hashes.server_send);
    vtlError result = Server_Flush(server);
    _vtl_EndCPUSample();
    return result;
}
