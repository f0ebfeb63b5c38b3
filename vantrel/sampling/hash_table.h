/*
 * vtlHashTable: open addressing with linear probing from a u32 key (never 0)
 * to a u64 value (never VTL_NOT_FOUND). Worker thread only.
 */
#ifndef VANTREL_SAMPLING_HASH_TABLE_H
#define VANTREL_SAMPLING_HASH_TABLE_H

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

/* Allocates and zeroes max_nb_slots slots. */
vtlError vtlHashTable_Constructor(vtlHashTable* table, uint32_t max_nb_slots);
void vtlHashTable_Destructor(vtlHashTable* table);
/* Inserts or overwrites; grows above two-thirds load when memory allows. */
void vtlHashTable_Insert(vtlHashTable* table, uint32_t key, uint64_t value);
uint64_t vtlHashTable_Lookup(vtlHashTable* table, uint32_t key);

#endif
