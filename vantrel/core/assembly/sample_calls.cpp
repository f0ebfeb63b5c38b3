/*
 * The application's sample calls, which reach the instance through
 * g_Vantrel and hand the sampling feature the record it works on.
 * _vtl_BeginCPUSample and _vtl_EndCPUSample run on the application's threads
 * at the rate of its instrumented code: after a thread's first call they
 * take no lock, make no system call other than the tick read, never
 * allocate, and write one event to the thread's own ring. Everything they
 * call is inline, so living here costs them nothing.
 */
#include "vantrel/core/assembly/instance.h"
#include "vantrel/sampling/producer_ring.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/sampling/thread_profiler.h"

/* The calling thread's record, registered on its first call; null without
   an instance or when registration fails. */
static inline ThreadProfiler* CallingThreadProfiler()
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr)
        return nullptr;
    return ThreadProfilers_CurrentThreadProfiler(instance->thread_profilers);
}

VTL_API void _vtl_BeginCPUSample(const char* name, uint32_t flags, uint32_t* cached_hash)
{
    ThreadProfiler* thread_profiler = CallingThreadProfiler();
    if (thread_profiler == nullptr)
        return;
    uint32_t name_hash = ThreadProfiler_GetNameHash(thread_profiler, name, cached_hash);
    vtlProducerRing_Open(&thread_profiler->ring, vtlPlatform_Ticks(), name_hash, flags);
}

VTL_API void _vtl_EndCPUSample(void)
{
    ThreadProfiler* thread_profiler = CallingThreadProfiler();
    if (thread_profiler != nullptr)
        vtlProducerRing_Close(&thread_profiler->ring, vtlPlatform_Ticks());
}

VTL_API vtlError _vtl_MarkFrame(void) { return g_Vantrel == nullptr ? VTL_ERROR_NO_INSTANCE : VTL_ERROR_NONE; }

VTL_API void _vtl_SetCurrentThreadName(const char* name)
{
    Vantrel* instance = g_Vantrel;
    if (instance != nullptr)
        ThreadProfilers_NameCurrentThread(instance->thread_profilers, name);
}

/* Called by sample-tree handlers, on the worker thread: the string table's
   one writer, so the name stays valid while the handler runs. */
VTL_API const char* _vtl_SampleGetName(vtlSample* sample)
{
    Vantrel* instance = g_Vantrel;
    const char* name = nullptr;
    if (instance != nullptr && instance->string_table != nullptr)
        name = StringTable_Find(instance->string_table, sample->name_hash);
    return name != nullptr ? name : "null";
}
