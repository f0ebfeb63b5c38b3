/*
 * The viewer's console messages, handed over by the server with a NUL after
 * them: "GSMP" asks for the text of a sample name and is answered with an
 * "SSMP" message; "CONI" is console input, logged and given to the
 * application's console-input handler. Any other code is ignored. Worker
 * thread; the handler runs there too.
 */
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/outbox.h"
#include "vantrel/viewer/console.h"
#include "vantrel/viewer/server.h"

/* The hash is decimal text; like the viewer, it is not checked for digits
   and wraps in 32 bits. */
static vtlError ReplySampleName(Console* console, const char* digits, uint32_t count)
{
    uint32_t name_hash = 0;
    for (uint32_t i = 0; i < count; i++)
        name_hash = name_hash * 10 + ((uint32_t)(uint8_t)digits[i] - (uint32_t)'0');

    const char* name = StringTable_Find(console->string_table, name_hash);
    if (name == nullptr)
        return VTL_ERROR_NONE;
    uint32_t length = (uint32_t)strnlen(name, MAX_REPLY_NAME_LENGTH);

    Buffer* buffer;
    VTL_TRY(Outbox_Prepare(console->outbox, &buffer));
    VTL_TRY(bin_SampleName(buffer, name, name_hash, length));
    return Outbox_Send(console->outbox, buffer, SSMP_REPLY_TIMEOUT_MS);
}

vtlError Console_ReceiveMessage(void* context, const char* data, uint32_t length)
{
    Console* console = (Console*)context;
    VTL_ASSERT(console != nullptr && data != nullptr && length >= 4);
    if (memcmp(data, "GSMP", 4) == 0)
        return ReplySampleName(console, data + 4, length - 4);
    if (memcmp(data, "CONI", 4) == 0) {
        const char* text = data + 4;
        _vtl_LogText("Console message received...");
        _vtl_LogText(text);
        vtlInputHandlerFn handler = console->settings->console_input_handler;
        if (handler != nullptr)
            handler(text, console->settings->console_input_context);
    }
    return VTL_ERROR_NONE;
}
