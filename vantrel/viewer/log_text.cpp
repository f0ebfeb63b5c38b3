/*
 * Log text: _vtl_LogText cuts text into lines and queues each one; the
 * worker turns each line into a "LOGM" message. _vtl_LogText runs on any
 * number of threads at once and never blocks or allocates: it touches only
 * its own stack area and the lock-free message queue, and drops what does
 * not fit.
 */
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/outbox.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/buffer.h"
#include "vantrel/viewer/log_text.h"
#include "vantrel/viewer/server.h"

/* A line area: 4 bytes for the length, then at most 1019 characters. */
static const uint32_t kLineAreaSize = 1024;
static const uint32_t kLineLengthBytes = 4;

vtlBool QueueLine(vtlMessageQueue* queue, char* line, uint32_t size, vtlMessageProducer* producer)
{
    VTL_ASSERT(queue != nullptr && size >= kLineLengthBytes);
    uint32_t length = size - kLineLengthBytes;
    memcpy(line, &length, sizeof(length));
    vtlMessage* message = vtlMessageQueue_AllocMessage(queue, size, producer);
    if (message == nullptr)
        return VTL_FALSE;
    memcpy(message->payload(), line, size);
    vtlMessageQueue_CommitMessage(message, MsgID_LogText);
    return VTL_TRUE;
}

VTL_API void _vtl_LogText(const char* text)
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr || text == nullptr)
        return;
    // A thread refused a record still logs, only not in order with trees it has none of.
    vtlMessageProducer* producer =
        ThreadProfiler_MessageProducer(ThreadProfilers_CurrentThreadProfiler(instance->thread_profilers));
    vtlMessageQueue* queue = instance->message_queue;

    char line[kLineAreaSize];
    memset(line, ' ', kLineLengthBytes);
    uint32_t fill = kLineLengthBytes;
    for (const char* c = text; *c != 0; c++) {
        if (*c == '\n') {
            if (!QueueLine(queue, line, fill, producer))
                return;
            fill = kLineLengthBytes;
            continue;
        }
        if (fill == kLineAreaSize - 1) {
            if (!QueueLine(queue, line, fill, producer))
                return;
            fill = kLineLengthBytes;
        }
        line[fill++] = *c;
    }
    // A final line feed adds no empty line.
    if (fill > kLineLengthBytes)
        QueueLine(queue, line, fill, producer);
}

vtlError Vantrel_SendLogLine(Vantrel* instance, const char* text, uint32_t length)
{
    Buffer* buffer;
    uint32_t offset = 0;
    VTL_TRY(Outbox_Prepare(instance, &buffer));
    VTL_TRY(bin_MessageHeader(buffer, "LOGM", &offset));
    VTL_TRY(Buffer_WriteU32(buffer, length));
    VTL_TRY(Buffer_Write(buffer, text, length));
    VTL_TRY(bin_MessageFooter(buffer, offset));

    Outbox_Log(instance, buffer);
    Server* server = instance->server;
    if (!Server_IsClientConnected(server))
        return VTL_ERROR_NONE;
    return Outbox_Send(instance, buffer, LOGM_SEND_TIMEOUT_MS);
}

vtlError Vantrel_SendLogTextMessage(Vantrel* instance, vtlMessage* message)
{
    VTL_ASSERT(message->payload_size >= kLineLengthBytes);
    return Vantrel_SendLogLine(instance, (const char*)message->payload() + kLineLengthBytes,
                               message->payload_size - kLineLengthBytes);
}
