/*
 * Name hashing and queueing names for the string table. Any thread; touches
 * only the caller's cache cell and the lock-free message queue.
 */
#ifndef VANTREL_UTIL_NAME_HASH_H
#define VANTREL_UTIL_NAME_HASH_H

#include <stddef.h>

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"

struct vtlMessageQueue;
struct vtlMessageProducer;

/* Payload of MsgID_AddToStringTable: hash, length, the characters, a zero byte. */
struct StringTableMessage {
    uint32_t name_hash;
    uint32_t length;
    char name[1]; /* length characters, then a zero byte */
};
static_assert(offsetof(StringTableMessage, name) + 1 == NAME_MESSAGE_EXTRA_BYTES,
              "a queued name's payload is its characters and NAME_MESSAGE_EXTRA_BYTES");

/* Length of name capped at VTL_MAX_NAME_LENGTH; 0 for null. */
uint32_t NameLength(const char* name, uint32_t max_length);

/* Queues one name for the worker's string table; false when the queue is full. */
bool QueueAddToStringTable(vtlMessageQueue* queue, uint32_t name_hash, const char* name, uint32_t length,
                           vtlMessageProducer* producer);

#endif
