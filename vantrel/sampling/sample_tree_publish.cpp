/*
 * Publishing closed sample trees on the worker thread: encoding the tree as
 * one "SMPL" message in the server's message buffer (counting and colouring
 * the samples in the same walk), showing it to the application's
 * sample-tree handler, giving the samples back and sending. Worker thread
 * only, in samples the worker itself replayed, so they are warm in its
 * cache. After the give-back nothing here may touch them.
 */
#include "vantrel/sampling/sample_tree_publish.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/outbox.h"

/* Bytes of the published thread name area, terminator included. */
#define VTL_PUBLISHED_NAME_SIZE 256u

/* One channel of a pale hue: with o = 0, 4, 2 for red, green, blue,
   x = clamp(|fmod(6h + o, 6) - 3| - 1, 0, 1), s = x^2 (3 - 2x),
   v = 0.6 + 0.4 s, byte = trunc(255 v); both sums are fused multiply-adds. */
static uint8_t HueChannel(double hue, double offset)
{
    double x = fabs(fmod(fma(6.0, hue, offset), 6.0) - 3.0) - 1.0;
    x = x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
    double s = x * x * (3.0 - 2.0 * x);
    double v = fma(0.4, s, 0.6) * 255.0;
    return (uint8_t)(v < 0.0 ? 0.0 : (v > 255.0 ? 255.0 : v));
}

void NameHash_Colour(uint32_t name_hash, uint8_t colour[3])
{
    double hue = (double)name_hash / 4294967295.0;
    colour[0] = HueChannel(hue, 0.0);
    colour[1] = HueChannel(hue, 4.0);
    colour[2] = HueChannel(hue, 2.0);
}

/* Recently coloured names, one cache per publishing thread, kept in its
   thread profiler (not in thread-local storage, which hosts that load the
   library late have little of): a program has few sample names and each
   recurs in every tree, so most samples skip the formula. */
struct ColourCacheEntry {
    uint32_t name_hash;
    uint8_t colour[3];
    uint8_t filled;
};
struct SampleColourCache {
    ColourCacheEntry entries[COLOUR_CACHE_SIZE];
};
static_assert((COLOUR_CACHE_SIZE & (COLOUR_CACHE_SIZE - 1)) == 0, "a name's slot is its mixed hash's low bits");

/* The calling thread's cache, made on its first tree; null without a
   record or memory, and the colours are then computed every time. */
static SampleColourCache* PublishingThreadColourCache(ThreadProfilers* thread_profilers)
{
    ThreadProfiler* thread_profiler;
    if (ThreadProfilers_GetCurrentThreadProfiler(thread_profilers, &thread_profiler) != VTL_ERROR_NONE)
        return nullptr;
    if (thread_profiler->colour_cache == nullptr) {
        SampleColourCache* cache = vtlAllocRecord<SampleColourCache>();
        if (cache == nullptr)
            return nullptr;
        memset(cache, 0, sizeof(*cache));
        thread_profiler->colour_cache = cache;
    }
    return thread_profiler->colour_cache;
}

static inline void CachedSampleColour(SampleColourCache* cache, uint32_t name_hash, uint8_t colour[3])
{
    if (cache == nullptr) {
        NameHash_Colour(name_hash, colour);
        return;
    }
    uint32_t slot = (name_hash ^ (name_hash >> 8) ^ (name_hash >> 16)) & (COLOUR_CACHE_SIZE - 1);
    ColourCacheEntry& entry = cache->entries[slot];
    if (!entry.filled || entry.name_hash != name_hash) {
        NameHash_Colour(name_hash, entry.colour);
        entry.name_hash = name_hash;
        entry.filled = 1;
    }
    colour[0] = entry.colour[0];
    colour[1] = entry.colour[1];
    colour[2] = entry.colour[2];
}

