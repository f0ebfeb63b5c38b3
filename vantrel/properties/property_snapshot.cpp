/*
 * Snapshots and "PSNP". _vtl_PropertySnapshotAll runs on any application
 * thread and holds the tree's mutex only for the copy and the snapshot
 * handler; encoding, sending and logging happen later on the worker thread,
 * which gives every list back to the pool whatever the outcome.
 */
#include "vantrel/properties/property_snapshot.h"

#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/properties/property_registry.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/object_allocator.h"
#include "vantrel/util/outbox.h"

// Turns the live property tree into a viewer message in two stages, joined by a linked list of
// pooled records. On the calling thread, _vtl_PropertySnapshotAll has TakePropertySnapshot flatten
// the tree, counts the records and commits a message carrying the list.
// Vantrel_SendPropertySnapshotMessage later hands that list to bin_PropertySnapshot, which encodes
// it record by record, and then sends the buffer. The list has one owner at a time, the caller
// until the commit and the message after it, and the current owner must pass it to
// FreePropertySnapshots.
vtlError PropertySnapshot_Constructor(void* snapshot)
{
    memset(snapshot, 0, sizeof(PropertySnapshot));
    return VTL_ERROR_NONE;
}

void PropertySnapshot_Destructor(void* snapshot) { (void)snapshot; }

vtlError TakePropertySnapshot(ObjectAllocator* pool, vtlProperty* property, PropertySnapshot* parent_snapshot,
                              PropertySnapshot** first, PropertySnapshot** last, uint32_t depth)
{
    void* object;
    VTL_TRY(ObjectAllocator_Alloc(pool, &object));
    PropertySnapshot* snapshot = (PropertySnapshot*)object;
    snapshot->type = property->type;
    snapshot->value.U64 = vtlProperty_LoadValue(property);
    snapshot->previous_value = property->previous_value;
    snapshot->previous_value_frame = property->previous_value_frame;
    snapshot->name_hash = property->name_hash;
    snapshot->path_hash = property->path_hash;
    snapshot->depth = (uint8_t)depth;
    snapshot->child_count = 0;
    snapshot->next = nullptr;
    if (parent_snapshot != nullptr)
        parent_snapshot->child_count++;

    if (*first == nullptr)
        *first = snapshot;
    else
        (*last)->next = snapshot;
    *last = snapshot;

    for (vtlProperty* child = property->first_child; child != nullptr; child = child->next_sibling)
        VTL_TRY(TakePropertySnapshot(pool, child, snapshot, first, last, depth + 1));
    return VTL_ERROR_NONE;
}

void FreePropertySnapshots(ObjectAllocator* pool, PropertySnapshot* snapshots)
{
    // Given back last to first, so the pool hands them out in list order again.
    PropertySnapshot* reversed = nullptr;
    while (snapshots != nullptr) {
        PropertySnapshot* next = snapshots->next;
        snapshots->next = reversed;
        reversed = snapshots;
        snapshots = next;
    }
    while (reversed != nullptr) {
        PropertySnapshot* next = reversed->next; // read before the record can be taken again
        ObjectAllocator_Free(pool, reversed);
        reversed = next;
    }
}

vtlError PropertyTree_SnapshotAll(PropertyTree* tree)
{
    // The emptiness check is made under the lock: registration links the
    // root's first child under it.
    vtlMutex_Lock(&tree->mutex);
    if (tree->root.first_child == nullptr) {
        vtlMutex_Unlock(&tree->mutex);
        return VTL_ERROR_NONE;
    }
    PropertySnapshot* first = nullptr;
    PropertySnapshot* last = nullptr;
    vtlError error = TakePropertySnapshot(tree->snapshot_allocator, &tree->root, nullptr, &first, &last, 0);
    if (g_Settings.snapshot_handler != nullptr)
        g_Settings.snapshot_handler(g_Settings.snapshot_context, &tree->root);
    vtlMutex_Unlock(&tree->mutex);

    if (error != VTL_ERROR_NONE) {
        FreePropertySnapshots(tree->snapshot_allocator, first);
        return error;
    }

    uint32_t count = 0;
    for (PropertySnapshot* snapshot = first; snapshot != nullptr; snapshot = snapshot->next)
        count++;

    vtlMessage* message = vtlMessageQueue_AllocMessage(tree->queue, sizeof(PropertySnapshotMessage), nullptr);
    if (message == nullptr) {
        FreePropertySnapshots(tree->snapshot_allocator, first);
        return VTL_ERROR_QUEUE_FULL;
    }
    PropertySnapshotMessage* payload = (PropertySnapshotMessage*)message->payload();
    payload->snapshots = first;
    payload->snapshot_count = count;
    payload->property_frame = __atomic_load_n(&tree->frame, __ATOMIC_RELAXED);
    vtlMessageQueue_CommitMessage(message, MsgID_PropertySnapshot);
    return VTL_ERROR_NONE;
}

