/*
 * The hash table behind the string table. Worker thread only; allocates only
 * when it grows. Probing is bounded by the slot count, so a table that failed
 * to grow and filled up still answers lookups and refuses new keys instead of
 * looping.
 */
#include "vantrel/util/hash_table.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

/* Below this size the table grows fourfold to reach a working size quickly, from it on twofold. */
static const uint32_t kFourfoldGrowthLimit = 32768;

static HashSlot* AllocateSlots(uint64_t nb_slots)
{
    uint64_t bytes = nb_slots * sizeof(HashSlot);
    if (bytes > 0xFFFFFFFFull) // the hooks take 32-bit sizes
        return nullptr;
    HashSlot* slots = (HashSlot*)vtlMalloc((uint32_t)bytes);
    if (slots != nullptr)
        memset(slots, 0, (size_t)bytes);
    return slots;
}

/* The slot holding key, else the first empty slot of its probe sequence, else
   null when every slot holds another key. */
static HashSlot* FindSlot(const vtlHashTable* table, uint32_t key)
{
    const uint32_t mask = table->maxNbSlots - 1;
    uint32_t index = key & mask;
    for (uint32_t probes = 0; probes < table->maxNbSlots; probes++) {
        HashSlot* slot = &table->slots[index];
        if (slot->key == key || slot->key == 0)
            return slot;
        index = (index + 1) & mask;
    }
    return nullptr;
}

static vtlError Grow(vtlHashTable* table)
{
    const uint32_t old_nb_slots = table->maxNbSlots;
    const uint64_t new_nb_slots = (uint64_t)old_nb_slots * (old_nb_slots < kFourfoldGrowthLimit ? 4 : 2);
    HashSlot* new_slots = AllocateSlots(new_nb_slots);
    if (new_slots == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;

    HashSlot* old_slots = table->slots;
    table->slots = new_slots;
    table->maxNbSlots = (uint32_t)new_nb_slots;
    table->nbUsedSlots = 0;
    // Old entries fill at most a quarter of the new slots, so none of these
    // probes can fail and none of them triggers another growth.
    for (uint32_t i = 0; i < old_nb_slots; i++) {
        if (old_slots[i].key == 0)
            continue;
        HashSlot* slot = FindSlot(table, old_slots[i].key);
        *slot = old_slots[i];
        table->nbUsedSlots++;
    }
    vtlFree(old_slots);
    return VTL_ERROR_NONE;
}

vtlError vtlHashTable_Constructor(vtlHashTable* table, uint32_t max_nb_slots)
{
    VTL_ASSERT(max_nb_slots != 0 && (max_nb_slots & (max_nb_slots - 1)) == 0);
    table->maxNbSlots = max_nb_slots;
    table->nbUsedSlots = 0;
    table->slots = AllocateSlots(max_nb_slots);
    return table->slots == nullptr ? VTL_ERROR_OUT_OF_MEMORY : VTL_ERROR_NONE;
}

void vtlHashTable_Destructor(vtlHashTable* table)
{
    vtlFree(table->slots);
    table->slots = nullptr;
    table->nbUsedSlots = 0;
}

vtlError vtlHashTable_Insert(vtlHashTable* table, uint32_t key, uint64_t value)
{
    VTL_ASSERT(key != 0 && value != VTL_NOT_FOUND);
    HashSlot* slot = FindSlot(table, key);
    if (slot == nullptr) {
        // Earlier growths failed and filled every slot: one more try, or the key is refused.
        VTL_TRY(Grow(table));
        slot = FindSlot(table, key);
    }
    if (slot->key == 0) {
        slot->key = key;
        table->nbUsedSlots++;
    }
    slot->value = value;

    // A failed growth keeps the table as it is, above its load limit; the next
    // insert tries again.
    if (table->nbUsedSlots > (uint32_t)(2 * (uint64_t)table->maxNbSlots / 3))
        Grow(table);
    return VTL_ERROR_NONE;
}

uint64_t vtlHashTable_Lookup(const vtlHashTable* table, uint32_t key)
{
    if (key == 0)
        return VTL_NOT_FOUND;
    const HashSlot* slot = FindSlot(table, key);
    return slot == nullptr || slot->key == 0 ? VTL_NOT_FOUND : slot->value;
}
