/*
 * The memory hooks. Every heap block of the profiler goes through the
 * settings' alloc_fn/realloc_fn/free_fn, read at the moment of each call,
 * with alloc_context as first argument.
 */
#ifndef VANTREL_CORE_MEMORY_H
#define VANTREL_CORE_MEMORY_H

#include "vantrel/core/vantrel.h"

/* The default hooks: the C library's malloc, realloc and free. */
void* CRTMalloc(void* context, uint32_t size);
void* CRTRealloc(void* context, void* block, uint32_t size);
void CRTFree(void* context, void* block);

/* Calls through the hooks currently set in the settings. */
void* vtlMalloc(uint32_t size);
void* vtlRealloc(void* block, uint32_t size);
void vtlFree(void* block); /* null is ignored */

/* An uninitialised record of type T from the allocation hook, or null. */
template <typename T> inline T* vtlAllocRecord() { return (T*)vtlMalloc((uint32_t)sizeof(T)); }

#endif