/* One sample record as it travels, child count included. */
struct SampleRecord {
    uint32_t name_hash;
    uint32_t unique_id;
    uint8_t colour[3];
    uint8_t depth;
    double us_start;
    double us_length;
    double us_self;
    double us_reserved;
    uint32_t call_count;
    uint32_t max_recursion_depth;
    uint32_t nb_children;
} __attribute__((packed));
static_assert(sizeof(SampleRecord) == SAMPLE_RECORD_SIZE, "a sample record is 56 bytes");
static_assert(offsetof(SampleRecord, colour) == 8 && offsetof(SampleRecord, depth) == 11 &&
                  offsetof(SampleRecord, us_start) == 12 && offsetof(SampleRecord, us_self) == 28 &&
                  offsetof(SampleRecord, call_count) == 44 && offsetof(SampleRecord, nb_children) == 52,
              "sample record layout");

/* Appends the record of one sample, child count included. The sample is only read. */
static inline vtlError bin_Sample(Buffer* buffer, SampleColourCache* cache, const vtlSample* sample, uint8_t depth)
{
    int64_t self_time = (int64_t)(sample->us_length - sample->us_children_length);
    if (self_time < 0)
        self_time = 0;
    // Written field by field straight into the message, once: the fields are
    // little-endian on every supported processor, and the times travel as
    // doubles. (A record built on the stack and copied would be read back
    // in wider pieces than it was written, which stalls on every sample.)
    if (buffer->capacity - buffer->used < sizeof(SampleRecord))
        VTL_TRY(Buffer_Reserve(buffer, sizeof(SampleRecord)));
    SampleRecord* record = (SampleRecord*)(buffer->data + buffer->used);
    record->name_hash = sample->name_hash;
    record->unique_id = sample->unique_id;
    CachedSampleColour(cache, sample->name_hash, record->colour);
    record->depth = depth;
    // Signed conversions, one instruction each, as the microsecond counts
    // are far below 2^63.
    record->us_start = (double)(int64_t)sample->us_start;
    record->us_length = (double)(int64_t)sample->us_length;
    record->us_self = (double)self_time;
    record->us_reserved = 0.0;
    record->call_count = sample->call_count;
    record->max_recursion_depth = sample->max_recursion_depth;
    record->nb_children = sample->nb_children;
    buffer->used += sizeof(SampleRecord);
    return VTL_ERROR_NONE;
}

/* Appends the records of top and of its descendants, in pre-order, counting
   them. The walk goes by the parent and sibling links, without a stack, so
   no depth a thread can reach overflows the worker's. The depth travels in
   8 bits, as the record has them. */
static vtlError Buffer_WriteSampleSubtree(Buffer* buffer, SampleColourCache* cache, const vtlSample* top,
                                          uint32_t* nb_samples)
{
    VTL_ASSERT(top != nullptr);
    const vtlSample* sample = top;
    uint8_t depth = 0;
    for (;;) {
        VTL_TRY(bin_Sample(buffer, cache, sample, depth));
        (*nb_samples)++;
        if (sample->first_child != nullptr) {
            sample = sample->first_child;
            depth++;
            continue;
        }
        while (sample != top && sample->next_sibling == nullptr) {
            sample = sample->parent;
            depth--;
        }
        if (sample == top)
            return VTL_ERROR_NONE;
        sample = sample->next_sibling;
    }
}

/* Starts a "SMPL" message up to its first record: *offset is where the
   message begins, *count_at where its sample count goes. */
