/*
 * Property snapshots: the whole property tree copied into pooled records
 * under the property lock on the calling thread, queued to the worker and
 * encoded there as "PSNP". Records are taken from the instance's snapshot
 * pool only under the tree's mutex (the pool's single taker) and given back
 * on any thread.
 */
#ifndef VANTREL_PROPERTIES_PROPERTY_SNAPSHOT_H
#define VANTREL_PROPERTIES_PROPERTY_SNAPSHOT_H

#include <stddef.h>

#include "vantrel/core/vantrel.h"

struct Outbox;
struct vtlMessage;
struct Buffer;
struct ObjectAllocator;
struct PropertyTree;

struct PropertySnapshot {
    PropertySnapshot* free_link; /* pool link */
    uint32_t type;
    vtlPropertyValue value;
    vtlPropertyValue previous_value;
    uint32_t previous_value_frame;
    uint32_t name_hash;
    uint32_t path_hash;
    uint8_t depth; /* 0 for the root, modulo 256 */
    uint32_t child_count;
    PropertySnapshot* next; /* next record of the list */
};
static_assert(sizeof(PropertySnapshot) == 64, "snapshot records are 64 bytes");
static_assert(offsetof(PropertySnapshot, type) == 8 && offsetof(PropertySnapshot, value) == 16 &&
                  offsetof(PropertySnapshot, previous_value) == 24 &&
                  offsetof(PropertySnapshot, previous_value_frame) == 32 &&
                  offsetof(PropertySnapshot, name_hash) == 36 && offsetof(PropertySnapshot, path_hash) == 40 &&
                  offsetof(PropertySnapshot, depth) == 44 && offsetof(PropertySnapshot, child_count) == 48 &&
                  offsetof(PropertySnapshot, next) == 56,
              "snapshot record layout");

/* Payload of MsgID_PropertySnapshot. */
struct PropertySnapshotMessage {
    PropertySnapshot* snapshots; /* first record; the message owns the list */
    uint32_t snapshot_count;
    uint32_t property_frame;
};
static_assert(sizeof(PropertySnapshotMessage) == 16 && offsetof(PropertySnapshotMessage, snapshot_count) == 8 &&
                  offsetof(PropertySnapshotMessage, property_frame) == 12,
              "snapshot payload is 16 bytes");

vtlError PropertySnapshot_Constructor(void* snapshot);
void PropertySnapshot_Destructor(void* snapshot);
/* Appends the snapshots of property and its subtree, in pre-order, taken
   from pool, to the list first..last; under the tree's mutex. On error the
   records taken so far stay in the list. */
vtlError TakePropertySnapshot(ObjectAllocator* pool, vtlProperty* property, PropertySnapshot* parent_snapshot,
                              PropertySnapshot** first, PropertySnapshot** last, uint32_t depth);
/* Gives every record of a list back to the snapshot pool it came from; null does nothing. */
void FreePropertySnapshots(ObjectAllocator* pool, PropertySnapshot* snapshots);
/* Appends one "PSNP" message for the list to buffer. */
vtlError Buffer_WritePropertySnapshot(Buffer* buffer, const PropertySnapshot* snapshots, uint32_t snapshot_count,
                                      uint32_t property_frame);
/* _vtl_PropertySnapshotAll: copies the tree and queues the copy for the worker. */
vtlError PropertyTree_SnapshotAll(PropertyTree* tree);
/* The worker's handling of MsgID_PropertySnapshot: encode, send and log
   through the outbox, give the list back to pool. */
vtlError PropertySnapshot_Send(Outbox* outbox, ObjectAllocator* pool, vtlMessage* message);

#endif
