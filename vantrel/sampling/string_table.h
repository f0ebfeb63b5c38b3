/*
 * The string table: every name the worker has registered, by hash. Names
 * are appended to one buffer (each followed by a zero byte) and found
 * through a hash table from name hash to offset. Names are only ever added.
 * Worker thread only; no lock. Names reach it through the message queue,
 * queued on any thread by QueueAddToStringTable.
 */
#ifndef VANTREL_SAMPLING_STRING_TABLE_H
#define VANTREL_SAMPLING_STRING_TABLE_H

#include <stddef.h>

#include "vantrel/core/base/protocol.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/util/hash_table.h"

struct Buffer;
struct Outbox;
struct vtlMessage;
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

struct StringTable {
    Buffer* names;         /* granularity 8192 */
    vtlHashTable* offsets; /* name hash to offset in names; 1024 slots at first */
};

/* Allocates and builds a table; on failure nothing stays allocated and *table is null. */
vtlError StringTable_Create(StringTable** table);
/* Releases the table and everything it owns; null is ignored. */
void StringTable_Destroy(StringTable* table);

/* The name registered under name_hash, or null. Valid until the next registration. */
const char* StringTable_Find(StringTable* table, uint32_t name_hash);

/* Registers a name unless its hash is 0 or already known; *added tells which.
   VTL_ERROR_OUT_OF_MEMORY when the names buffer or the hash table cannot take
   it: nothing is then registered and the table is as before. */
vtlError StringTable_Add(StringTable* table, uint32_t name_hash, const char* name, uint32_t length, vtlBool* added);

/* Any thread: queues one name for the worker's string table; false when the queue is full. */
bool QueueAddToStringTable(vtlMessageQueue* queue, uint32_t name_hash, const char* name, uint32_t length,
                           vtlMessageProducer* producer);

/* The worker's handling of MsgID_AddToStringTable: registers a new name and,
   when logging, records it as "SSMP" in the log file through the outbox. A name that cannot be stored is dropped
   with VTL_ERROR_OUT_OF_MEMORY. */
vtlError StringTable_AddQueuedName(StringTable* table, Outbox* outbox, bool logging, vtlMessage* message);

/* Appends one "SSMP" message (name hash, length, characters) to buffer. */
vtlError bin_SampleName(Buffer* buffer, const char* name, uint32_t name_hash, uint32_t length);

#endif
