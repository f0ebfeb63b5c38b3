/*
 * A producing thread's ring: set-up and teardown. Writing and reading are
 * inline in the header, on the sample path and the worker's loop.
 */
#include "vantrel/core/producer_ring.h"

#include "vantrel/platform/platform.h"

void vtlProducerRing_Constructor(vtlProducerRing* ring)
{
    ring->events = nullptr;
    ring->capacity = 0;
    ring->write_index.store(0, std::memory_order_relaxed);
    ring->written = 0;
    ring->read_index_seen = 0;
    ring->nb_queued = 0;
    ring->depth = 0;
    ring->nb_dropped_open = 0;
    ring->tree_lossy = 0;
    ring->copy_depth = 0;
    ring->worker_asleep = nullptr;
    ring->nb_refused.store(0, std::memory_order_relaxed);
    ring->read_index.store(0, std::memory_order_relaxed);
    ring->nb_consumed = 0;
    ring->nb_refused_reported = 0;
    ring->write_index_paced = 0;
}

void vtlProducerRing_Destructor(vtlProducerRing* ring)
{
    vtlFree(ring->events);
    ring->events = nullptr;
    ring->capacity = 0;
}

vtlError vtlProducerRing_Reserve(vtlProducerRing* ring, uint32_t capacity)
{
    if (ring->events != nullptr)
        return VTL_ERROR_NONE;
    uint32_t rounded = 1;
    while (rounded < capacity)
        rounded <<= 1;
    ProducerEvent* events = (ProducerEvent*)vtlMalloc(rounded * (uint32_t)sizeof(ProducerEvent));
    if (events == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    ring->events = events;
    ring->capacity = rounded;
    return VTL_ERROR_NONE;
}

void vtlProducerRing_WakeWorkerIfHalfFull(vtlProducerRing* ring)
{
    ring->read_index_seen = ring->read_index.load(std::memory_order_acquire);
    if (ring->written - ring->read_index_seen < ring->capacity / 2 || ring->worker_asleep == nullptr)
        return;
    // The publication again, and the look at the flag, in the one order
    // that the worker's raising of the flag and its look at the rings share
    // (all four sequentially consistent): either it sees these events or
    // this sees it pausing.
    ring->write_index.exchange(ring->written, std::memory_order_seq_cst);
    std::atomic<uint32_t>* asleep = ring->worker_asleep;
    uint32_t paused = VTL_WORKER_PAUSED;
    if (asleep->load(std::memory_order_seq_cst) == VTL_WORKER_PAUSED &&
        asleep->compare_exchange_strong(paused, VTL_WORKER_AWAKE, std::memory_order_seq_cst))
        vtlPlatform_WakeWord(reinterpret_cast<uint32_t*>(asleep));
}
