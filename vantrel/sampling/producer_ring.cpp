/*
 * A producing thread's ring: set-up and teardown. Writing and reading are
 * inline in the header, on the sample path and the worker's loop.
 */
#include "vantrel/sampling/producer_ring.h"

#include "vantrel/platform/platform.h"

void vtlProducerRing_Constructor(vtlProducerRing* ring)
{
    ring->events = nullptr;
    ring->capacity = 0;
    ring->write_index.store(0, std::memory_order_relaxed);
    ring->last_ticks = 0;
    ring->written = 0;
    ring->room_base = 0;
    ring->messages.nb_queued.store(0, std::memory_order_relaxed);
    ring->busy = 0;
    ring->depth = 0;
    ring->nb_dropped_open = 0;
    ring->tree_lossy = 0;
    ring->copy_depth = 0;
    ring->worker_asleep = nullptr;
    ring->wake_check_at = 0;
    ring->nb_refused.store(0, std::memory_order_relaxed);
    ring->nb_interrupted.store(0, std::memory_order_relaxed);
    ring->read_index.store(0, std::memory_order_relaxed);
    ring->ticks_read = 0;
    ring->messages.nb_consumed = 0;
    ring->nb_refused_reported = 0;
    ring->nb_interrupted_reported = 0;
    ring->write_index_paced = 0;
    ring->worker_progress = nullptr;
}

void vtlProducerRing_Destructor(vtlProducerRing* ring)
{
    vtlPlatform_FreePages(ring->events, ring->capacity * (uint32_t)sizeof(ProducerEvent));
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
    // Pages of the system's, not the heap's: they go back to it whole when
    // the thread ends, which a heap keeps for itself.
    ProducerEvent* events = (ProducerEvent*)vtlPlatform_AllocPages(rounded * (uint32_t)sizeof(ProducerEvent));
    if (events == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    ring->events = events;
    ring->capacity = rounded;
    // The first look, and the first publication inside a tree, a quarter in.
    ring->room_base = ring->written + rounded / 4 - rounded;
    return VTL_ERROR_NONE;
}

/* Wakes the worker if it pauses and may be woken. */
static void WakeWorker(vtlProducerRing* ring)
{
    std::atomic<uint32_t>* asleep = ring->worker_asleep;
    uint32_t paused = VTL_WORKER_PAUSED;
    if (asleep != nullptr && asleep->load(std::memory_order_relaxed) == VTL_WORKER_PAUSED &&
        asleep->compare_exchange_strong(paused, VTL_WORKER_AWAKE, std::memory_order_relaxed))
        vtlPlatform_WakeWord(reinterpret_cast<uint32_t*>(asleep));
}

/* Inside a tree that lost nothing yet, a full ring waits for the worker, so
   that a tree of any size arrives whole when the thread outruns the
   worker's replay for a while: the thread goes at the worker's pace. The
   wait lasts while the worker gives events back, to this ring or another,
   and ends when it has given none back for VTL_RING_WAIT_MS (a worker held
   up by a stalled send or the disk; one that consumes nothing is not waited
   for); the open is then dropped, and the tree with it, as before. The
   read index is the word waited on, in slices of a tenth of a millisecond,
   since the worker wakes nobody when it gives back. */
static uint32_t WaitForRoom(vtlProducerRing* ring, uint32_t needed, uint32_t read_index)
{
    std::atomic<uint32_t>* asleep = ring->worker_asleep;
    if (asleep == nullptr || asleep->load(std::memory_order_relaxed) == VTL_WORKER_PAUSED_DEAF)
        return read_index;
    uint32_t progress_ms = vtlPlatform_Milliseconds();
    uint32_t own_progress_ms = progress_ms;
    uint32_t progress = ring->worker_progress != nullptr ? ring->worker_progress->load(std::memory_order_relaxed) : 0;
    while (ring->written + needed - read_index > ring->capacity) {
        WakeWorker(ring);
        vtlPlatform_WaitOnWord(reinterpret_cast<uint32_t*>(&ring->read_index), read_index, 100);
        const uint32_t now_read = ring->read_index.load(std::memory_order_acquire);
        const uint32_t now_progress =
            ring->worker_progress != nullptr ? ring->worker_progress->load(std::memory_order_relaxed) : 0;
        const uint32_t now_ms = vtlPlatform_Milliseconds();
        if (now_read != read_index)
            own_progress_ms = now_ms;
        read_index = now_read;
        if (now_progress != progress) {
            progress = now_progress;
            progress_ms = now_ms;
        }
        // A worker busy with other rings only is waited for longer, but not
        // for ever: this ring's events may wait for something else.
        if (now_ms - progress_ms > VTL_RING_WAIT_MS || now_ms - own_progress_ms > 5 * VTL_RING_WAIT_MS)
            break;
    }
    return read_index;
}

bool vtlProducerRing_LookAtRoom(vtlProducerRing* ring, uint32_t needed)
{
    // A ring not yet reserved has no room, and looks again at every open.
    if (ring->capacity == 0)
        return false;
    // The events of an open tree go to the worker now, which replays them
    // into samples and gives them back while the tree goes on.
    if (ring->depth != 0 && ring->written != ring->write_index.load(std::memory_order_relaxed)) {
        ring->write_index.store(ring->written, std::memory_order_release);
        if ((int32_t)(ring->written - ring->wake_check_at) >= 0)
            vtlProducerRing_WakeWorkerIfHalfFull(ring);
    }
    // Acquire: the worker has finished reading the events it gave back.
    uint32_t read_index = ring->read_index.load(std::memory_order_acquire);
    if (ring->written + needed - read_index > ring->capacity && ring->depth != 0 && ring->tree_lossy == 0)
        read_index = WaitForRoom(ring, needed, read_index);
    // The next look comes a quarter of the ring on, or where the room ends
    // if that is sooner: the bound never promises room the worker has not
    // given back.
    const uint32_t quarter_on = ring->written + ring->capacity / 4 - ring->capacity;
    ring->room_base = (int32_t)(quarter_on - read_index) < 0 ? quarter_on : read_index;
    return ring->written + needed - read_index <= ring->capacity;
}

void vtlProducerRing_WakeWorkerIfHalfFull(vtlProducerRing* ring)
{
    const uint32_t read_index = ring->read_index.load(std::memory_order_acquire);
    const uint32_t half = ring->capacity / 2;
    if (ring->written - read_index < half) {
        ring->wake_check_at = read_index + half;
        return;
    }
    // A worker that starts its pause just as this looks may be missed; it
    // is woken at the next look, a sixteenth of a ring later.
    ring->wake_check_at = ring->written + ring->capacity / 16;
    WakeWorker(ring);
}
