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

/* Grows the buffer, in one step, to the capacity of model when that is
   larger and a multiple of its granularity: for buffers used in turn for
   batches of the same size, so that each grows once rather than a granule
   at a time. A failure leaves it as it was. */
void Buffer_GrowLike(Buffer* buffer, const Buffer* model);

/* Buffers used in turn: ring[0] is first, and ring[1] to ring[count - 1]
   are new buffers of its granularity. False when one could not be made;
   the ring is then emptied again, first kept. */
bool Buffer_CreateRing(Buffer** ring, uint32_t count, Buffer* first);
/* Destroys the ring's buffers but keep, which the caller goes on with, and
   empties the ring. */
void Buffer_DestroyRing(Buffer** ring, uint32_t count, const Buffer* keep);
/* Batch `number` (counted from 0 since the ring was made) is handed over in
   ring[number % count]: returns the buffer that the next batch fills, the
   one after it, grown like it. */
Buffer* Buffer_NextInRing(Buffer** ring, uint32_t count, uint32_t number);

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