static vtlError Buffer_WriteSampleTreeStart(Buffer* buffer, const char* published_name, uint32_t partial_tree,
                                            uint32_t* offset, uint32_t* count_at)
{
    // Thread names come from a thread profiler's 64-byte field, which its
    // thread may be rewriting; never read past it looking for a terminator.
    char thread_name[VTL_PUBLISHED_NAME_SIZE];
    uint32_t name_length = 0;
    if (published_name != nullptr) {
        while (name_length < VTL_THREAD_NAME_SIZE - 1 && published_name[name_length] != 0) {
            thread_name[name_length] = published_name[name_length];
            name_length++;
        }
    }
    thread_name[name_length] = 0;

    VTL_TRY(bin_MessageHeader(buffer, "SMPL", offset));
    VTL_TRY(Buffer_WriteU32(buffer, name_length));
    VTL_TRY(Buffer_Write(buffer, thread_name, name_length));
    *count_at = buffer->used;
    VTL_TRY(Buffer_WriteU32(buffer, 0));
    VTL_TRY(Buffer_WriteU32(buffer, partial_tree != 0 ? 1u : 0u));
    static const uint8_t zeros[4] = {};
    return Buffer_Write(buffer, zeros, (*offset - buffer->used) & 3);
}

vtlError bin_SampleTree(Buffer* buffer, SampleColourCache* cache, vtlSampleTreeMessage* sample_tree)
{
    uint32_t offset, count_at;
    VTL_TRY(
        Buffer_WriteSampleTreeStart(buffer, sample_tree->thread_name, sample_tree->partial_tree, &offset, &count_at));
    // The count is known once the records are written: one walk of the
    // tree, and its place is filled in afterwards.
    uint32_t nb_samples = 0;
    VTL_TRY(Buffer_WriteSampleSubtree(buffer, cache, sample_tree->root_sample, &nb_samples));
    memcpy(buffer->data + count_at, &nb_samples, sizeof(nb_samples));
    return bin_MessageFooter(buffer, offset);
}

/* A sample of an event tree, open while its record is written. */
struct OpenRecord {
    uint64_t us_start;
    uint64_t us_children_length;
    uint32_t record; /* index of its record */
    uint32_t unique_id;
    uint32_t nb_children;
};

vtlError Buffer_WriteEventTree(Buffer* buffer, SampleColourCache* cache, EventTree* event_tree)
{
    const uint32_t nb_samples = event_tree->nb_samples;
    uint32_t offset, count_at;
    VTL_TRY(Buffer_WriteSampleTreeStart(buffer, event_tree->thread_name, 0, &offset, &count_at));
    VTL_TRY(Buffer_Reserve(buffer, nb_samples * (uint32_t)sizeof(SampleRecord)));
    memcpy(buffer->data + count_at, &nb_samples, sizeof(nb_samples));

    // Records go in the order of the opens, which is the tree's pre-order
    // when nothing merges; each is finished at its close. The sums and
    // floors are those of the samples' close and encoding.
    SampleRecord* records = (SampleRecord*)(buffer->data + buffer->used);
    OpenRecord open[VTL_EVENT_TREE_MAX_DEPTH + 1];
    open[0] = {0, 0, 0, event_tree->parent_unique_id, event_tree->parent_nb_children};
    uint32_t depth = 0;
    uint32_t next = 0;
    // Locals, which the records' stores cannot alias.
    const ProducerEvent* events = event_tree->ring->events;
    const uint32_t mask = event_tree->ring->capacity - 1;
    const uint32_t first = event_tree->first, nb_events = event_tree->nb_events;
    const vtlTimer timer = *event_tree->timer;
    uint64_t ticks = event_tree->ticks_before;
    for (uint32_t i = 0; i < nb_events; i++) {
        const ProducerEvent event = events[(first + i) & mask];
        ticks = ProducerEvent_Ticks(event, ticks);
        if (ProducerEvent_IsTickBase(event))
            continue;
        if (!ProducerEvent_IsClose(event)) {
            VTL_ASSERT(depth < VTL_EVENT_TREE_MAX_DEPTH && next < nb_samples);
            OpenRecord* parent = &open[depth];
            const uint32_t name_hash = ProducerEvent_Value(event);
            uint32_t unique_id =
                Sample_CombineHash(Sample_CombineHash(parent->unique_id, name_hash), parent->nb_children);
            parent->nb_children++;
            uint64_t us_start = vtlTimer_MicrosecondsAt(&timer, ticks);
            SampleRecord* record = &records[next];
            vtlPlatform_PrefetchForWrite((const uint8_t*)record + 512);
            record->name_hash = name_hash;
            record->unique_id = unique_id;
            CachedSampleColour(cache, name_hash, record->colour);
            record->depth = (uint8_t)depth;
            record->us_start = (double)(int64_t)us_start;
            record->us_reserved = 0.0;
            record->call_count = 1;
            record->max_recursion_depth = 0;
            open[++depth] = {us_start, 0, next++, unique_id, 0};
            continue;
        }
        VTL_ASSERT(depth != 0);
        const OpenRecord* closing = &open[depth--];
        int64_t length = (int64_t)(vtlTimer_MicrosecondsAt(&timer, ticks) - closing->us_start);
        if (length < 0)
            length = 0;
        open[depth].us_children_length += (uint64_t)length;
        int64_t self_time = (int64_t)((uint64_t)length - closing->us_children_length);
        if (self_time < 0)
            self_time = 0;
        SampleRecord* record = &records[closing->record];
        record->us_length = (double)length;
        record->us_self = (double)self_time;
        record->nb_children = closing->nb_children;
    }
    VTL_ASSERT(depth == 0 && next == nb_samples);
    event_tree->ticks_after = ticks;
    event_tree->encoded = true;
    buffer->used += nb_samples * (uint32_t)sizeof(SampleRecord);
    return bin_MessageFooter(buffer, offset);
}

