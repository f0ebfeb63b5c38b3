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
    ring->last_ticks = 0;
    ring->written = 0;
    ring->read_index_seen = 0;
    ring->nb_queued = 0;
    ring->depth = 0;
    ring->nb_dropped_open = 0;
    ring->tree_lossy = 0;
    ring->copy_depth = 0;
    ring->worker_asleep = nullptr;
    ring->wake_check_at = 0;
    ring->nb_refused.store(0, std::memory_order_relaxed);
    ring->read_index.store(0, std::memory_order_relaxed);
    ring->ticks_read = 0;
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
    const uint32_t half = ring->capacity / 2;
    if (ring->written - ring->read_index_seen < half) {
        ring->wake_check_at = ring->read_index_seen + half;
        return;
    }
    // A worker that starts its pause just as this looks may be missed; it
    // is woken at the next look, a sixteenth of a ring later.
    ring->wake_check_at = ring->written + ring->capacity / 16;
    std::atomic<uint32_t>* asleep = ring->worker_asleep;
    uint32_t paused = VTL_WORKER_PAUSED;
    if (asleep != nullptr && asleep->load(std::memory_order_relaxed) == VTL_WORKER_PAUSED &&
        asleep->compare_exchange_strong(paused, VTL_WORKER_AWAKE, std::memory_order_relaxed))
        vtlPlatform_WakeWord(reinterpret_cast<uint32_t*>(asleep));
}
