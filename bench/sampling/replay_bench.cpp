// The library's sample path in a stripped-down form, for the choices it
// leaves open: a thread writes raw 16-byte {ticks, name hash, flags} events
// to a ring of its own and publishes them when a top-level sample closes;
// one consumer thread, as the worker does, replays every thread's events
// into a tree of its own with the library's push and close code, encodes
// each closed tree as "SMPL" with the library's encoder, and takes its
// samples straight back into its own pool. The events are written with
// plain stores into a ring large or small, as the library does, or with
// non-temporal stores, published at once or lazily (see Publication).
// BM_IdleTail checks the backstop that lazy publication would need for a
// thread gone idle.
//
// The benchmark's time is the producing thread's cost per pair, beside the
// library's own pairs and two tick reads in the same run. The counters give
// the consumer's time spent per sample (reading only, replaying, or
// replaying and encoding) and the share of the offered samples it took: a
// producer that outruns it finds its ring full and drops samples, cheaply,
// so a share below 1 means the producer's figure is not the steady state.
//
// Figures that matter are ratios within one run; the machine is shared.
#include <linux/membarrier.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <x86intrin.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "support/ports.h"
#include "vantrel/core/instance.h"
#include "vantrel/sampling/cpu_sample.h"
#include "vantrel/sampling/sample_tree.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/buffer.h"

