/*
 * Buffer, the growable byte array in which viewer messages are built, and
 * the framing every viewer message shares: 4-character id, u32 size of the
 * whole message, body, zero bytes to a multiple of 4. Numbers little-endian;
 * every 64-bit value travels as a double. One thread at a time per buffer.
 */
#ifndef VANTREL_UTIL_BUFFER_H
#define VANTREL_UTIL_BUFFER_H

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

struct Buffer {
    uint32_t granularity; /* capacity is always a multiple of this; non-zero */
    uint32_t capacity;
    uint32_t used;
    uint8_t* data; /* owned; null while capacity is 0 */
};

Buffer* Buffer_Create(uint32_t granularity);
void Buffer_Destroy(Buffer* buffer);

/* Makes room for length more bytes, unwritten; VTL_ERROR_OUT_OF_MEMORY
   leaves the buffer unchanged. */
vtlError Buffer_Reserve(Buffer* buffer, uint32_t length);

/* Each write grows the buffer as needed; VTL_ERROR_OUT_OF_MEMORY leaves it unchanged. */
vtlError Buffer_Write(Buffer* buffer, const void* bytes, uint32_t length);
vtlError Buffer_WriteU32(Buffer* buffer, uint32_t value);
vtlError Buffer_WriteF64(Buffer* buffer, double value);
/* The u64 converted to the nearest double. */
vtlError Buffer_WriteU64(Buffer* buffer, uint64_t value);

/* Starts a message: *offset is where it begins; the size is a placeholder. */
vtlError bin_MessageHeader(Buffer* buffer, const char* id, uint32_t* offset);
/* Aligns the message that starts at offset and writes its size. */
vtlError bin_MessageFooter(Buffer* buffer, uint32_t offset);

#endif
