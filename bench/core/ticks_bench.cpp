// The cost of each candidate tick source, read the way the sample path reads
// it: twice per sample, so every nanosecond here counts twice.
#include <benchmark/benchmark.h>
#include <time.h>
#include <x86intrin.h>

#include "vantrel/core/base/timer.h"

static void BM_Rdtsc(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(__rdtsc());
}
BENCHMARK(BM_Rdtsc);

static void BM_Rdtscp(benchmark::State& state)
{
    unsigned int aux;
    for (auto _ : state)
        benchmark::DoNotOptimize(__rdtscp(&aux));
}
BENCHMARK(BM_Rdtscp);

static void BM_ClockGettimeMonotonic(benchmark::State& state)
{
    timespec now;
    for (auto _ : state) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_ClockGettimeMonotonic);

static void BM_ClockProcessTime(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(clock());
}
BENCHMARK(BM_ClockProcessTime);

static void BM_PlatformTicks(benchmark::State& state)
{
    vtlPlatform_TickRatio();
    for (auto _ : state)
        benchmark::DoNotOptimize(vtlPlatform_Ticks());
}
BENCHMARK(BM_PlatformTicks);

// Ticks to instance microseconds, as every sample open and close does.
static void BM_TimerMicroseconds(benchmark::State& state)
{
    vtlTimer timer;
    vtlTimer_Constructor(&timer);
    for (auto _ : state)
        benchmark::DoNotOptimize(vtlTimer_Microseconds(&timer));
}
BENCHMARK(BM_TimerMicroseconds);

static void BM_PlatformMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(vtlPlatform_Milliseconds());
}
BENCHMARK(BM_PlatformMilliseconds);
