// The cost of the begin/end pair that every instrumented program pays, next
// to its floor (two bare reads of the tick counter) and to microprofile's
// nested scope, all in one run so that ratios compare like with like.
//
// Figures that matter are ratios within one run; the machine is shared.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <x86intrin.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>
#include <microprofile.h>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

namespace {

Vantrel* g_instance = nullptr;

/* Each case gets a fresh instance, so that no case inherits the pools and
   the queue backlog an earlier flood left behind. The settings are the
   defaults, as users run the profiler: the worker sleeps between updates
   unless a full batch waits, and trees the worker cannot take in time are
   lost (and counted) rather than held. A case without an instance would
   measure nothing: the program says so and fails. */
void CreateInstance(const benchmark::State&)
{
    vtlSettings* settings = _vtl_Settings();
    settings->localhost_only = VTL_TRUE;
    vtlError error = TestPort_CreateInstance(&g_instance);
    if (error != VTL_ERROR_NONE) {
        fprintf(stderr, "sampling_bench: cannot create the profiler instance (error %u: %s)\n", (unsigned)error,
                vtl_GetLastErrorMessage());
        exit(EXIT_FAILURE);
    }
}

void DestroyInstance(const benchmark::State&)
{
    _vtl_DestroyGlobalInstance(g_instance);
    g_instance = nullptr;
}

// Plain pushes each take a new sample, so enclosing samples are closed and
// reopened every this many pairs (their cost is part of the figure, about 5%)
// and the worker gives the trees back. Small trees bound what a lagging
// worker holds in flight, so the figures measure the sample path rather
// than memory bandwidth.
constexpr int kPairsPerTree = 64;

void BM_TwoTscReads(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(__rdtsc());
        benchmark::DoNotOptimize(__rdtsc());
    }
}

void BM_TwoMonotonicClockReads(benchmark::State& state)
{
    timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}

void BM_TopLevelPair(benchmark::State& state)
{
    static uint32_t vtl_sample_hash_TopLevel = 0;
    for (auto _ : state) {
        _vtl_BeginCPUSample("TopLevel", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_TopLevel);
        _vtl_EndCPUSample();
    }
}

void OpenEnclosing(int depth)
{
    static uint32_t vtl_sample_hash_Enclosing = 0;
    for (int i = 0; i < depth; i++)
        _vtl_BeginCPUSample("Enclosing", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Enclosing);
}

void CloseEnclosing(int depth)
{
    for (int i = 0; i < depth; i++)
        _vtl_EndCPUSample();
}

// Times begin/end pairs under three enclosing samples, closing and reopening
// the enclosing ones (which publishes a tree) every pairs_per_tree pairs.
void TimePairsAtFourthLevel(benchmark::State& state, const char* name, uint32_t flags, uint32_t* cell,
                            int pairs_per_tree)
{
    int pairs = 0;
    OpenEnclosing(3);
    for (auto _ : state) {
        _vtl_BeginCPUSample(name, flags, cell);
        _vtl_EndCPUSample();
        if (++pairs == pairs_per_tree) {
            CloseEnclosing(3);
            OpenEnclosing(3);
            pairs = 0;
        }
    }
    CloseEnclosing(3);
}

// The pair at the fourth level: three enclosing samples are open.
void BM_NestedPair(benchmark::State& state)
{
    static uint32_t vtl_sample_hash_Nested = 0;
    TimePairsAtFourthLevel(state, "Nested", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Nested, kPairsPerTree);
}

uint64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

// The nested pair at a rate the worker keeps up with, as in a program rather
// than a flood: one iteration is a tree of kPairsPerTree pairs under three
// enclosing samples, timed by hand, and the thread then waits until the tree
// has taken state.range(0) nanoseconds per nested pair before the next. The
// counter is the time per pair, the enclosing ones included; the two clock
// reads per tree add about half a nanosecond to it.
void BM_NestedPairPaced(benchmark::State& state)
{
    static uint32_t vtl_sample_hash_Nested = 0;
    const uint64_t paced_ns = (uint64_t)state.range(0) * kPairsPerTree;
    double timed_ns = 0;
    for (auto _ : state) {
        uint64_t start = MonotonicNs();
        OpenEnclosing(3);
        for (int i = 0; i < kPairsPerTree; i++) {
            _vtl_BeginCPUSample("Nested", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Nested);
            _vtl_EndCPUSample();
        }
        CloseEnclosing(3);
        uint64_t end = MonotonicNs();
        timed_ns += (double)(end - start);
        state.SetIterationTime((double)(end - start) * 1e-9);
        while (MonotonicNs() - start < paced_ns)
            ;
    }
    state.counters["ns_per_pair"] = timed_ns / ((double)state.iterations() * (kPairsPerTree + 3));
}