/* One value field of a record as the viewer reads it: a double. */
static double EncodeValue(uint32_t type, vtlPropertyValue value)
{
    // The type picks the union member, so 32-bit types ignore the upper half: the bits 0xFFFFFFFF
    // become -1.0 as S32 but 4294967295.0 as U32. 64-bit integers beyond 2^53 are rounded to the
    // nearest double.
    switch (type) {
    case VTL_PROPERTY_BOOL:
    case VTL_PROPERTY_U32:
        return (double)value.U32;
    case VTL_PROPERTY_S32:
        return (double)value.S32;
    case VTL_PROPERTY_F32:
        return (double)value.F32;
    case VTL_PROPERTY_S64:
        // Signed, so that -1 arrives as -1.0 rather than as 2^64.
        return (double)value.S64;
    case VTL_PROPERTY_U64:
        return (double)value.U64;
    case VTL_PROPERTY_F64:
        return value.F64;
    default: // groups
        return 0.0;
    }
}

static uint8_t* PutU32(uint8_t* at, uint32_t value)
{
    // memcpy because the position in the byte array has no guaranteed alignment.
    memcpy(at, &value, 4);
    return at + 4;
}

static uint8_t* PutF64(uint8_t* at, double value)
{
    memcpy(at, &value, 8);
    return at + 8;
}

/* Little-endian like every number of a viewer message: the byte order of every supported processor. */
static uint32_t EncodeRecord(const PropertySnapshot* snapshot, uint8_t* record)
{
    uint8_t* at = record;
    at = PutU32(at, snapshot->name_hash);
    at = PutU32(at, snapshot->path_hash);
    // Depth 3 becomes 0x03000000, stored as the bytes 00 00 00 03.
    at = PutU32(at, (uint32_t)snapshot->depth << 24); // the depth travels in the last byte of its word
    at = PutU32(at, snapshot->type);
    // Groups carry no values, so a record is 16 + 16 + 8 = 40 bytes with them and 24 without; a
    // reader needs the type to find the next record.
    if (snapshot->type <= VTL_PROPERTY_F64) {
        at = PutF64(at, EncodeValue(snapshot->type, snapshot->value));
        at = PutF64(at, EncodeValue(snapshot->type, snapshot->previous_value));
    }
    at = PutU32(at, snapshot->previous_value_frame);
    at = PutU32(at, snapshot->child_count);
    return (uint32_t)(at - record);
}

vtlError Buffer_WritePropertySnapshot(Buffer* buffer, const PropertySnapshot* snapshots, uint32_t snapshot_count,
                                      uint32_t property_frame)
{
    uint32_t offset;
    VTL_TRY(bin_MessageHeader(buffer, "PSNP", &offset));
    VTL_TRY(Buffer_WriteU32(buffer, snapshot_count));
    VTL_TRY(Buffer_WriteU32(buffer, property_frame));
    uint32_t written = 0;
    for (const PropertySnapshot* snapshot = snapshots; snapshot != nullptr; snapshot = snapshot->next) {
        uint8_t record[PROPERTY_RECORD_SIZE];
        const uint32_t size = EncodeRecord(snapshot, record);
        VTL_ASSERT(size == PROPERTY_RECORD_SIZE || size == PROPERTY_RECORD_WITHOUT_VALUES_SIZE);
        VTL_TRY(Buffer_Write(buffer, record, size));
        written++;
    }
    VTL_ASSERT(written == snapshot_count);
    (void)written;
    return bin_MessageFooter(buffer, offset);
}

vtlError PropertySnapshot_Send(Outbox* outbox, ObjectAllocator* pool, vtlMessage* message)
{
    const PropertySnapshotMessage* payload = (const PropertySnapshotMessage*)message->payload();
    Buffer* buffer;
    vtlError error = Outbox_Prepare(outbox, &buffer);
    if (error == VTL_ERROR_NONE)
        error =
            Buffer_WritePropertySnapshot(buffer, payload->snapshots, payload->snapshot_count, payload->property_frame);
    if (error == VTL_ERROR_NONE)
        error = Outbox_SendAndLog(outbox, buffer, PSNP_SEND_TIMEOUT_MS);
    FreePropertySnapshots(pool, payload->snapshots);
    return error;
}
