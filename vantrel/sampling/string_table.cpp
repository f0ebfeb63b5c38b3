/*
 * Placeholder until the string table lands: names are accepted and dropped.
 */
#include "vantrel/sampling/string_table.h"

#include "vantrel/core/memory.h"

vtlError StringTable_Create(StringTable** table)
{
    *table = vtlAllocRecord<StringTable>();
    if (*table == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    (*table)->names = nullptr;
    (*table)->offsets = nullptr;
    return VTL_ERROR_NONE;
}

void StringTable_Destroy(StringTable* table) { vtlFree(table); }

const char* StringTable_Find(StringTable* table, uint32_t name_hash)
{
    (void)table;
    (void)name_hash;
    return nullptr;
}

vtlError Vantrel_AddToStringTable(Vantrel* instance, Message* message)
{
    (void)instance;
    (void)message;
    return VTL_ERROR_NONE;
}
