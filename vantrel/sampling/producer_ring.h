/*
 * A producing thread's own ring of sample events on their way to the worker,
 * and its place in the order of the shared message queue. The thread writes
 * one 8-byte event at every sample open and close and nothing else: no
 * sample, no allocation, no locked instruction. The worker alone reads the
 * events and replays them into the thread's tree, so the lines the thread
 * writes are never lines another core has written, and its trees are built
 * on the worker's core, in samples that stay there.
 *
 * Publication. The thread publishes its events with one release store of
 * write_index when its outermost open sample closes, and when a sample
 * opened with VTL_SAMPLE_FLAG_SEND_ON_CLOSE closes, whose copy of the tree
 * so far must not wait for the end of the tree. Inside a tree it also
 * publishes what it wrote each time another quarter of the ring fills, so
 * that the worker replays a tree of any length while it is still open and
 * gives its events back: a tree costs the worker the samples it holds (a
 * merged call costs nothing), not the ring the events since its open
 * would take.
 *
 * Ticks. An event holds its ticks as the count since the thread's event
 * before it, in 27 bits. When that does not fit (the first event, a pause
 * of tens of milliseconds, a counter read that went back), a tick-base
 * event goes first with the high bits of the ticks, and the event itself
 * holds the low bits as its count: the worker, which reads every event in
 * order, rebuilds every tick count exactly.
 *
 * Room. An open is written only with room left for its own close and the
 * close of every sample open around it, each with a tick-base event, so a
 * close always has room. The look at room is one comparison with a bound
 * (room_base) that also brings the next quarter's publication: past it,
 * the call looks at the worker's read_index, publishes and sets the bound
 * again, out of line. Inside a tree, an open that finds no room waits
 * while the worker gives events back (VTL_RING_WAIT_MS without progress at
 * most). An open that still finds no room is dropped with
 * everything inside it; the top-level close of a tree that lost samples
 * that way tells the worker to drop the whole tree, which is counted as
 * refused, as a tree the queue had no room for always was. So does the
 * close of a send-on-close sample for the copy it would publish.
 *
 * Signals. A signal handler that samples may interrupt the thread inside
 * one of these calls, between its reads and writes of the owner's fields:
 * each call marks the ring busy while it changes them, and a call that
 * finds it busy changes nothing and counts the sample as interrupted. A
 * handler runs to its end before the call it interrupted goes on, so its
 * open and its close are both refused and stay paired; a handler that runs
 * between two calls samples normally, its samples inside whatever sample
 * the thread had open.
 *
 * Waking. The worker pauses between updates. A thread that publishes into
 * a ring at least half full wakes it, so that the pause (which a loaded
 * machine may stretch) never decides whether a burst fits.
 *
 * Order. The worker handles one thread's queued messages and its trees in
 * the order the thread made them. The ring holds the thread's counts in the
 * shared queue (messages), which the owner hands to the queue with every
 * message it reserves: the queue counts the messages reserved (nb_queued)
 * and consumed (nb_consumed) there. Each close is stamped with nb_queued; it
 * is due once every message queued before it has been consumed, and it goes
 * before the thread's next queued message. Names therefore still reach the
 * string table before the trees that use them.
 */
#ifndef VANTREL_SAMPLING_PRODUCER_RING_H
#define VANTREL_SAMPLING_PRODUCER_RING_H

#include <stddef.h>

#include <atomic>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"

/* The worker's pause, as the word its threads may wake it on holds it. */
#define VTL_WORKER_AWAKE       0u
#define VTL_WORKER_PAUSED      1u /* a thread whose ring fills to half wakes it */
#define VTL_WORKER_PAUSED_DEAF 2u /* it consumes nothing, so only the instance's end wakes it */

/* An event's 64 bits: its value (an open's name hash, a close's nb_queued
   when it closed) in the top 32, its tick count since the event before in
   the next 27, and its tag in the low 5. An open's tag is its sample flags
   shifted up by one; a close's has VTL_EVENT_CLOSE set. Above a tick-base
   event's tag are the next event's ticks shifted down by 27 bits, and that
   event's count is then the 27 bits shifted out. */
struct ProducerEvent {
    uint64_t bits;
};
static_assert(sizeof(ProducerEvent) == 8, "events are 8 bytes");

#define VTL_EVENT_TAG_BITS   5u
#define VTL_EVENT_TICKS_BITS 27u
#define VTL_EVENT_TICKS_MASK ((1u << VTL_EVENT_TICKS_BITS) - 1u)
#define VTL_EVENT_CLOSE      1u /* the innermost open sample closes */
#define VTL_EVENT_DROP       2u /* with CLOSE: the tree (top-level close) or its copy (send-on-close close) lost opens */
#define VTL_EVENT_TICK_BASE  5u  /* a CLOSE bit that is no close: the high bits of the next event's ticks */
#define VTL_EVENT_OPEN_FLAGS 15u /* the sample flags an open keeps: every flag there is */
static_assert((VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION | VTL_SAMPLE_FLAG_TOP_LEVEL |
               VTL_SAMPLE_FLAG_SEND_ON_CLOSE) == VTL_EVENT_OPEN_FLAGS,
              "an open's tag keeps every sample flag");