// A repeat merged into the existing child: no sample is taken at all.
void BM_MergedRepeat(benchmark::State& state)
{
    static uint32_t vtl_sample_hash_Repeat = 0;
    TimePairsAtFourthLevel(state, "Repeat", VTL_SAMPLE_FLAG_MERGE_REPEATS, &vtl_sample_hash_Repeat, kPairsPerTree * 64);
}

// Four nested scopes per iteration under one enclosing sample, the shape of
// the microprofile case below. Time per iteration covers four pairs.
void BM_FourNestedScopes(benchmark::State& state)
{
    static uint32_t vtl_sample_hash_Scope1 = 0, vtl_sample_hash_Scope2 = 0, vtl_sample_hash_Scope3 = 0,
                    vtl_sample_hash_Scope4 = 0;
    int iterations = 0;
    OpenEnclosing(1);
    for (auto _ : state) {
        _vtl_BeginCPUSample("Scope1", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Scope1);
        _vtl_BeginCPUSample("Scope2", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Scope2);
        _vtl_BeginCPUSample("Scope3", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Scope3);
        _vtl_BeginCPUSample("Scope4", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Scope4);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
        if (++iterations == kPairsPerTree / 4) {
            CloseEnclosing(1);
            OpenEnclosing(1);
            iterations = 0;
        }
    }
    CloseEnclosing(1);
    state.counters["ns_per_scope"] =
        benchmark::Counter((double)state.iterations() * 4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MicroprofileFourNestedScopes(benchmark::State& state)
{
    int iterations = 0;
    for (auto _ : state) {
        MICROPROFILE_SCOPEI("bench", "Scope1", 0xff0000);
        {
            MICROPROFILE_SCOPEI("bench", "Scope2", 0x00ff00);
            {
                MICROPROFILE_SCOPEI("bench", "Scope3", 0x0000ff);
                {
                    MICROPROFILE_SCOPEI("bench", "Scope4", 0xffff00);
                }
            }
        }
        // A frame's worth of scopes, then the flip its users call once per
        // frame; the flip is left out of the figure.
        if (++iterations == 2048) {
            state.PauseTiming();
            MicroProfileFlip(nullptr);
            state.ResumeTiming();
            iterations = 0;
        }
    }
    state.counters["ns_per_scope"] =
        benchmark::Counter((double)state.iterations() * 4, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["recording"] = MicroProfileEnabled();
}

// The practical floor of any timing profiler: a per-thread buffer of
// {ticks, name} events, one written at each begin and one at each end, in
// blocks that a consumer may read. Alone, the thread recycles its own
// buffer; with the consumer, one thread (as a profiler's worker would)
// reads every full block of every thread before its owner writes the block
// again, so the buffer's cache lines travel between cores as any
// profiler's data must. Streamed, the events are written with
// non-temporal stores: the cheapest way for that data to cross.
struct FloorEvent {
    uint64_t ticks;
    const char* name;
};
constexpr uint32_t kFloorBlockEvents = 256; /* 4 KiB */
constexpr uint32_t kFloorBlocks = 16;       /* 64 KiB a thread */
struct alignas(64) FloorBuffer {
    FloorEvent events[kFloorBlocks * kFloorBlockEvents];
    alignas(64) std::atomic<uint64_t> blocks_written{0}; /* owner */
    std::atomic<uint64_t> events_published{0};           /* owner, when it publishes per tree */
    alignas(64) std::atomic<uint64_t> blocks_read{0};    /* consumer */
};
constexpr int kFloorMaxThreads = 16;
FloorBuffer g_floor_buffers[kFloorMaxThreads];
std::atomic<bool> g_floor_consumer_on{false};
std::atomic<bool> g_floor_consumer_stop{false};
std::thread g_floor_consumer;

void StartFloorConsumer(const benchmark::State&)
{
    for (FloorBuffer& buffer : g_floor_buffers) {
        buffer.blocks_written.store(0);
        buffer.blocks_read.store(0);
    }
    g_floor_consumer_stop.store(false);
    g_floor_consumer_on.store(true);
    g_floor_consumer = std::thread([] {
        uint64_t sum = 0;
        while (!g_floor_consumer_stop.load(std::memory_order_relaxed)) {
            for (FloorBuffer& buffer : g_floor_buffers) {
                uint64_t read = buffer.blocks_read.load(std::memory_order_relaxed);
                if (read == buffer.blocks_written.load(std::memory_order_acquire))
                    continue;
                const FloorEvent* block = &buffer.events[(read % kFloorBlocks) * kFloorBlockEvents];
                for (uint32_t i = 0; i < kFloorBlockEvents; i++)
                    sum += block[i].ticks + (uintptr_t)block[i].name;
                buffer.blocks_read.store(read + 1, std::memory_order_release);
            }
        }
        benchmark::DoNotOptimize(sum);
    });
}

void StopFloorConsumer(const benchmark::State&)
{
    g_floor_consumer_stop.store(true);
    g_floor_consumer.join();
    g_floor_consumer_on.store(false);
}

/* One {ticks, name} event. Streamed, it goes to memory with non-temporal
   stores, through the write-combining buffers: the writer never owns the
   line, so a reader on another core costs it nothing. */
template <bool kStreamed> inline void WriteFloorEvent(FloorEvent* event, uint64_t ticks, const char* name)
{
    if (kStreamed) {
        _mm_stream_si64((long long*)&event->ticks, (long long)ticks);
        _mm_stream_si64((long long*)&event->name, (long long)(uintptr_t)name);
    } else {
        *event = {ticks, name};
    }
}

/* kFencePerTree: a streamed writer that makes every kPairsPerTree pairs
   visible at once, as a profiler publishing each tree as it closes would,
   fences and stores its position each time rather than once a block. */
template <bool kStreamed, bool kFencePerTree = false> void BM_EventBufferPair(benchmark::State& state)
{
    FloorBuffer& buffer = g_floor_buffers[state.thread_index() % kFloorMaxThreads];
    const bool consumed = g_floor_consumer_on.load();
    uint64_t block = buffer.blocks_written.load();
    uint32_t at = 0;
    FloorEvent* events = &buffer.events[(block % kFloorBlocks) * kFloorBlockEvents];
    for (auto _ : state) {
        WriteFloorEvent<kStreamed>(&events[at++], __rdtsc(), "Nested");
        WriteFloorEvent<kStreamed>(&events[at++], __rdtsc(), nullptr);
        if (kFencePerTree && at % (2 * kPairsPerTree) == 0) {
            _mm_sfence();
            buffer.events_published.store(block * kFloorBlockEvents + at, std::memory_order_release);
        }
        if (at == kFloorBlockEvents) {
            if (kStreamed)
                _mm_sfence(); // the block reaches memory before its count
            buffer.blocks_written.store(++block, std::memory_order_release);
            // A block is written again only once it has been read.
            while (consumed && block - buffer.blocks_read.load(std::memory_order_acquire) >= kFloorBlocks)
                ;
            events = &buffer.events[(block % kFloorBlocks) * kFloorBlockEvents];
            at = 0;
        }
    }
}

#define VTL_CASE(function) BENCHMARK(function)->Setup(CreateInstance)->Teardown(DestroyInstance)

BENCHMARK(BM_TwoTscReads);
BENCHMARK(BM_TwoMonotonicClockReads);
VTL_CASE(BM_TopLevelPair);
VTL_CASE(BM_NestedPair);
VTL_CASE(BM_MergedRepeat);
VTL_CASE(BM_NestedPairPaced)->Arg(50)->Arg(100)->UseManualTime(); /* 20 and 10 M nested pairs a second */
VTL_CASE(BM_FourNestedScopes);
BENCHMARK(BM_MicroprofileFourNestedScopes);
BENCHMARK(BM_EventBufferPair<false>)->Name("BM_EventBufferPair");
BENCHMARK(BM_EventBufferPair<false>)
    ->Name("BM_EventBufferPairConsumed")
    ->Setup(StartFloorConsumer)
    ->Teardown(StopFloorConsumer);
BENCHMARK(BM_EventBufferPair<true>)
    ->Name("BM_StreamedEventBufferPairConsumed")
    ->Setup(StartFloorConsumer)
    ->Teardown(StopFloorConsumer);
BENCHMARK(BM_EventBufferPair<true, true>)
    ->Name("BM_StreamedEventBufferPairFencedPerTree")
    ->Setup(StartFloorConsumer)
    ->Teardown(StopFloorConsumer);
VTL_CASE(BM_NestedPair)->Threads(8)->UseRealTime();
VTL_CASE(BM_MergedRepeat)->Threads(8)->UseRealTime();
BENCHMARK(BM_TwoTscReads)->Threads(8)->UseRealTime();
VTL_CASE(BM_NestedPair)->Threads(14)->UseRealTime();
BENCHMARK(BM_TwoTscReads)->Threads(14)->UseRealTime();
BENCHMARK(BM_EventBufferPair<false>)
    ->Name("BM_EventBufferPairConsumed")
    ->Setup(StartFloorConsumer)
    ->Teardown(StopFloorConsumer)
    ->Threads(8)
    ->Threads(14)
    ->UseRealTime();
BENCHMARK(BM_EventBufferPair<true>)
    ->Name("BM_StreamedEventBufferPairConsumed")
    ->Setup(StartFloorConsumer)
    ->Teardown(StopFloorConsumer)
    ->Threads(14)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    MicroProfileSetWebServerPort(TestPort_Pick());
    MicroProfileOnThreadCreate("main");
    MicroProfileSetEnableAllGroups(1);
    MicroProfileForceEnableGroup("bench", MicroProfileTokenTypeCpu);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MicroProfileShutdown();
    return 0;
}
