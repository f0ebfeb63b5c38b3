/*
 * The default memory hooks and the calls through the current ones. Called
 * from every thread; the hooks themselves must be thread-safe.
 */
#include "vantrel/core/base/memory.h"

#include <stdlib.h>

#include "vantrel/core/base/settings.h"

void* CRTMalloc(void* context, uint32_t size)
{
    (void)context;
    return malloc(size);
}

void* CRTRealloc(void* context, void* block, uint32_t size)
{
    (void)context;
    return realloc(block, size);
}

void CRTFree(void* context, void* block)
{
    (void)context;
    free(block);
}

void* vtlMalloc(uint32_t size) { return g_Settings.alloc_fn(g_Settings.alloc_context, size); }

void* vtlRealloc(void* block, uint32_t size) { return g_Settings.realloc_fn(g_Settings.alloc_context, block, size); }

void vtlFree(void* block)
{
    if (block != nullptr)
        g_Settings.free_fn(g_Settings.alloc_context, block);
}
