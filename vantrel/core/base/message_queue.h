/*
 * The lock-free queue of variable-sized messages from every producing thread
 * to the worker thread. Producers reserve a span with a compare-and-swap on
 * the write position, fill it in place and commit it by storing its id
 * (release); the worker alone peeks (acquire), handles and consumes messages
 * strictly in order. The producers' positions and the worker's live on
 * separate cache lines, and the worker finds the next message by its id
 * alone, so neither side reads the other's line on every message. The
 * memory is mapped twice, back to back, so a message is always contiguous.
 * The producer side never allocates, locks or makes a system call.
 * A producer that needs its messages in order with what it sends by other
 * ways (a thread's sample events) hands the queue a vtlMessageProducer of
 * its own: the queue counts in it every message the producer reserves and
 * every one the worker consumes, and knows nothing else of the producer.
 */
#ifndef VANTREL_CORE_BASE_MESSAGE_QUEUE_H
#define VANTREL_CORE_BASE_MESSAGE_QUEUE_H

#include <atomic>

#include "vantrel/core/base/memory.h"
#include "vantrel/core/vantrel.h"

enum MessageID : uint32_t {
    MsgID_NotReady = 0,         /* reserved or free; never dispatched */
    MsgID_AddToStringTable = 1, /* a name for the string table */
    MsgID_LogText = 2,          /* one log line */
    MsgID_PropertySnapshot = 6, /* a property snapshot list */
};

struct MirrorBuffer {
    uint32_t size; /* bytes of one copy */
    uint8_t* ptr;  /* first copy; the second follows at ptr + size */
};

struct vtlMessageQueue {
    uint32_t size; /* capacity in bytes, a power of two */
    MirrorBuffer* data;

    /* Producers' line: reserving and refusing. */
    uint8_t fence_before_producers[VTL_CACHE_LINE_FENCE];
    std::atomic<uint32_t> write_pos; /* bytes reserved since creation, modulo 2^32 */
    /* A read position seen earlier: a reservation that fits behind it fits,
       so producers read the worker's line only when the queue looks full. */
    std::atomic<uint32_t> read_pos_seen;

    /* Messages refused for want of room since the worker last took the count;
       only a counter, ordering nothing. On a line of its own, so that
       threads refused at a full queue do not slow the reservations of the
       others. */
    uint8_t fence_before_dropped[VTL_CACHE_LINE_FENCE];
    std::atomic<uint32_t> dropped_messages;

    /* The worker's line. */
    uint8_t fence_before_consumer[VTL_CACHE_LINE_FENCE];
    std::atomic<uint32_t> read_pos; /* bytes consumed since creation, modulo 2^32 */
    uint8_t fence_after_consumer[VTL_CACHE_LINE_FENCE];
};

/* One producer's counts of its messages, modulo 2^32, kept in a record of
   the producer's and named by every message it reserves. nb_queued is the
   producer's (counted maybe from a signal handler of its thread, so in one
   instruction) and nb_consumed the worker's: every message counted queued
   is consumed once, so the two meet when none waits. */
struct vtlMessageProducer {
    std::atomic<uint32_t> nb_queued;
    uint32_t nb_consumed;
};

struct vtlMessage {
    std::atomic<uint32_t> id; /* MsgID_NotReady until committed */
    uint32_t payload_size;
    vtlMessageProducer* producer; /* the counts of the producer that needs them, or null */

    uint8_t* payload() { return (uint8_t*)(this + 1); }
};
static_assert(sizeof(vtlMessage) == 16, "payload follows the 16-byte header, 8-byte aligned");
static_assert(offsetof(vtlMessage, payload_size) == 4 && offsetof(vtlMessage, producer) == 8, "message header layout");

/* Bytes a message with this payload occupies in the ring. */
inline uint32_t vtlMessageQueue_Span(uint32_t payload_size) { return (payload_size + 31) & ~7u; }

/* Largest queue the positions can describe with signed 32-bit differences. */
#define VTL_MESSAGE_QUEUE_MAX_SIZE (1u << 30)

/* Rounds the request up to a power-of-two multiple of 65536 (0 asks for the
   minimum) and maps it; VTL_ERROR_MIRROR_MAP_FAILED for requests above
   VTL_MESSAGE_QUEUE_MAX_SIZE. */
vtlError vtlMessageQueue_Constructor(vtlMessageQueue* queue, uint32_t requested_size);
void vtlMessageQueue_Destructor(vtlMessageQueue* queue);

/* Bytes reserved and not yet consumed; a snapshot, for pacing. */
inline uint32_t vtlMessageQueue_BytesWaiting(const vtlMessageQueue* queue)
{
    return queue->write_pos.load(std::memory_order_relaxed) - queue->read_pos.load(std::memory_order_relaxed);
}

/* Any thread: reserves a message, or returns null when there is no room.
   A producer given (it may be null) counts the message as queued; only its
   own thread reserves under it. */
vtlMessage* vtlMessageQueue_AllocMessage(vtlMessageQueue* queue, uint32_t payload_size, vtlMessageProducer* producer);
/* Any thread: makes the message visible to the consumer after its payload. */
void vtlMessageQueue_CommitMessage(vtlMessage* message, uint32_t id);
/* Consumer only: releases the message returned by the last peek, and counts
   it consumed for its producer. */
void vtlMessageQueue_ConsumeNextMessage(vtlMessageQueue* queue, vtlMessage* message);

/* Creates a queue record through the hooks and constructs it; for the instance. */
vtlError vtlMessageQueue_Create(vtlMessageQueue** queue, uint32_t requested_size);
void vtlMessageQueue_Destroy(vtlMessageQueue* queue);

#endif
