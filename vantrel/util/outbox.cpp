/*
 * The outbox. Every message is built in the one message buffer; a logged
 * record stays there until its batch goes to the file, and the viewer's
 * frame is made in the reserve in front of the message.
 */
#include "vantrel/util/outbox.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/util/buffer.h"

vtlError Outbox_Create(Outbox** outbox, FILE* const* log_file, LogFileState* log_state)
{
    Outbox* created = vtlAllocRecord<Outbox>();
    Buffer* message_buffer = Buffer_Create(MESSAGE_BUFFER_GRANULARITY);
    if (created == nullptr || message_buffer == nullptr) {
        vtlFree(created);
        Buffer_Destroy(message_buffer);
        *outbox = nullptr;
        return VTL_ERROR_OUT_OF_MEMORY;
    }
    memset(created, 0, sizeof(*created));
    created->message_buffer = message_buffer;
    created->log_file = log_file;
    created->log_state = log_state;
    *outbox = created;
    return VTL_ERROR_NONE;
}

void Outbox_Destroy(Outbox* outbox)
{
    if (outbox == nullptr)
        return;
    Buffer_Destroy(outbox->message_buffer);
    vtlFree(outbox);
}

/* True while the instance writes its own recording. */
static bool Recording(const Outbox* outbox)
{
    return LogFileState_IsRecording(outbox->log_state, *outbox->log_file) != VTL_FALSE;
}

/* Writes the records waiting in the message buffer to the log file. */
static void WriteWaitingRecords(Outbox* outbox)
{
    uint32_t end = outbox->logged_end;
    outbox->logged_end = 0;
    if (end > WEBSOCKET_HEADER_RESERVE && Recording(outbox))
        LogFileState_WriteRecords(outbox->log_state, outbox->message_buffer->data + WEBSOCKET_HEADER_RESERVE,
                                  end - WEBSOCKET_HEADER_RESERVE);
}

vtlError Outbox_Prepare(Outbox* outbox, Buffer** buffer)
{
    // A full batch goes to the file here rather than where its last record
    // was logged: a builder may still send that record from this buffer.
    if (outbox->logged_end >= WEBSOCKET_HEADER_RESERVE + OUTBOX_LOG_BATCH_BYTES)
        WriteWaitingRecords(outbox);
    Buffer* message_buffer = outbox->message_buffer;
    *buffer = message_buffer;
    if (outbox->logged_end != 0 && Recording(outbox)) {
        // After the waiting records; a message left unfinished is dropped.
        message_buffer->used = outbox->logged_end;
        outbox->message_start = outbox->logged_end;
        return VTL_ERROR_NONE;
    }
    static const uint8_t kReserve[WEBSOCKET_HEADER_RESERVE] = {};
    outbox->logged_end = 0;
    outbox->message_start = WEBSOCKET_HEADER_RESERVE;
    message_buffer->used = 0;
    return Buffer_Write(message_buffer, kReserve, WEBSOCKET_HEADER_RESERVE);
}

void Outbox_Log(Outbox* outbox, const Buffer* buffer)
{
    VTL_ASSERT(buffer == outbox->message_buffer && buffer->used >= outbox->message_start);
    FILE* file = *outbox->log_file;
    if (file == nullptr)
        return;
    if (!Recording(outbox)) {
        // A stream that is not the instance's own recording takes each
        // message as it comes.
        vtlWriteFile(file, buffer->data + outbox->message_start, buffer->used - outbox->message_start);
        return;
    }
    outbox->logged_end = buffer->used;
}

/* Hands the message, with its frame-header reserve in front, to the viewer:
   queued, or sent now. The reserve is the tail of the record before it, so
   its bytes are put back once the viewer has made the frame there. */
static vtlError Transmit(Outbox* outbox, Buffer* buffer, uint32_t timeout_ms, bool queue)
{
    VTL_ASSERT(buffer == outbox->message_buffer && buffer->used >= outbox->message_start);
    const OutboxViewer& viewer = outbox->viewer;
    if (viewer.context == nullptr)
        return VTL_ERROR_NONE;
    uint8_t* start = buffer->data + outbox->message_start - WEBSOCKET_HEADER_RESERVE;
    uint32_t length = buffer->used - outbox->message_start + WEBSOCKET_HEADER_RESERVE;
    uint8_t saved[WEBSOCKET_HEADER_RESERVE];
    memcpy(saved, start, WEBSOCKET_HEADER_RESERVE);
    vtlError result = (queue ? viewer.queue : viewer.send)(viewer.context, start, length, timeout_ms);
    memcpy(start, saved, WEBSOCKET_HEADER_RESERVE);
    return result;
}

vtlError Outbox_Send(Outbox* outbox, Buffer* buffer, uint32_t timeout_ms)
{
    return Transmit(outbox, buffer, timeout_ms, false);
}

vtlError Outbox_SendAndLog(Outbox* outbox, Buffer* buffer, uint32_t timeout_ms)
{
    vtlError result = Transmit(outbox, buffer, timeout_ms, true);
    Outbox_Log(outbox, buffer);
    return result;
}

vtlError Outbox_Flush(Outbox* outbox)
{
    WriteWaitingRecords(outbox);
    const OutboxViewer& viewer = outbox->viewer;
    return viewer.context != nullptr ? viewer.flush(viewer.context) : VTL_ERROR_NONE;
}
