/*
 * Placeholder until sending lands: messages are recorded, never sent.
 */
#include "vantrel/viewer/sending.h"

#include "vantrel/core/instance.h"
#include "vantrel/viewer/buffer.h"

vtlError Vantrel_SendToViewerAndLog(Vantrel* instance, Buffer* buffer, uint32_t timeout_ms)
{
    (void)timeout_ms;
    if (instance->log_file != nullptr)
        vtlWriteFile(instance->log_file, buffer->data + WEBSOCKET_HEADER_RESERVE, buffer->used - WEBSOCKET_HEADER_RESERVE);
    return VTL_ERROR_NONE;
}

vtlError Vantrel_SendLogTextMessage(Vantrel* instance, Message* message)
{
    (void)instance;
    (void)message;
    return VTL_ERROR_NONE;
}

vtlError Vantrel_ReceiveMessage(void* context, const char* data, uint32_t length)
{
    (void)context;
    (void)data;
    (void)length;
    return VTL_ERROR_NONE;
}

VTL_API void _vtl_LogText(const char* text) { (void)text; }