inline bool ProducerEvent_IsTickBase(ProducerEvent event) { return (event.bits & 31u) == VTL_EVENT_TICK_BASE; }
/* Of an event that is no tick base. */
inline bool ProducerEvent_IsClose(ProducerEvent event) { return (event.bits & VTL_EVENT_CLOSE) != 0; }
/* Of a close. */
inline bool ProducerEvent_IsDropped(ProducerEvent event) { return (event.bits & VTL_EVENT_DROP) != 0; }
/* Of an open. */
inline uint32_t ProducerEvent_SampleFlags(ProducerEvent event)
{
    return (uint32_t)(event.bits >> 1) & VTL_EVENT_OPEN_FLAGS;
}
inline uint32_t ProducerEvent_Value(ProducerEvent event) { return (uint32_t)(event.bits >> 32); }
/* The ticks of an event, from those of the event before it; a tick base
   gives the part the event after it builds on. */
inline uint64_t ProducerEvent_Ticks(ProducerEvent event, uint64_t ticks_before)
{
    if (ProducerEvent_IsTickBase(event))
        return (event.bits >> VTL_EVENT_TAG_BITS) << VTL_EVENT_TICKS_BITS;
    return ticks_before + ((event.bits >> VTL_EVENT_TAG_BITS) & VTL_EVENT_TICKS_MASK);
}

struct vtlProducerRing {
    ProducerEvent* events; /* capacity events, or null before the first registration */
    uint32_t capacity;     /* a power of two */

    /* The owner's line. */
    uint8_t fence_before_owner[VTL_CACHE_LINE_FENCE];
    uint64_t last_ticks;               /* of the last event written */
    std::atomic<uint32_t> write_index; /* events published, modulo 2^32 */
    uint32_t written;                  /* events written, published or not, modulo 2^32 */
    /* Events up to room_base + capacity may be written without looking at
       the worker: at most its read_index as last seen, and sooner when the
       next quarter's publication is due. */
    uint32_t room_base;
    uint32_t busy;                        /* 1 while a call changes the owner's fields */
    uint32_t depth;                       /* opens written and not yet closed */
    uint32_t nb_dropped_open;             /* opens dropped whose closes are still to come */
    uint32_t tree_lossy;                  /* 1 when the open top-level sample lost opens */
    uint32_t copy_depth;                  /* depth + 1 of the innermost open send-on-close sample, or 0 */
    uint32_t wake_check_at;               /* written at which to look again whether to wake the worker */
    std::atomic<uint32_t> nb_refused;     /* trees dropped for want of room, modulo 2^32; only a counter */
    std::atomic<uint32_t> nb_interrupted; /* calls refused because they interrupted one; only a counter */
    /* The registry's VTL_WORKER_* word; null before registration, and on
       the worker's own ring (vtlProducerRing_MakeWorkersOwn). */
    std::atomic<uint32_t>* worker_asleep;

    /* The owner's counts in the shared queue, on a line of their own: they
       change only at a message, while the owner reads nb_queued at every
       close and the worker nb_consumed at every close it replays. */
    uint8_t fence_before_messages[VTL_CACHE_LINE_FENCE];
    vtlMessageProducer messages;

    /* The worker's line. */
    uint8_t fence_before_worker[VTL_CACHE_LINE_FENCE];
    uint64_t ticks_read;              /* of the last event replayed */
    std::atomic<uint32_t> read_index; /* events replayed, modulo 2^32 */
    uint32_t nb_refused_reported;     /* nb_refused when the worker last took the count */
    uint32_t nb_interrupted_reported; /* nb_interrupted when the worker last took the count */
    uint32_t write_index_paced;       /* write_index when the worker last timed its pause */
    /* The registry's count of the worker's give-backs, on any ring: a
       thread waiting for room reads it to tell a busy worker from a stalled
       one. Null before registration. */
    const std::atomic<uint32_t>* worker_progress;
    uint8_t fence_after_worker[VTL_CACHE_LINE_FENCE];
};
static_assert(offsetof(vtlProducerRing, fence_before_messages) - offsetof(vtlProducerRing, last_ticks) <= 64,
              "the owner's fields take no more than a line");

/* Empty ring without events; the counts start at 0 and are never reset, so
   that a message still queued by an earlier owner of the record keeps them
   in step. */
