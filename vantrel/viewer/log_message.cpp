/*
 * The worker's "LOGM" messages, one a line: from the lines the application
 * queued and from the worker's own reports. Worker thread only; a line goes
 * to the log file first, then to the viewer when one is connected.
 */
#include "vantrel/viewer/log_message.h"

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/util/outbox.h"
#include "vantrel/util/buffer.h"

vtlError Outbox_SendLogLine(Outbox* outbox, const char* text, uint32_t length)
{
    Buffer* buffer;
    uint32_t offset = 0;
    VTL_TRY(Outbox_Prepare(outbox, &buffer));
    VTL_TRY(bin_MessageHeader(buffer, "LOGM", &offset));
    VTL_TRY(Buffer_WriteU32(buffer, length));
    VTL_TRY(Buffer_Write(buffer, text, length));
    VTL_TRY(bin_MessageFooter(buffer, offset));

    Outbox_Log(outbox, buffer);
    // Without a viewer the send does nothing and succeeds.
    return Outbox_Send(outbox, buffer, LOGM_SEND_TIMEOUT_MS);
}

vtlError Vantrel_SendLogTextMessage(Outbox* outbox, vtlMessage* message)
{
    VTL_ASSERT(message->payload_size >= VTL_LOG_LINE_LENGTH_BYTES);
    return Outbox_SendLogLine(outbox, (const char*)message->payload() + VTL_LOG_LINE_LENGTH_BYTES,
                              message->payload_size - VTL_LOG_LINE_LENGTH_BYTES);
}
