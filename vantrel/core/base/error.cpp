/*
 * The per-thread last-error text. A socket failure stores its text on the
 * thread where it happened; vtl_GetLastErrorMessage reads it back on that
 * thread. Buffers come from the allocation hook on a thread's first stored
 * text. Each buffer is also chained into one process-wide list so that
 * deleting the key can release every thread's buffer: the key itself has no
 * per-thread destructor and deleting it does not release them.
 */
#include <atomic>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"

/* Key of the per-thread last-error buffers; TLS_INVALID_HANDLE until the
   first text is stored and after LastErrorBuffer_DeleteKey. */
static std::atomic<vtlTlsKey> g_lastErrorMessageTlsHandle{TLS_INVALID_HANDLE};

static const uint32_t kLastErrorTextSize = 1024;

/* A buffer as stored under the key: the text first, the list link after it. */
struct LastErrorBuffer {
    char text[kLastErrorTextSize];
    LastErrorBuffer* next;
};

static std::atomic<LastErrorBuffer*> g_lastErrorBuffers{nullptr};

vtlError vtlMakeError(vtlError error, const char* text)
{
    vtlTlsKey key = g_lastErrorMessageTlsHandle.load();
    if (key == TLS_INVALID_HANDLE) {
        key = vtlPlatform_TlsCreate(nullptr);
        if (key == TLS_INVALID_HANDLE)
            return VTL_ERROR_TLS_CREATE_FAILED;
        // The creating thread and the worker may fail at the
        // same moment: one key wins and the others are given back.
        vtlTlsKey expected = TLS_INVALID_HANDLE;
        if (!g_lastErrorMessageTlsHandle.compare_exchange_strong(expected, key)) {
            vtlPlatform_TlsDelete(key);
            key = expected;
        }
    }

    LastErrorBuffer* buffer = (LastErrorBuffer*)vtlPlatform_TlsGet(key);
    if (buffer == nullptr) {
        buffer = vtlAllocRecord<LastErrorBuffer>();
        if (buffer == nullptr)
            return VTL_ERROR_OUT_OF_MEMORY;
        buffer->next = g_lastErrorBuffers.load();
        while (!g_lastErrorBuffers.compare_exchange_weak(buffer->next, buffer)) {
        }
        vtlPlatform_TlsSet(key, buffer);
    }

    size_t length = strlen(text);
    if (length > kLastErrorTextSize - 1)
        length = kLastErrorTextSize - 1;
    memcpy(buffer->text, text, length);
    buffer->text[length] = 0;
    return error;
}

VTL_API const char* vtl_GetLastErrorMessage(void)
{
    vtlTlsKey key = g_lastErrorMessageTlsHandle.load();
    if (key == TLS_INVALID_HANDLE)
        return "No error message";
    LastErrorBuffer* buffer = (LastErrorBuffer*)vtlPlatform_TlsGet(key);
    return buffer != nullptr ? buffer->text : "No error message";
}

void LastErrorBuffer_DeleteKey()
{
    vtlTlsKey key = g_lastErrorMessageTlsHandle.exchange(TLS_INVALID_HANDLE);
    if (key == TLS_INVALID_HANDLE)
        return;
    vtlPlatform_TlsDelete(key);
    // No thread calls into the library while the instance is destroyed, so
    // nobody still reads these texts.
    LastErrorBuffer* buffer = g_lastErrorBuffers.exchange(nullptr);
    while (buffer != nullptr) {
        LastErrorBuffer* next = buffer->next;
        vtlFree(buffer);
        buffer = next;
    }
}
