// The worker's throughput under a flood of sample trees: N producer threads
// close small trees as fast as they can for one second, with the default
// settings (a 1 MiB queue, 1000 messages per update, 4 ms sleep) and no
// viewer. Reported: trees the worker handled a second (the sample-tree
// handler counts them) and the share of the closed trees that it handled;
// the rest were dropped because the queue was full.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

namespace {

std::atomic<uint64_t> g_handled{0};

void CountTree(void*, vtlSampleTreeMessage* tree)
{
    const char* name = _vtl_SampleTreeGetThreadName(tree);
    if (name != nullptr && strncmp(name, "Producer", 8) == 0)
        g_handled.fetch_add(1, std::memory_order_relaxed);
}

void BM_WorkerHandlesTreesUnderAFlood(benchmark::State& state)
{
    const int producers = (int)state.range(0);
    for (auto _ : state) {
        vtlSettings* settings = _vtl_Settings();
        settings->localhost_only = VTL_TRUE;
        settings->sample_tree_handler = CountTree;
        Vantrel* instance = nullptr;
        if (TestPort_CreateInstance(&instance) != VTL_ERROR_NONE) {
            fprintf(stderr, "worker benchmark: cannot create the instance: %s\n", vtl_GetLastErrorMessage());
            exit(1);
        }
        g_handled = 0;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> closed{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < producers; i++)
            threads.emplace_back([&] {
                static uint32_t hash_frame, hash_work;
                _vtl_SetCurrentThreadName("Producer");
                uint64_t mine = 0;
                while (!stop.load(std::memory_order_relaxed)) {
                    _vtl_BeginCPUSample("Frame", 0, &hash_frame);
                    _vtl_BeginCPUSample("Work", 0, &hash_work);
                    _vtl_EndCPUSample();
                    _vtl_EndCPUSample();
                    mine++;
                }
                closed += mine;
            });
        std::this_thread::sleep_for(std::chrono::seconds(1));
        stop = true;
        for (std::thread& thread : threads)
            thread.join();
        uint64_t handled = g_handled.load(); // trees still queued are not counted
        _vtl_DestroyGlobalInstance(instance);
        state.counters["handled_per_s"] = (double)handled;
        state.counters["handled_share"] = (double)handled / (double)closed.load();
    }
}
BENCHMARK(BM_WorkerHandlesTreesUnderAFlood)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
