/*
 * The outbox over the server: every message builder's buffer is the server's
 * message buffer, and every queued viewer message ends here: sent to the
 * viewer, if one is connected, and appended to the log file, if one is open.
 * Worker thread. The frame-header reserve never reaches the file.
 *
 * While the instance records, logged messages are not copied into the log
 * file's own buffer: they stay where they were built, one after the other,
 * and go to the file together when the next message starts once
 * LOG_FILE_BATCH_BYTES wait, or when the update ends. Each new message is
 * built right after the last one; its frame-header reserve is the tail of
 * the record before it, which is kept aside while the viewer's frame is
 * made there.
 *
 * While the worker runs, a helper thread writes each batch to the file as
 * the worker builds the next ones in the other buffers of a ring, so the
 * worker waits for the page-cache copies only when the helper holds
 * VTL_IO_THREAD_DEPTH batches. While a batch is in its hands the log
 * file's state is the helper's: the worker takes the recording as going
 * on, and reads the state again (a stop, its note) once the helper is done.
 */
#include "vantrel/core/base/outbox.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/io_thread.h"
#include "vantrel/core/base/log_file.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/server.h"
#include "vantrel/viewer/web_socket.h"

bool Outbox_LogIdle(const Vantrel* instance)
{
    const vtlIoThread* log_writer = instance->server != nullptr ? instance->server->log_writer : nullptr;
    return log_writer == nullptr || vtlIoThread_Idle(log_writer);
}

/* A batch goes to the helper only while recording, and only the helper
   can stop the recording: with a batch in its hands it still goes on. */
static bool Recording(const Vantrel* instance)
{
    return !Outbox_LogIdle(instance) || LogFile_IsRecording(&instance->log_state, instance->log_file) != VTL_FALSE;
}

static void WriteBatch(void* context)
{
    const OutboxLogJob* job = (const OutboxLogJob*)context;
    LogFile_WriteRecords(&job->instance->log_state, job->records, job->size);
}

/* Writes the records waiting in the message buffer to the log file, or
   hands them to the helper and goes on in the next buffer. */
static void WriteWaitingRecords(Vantrel* instance)
{
    Server* server = instance->server;
    uint32_t end = server->message_logged_end;
    server->message_logged_end = 0;
    if (end <= WEBSOCKET_HEADER_RESERVE || !Recording(instance))
        return;
    uint8_t* records = server->message_buffer->data + WEBSOCKET_HEADER_RESERVE;
    vtlIoThread* log_writer = server->log_writer;
    if (log_writer == nullptr) {
        LogFile_WriteRecords(&instance->log_state, records, end - WEBSOCKET_HEADER_RESERVE);
        return;
    }
    // Room for the job frees the buffer after this one's; a recording that
    // an earlier batch stopped takes nothing more.
    const uint32_t number = vtlIoThread_Reserve(log_writer);
    if (!Recording(instance))
        return;
    VTL_ASSERT(server->message_buffer == server->log_buffers[number % (VTL_IO_THREAD_DEPTH + 1)]);
    OutboxLogJob* job = &server->log_jobs[number % VTL_IO_THREAD_DEPTH];
    *job = {instance, records, end - WEBSOCKET_HEADER_RESERVE};
    vtlIoThread_Post(log_writer, WriteBatch, job);
    server->message_buffer = Buffer_NextInRing(server->log_buffers, VTL_IO_THREAD_DEPTH + 1, number);
}

/* Ends the helper once its batches are written, and keeps the buffer of
   the next batch as the message buffer. */
static void StopLogWriter(Server* server)
{
    vtlIoThread_Destroy(server->log_writer);
    server->log_writer = nullptr;
    Buffer_DestroyRing(server->log_buffers, VTL_IO_THREAD_DEPTH + 1, server->message_buffer);
}

void Outbox_Start(Vantrel* instance)
{
    Server* server = instance->server;
    if (server == nullptr)
        return;
    Server_StartSender(server);
    if (!Recording(instance))
        return;
    // The buffers are made first: a helper without all of them is not started.
    if (Buffer_CreateRing(server->log_buffers, VTL_IO_THREAD_DEPTH + 1, server->message_buffer))
        vtlIoThread_Create(&server->log_writer, "Vantrel log");
    if (server->log_writer == nullptr)
        StopLogWriter(server);
}

void Outbox_Stop(Vantrel* instance)
{
    Server* server = instance->server;
    if (server == nullptr)
        return;
    Server_StopSender(server);
    StopLogWriter(server);
}

vtlError Outbox_Prepare(Vantrel* instance, Buffer** buffer)
{
    Server* server = instance->server;
    VTL_ASSERT(server != nullptr);
    // A full batch goes to the file here rather than where its last record
    // was logged: a builder may still send that record from this buffer.
    if (server->message_logged_end >= WEBSOCKET_HEADER_RESERVE + LOG_FILE_BATCH_BYTES)
        WriteWaitingRecords(instance);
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
