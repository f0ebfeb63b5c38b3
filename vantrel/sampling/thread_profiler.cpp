/*
 * Placeholder until thread profilers land: no thread can register.
 */
#include "vantrel/sampling/thread_profiler.h"

vtlError ThreadProfilers_Constructor(ThreadProfilers* thread_profilers, vtlMessageQueue* queue)
{
    thread_profilers->queue = queue;
    thread_profilers->sampler_thread = nullptr;
    return VTL_ERROR_NONE;
}

void ThreadProfilers_Destructor(ThreadProfilers* thread_profilers) { (void)thread_profilers; }

vtlError ThreadProfilers_GetCurrentThreadProfiler(ThreadProfilers* thread_profilers, ThreadProfiler** thread_profiler)
{
    (void)thread_profilers;
    *thread_profiler = nullptr;
    return VTL_ERROR_OUT_OF_MEMORY;
}

VTL_API void _vtl_SetCurrentThreadName(const char* name) { (void)name; }
