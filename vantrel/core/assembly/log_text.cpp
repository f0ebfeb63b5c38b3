/*
 * _vtl_LogText: cuts the application's text into lines and queues each one
 * for the worker, which turns it into a "LOGM" message (viewer/log_message).
 * It runs on any number of threads at once and never blocks or allocates:
 * it touches only its own stack area and the lock-free message queue, and
 * drops what does not fit.
 */
#include <string.h>

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/error.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/viewer/log_message.h"

/* Queues one prepared line of size bytes whose first 4 are reserved for its
   length; VTL_FALSE when the queue is full and the line is lost. */
static vtlBool QueueLine(vtlMessageQueue* queue, char* line, uint32_t size, vtlMessageProducer* producer)
{
    VTL_ASSERT(queue != nullptr && size >= VTL_LOG_LINE_LENGTH_BYTES);
    uint32_t length = size - VTL_LOG_LINE_LENGTH_BYTES;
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

    char line[VTL_LOG_LINE_AREA_SIZE];
    memset(line, ' ', VTL_LOG_LINE_LENGTH_BYTES);
    uint32_t fill = VTL_LOG_LINE_LENGTH_BYTES;
    for (const char* c = text; *c != 0; c++) {
        if (*c == '\n') {
            if (!QueueLine(queue, line, fill, producer))
                return;
            fill = VTL_LOG_LINE_LENGTH_BYTES;
            continue;
        }
        if (fill == VTL_LOG_LINE_AREA_SIZE - 1) {
            if (!QueueLine(queue, line, fill, producer))
                return;
            fill = VTL_LOG_LINE_LENGTH_BYTES;
        }
        line[fill++] = *c;
    }
    // A final line feed adds no empty line.
    if (fill > VTL_LOG_LINE_LENGTH_BYTES)
        QueueLine(queue, line, fill, producer);
}
