/*
 * The property registry: application-owned vtlProperty records linked into
 * the instance's tree on first set, and the per-frame reset. All linking and
 * walking happens under the tree's mutex; only the registered flag is read
 * without it (acquire, pairing with the release that sets it once the
 * record is fully linked).
 */
#ifndef VANTREL_PROPERTIES_PROPERTY_REGISTRY_H
#define VANTREL_PROPERTIES_PROPERTY_REGISTRY_H

#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"

struct ObjectAllocator;
struct vtlMessageProducer;
struct vtlMessageQueue;

/* Queues a name for the string table. The string table is the sampling
   feature's, which properties never include: the assembly hands over its
   queueing function. */
typedef bool (*vtlQueueName)(vtlMessageQueue* queue, uint32_t name_hash, const char* name, uint32_t length,
                             vtlMessageProducer* producer);

/* The instance's properties: the tree the application's records are linked
   into, the frame count and the pool snapshots are taken from. Built and
   taken down by the assembly with the instance. */
struct PropertyTree {
    vtlMutex mutex;   /* guards the tree, snapshots and the snapshot handler */
    vtlProperty root; /* "Root Property", the first record of every snapshot */
    ObjectAllocator* snapshot_allocator;
    uint32_t frame;         /* frames closed so far; snapshots read it without the lock */
    vtlMessageQueue* queue; /* where names and snapshots go to the worker */
    vtlQueueName queue_name;
};

/* Links property and its unregistered ancestors into the tree; lock is
   VTL_TRUE for the outermost call. */
void RegisterProperty(PropertyTree* tree, vtlProperty* property, vtlBool lock);
/* Unlinks every registered property from the instance's tree and clears its
   registered flag, so that it registers again with the next instance; a
   parent the library filled in (the root) goes back to null. Destroying
   thread, after the worker has ended. */
void PropertyTree_UnlinkAll(PropertyTree* tree);
/* _vtl_PropertyFrameResetAll: closes the frame of every registered property. */
void PropertyTree_FrameResetAll(PropertyTree* tree);

/* The application writes value without a lock, so the library reads and
   writes it as one relaxed atomic 64-bit cell. */
inline uint64_t vtlProperty_LoadValue(const vtlProperty* property)
{
    return __atomic_load_n(&property->value.U64, __ATOMIC_RELAXED);
}
inline void vtlProperty_StoreValue(vtlProperty* property, uint64_t value)
{
    __atomic_store_n(&property->value.U64, value, __ATOMIC_RELAXED);
}

#endif
