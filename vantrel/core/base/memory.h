/*
 * The memory hooks. Every heap block of the profiler goes through the
 * settings' alloc_fn/realloc_fn/free_fn, read at the moment of each call,
 * with alloc_context as first argument.
 */
#ifndef VANTREL_CORE_BASE_MEMORY_H
#define VANTREL_CORE_BASE_MEMORY_H

#include <new>

#include "vantrel/core/vantrel.h"

/* The default hooks: the C library's malloc, realloc and free. */
void* CRTMalloc(void* context, uint32_t size);
void* CRTRealloc(void* context, void* block, uint32_t size);
void CRTFree(void* context, void* block);

/* Bytes that keep a group of a record's fields off the cache lines of its
   other fields, whatever the record's alignment: the hooks promise only
   malloc's, so alignas cannot. */
#define VTL_CACHE_LINE_FENCE 64u

/* Calls through the hooks currently set in the settings. */
void* vtlMalloc(uint32_t size);
void* vtlRealloc(void* block, uint32_t size);
void vtlFree(void* block); /* null is ignored */

/* An uninitialised record of type T from the allocation hook, or null. */
template <typename T> inline T* vtlAllocRecord() { return (T*)vtlMalloc((uint32_t)sizeof(T)); }

/* Construct or undo, for a record on the heap: allocates it from the hook,
   default-constructs its C++ members, then runs constructor(record, args);
   when that fails, destructor takes down whatever was built and the record
   is released. *record points to the record meanwhile (a constructor may
   hand it to a thread it starts) and is null after a failure. */
template <typename T, typename... Parameters, typename... Arguments> inline vtlError
vtlCreateRecord(T** record, vtlError (*constructor)(T*, Parameters...), void (*destructor)(T*), Arguments... arguments)
{
    T* created = vtlAllocRecord<T>();
    *record = created;
    if (created == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    new (created) T;
    vtlError error = constructor(created, arguments...);
    if (error != VTL_ERROR_NONE) {
        destructor(created);
        vtlFree(created);
        *record = nullptr;
    }
    return error;
}

#endif