vtlError TreePublisher_PublishSampleTree(TreePublisher* publisher, vtlSampleTreeMessage* sample_tree)
{
    _vtl_BeginCPUSample("SendSampleTreeMessage", VTL_SAMPLE_FLAG_MERGE_REPEATS, &publisher->send_hash);
    VTL_ASSERT(sample_tree->root_sample != nullptr);

    Buffer* buffer;
    vtlError error = Outbox_Prepare(publisher->outbox, &buffer);
    _vtl_BeginCPUSample("bin_SampleTree", VTL_SAMPLE_FLAG_MERGE_REPEATS, &publisher->encode_hash);
    if (error == VTL_ERROR_NONE)
        error = bin_SampleTree(buffer, PublishingThreadColourCache(publisher->thread_profilers), sample_tree);
    _vtl_EndCPUSample();

    // The handler sees the tree whatever the encoding gave, while the samples
    // are still intact; afterwards they belong to the pool again.
    const vtlSettings& settings = g_Settings;
    if (settings.sample_tree_handler != nullptr)
        settings.sample_tree_handler(settings.sample_tree_context, sample_tree);
    SampleTreeMessage_GiveBack(sample_tree);

    if (error == VTL_ERROR_NONE)
        error = Outbox_SendAndLog(publisher->outbox, buffer, SMPL_SEND_TIMEOUT_MS);
    _vtl_EndCPUSample();
    return error;
}

vtlError TreePublisher_PublishEventTree(TreePublisher* publisher, EventTree* event_tree)
{
    // The same samples of the worker's own as a tree from samples gets.
    _vtl_BeginCPUSample("SendSampleTreeMessage", VTL_SAMPLE_FLAG_MERGE_REPEATS, &publisher->send_hash);
    Buffer* buffer;
    vtlError error = Outbox_Prepare(publisher->outbox, &buffer);
    _vtl_BeginCPUSample("bin_SampleTree", VTL_SAMPLE_FLAG_MERGE_REPEATS, &publisher->encode_hash);
    if (error == VTL_ERROR_NONE)
        error = Buffer_WriteEventTree(buffer, PublishingThreadColourCache(publisher->thread_profilers), event_tree);
    _vtl_EndCPUSample();
    if (error == VTL_ERROR_NONE)
        error = Outbox_SendAndLog(publisher->outbox, buffer, SMPL_SEND_TIMEOUT_MS);
    _vtl_EndCPUSample();
    return error;
}
