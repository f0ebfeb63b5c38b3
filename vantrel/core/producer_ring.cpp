/*
 * A producing thread's ring: set-up and teardown. Pushing and popping are
 * inline in the header, on the sample path and the worker's loop.
 */
#include "vantrel/core/producer_ring.h"

void vtlProducerRing_Constructor(vtlProducerRing* ring)
{
    ring->items = nullptr;
    ring->capacity = 0;
    ring->write_index.store(0, std::memory_order_relaxed);
    ring->read_index_seen = 0;
    ring->nb_queued = 0;
    ring->nb_refused.store(0, std::memory_order_relaxed);
    ring->read_index.store(0, std::memory_order_relaxed);
    ring->nb_consumed = 0;
    ring->nb_refused_reported = 0;
}

void vtlProducerRing_Destructor(vtlProducerRing* ring)
{
    vtlFree(ring->items);
    ring->items = nullptr;
    ring->capacity = 0;
}

vtlError vtlProducerRing_Reserve(vtlProducerRing* ring, uint32_t capacity)
{
    if (ring->items != nullptr)
        return VTL_ERROR_NONE;
    uint32_t rounded = 1;
    while (rounded < capacity)
        rounded <<= 1;
    ProducerRingItem* items = (ProducerRingItem*)vtlMalloc(rounded * (uint32_t)sizeof(ProducerRingItem));
    if (items == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    ring->items = items;
    ring->capacity = rounded;
    return VTL_ERROR_NONE;
}
