/*
 * The mirrored message queue. Producers: any thread, at any time while the
 * instance lives; they touch only the two positions and their own span.
 * Consumer: the worker thread. Every free byte of the ring is zero, which is
 * what lets a freshly reserved message read MsgID_NotReady until committed,
 * and lets the worker tell an empty queue from the id at its read position.
 * A commit's release store publishes the payload to the worker's acquire
 * load of the id; the read position's release store gives the consumed
 * span (zeroed) back to the producers' acquire load.
 */
#include "vantrel/core/base/message_queue.h"

#include <new>
#include <stdio.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"

static const uint32_t kMirrorAttempts = 10;
static const uint32_t kQueueGranularity = 65536;

static uint32_t RoundedQueueSize(uint32_t requested_size)
{
    if (requested_size > VTL_MESSAGE_QUEUE_MAX_SIZE)
        return 0;
    // Offsets are positions masked with size - 1, so the size must be a
    // power of two; a request of 0 gets the smallest queue.
    uint32_t size = kQueueGranularity;
    while (size < requested_size)
        size <<= 1;
    return size;
}

vtlError vtlMessageQueue_Constructor(vtlMessageQueue* queue, uint32_t requested_size)
{
    VTL_ASSERT(queue != nullptr);
    queue->size = 0;
    queue->data = nullptr;
    queue->read_pos.store(0);
    queue->write_pos.store(0);
    queue->read_pos_seen.store(0, std::memory_order_relaxed);
    queue->dropped_messages.store(0, std::memory_order_relaxed);

    uint32_t size = RoundedQueueSize(requested_size);
    if (size == 0)
        return vtlMakeError(VTL_ERROR_MIRROR_MAP_FAILED, "The message queue size asked for is over 1 GiB");

    MirrorBuffer* mirror = vtlAllocRecord<MirrorBuffer>();
    if (mirror == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    mirror->size = size;
    mirror->ptr = nullptr;

    for (uint32_t attempt = 0; attempt < kMirrorAttempts; attempt++) {
        vtlMirrorResult result = vtlPlatform_MirrorMap(size, &mirror->ptr);
        if (result != VTL_MIRROR_RANGE_TAKEN)
            break;
    }
    if (mirror->ptr == nullptr) {
        vtlFree(mirror);
        char text[256];
        snprintf(text, sizeof(text), "Can't map the message queue's memory twice: %s", vtlPlatform_MirrorMapFailure());
        return vtlMakeError(VTL_ERROR_MIRROR_MAP_FAILED, text);
    }

    // Fresh from the platform, the memory already reads zero: clearing it
    // by hand would make every page of a large queue resident at once.
    queue->size = size;
    queue->data = mirror;
    return VTL_ERROR_NONE;
}

void vtlMessageQueue_Destructor(vtlMessageQueue* queue)
{
    VTL_ASSERT(queue != nullptr);
    if (queue->data == nullptr)
        return;
    vtlPlatform_MirrorUnmap(queue->data->ptr, queue->data->size);
    vtlFree(queue->data);
    queue->data = nullptr;
}

vtlError vtlMessageQueue_Create(vtlMessageQueue** queue, uint32_t requested_size)
{
    return vtlCreateRecord(queue, vtlMessageQueue_Constructor, vtlMessageQueue_Destructor, requested_size);
}

void vtlMessageQueue_Destroy(vtlMessageQueue* queue)
{
    if (queue == nullptr)
        return;
    vtlMessageQueue_Destructor(queue);
    vtlFree(queue);
}

vtlMessage* vtlMessageQueue_AllocMessage(vtlMessageQueue* queue, uint32_t payload_size, vtlMessageProducer* producer)
{
    VTL_ASSERT(queue != nullptr);
    uint32_t size = queue->size;
    if (payload_size > size) {
        queue->dropped_messages.fetch_add(1, std::memory_order_relaxed);
        return nullptr; // also keeps the span arithmetic below from wrapping
    }
    uint32_t span = vtlMessageQueue_Span(payload_size);
    uint32_t write_pos = queue->write_pos.load(std::memory_order_relaxed);
    for (;;) {
        // Signed differences keep the test right across the 2^32 wrap; a span
        // larger than the whole queue is always refused. Against an older
        // read position the queue only looks fuller than it is; when it
        // looks full (or the positions were moved under it), the worker's
        // position is read again.
        // Acquire and release pass on, from producer to producer, the
        // worker's zeroing of the spans behind the position seen.
        uint32_t read_pos = queue->read_pos_seen.load(std::memory_order_acquire);
        if ((int32_t)(write_pos - read_pos) < 0 || (int32_t)(write_pos - read_pos) > (int32_t)(size - span)) {
            uint32_t seen = read_pos;
            read_pos = queue->read_pos.load(std::memory_order_acquire);
            // Written only when it moved: at a full queue every refused
            // thread comes here, and a store would take the line from all.
            if (read_pos != seen)
                queue->read_pos_seen.store(read_pos, std::memory_order_release);
            if ((int32_t)(write_pos - read_pos) > (int32_t)(size - span)) {
                queue->dropped_messages.fetch_add(1, std::memory_order_relaxed);
                return nullptr;
            }
        }
        if (queue->write_pos.compare_exchange_weak(write_pos, write_pos + span, std::memory_order_relaxed,
                                                   std::memory_order_relaxed))
            break;
    }
    vtlMessage* message = (vtlMessage*)(queue->data->ptr + (write_pos & (size - 1)));
    message->payload_size = payload_size;
    message->producer = producer;
    if (producer != nullptr)
        producer->nb_queued.fetch_add(1, std::memory_order_relaxed);
    return message;
}

void vtlMessageQueue_CommitMessage(vtlMessage* message, uint32_t id)
{
    VTL_ASSERT(message->id.load(std::memory_order_relaxed) == MsgID_NotReady);
    message->id.store(id, std::memory_order_release);
}

VTL_API vtlMessage* vtlMessageQueue_PeekNextMessage(vtlMessageQueue* queue)
{
    VTL_ASSERT(queue != nullptr);
    // Free bytes are zero, so an empty queue, like a message reserved but
    // not yet committed, reads MsgID_NotReady here.
    uint32_t read_pos = queue->read_pos.load(std::memory_order_relaxed);
    vtlMessage* message = (vtlMessage*)(queue->data->ptr + (read_pos & (queue->size - 1)));
    return message->id.load(std::memory_order_acquire) == MsgID_NotReady ? nullptr : message;
}

void vtlMessageQueue_ConsumeNextMessage(vtlMessageQueue* queue, vtlMessage* message)
{
    VTL_ASSERT(queue != nullptr && message != nullptr);
    uint32_t span = vtlMessageQueue_Span(message->payload_size);
    if (message->producer != nullptr)
        message->producer->nb_consumed++;
    // The whole span goes back to zero, not only the header: a later message
    // may start anywhere inside it and relies on reading id 0 until committed.
    memset((void*)message, 0, span);
    queue->read_pos.store(queue->read_pos.load(std::memory_order_relaxed) + span, std::memory_order_release);
}