void vtlProducerRing_Constructor(vtlProducerRing* ring);
void vtlProducerRing_Destructor(vtlProducerRing* ring);
/* Owner, the worker on its own ring, once registered: the worker alone
   gives this ring's events back, so it never waits for room in it, which
   would be waiting for itself, nor wakes itself. A tree of its own that
   finds the ring full is dropped at once and counted, as a top-level
   sample always was. */
inline void vtlProducerRing_MakeWorkersOwn(vtlProducerRing* ring) { ring->worker_asleep = nullptr; }
/* Owner: allocates the events once; capacity is rounded up to a power of two. */
vtlError vtlProducerRing_Reserve(vtlProducerRing* ring, uint32_t capacity);

/* Owner: the room an open needs, for itself and every close to come, each
   maybe with a tick base. */
inline uint32_t vtlProducerRing_RoomToOpen(const vtlProducerRing* ring) { return 2u * (ring->depth + 2u); }

/* How long a thread whose ring is full inside a tree waits for the worker
   to give back any events before it drops the tree: longer than a loaded
   machine keeps a busy worker off its core or the worker takes to encode
   one very large tree, and than a stalled send (SERVER_SEND_STALL_MS) may
   hold it. Only a tree that fills a whole ring waits, once: a tree that
   lost samples never waits again. */
#define VTL_RING_WAIT_MS 1000u

/* Owner, past room_base: publishes what an open tree wrote so far, looks
   at the worker's read_index and sets room_base again; true when needed
   more events have room. Out of line: it runs about once a quarter ring. */
bool vtlProducerRing_LookAtRoom(vtlProducerRing* ring, uint32_t needed);

/* Owner: room for needed more events. */
inline bool vtlProducerRing_HasRoom(vtlProducerRing* ring, uint32_t needed)
{
    if (__builtin_expect(ring->written + needed - ring->room_base <= ring->capacity, 1))
        return true;
    return vtlProducerRing_LookAtRoom(ring, needed);
}

/* Owner: marks the ring busy for a call, or says it already is: the call
   interrupted one, in a signal handler, and is counted and refused. The
   signal fences keep the compiler from moving the fields' reads and writes
   outside the mark; a handler runs on this core, so no more is needed. */
inline bool vtlProducerRing_Enter(vtlProducerRing* ring)
{
    if (__builtin_expect(ring->busy != 0, 0)) {
        ring->nb_interrupted.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    ring->busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return true;
}
inline void vtlProducerRing_Leave(vtlProducerRing* ring)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ring->busy = 0;
}