namespace {

constexpr uint32_t kEndEvent = 0x80000000u; /* in flags: the event closes the innermost sample */

struct alignas(16) Event {
    uint64_t ticks;
    uint32_t name_hash;
    uint32_t flags;
};
static_assert(sizeof(Event) == 16, "events are 16 bytes");

constexpr uint32_t kRingEvents = 65536; /* 1 MiB a thread */
constexpr int kMaxThreads = 16;

struct alignas(64) EventRing {
    Event events[kRingEvents];
    /* The producer's own; nobody else reads them. */
    uint64_t written;
    uint64_t consumed_seen;
    uint32_t depth;
    uint32_t nb_dropped_open; /* opens refused for want of room whose closes are still to come */
    uint64_t nb_dropped;
    uint64_t published_at;                       /* events published so far, as last published */
    uint64_t published_at_ticks;                 /* when */
    alignas(64) std::atomic<uint64_t> published; /* producer: events visible to the consumer */
    alignas(64) std::atomic<uint64_t> consumed;  /* consumer: events it has finished reading */
};

EventRing g_rings[kMaxThreads];

/* How a thread's events reach the consumer.
   - Streamed: non-temporal stores; the line goes to memory through the
     write-combining buffers and never into this core's cache, so the
     consumer's read of it costs the producer nothing. Publishing needs a
     fence, which waits for those buffers to drain: for a one-sample tree
     several times the pair itself. Eager publishes at every top-level
     close; lazy once kPublishEvents events or kPublishMicroseconds have
     gathered (a thread that then goes idle leaves its last trees
     unpublished until the consumer forces them out: see BM_IdleTail).
   - Cached: plain stores, published at every top-level close by a release
     store, which needs no fence on x86-64. The consumer reads lines the
     producer wrote last, and the producer writes again lines the consumer
     read a lap ago: with the small ring (64 KiB), while they are still in
     the consumer's cache. */
enum Publication { kStreamedEager, kStreamedLazy, kCached, kCachedSmallRing };

template <Publication kHow> constexpr uint64_t RingEvents() { return kHow == kCachedSmallRing ? 4096 : kRingEvents; }

template <Publication kHow> inline void WriteEvent(EventRing* ring, uint64_t ticks, uint32_t name_hash, uint32_t flags)
{
    Event* event = &ring->events[ring->written++ & (RingEvents<kHow>() - 1)];
    if (kHow == kStreamedEager || kHow == kStreamedLazy) {
        _mm_stream_si64((long long*)&event->ticks, (long long)ticks);
        _mm_stream_si64((long long*)&event->name_hash, (long long)((uint64_t)flags << 32 | name_hash));
    } else {
        event->ticks = ticks;
        event->name_hash = name_hash;
        event->flags = flags;
    }
}

/* Room for this open and the close of every sample open. */
template <Publication kHow> inline bool HasRoom(EventRing* ring)
{
    uint64_t needed = (uint64_t)ring->depth + 2;
    if (ring->written + needed - ring->consumed_seen <= RingEvents<kHow>())
        return true;
    ring->consumed_seen = ring->consumed.load(std::memory_order_acquire);
    return ring->written + needed - ring->consumed_seen <= RingEvents<kHow>();
}

template <Publication kHow> inline void RawBegin(EventRing* ring, uint32_t name_hash, uint32_t flags)
{
    if (__builtin_expect(ring->nb_dropped_open != 0 || !HasRoom<kHow>(ring), 0)) {
        ring->nb_dropped_open++;
        ring->nb_dropped++;
        return;
    }
    WriteEvent<kHow>(ring, vtlPlatform_Ticks(), name_hash, flags);
    ring->depth++;
}

constexpr uint64_t kPublishEvents = 256;
constexpr uint64_t kPublishMicroseconds = 100;
uint64_t g_publish_ticks; /* kPublishMicroseconds in ticks */

inline void Publish(EventRing* ring, uint64_t ticks)
{
    _mm_sfence(); // streamed events reach memory before their count
    ring->published.store(ring->written, std::memory_order_release);
    ring->published_at = ring->written;
    ring->published_at_ticks = ticks;
}

template <Publication kHow> inline void RawEnd(EventRing* ring)
{
    if (__builtin_expect(ring->nb_dropped_open != 0, 0)) {
        ring->nb_dropped_open--;
        return;
    }
    uint64_t ticks = vtlPlatform_Ticks();
    WriteEvent<kHow>(ring, ticks, 0, kEndEvent);
    if (--ring->depth != 0)
        return;
    if (kHow == kCached || kHow == kCachedSmallRing) {
        ring->published.store(ring->written, std::memory_order_release);
        return;
    }
    if (kHow == kStreamedLazy && ring->written - ring->published_at < kPublishEvents &&
        ticks - ring->published_at_ticks < g_publish_ticks)
        return;
    Publish(ring, ticks);
}

/* What the consumer does with the events: reads them only (the cost of
   their crossing, for the producer), replays them into trees, or replays
   and encodes each closed tree. */
enum ConsumerWork { kReadOnly, kReplay, kReplayAndEncode };

/* The consumer: one tree per producing thread, replayed with the library's code. */
struct Replayer {
    SampleTree* trees[kMaxThreads];
    Buffer* buffer;
    uint64_t start_ticks;
    double us_per_tick;
    ConsumerWork work;
    uint64_t nb_samples; /* replayed opens that took a sample, merged ones included */
    uint64_t busy_ticks; /* spent replaying, idle polling left out */
};

uint64_t Microseconds(const Replayer* replayer, uint64_t ticks)
{
    return (uint64_t)((double)(ticks - replayer->start_ticks) * replayer->us_per_tick);
}

void PublishReplayed(Replayer* replayer, SampleTree* tree, vtlSample* top_level)
{
    vtlSample* root = tree->root;
    root->nb_children = 0;
    root->first_child = nullptr;
    root->last_child = nullptr;
    SampleTree_SealTopLevel(tree, top_level);
    if (replayer->work == kReplayAndEncode) {
        vtlSampleTreeMessage message = {top_level, tree->allocator, "replayed", 0, nullptr};
        replayer->buffer->used = 0;
        if (bin_SampleTree(replayer->buffer, &message) != VTL_ERROR_NONE)
            abort();
    }
    SampleTree_TakeBackTopLevel(tree, top_level);
}

void ReplayBegin(Replayer* replayer, SampleTree* tree, const Event& event)
{
    vtlSample* sample;
    SamplePushResult result;
    if (SampleTree_Push(tree, event.name_hash, event.flags, &sample, &result) != VTL_ERROR_NONE) {
        tree->currentParent->nb_failed_opens++;
        return;
    }
    if (result == SAMPLE_PUSH_RECURSION)
        return;
    replayer->nb_samples++;
    uint64_t us = Microseconds(replayer, event.ticks);
    if (sample->call_count >= 2)
        sample->us_latest_start = us;
    else
        sample->us_start = us;
}

void ReplayEnd(Replayer* replayer, SampleTree* tree, const Event& event)
{
    vtlSample* sample = tree->currentParent;
    if (sample->nb_failed_opens != 0) {
        sample->nb_failed_opens--;
        return;
    }
    if (sample == tree->root)
        return;
    if (sample->recursion_depth != 0) {
        sample->recursion_depth--;
        return;
    }
    Sample_Close(sample, Microseconds(replayer, event.ticks));
    SampleTree_Pop(tree, sample);
    if (sample->parent == tree->root)
        PublishReplayed(replayer, tree, sample);
}

uint64_t g_ring_events = kRingEvents; /* of the case running */

/* Replays what ring has published; false when it had nothing. */
bool ReplayRing(Replayer* replayer, int index)
{
    EventRing* ring = &g_rings[index];
    uint64_t from = ring->consumed.load(std::memory_order_relaxed);
    uint64_t to = ring->published.load(std::memory_order_acquire);
    if (from == to)
        return false;
    SampleTree* tree = replayer->trees[index];
    uint64_t start = vtlPlatform_Ticks();
    for (uint64_t at = from; at != to; at++) {
        const Event& event = ring->events[at & (g_ring_events - 1)];
        if (replayer->work == kReadOnly) {
            // Counts the opens, as a replay would count the samples.
            replayer->nb_samples += (event.flags & kEndEvent) == 0;
            benchmark::DoNotOptimize(event.ticks);
        } else if (event.flags & kEndEvent)
            ReplayEnd(replayer, tree, event);
        else
            ReplayBegin(replayer, tree, event);
    }
    ring->consumed.store(to, std::memory_order_release);
    replayer->busy_ticks += vtlPlatform_Ticks() - start;
    return true;
}

std::atomic<bool> g_consumer_stop{false};
std::atomic<uint64_t> g_consumer_samples{0};
std::atomic<uint64_t> g_consumer_busy_ticks{0};
std::thread g_consumer;
Vantrel* g_instance = nullptr;

/* The consumer's time spent replaying, in nanoseconds. */
uint64_t ConsumerBusyNs()
{
    return (uint64_t)((double)g_consumer_busy_ticks.load() * g_instance->timer.us_per_tick * 1000.0);
}

/* A profiler instance for the library's own pairs, and for the consumer's encoder. */
void CreateInstance(const benchmark::State&)
{
    _vtl_Settings()->localhost_only = VTL_TRUE;
    if (TestPort_CreateInstance(&g_instance) != VTL_ERROR_NONE) {
        fprintf(stderr, "sampling_replay_bench: cannot create the profiler instance\n");
        exit(EXIT_FAILURE);
    }
}

void DestroyInstance(const benchmark::State&)
{
    _vtl_DestroyGlobalInstance(g_instance);
    g_instance = nullptr;
}

template <ConsumerWork kWork, Publication kHow> void StartConsumer(const benchmark::State& state)
{
    g_ring_events = RingEvents<kHow>();
    CreateInstance(state);
    for (EventRing& ring : g_rings) {
        ring.written = ring.consumed_seen = 0;
        ring.depth = ring.nb_dropped_open = 0;
        ring.nb_dropped = 0;
        ring.published_at = ring.published_at_ticks = 0;
        ring.published.store(0);
        ring.consumed.store(0);
    }
    g_consumer_stop.store(false);
    g_consumer_samples.store(0);
    g_consumer_busy_ticks.store(0);
    g_publish_ticks = (uint64_t)((double)kPublishMicroseconds / g_instance->timer.us_per_tick);
    std::atomic<bool> started{false};
    g_consumer = std::thread([&started] {
        // Registered, as the worker is, so the encoder finds its colour cache.
        _vtl_SetCurrentThreadName("replayer");
        Replayer replayer = {};
        replayer.buffer = Buffer_Create(4096);
        replayer.start_ticks = g_instance->timer.start_ticks;
        replayer.us_per_tick = g_instance->timer.us_per_tick;
        replayer.work = kWork;
        for (SampleTree*& tree : replayer.trees)
            if (replayer.buffer == nullptr ||
                vtlCreateRecord(&tree, SampleTree_Constructor, SampleTree_Destructor) != VTL_ERROR_NONE)
                abort();
        started.store(true);
        while (!g_consumer_stop.load(std::memory_order_relaxed)) {
            bool any = false;
            for (int i = 0; i < kMaxThreads; i++)
                any |= ReplayRing(&replayer, i);
            g_consumer_samples.store(replayer.nb_samples, std::memory_order_relaxed);
            g_consumer_busy_ticks.store(replayer.busy_ticks, std::memory_order_relaxed);
            if (!any)
                _mm_pause();
        }
        for (SampleTree* tree : replayer.trees) {
            SampleTree_Destructor(tree);
            vtlFree(tree);
        }
        Buffer_Destroy(replayer.buffer);
    });
    while (!started.load())
        std::this_thread::yield();
}

void StopConsumer(const benchmark::State& state)
{
    g_consumer_stop.store(true);
    g_consumer.join();
    DestroyInstance(state);
}

constexpr int kPairsPerTree = 64;
uint32_t g_hash_nested, g_hash_enclosing, g_hash_top_level;

/* Waits (at most 2 s) for the consumer to replay what was offered, then
   reports its time spent replaying per replayed sample and the share replayed. */
void ReportConsumer(benchmark::State& state, uint64_t cpu_start, uint64_t samples_start, uint64_t offered)
{
    if (state.thread_index() != 0)
        return;
    uint64_t replayed = 0;
    for (int i = 0; i < 2000; i++) {
        replayed = g_consumer_samples.load() - samples_start;
        if (replayed >= offered)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    uint64_t cpu = ConsumerBusyNs() - cpu_start;
    state.counters["consumer_ns_per_sample"] = replayed != 0 ? (double)cpu / (double)replayed : 0.0;
    state.counters["replayed_over_offered"] = offered != 0 ? (double)replayed / (double)offered : 0.0;
}

/* Pairs under three enclosing samples, which close every kPairsPerTree
   pairs and publish a tree of kPairsPerTree + 3 samples, as the library's
   BM_NestedPair does. */
template <Publication kHow> void BM_RawEventNestedPair(benchmark::State& state)
{
    EventRing* ring = &g_rings[state.thread_index() % kMaxThreads];
    uint64_t cpu_start = state.thread_index() == 0 ? ConsumerBusyNs() : 0;
    uint64_t samples_start = g_consumer_samples.load();
    int pairs = 0;
    for (int i = 0; i < 3; i++)
        RawBegin<kHow>(ring, g_hash_enclosing, VTL_SAMPLE_FLAG_NONE);
    for (auto _ : state) {
        RawBegin<kHow>(ring, g_hash_nested, VTL_SAMPLE_FLAG_NONE);
        RawEnd<kHow>(ring);
        if (++pairs == kPairsPerTree) {
            for (int i = 0; i < 3; i++)
                RawEnd<kHow>(ring);
            for (int i = 0; i < 3; i++)
                RawBegin<kHow>(ring, g_hash_enclosing, VTL_SAMPLE_FLAG_NONE);
            pairs = 0;
        }
    }
    for (int i = 0; i < 3; i++)
        RawEnd<kHow>(ring);
    Publish(ring, vtlPlatform_Ticks());
    uint64_t trees = (state.iterations() + kPairsPerTree - 1) / kPairsPerTree;
    ReportConsumer(state, cpu_start, samples_start, (state.iterations() + 3 * trees) * (uint64_t)state.threads());
}

/* One-sample trees: every pair publishes. */
template <Publication kHow> void BM_RawEventTopLevelPair(benchmark::State& state)
{
    EventRing* ring = &g_rings[state.thread_index() % kMaxThreads];
    uint64_t cpu_start = state.thread_index() == 0 ? ConsumerBusyNs() : 0;
    uint64_t samples_start = g_consumer_samples.load();
    for (auto _ : state) {
        RawBegin<kHow>(ring, g_hash_top_level, VTL_SAMPLE_FLAG_NONE);
        RawEnd<kHow>(ring);
    }
    Publish(ring, vtlPlatform_Ticks());
    ReportConsumer(state, cpu_start, samples_start, state.iterations() * (uint64_t)state.threads());
}

void BM_TwoTscReads(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(__rdtsc());
        benchmark::DoNotOptimize(__rdtsc());
    }
}

/* The library's own pairs, in the same run, for the ratios. */
/* Trees of the calling thread dropped for want of room in its ring, so far. */
uint32_t LibraryTreesRefused()
{
    ThreadProfiler* thread_profiler;
    if (ThreadProfilers_GetCurrentThreadProfiler(g_instance->thread_profilers, &thread_profiler) != VTL_ERROR_NONE)
        return 0;
    return thread_profiler->ring.nb_refused.load(std::memory_order_relaxed);
}

void BM_LibraryNestedPair(benchmark::State& state)
{
    static uint32_t nested = 0, enclosing = 0;
    const uint32_t refused = LibraryTreesRefused();
    int pairs = 0;
    for (int i = 0; i < 3; i++)
        _vtl_BeginCPUSample("Enclosing", VTL_SAMPLE_FLAG_NONE, &enclosing);
    for (auto _ : state) {
        _vtl_BeginCPUSample("Nested", VTL_SAMPLE_FLAG_NONE, &nested);
        _vtl_EndCPUSample();
        if (++pairs == kPairsPerTree) {
            for (int i = 0; i < 3; i++)
                _vtl_EndCPUSample();
            for (int i = 0; i < 3; i++)
                _vtl_BeginCPUSample("Enclosing", VTL_SAMPLE_FLAG_NONE, &enclosing);
            pairs = 0;
        }
    }
    for (int i = 0; i < 3; i++)
        _vtl_EndCPUSample();
    // Trees the worker could not take in time are dropped by the thread,
    // cheaply: the share says how much of the figure is that path.
    uint64_t trees = (state.iterations() + kPairsPerTree - 1) / kPairsPerTree;
    state.counters["trees_dropped_share"] = (double)(LibraryTreesRefused() - refused) / (double)trees;
}

void BM_LibraryTopLevelPair(benchmark::State& state)
{
    static uint32_t top_level = 0;
    const uint32_t refused = LibraryTreesRefused();
    for (auto _ : state) {
        _vtl_BeginCPUSample("TopLevel", VTL_SAMPLE_FLAG_NONE, &top_level);
        _vtl_EndCPUSample();
    }
    state.counters["trees_dropped_share"] = (double)(LibraryTreesRefused() - refused) / (double)state.iterations();
}

/* A thread that goes idle right after closing a tree it has not published,
   as lazy publication leaves it: its non-temporal stores may still sit in
   its write-combining buffers. The thread stores how far it has written
   without a fence, so the consumer may see that count before the events.
   Flushed, the consumer first makes every thread of the process run a
   memory barrier (membarrier, private expedited) and then reads the
   events; unflushed, it reads them at once, which shows whether the hazard
   can be seen at all. Every event carries its own index, so an event read
   before its store landed is caught as stale. The time per iteration is
   the round trip from the close to the consumer's acknowledgement. */
constexpr uint32_t kTailEvents = 4096;
struct alignas(64) TailRing {
    Event events[kTailEvents];
    uint64_t written; /* the producer's own */
    alignas(64) std::atomic<uint64_t> pending;
    alignas(64) std::atomic<uint64_t> consumed;
};
TailRing g_tail;
std::atomic<bool> g_tail_stop{false};
std::atomic<uint64_t> g_tail_stale{0}, g_tail_flushes{0}, g_tail_flush_ns{0};
std::thread g_tail_consumer;

uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

template <bool kFlush> void StartTailConsumer(const benchmark::State&)
{
    if (kFlush && syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0) {
        perror("sampling_replay_bench: membarrier registration");
        exit(EXIT_FAILURE);
    }
    g_tail.written = 0;
    g_tail.pending.store(0);
    g_tail.consumed.store(0);
    g_tail_stop.store(false);
    g_tail_stale.store(0);
    g_tail_flushes.store(0);
    g_tail_flush_ns.store(0);
    g_tail_consumer = std::thread([] {
        while (!g_tail_stop.load(std::memory_order_relaxed)) {
            uint64_t to = g_tail.pending.load(std::memory_order_relaxed);
            uint64_t from = g_tail.consumed.load(std::memory_order_relaxed);
            if (to == from) {
                _mm_pause();
                continue;
            }
            if (kFlush) {
                uint64_t start = NowNs();
                syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
                g_tail_flush_ns.fetch_add(NowNs() - start, std::memory_order_relaxed);
                g_tail_flushes.fetch_add(1, std::memory_order_relaxed);
            }
            uint64_t stale = 0;
            for (uint64_t at = from; at != to; at++)
                stale += *(volatile uint32_t*)&g_tail.events[at % kTailEvents].name_hash != (uint32_t)at;
            g_tail_stale.fetch_add(stale, std::memory_order_relaxed);
            g_tail.consumed.store(to, std::memory_order_release);
        }
    });
}

void StopTailConsumer(const benchmark::State&)
{
    g_tail_stop.store(true);
    g_tail_consumer.join();
}

inline void WriteTailEvent(uint32_t flags)
{
    uint64_t at = g_tail.written++;
    Event* event = &g_tail.events[at % kTailEvents];
    _mm_stream_si64((long long*)&event->ticks, (long long)__rdtsc());
    _mm_stream_si64((long long*)&event->name_hash, (long long)((uint64_t)flags << 32 | (uint32_t)at));
}

/* kSleep: the thread sleeps after the close, so it is off its processor
   when the consumer looks. */
template <bool kFlush, bool kSleep> void BM_IdleTail(benchmark::State& state)
{
    uint64_t events = 0;
    for (auto _ : state) {
        WriteTailEvent(0);
        WriteTailEvent(kEndEvent);
        events += 2;
        g_tail.pending.store(g_tail.written, std::memory_order_relaxed);
        if (kSleep)
            usleep(50);
        uint64_t deadline = NowNs() + 1000000000u;
        while (g_tail.consumed.load(std::memory_order_acquire) != g_tail.written)
            if (NowNs() > deadline) {
                state.SkipWithError("the consumer did not acknowledge within 1 s");
                return;
            }
    }
    state.counters["stale_events"] = (double)g_tail_stale.load();
    state.counters["events"] = (double)events;
    uint64_t flushes = g_tail_flushes.load();
    state.counters["membarrier_ns"] = flushes != 0 ? (double)g_tail_flush_ns.load() / (double)flushes : 0.0;
}

#define TAIL(flush, sleep)                                                                                             \
    BENCHMARK(BM_IdleTail<flush, sleep>)                                                                               \
        ->Name("BM_IdleTail/flushed:" #flush "/sleeping:" #sleep)                                                      \
        ->Setup(StartTailConsumer<flush>)                                                                              \
        ->Teardown(StopTailConsumer)

#define RAW(function, how, work)                                                                                       \
    BENCHMARK(function<how>)                                                                                           \
        ->Name(#function "/" #how "/" #work)                                                                           \
        ->Setup(StartConsumer<work, how>)                                                                              \
        ->Teardown(StopConsumer)
#define LIBRARY(function) BENCHMARK(function)->Setup(CreateInstance)->Teardown(DestroyInstance)

BENCHMARK(BM_TwoTscReads);
LIBRARY(BM_LibraryNestedPair);
LIBRARY(BM_LibraryTopLevelPair);
RAW(BM_RawEventNestedPair, kStreamedEager, kReadOnly);
RAW(BM_RawEventNestedPair, kStreamedEager, kReplay);
RAW(BM_RawEventNestedPair, kStreamedEager, kReplayAndEncode);
RAW(BM_RawEventNestedPair, kStreamedLazy, kReplayAndEncode);
RAW(BM_RawEventNestedPair, kCached, kReadOnly);
RAW(BM_RawEventNestedPair, kCached, kReplay);
RAW(BM_RawEventNestedPair, kCachedSmallRing, kReplay);
RAW(BM_RawEventTopLevelPair, kStreamedEager, kReplayAndEncode);
RAW(BM_RawEventTopLevelPair, kStreamedLazy, kReadOnly);
RAW(BM_RawEventTopLevelPair, kStreamedLazy, kReplay);
RAW(BM_RawEventTopLevelPair, kStreamedLazy, kReplayAndEncode);
RAW(BM_RawEventTopLevelPair, kCached, kReplay);
RAW(BM_RawEventTopLevelPair, kCachedSmallRing, kReplay);
TAIL(false, false);
TAIL(true, false);
TAIL(false, true);
TAIL(true, true);
BENCHMARK(BM_TwoTscReads)->Threads(8)->UseRealTime();
LIBRARY(BM_LibraryNestedPair)->Threads(8)->UseRealTime();
RAW(BM_RawEventNestedPair, kStreamedLazy, kReadOnly)->Threads(8)->UseRealTime();
RAW(BM_RawEventNestedPair, kCached, kReadOnly)->Threads(8)->UseRealTime();
RAW(BM_RawEventNestedPair, kStreamedLazy, kReplayAndEncode)->Threads(8)->UseRealTime();

} // namespace
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    g_hash_nested = _vtl_HashString32("Nested", 6, 0);
    g_hash_enclosing = _vtl_HashString32("Enclosing", 9, 0);
    g_hash_top_level = _vtl_HashString32("TopLevel", 8, 0);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
