/*
 * Buffer and message framing. Buffers only grow, in steps of their
 * granularity, so steady sending does not allocate. Worker thread.
 */
#include "vantrel/util/buffer.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

// Appends bytes to a heap array and frames them as messages. The typed writes end in Buffer_Write,
// which makes room through Buffer_Reserve before it copies. A message is opened by
// bin_MessageHeader, filled by further writes and closed by bin_MessageFooter, which needs the
// offset the header gave. The ring functions build and destroy sets of buffers around one that the
// caller supplies.
Buffer* Buffer_Create(uint32_t granularity)
{
    VTL_ASSERT(granularity != 0);
    Buffer* buffer = vtlAllocRecord<Buffer>();
    if (buffer == nullptr)
        return nullptr;
    buffer->granularity = granularity;
    buffer->capacity = 0;
    buffer->used = 0;
    buffer->data = nullptr;
    return buffer;
}

void Buffer_Destroy(Buffer* buffer)
{
    if (buffer == nullptr)
        return;
    vtlFree(buffer->data);
    vtlFree(buffer);
}

/* The new capacity grows from the old capacity, not from used, and by at
   least half of it: a buffer filled by many small reserves (a tree of a
   hundred thousand samples is written sample by sample) is then copied a
   logarithmic number of times, not once per granule. A realloc that cannot
   extend in place (a sanitizer's, or a user's hook) copies the whole. */
vtlError Buffer_Reserve(Buffer* buffer, uint32_t length)
{
    VTL_ASSERT(buffer != nullptr);
    if ((uint64_t)buffer->used + length <= buffer->capacity)
        return VTL_ERROR_NONE;
    uint64_t capacity = (uint64_t)buffer->capacity + (length > buffer->capacity / 2 ? length : buffer->capacity / 2);
    capacity = (capacity + buffer->granularity - 1) / buffer->granularity * buffer->granularity;
    if (capacity > 0xFFFFFFFFull)
        return VTL_ERROR_OUT_OF_MEMORY;
    uint8_t* data = (uint8_t*)vtlRealloc(buffer->data, (uint32_t)capacity);
    if (data == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    buffer->data = data;
    buffer->capacity = (uint32_t)capacity;
    return VTL_ERROR_NONE;
}

vtlError Buffer_Write(Buffer* buffer, const void* bytes, uint32_t length)
{
    VTL_TRY(Buffer_Reserve(buffer, length));
    // An empty write to a new buffer would hand memcpy a null data pointer.
    if (length != 0)
        memcpy(buffer->data + buffer->used, bytes, length);
    buffer->used += length;
    return VTL_ERROR_NONE;
}

vtlError Buffer_WriteU32(Buffer* buffer, uint32_t value)
{
    // Stored little-endian, the byte order of every supported processor.
    return Buffer_Write(buffer, &value, 4);
}

vtlError Buffer_WriteF64(Buffer* buffer, double value) { return Buffer_Write(buffer, &value, 8); }

// Integers above 2^53 can be rounded: 2^53 + 1 is stored as 2^53.
vtlError Buffer_WriteU64(Buffer* buffer, uint64_t value) { return Buffer_WriteF64(buffer, (double)value); }

vtlError bin_MessageHeader(Buffer* buffer, const char* id, uint32_t* offset)
{
    *offset = buffer->used;
    VTL_TRY(Buffer_Write(buffer, id, 4));
    return Buffer_Write(buffer, "    ", 4);
}

vtlError bin_MessageFooter(Buffer* buffer, uint32_t offset)
{
    static const uint8_t zeros[4] = {};
    // Counted from the message's start, not the buffer's: offset 10 and used 23 give -13 & 3 = 3,
    // so the message ends at 26 with size 16.
    uint32_t alignment = (offset - buffer->used) & 3;
    VTL_TRY(Buffer_Write(buffer, zeros, alignment));
    uint32_t size = buffer->used - offset;
    // data is read only now, since the padding write may have moved the array. The size replaces
    // the header's four spaces.
    memcpy(buffer->data + offset + 4, &size, 4);
    return VTL_ERROR_NONE;
}
