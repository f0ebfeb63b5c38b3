/*
 * The string table: every name the worker has registered, by hash. Names
 * are appended to one buffer (each followed by a zero byte) and found
 * through a hash table from name hash to offset. Names are only ever added.
 * Worker thread only; no lock.
 */
#ifndef VANTREL_SAMPLING_STRING_TABLE_H
#define VANTREL_SAMPLING_STRING_TABLE_H

#include "vantrel/core/vantrel.h"
#include "vantrel/util/hash_table.h"

struct Buffer;
struct Vantrel;
struct vtlMessage;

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

/* The worker's handling of MsgID_AddToStringTable: registers a new name and
   records it as "SSMP" in the log file. A name that cannot be stored is
   dropped with VTL_ERROR_OUT_OF_MEMORY. */
vtlError Vantrel_AddToStringTable(Vantrel* instance, vtlMessage* message);

/* Appends one "SSMP" message (name hash, length, characters) to buffer. */
vtlError bin_SampleName(Buffer* buffer, const char* name, uint32_t name_hash, uint32_t length);

#endif