/* Owner: a tree lost for want of room, for the worker's report of losses. */
inline void vtlProducerRing_CountRefused(vtlProducerRing* ring)
{
    ring->nb_refused.store(ring->nb_refused.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

/* How far ahead of its writing, in events, a thread asks for the ring's
   lines: 512 bytes, the length of about 32 pairs, is longer than taking a
   line back from the worker's core, which last read it. */
#define VTL_RING_PREFETCH_EVENTS 64u

inline void vtlProducerRing_Put(vtlProducerRing* ring, uint64_t bits)
{
    vtlPlatform_PrefetchForWrite(&ring->events[(ring->written + VTL_RING_PREFETCH_EVENTS) & (ring->capacity - 1)]);
    ring->events[ring->written & (ring->capacity - 1)].bits = bits;
    ring->written++;
}

inline void vtlProducerRing_Write(vtlProducerRing* ring, uint64_t ticks, uint32_t value, uint32_t tag)
{
    uint64_t count = ticks - ring->last_ticks;
    ring->last_ticks = ticks;
    if (__builtin_expect(count > VTL_EVENT_TICKS_MASK, 0)) {
        vtlProducerRing_Put(ring, ((ticks >> VTL_EVENT_TICKS_BITS) << VTL_EVENT_TAG_BITS) | VTL_EVENT_TICK_BASE);
        count = ticks & VTL_EVENT_TICKS_MASK;
    }
    vtlProducerRing_Put(ring, ((uint64_t)value << 32) | (count << VTL_EVENT_TAG_BITS) | tag);
}

/* Owner, after a publication at or past wake_check_at: wakes a pausing
   worker when the ring is half full, so that a burst does not wait out the
   pause while the ring fills, and sets when to look again. Out of line: it
   runs about once every sixteenth of a ring while the ring is half full,
   and otherwise not before it could be. */
void vtlProducerRing_WakeWorkerIfHalfFull(vtlProducerRing* ring);

/* Owner: a sample opens. */
inline void vtlProducerRing_Open(vtlProducerRing* ring, uint64_t ticks, uint32_t name_hash, uint32_t flags)
{
    if (!vtlProducerRing_Enter(ring))
        return;
    // Once an open is dropped, so is everything inside it, so that no close
    // is ever paired with the wrong open.
    if (__builtin_expect(ring->nb_dropped_open != 0 || !vtlProducerRing_HasRoom(ring, vtlProducerRing_RoomToOpen(ring)),
                         0)) {
        if (ring->nb_dropped_open++ == 0) {
            // A lost top-level sample is a lost tree, counted now; a loss
            // inside one is counted when that tree closes and is dropped.
            if (ring->depth == 0)
                vtlProducerRing_CountRefused(ring);
            else
                ring->tree_lossy = 1;
        }
        vtlProducerRing_Leave(ring);
        return;
    }
    vtlProducerRing_Write(ring, ticks, name_hash, (flags & VTL_EVENT_OPEN_FLAGS) << 1);
    if ((flags & VTL_SAMPLE_FLAG_SEND_ON_CLOSE) && ring->copy_depth == 0)
        ring->copy_depth = ring->depth + 1;
    ring->depth++;
    vtlProducerRing_Leave(ring);
}

/* Owner: the innermost open sample closes; a close with nothing open does nothing. */
inline void vtlProducerRing_Close(vtlProducerRing* ring, uint64_t ticks)
{
    if (!vtlProducerRing_Enter(ring))
        return;
    if (__builtin_expect(ring->nb_dropped_open != 0, 0)) {
        ring->nb_dropped_open--;
        vtlProducerRing_Leave(ring);
        return;
    }
    if (ring->depth == 0) {
        vtlProducerRing_Leave(ring);
        return;
    }
    uint32_t flags = VTL_EVENT_CLOSE;
    const bool copy = ring->copy_depth == ring->depth;
    // The tree, or the copy of it so far that a send-on-close sample makes,
    // is dropped when it lost opens: it would not have the thread's shape.
    if ((ring->depth == 1 || copy) && ring->tree_lossy) {
        flags |= VTL_EVENT_DROP;
        vtlProducerRing_CountRefused(ring);
        if (ring->depth == 1)
            ring->tree_lossy = 0;
    }
    vtlProducerRing_Write(ring, ticks, ring->messages.nb_queued.load(std::memory_order_relaxed), flags);
    ring->depth--;
    bool publish = ring->depth == 0;
    if (copy) {
        ring->copy_depth = 0;
        publish = true;
    }
    // Release: the events before the index.
    if (publish) {
        ring->write_index.store(ring->written, std::memory_order_release);
        if (__builtin_expect((int32_t)(ring->written - ring->wake_check_at) >= 0, 0))
            vtlProducerRing_WakeWorkerIfHalfFull(ring);
    }
    vtlProducerRing_Leave(ring);
}

/* Worker: where its reading starts, and where the published events end. */
inline uint32_t vtlProducerRing_ReadIndex(const vtlProducerRing* ring)
{
    return ring->read_index.load(std::memory_order_relaxed);
}
inline uint32_t vtlProducerRing_WriteIndex(const vtlProducerRing* ring)
{
    return ring->write_index.load(std::memory_order_acquire);
}
inline ProducerEvent vtlProducerRing_Event(const vtlProducerRing* ring, uint32_t index)
{
    return ring->events[index & (ring->capacity - 1)];
}
/* Worker: the ticks of the last of count events from first, from those of the event before. */
inline uint64_t vtlProducerRing_TicksAfter(const vtlProducerRing* ring, uint32_t first, uint32_t count, uint64_t ticks)
{
    for (uint32_t index = first; index != first + count; index++)
        ticks = ProducerEvent_Ticks(vtlProducerRing_Event(ring, index), ticks);
    return ticks;
}
/* Worker: a close is due once every message its thread queued before it has been consumed. */
inline bool vtlProducerRing_IsDue(const vtlProducerRing* ring, ProducerEvent close)
{
    return (int32_t)(ProducerEvent_Value(close) - ring->messages.nb_consumed) <= 0;
}

/* Events the worker replays from one ring before the next ring's turn, so
   that a thread waiting for room in a long tree sees the worker progress. */
#define VTL_RING_EVENTS_PER_TURN 16384u

/* Worker: gives every event before read_index back to the owner, once it has
   finished with them. */
inline void vtlProducerRing_GiveBack(vtlProducerRing* ring, uint32_t read_index)
{
    ring->read_index.store(read_index, std::memory_order_release);
}

/* Worker: events published and not given back; a snapshot, for pacing. */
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

/* Worker: calls refused as interrupting ones since it last asked. */
inline uint32_t vtlProducerRing_TakeInterrupted(vtlProducerRing* ring)
{
    uint32_t interrupted = ring->nb_interrupted.load(std::memory_order_relaxed);
    uint32_t taken = interrupted - ring->nb_interrupted_reported;
    ring->nb_interrupted_reported = interrupted;
    return taken;
}

#endif
