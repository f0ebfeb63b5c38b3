/*
 * vtlHashTable: open addressing with linear probing from a u32 key (never 0)
 * to a u64 value (never VTL_NOT_FOUND). The table keeps its load at or below
 * two thirds while memory allows; when growing fails it keeps working above
 * that, and refuses a new key only once every slot is taken. Used by the
 * string table on the worker thread; no lock.
 */
#ifndef VANTREL_UTIL_HASH_TABLE_H
#define VANTREL_UTIL_HASH_TABLE_H

#include "vantrel/core/vantrel.h"

#define VTL_NOT_FOUND 0xFFFFFFFFFFFFFFFFull

struct HashSlot {
    uint32_t key; /* 0 marks an empty slot */
    uint64_t value;
};

struct vtlHashTable {
    uint32_t maxNbSlots; /* a power of two */
    uint32_t nbUsedSlots;
    HashSlot* slots;
};

/* Allocates and zeroes max_nb_slots slots (a power of two); VTL_ERROR_OUT_OF_MEMORY leaves slots null. */
vtlError vtlHashTable_Constructor(vtlHashTable* table, uint32_t max_nb_slots);
/* Releases the slots; the owner releases the record. */
void vtlHashTable_Destructor(vtlHashTable* table);
/* Inserts or overwrites, growing above two-thirds load when memory allows.
   VTL_ERROR_OUT_OF_MEMORY only when the key is new, every slot is taken and
   the table cannot grow: the table is then unchanged. */
vtlError vtlHashTable_Insert(vtlHashTable* table, uint32_t key, uint64_t value);
/* The key's value, or VTL_NOT_FOUND. */
uint64_t vtlHashTable_Lookup(const vtlHashTable* table, uint32_t key);

#endif
