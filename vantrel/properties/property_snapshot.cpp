/*
 * Placeholder until property snapshots land: lists are given back unsent.
 */
#include "vantrel/properties/property_snapshot.h"

#include <string.h>

#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"
#include "vantrel/sampling/object_allocator.h"

vtlError PropertySnapshot_Constructor(void* snapshot)
{
    memset(snapshot, 0, sizeof(PropertySnapshot));
    return VTL_ERROR_NONE;
}

void PropertySnapshot_Destructor(void* snapshot) { (void)snapshot; }

void FreePropertySnapshots(PropertySnapshot* snapshots)
{
    while (snapshots != nullptr) {
        PropertySnapshot* next = snapshots->next;
        ObjectAllocator_Free(g_Vantrel->snapshot_allocator, snapshots);
        snapshots = next;
    }
}

vtlError Vantrel_SendPropertySnapshotMessage(Vantrel* instance, Message* message)
{
    (void)instance;
    FreePropertySnapshots(((PropertySnapshotMessage*)message->payload())->snapshots);
    return VTL_ERROR_NONE;
}
