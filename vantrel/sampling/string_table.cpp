/*
 * The string table, the queued names it is fed by, and the "SSMP" name
 * message. A name is queued on any thread, without a lock or an
 * allocation; the table is created and destroyed with the instance, and
 * written and read only on the worker thread. A name is only
 * ever registered with an offset at which its whole text and its zero byte
 * are stored: a failed append or insert leaves the table as it was.
 */
#include "vantrel/sampling/string_table.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/outbox.h"

static const uint32_t kNamesGranularity = 8192;
static const uint32_t kInitialSlots = 1024;

vtlError StringTable_Create(StringTable** table)
{
    StringTable* created = vtlAllocRecord<StringTable>();
    *table = created;
    if (created == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    created->names = Buffer_Create(kNamesGranularity);
    created->offsets = vtlAllocRecord<vtlHashTable>();
    vtlError error = VTL_ERROR_OUT_OF_MEMORY;
    if (created->offsets != nullptr)
        error = vtlHashTable_Constructor(created->offsets, kInitialSlots); // slots stay null on failure
    if (created->names == nullptr)
        error = VTL_ERROR_OUT_OF_MEMORY;
    if (error != VTL_ERROR_NONE) {
        StringTable_Destroy(created);
        *table = nullptr;
    }
    return error;
}

void StringTable_Destroy(StringTable* table)
{
    if (table == nullptr)
        return;
    if (table->offsets != nullptr) {
        vtlHashTable_Destructor(table->offsets);
        vtlFree(table->offsets);
    }
    Buffer_Destroy(table->names);
    vtlFree(table);
}

const char* StringTable_Find(StringTable* table, uint32_t name_hash)
{
    uint64_t offset = vtlHashTable_Lookup(table->offsets, name_hash);
    if (offset == VTL_NOT_FOUND)
        return nullptr;
    return (const char*)table->names->data + offset;
}

vtlError StringTable_Add(StringTable* table, uint32_t name_hash, const char* name, uint32_t length, vtlBool* added)
{
    *added = VTL_FALSE;
    if (name_hash == 0 || vtlHashTable_Lookup(table->offsets, name_hash) != VTL_NOT_FOUND)
        return VTL_ERROR_NONE;

    Buffer* names = table->names;
    const uint32_t offset = names->used;
    const char zero = 0;
    vtlError error = Buffer_Write(names, name, length);
    if (error == VTL_ERROR_NONE)
        error = Buffer_Write(names, &zero, 1);
    if (error == VTL_ERROR_NONE)
        error = vtlHashTable_Insert(table->offsets, name_hash, offset);
    if (error != VTL_ERROR_NONE) {
        // The text is given up with the name, so no offset ever points past stored text.
        names->used = offset;
        return error;
    }
    *added = VTL_TRUE;
    return VTL_ERROR_NONE;
}

vtlError StringTable_AddQueuedName(StringTable* table, Outbox* outbox, bool logging, vtlMessage* message)
{
    const StringTableMessage* payload = (const StringTableMessage*)message->payload();
    VTL_ASSERT(message->payload_size >= payload->length + NAME_MESSAGE_EXTRA_BYTES);

    // A name that cannot be stored is dropped rather than kept for a retry:
    // a retry would stall every later message behind it while memory is short.
    vtlBool added;
    VTL_TRY(StringTable_Add(table, payload->name_hash, payload->name, payload->length, &added));
    if (!added || !logging)
        return VTL_ERROR_NONE;

    // This message goes to the file only.
    Buffer* buffer;
    VTL_TRY(Outbox_Prepare(outbox, &buffer));
    VTL_TRY(bin_SampleName(buffer, payload->name, payload->name_hash, payload->length));
    Outbox_Log(outbox, buffer);
    return VTL_ERROR_NONE;
}

vtlError bin_SampleName(Buffer* buffer, const char* name, uint32_t name_hash, uint32_t length)
{
    uint32_t offset;
    VTL_TRY(bin_MessageHeader(buffer, "SSMP", &offset));
    VTL_TRY(Buffer_WriteU32(buffer, name_hash));
    VTL_TRY(Buffer_WriteU32(buffer, length));
    VTL_TRY(Buffer_Write(buffer, name, length));
    return bin_MessageFooter(buffer, offset);
}

bool QueueAddToStringTable(vtlMessageQueue* queue, uint32_t name_hash, const char* name, uint32_t length,
                           vtlMessageProducer* producer)
{
    vtlMessage* message = vtlMessageQueue_AllocMessage(queue, length + NAME_MESSAGE_EXTRA_BYTES, producer);
    if (message == nullptr)
        return false;
    StringTableMessage* payload = (StringTableMessage*)message->payload();
    payload->name_hash = name_hash;
    payload->length = length;
    if (length != 0)
        memcpy(payload->name, name, length);
    payload->name[length] = 0;
    vtlMessageQueue_CommitMessage(message, MsgID_AddToStringTable);
    return true;
}
