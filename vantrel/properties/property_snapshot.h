/*
 * Property snapshots: the whole property tree copied into pooled records
 * under the property lock, queued to the worker and encoded there as "PSNP".
 */
#ifndef VANTREL_PROPERTIES_PROPERTY_SNAPSHOT_H
#define VANTREL_PROPERTIES_PROPERTY_SNAPSHOT_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Message;

struct PropertySnapshot {
    PropertySnapshot* free_link; /* pool link */
    uint32_t type;
    vtlPropertyValue value;
    vtlPropertyValue previous_value;
    uint32_t previous_value_frame;
    uint32_t name_hash;
    uint32_t path_hash;
    uint8_t depth;               /* 0 for the root, modulo 256 */
    uint32_t child_count;
    PropertySnapshot* next;      /* next record of the list */
};
static_assert(sizeof(PropertySnapshot) == 64, "snapshot records are 64 bytes");

/* Payload of MsgID_PropertySnapshot. */
struct PropertySnapshotMessage {
    PropertySnapshot* snapshots; /* first record; the message owns the list */
    uint32_t snapshot_count;
    uint32_t property_frame;
};
static_assert(sizeof(PropertySnapshotMessage) == 16, "snapshot payload is 16 bytes");

vtlError PropertySnapshot_Constructor(void* snapshot);
void PropertySnapshot_Destructor(void* snapshot);
vtlError TakePropertySnapshot(vtlProperty* property, PropertySnapshot* parent_snapshot, PropertySnapshot** first,
                              PropertySnapshot** last, uint32_t depth);
/* Gives every record of a list back to the instance's snapshot pool. */
void FreePropertySnapshots(PropertySnapshot* snapshots);
/* The worker's handling of MsgID_PropertySnapshot. */
vtlError Vantrel_SendPropertySnapshotMessage(Vantrel* instance, Message* message);

#endif
