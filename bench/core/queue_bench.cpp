// Producer-side costs of the message queue and the object pool: what a
// queued name or log line pays for its message and a sample for its record.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include "vantrel/core/base/message_queue.h"
#include "vantrel/util/object_allocator.h"

/* A case whose queue cannot be built would time nothing: say so and fail. */
static void Require(vtlError error, const char* what)
{
    if (error == VTL_ERROR_NONE)
        return;
    fprintf(stderr, "bench_core: cannot create %s (error %u)\n", what, (unsigned)error);
    exit(EXIT_FAILURE);
}

static void BM_QueueAllocCommitConsume(benchmark::State& state)
{
    _vtl_Settings();
    vtlMessageQueue* queue = nullptr;
    Require(vtlMessageQueue_Create(&queue, 1 << 20), "the message queue");
    for (auto _ : state) {
        vtlMessage* message = vtlMessageQueue_AllocMessage(queue, 32, nullptr);
        vtlMessageQueue_CommitMessage(message, MsgID_LogText);
        vtlMessageQueue_ConsumeNextMessage(queue, vtlMessageQueue_PeekNextMessage(queue));
    }
    vtlMessageQueue_Destroy(queue);
}
BENCHMARK(BM_QueueAllocCommitConsume);

/* Creating and destroying the largest queue: its pages become resident only
   as messages reach them, so creation costs the mappings alone. The counter
   is the process's resident memory right after creation. */
static void BM_LargestQueueCreateDestroy(benchmark::State& state)
{
    _vtl_Settings();
    double resident_mb = 0;
    for (auto _ : state) {
        vtlMessageQueue* queue = nullptr;
        Require(vtlMessageQueue_Create(&queue, VTL_MESSAGE_QUEUE_MAX_SIZE), "the largest message queue");
        state.PauseTiming();
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm != nullptr) {
            if (fscanf(statm, "%*ld %ld", &pages) != 1)
                pages = 0;
            fclose(statm);
        }
        resident_mb = (double)pages * 4096.0 / 1e6;
        state.ResumeTiming();
        vtlMessageQueue_Destroy(queue);
    }
    state.counters["resident_MB"] = resident_mb;
}
BENCHMARK(BM_LargestQueueCreateDestroy)->Unit(benchmark::kMillisecond);

static vtlError NoConstructor(void*) { return VTL_ERROR_NONE; }
static void NoDestructor(void*) { }

static void BM_PoolTakeGiveBack(benchmark::State& state)
{
    _vtl_Settings();
    ObjectAllocator pool;
    ObjectAllocator_Constructor(&pool, 64, NoConstructor, NoDestructor);
    for (auto _ : state) {
        void* object;
        ObjectAllocator_Alloc(&pool, &object);
        ObjectAllocator_Free(&pool, object);
    }
    ObjectAllocator_Destructor(&pool);
}
BENCHMARK(BM_PoolTakeGiveBack);
