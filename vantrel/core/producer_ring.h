/*
 * A producing thread's own ring of closed trees on their way to the worker,
 * and its place in the order of the shared message queue. One thread pushes,
 * the worker alone pops: neither runs a locked instruction, so closing a
 * top-level sample no longer waits on a compare-and-swap that every thread
 * contends for. The owner's positions and the worker's sit on separate
 * cache lines.
 *
 * Order. The worker handles one thread's queued messages and its trees in
 * the order the thread made them. The owner counts the messages it reserved
 * in the shared queue (nb_queued) and tags each pushed item with the count;
 * the queue counts the thread's messages it consumed (nb_consumed). An item
 * is due once every message queued before it has been consumed, and it
 * goes before the thread's next queued message. Names therefore still
 * reach the string table before the trees that use them.
 *
 * Every ThreadProfiler begins with one of these, which is how the queue,
 * which knows messages only by their producer's record, keeps the counts.
 */
#ifndef VANTREL_CORE_PRODUCER_RING_H
#define VANTREL_CORE_PRODUCER_RING_H

#include <atomic>

#include "vantrel/core/error.h"
#include "vantrel/core/memory.h"

struct ThreadProfiler;

struct ProducerRingItem {
    void* item;                /* a lent top-level sample */
    uint32_t nb_queued_before; /* the owner's nb_queued when it was pushed */
    uint32_t unused;
};
static_assert(sizeof(ProducerRingItem) == 16, "ring items are 16 bytes");

struct vtlProducerRing {
    ProducerRingItem* items; /* capacity items, or null before the first registration */
    uint32_t capacity;       /* a power of two */

    /* The owner's line. */
    uint8_t fence_before_owner[VTL_CACHE_LINE_FENCE];
    std::atomic<uint32_t> write_index; /* items pushed, modulo 2^32 */
    uint32_t read_index_seen;          /* the worker's read_index as last seen: room is checked against it */
    uint32_t nb_queued;                /* messages reserved in the shared queue, modulo 2^32 */
    std::atomic<uint32_t> nb_refused;  /* pushes refused for want of room, modulo 2^32; only a counter */

    /* The worker's line. */
    uint8_t fence_before_worker[VTL_CACHE_LINE_FENCE];
    std::atomic<uint32_t> read_index; /* items given back, modulo 2^32 */
    uint32_t nb_consumed;             /* of the owner's queued messages, modulo 2^32 */
    uint32_t nb_refused_reported;     /* nb_refused when the worker last took the count */
    uint8_t fence_after_worker[VTL_CACHE_LINE_FENCE];
};

/* Empty ring without items; the counts start at 0 and are never reset, so
   that a message still queued by an earlier owner of the record keeps them
   in step. */
void vtlProducerRing_Constructor(vtlProducerRing* ring);
void vtlProducerRing_Destructor(vtlProducerRing* ring);
/* Owner: allocates the items once; capacity is rounded up to a power of two. */
vtlError vtlProducerRing_Reserve(vtlProducerRing* ring, uint32_t capacity);

/* The ring at the start of a thread profiler. */
inline vtlProducerRing* vtlProducerRing_Of(ThreadProfiler* thread_profiler)
{
    return reinterpret_cast<vtlProducerRing*>(thread_profiler);
}

/* Owner: appends an item; false when the ring is full (or has no items),
   and the refusal is counted. No locked instruction either way. */
inline bool vtlProducerRing_Push(vtlProducerRing* ring, void* item)
{
    uint32_t write_index = ring->write_index.load(std::memory_order_relaxed);
    if (write_index - ring->read_index_seen >= ring->capacity) {
        // Acquire: the worker has finished reading the items it gave back.
        ring->read_index_seen = ring->read_index.load(std::memory_order_acquire);
        if (write_index - ring->read_index_seen >= ring->capacity) {
            ring->nb_refused.store(ring->nb_refused.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return false;
        }
    }
    ProducerRingItem* slot = &ring->items[write_index & (ring->capacity - 1)];
    slot->item = item;
    slot->nb_queued_before = ring->nb_queued;
    // Release: the item, and everything it points at, before the index.
    ring->write_index.store(write_index + 1, std::memory_order_release);
    return true;
}

/* Worker: where its reading starts; it gives slots back in batches. */
inline uint32_t vtlProducerRing_ReadIndex(const vtlProducerRing* ring)
{
    return ring->read_index.load(std::memory_order_relaxed);
}

/* Worker: the item at read_index when there is one and it is due (or, with
   any_due, whatever is still queued before it: for draining), else null. */
inline const ProducerRingItem* vtlProducerRing_Peek(vtlProducerRing* ring, uint32_t read_index, bool any_due = false)
{
    if (read_index == ring->write_index.load(std::memory_order_acquire))
        return nullptr;
    const ProducerRingItem* slot = &ring->items[read_index & (ring->capacity - 1)];
    if (!any_due && (int32_t)(slot->nb_queued_before - ring->nb_consumed) > 0)
        return nullptr;
    return slot;
}

/* Worker: gives every slot before read_index back to the owner, once it has
   finished with their items. */
inline void vtlProducerRing_GiveBack(vtlProducerRing* ring, uint32_t read_index)
{
    ring->read_index.store(read_index, std::memory_order_release);
}

/* Worker: items pushed and not given back; a snapshot, for pacing. */
inline uint32_t vtlProducerRing_NbWaiting(const vtlProducerRing* ring)
{
    return ring->write_index.load(std::memory_order_relaxed) - ring->read_index.load(std::memory_order_relaxed);
}

/* Worker: refusals since it last asked. */
inline uint32_t vtlProducerRing_TakeRefused(vtlProducerRing* ring)
{
    uint32_t refused = ring->nb_refused.load(std::memory_order_relaxed);
    uint32_t taken = refused - ring->nb_refused_reported;
    ring->nb_refused_reported = refused;
    return taken;
}

#endif
