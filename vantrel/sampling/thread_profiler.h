/*
 * Thread profilers: one record per thread that uses the profiler (its OS
 * handle, display name, ring of sample events and the tree the worker
 * replays them into), kept in the instance's fixed registry of 256. A thread finds its own record through a
 * thread-local-storage key without locking; first-time registration runs
 * under the registry's lock.
 */
#ifndef VANTREL_SAMPLING_THREAD_PROFILER_H
#define VANTREL_SAMPLING_THREAD_PROFILER_H

#include <atomic>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/sampling/producer_ring.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"
#include "vantrel/sampling/sample_tree.h"

struct vtlMessageQueue;
struct SampleColourCache;

#define VTL_THREAD_NAME_SIZE 64u
/* Threads profiled at once. The registry is one fixed array, so that the
   worker walks it without a lock while threads register, and a record's
   address (which queued messages carry) stays valid for the instance's
   life; a thread's record goes back when it ends, for the next thread. */
#define VTL_MAX_THREAD_PROFILERS 256u
/* Names of refused threads kept for the worker's next report. */
#define VTL_REFUSED_NAMES_KEPT 8u

/* A record's life: free (never used, or given back), live (its thread
   calls), ended (its thread has ended; the worker consumes what it left,
   then gives the record back). The worker touches only the rings of live
   and ended records. */
#define VTL_RECORD_FREE  0u
#define VTL_RECORD_LIVE  1u
#define VTL_RECORD_ENDED 2u

struct ThreadProfilers;

struct ThreadProfiler {
    vtlProducerRing ring;        /* the thread's sample events, and its counts in the queue */
    std::atomic<uint32_t> state; /* VTL_RECORD_*: stored with release by whoever moves it on */
    uint32_t nb_ended_open;      /* trees its thread ended inside of, dropped; written before ENDED */
    ThreadProfilers* registry;
    vtlThreadHandle thread_handle;
    char name[VTL_THREAD_NAME_SIZE]; /* zero-terminated, at most 63 characters; written by its thread */
    /* Even while name is whole, odd while its thread rewrites it: the
       worker copies name only between two equal even counts, so a rename
       never reaches a tree or a handler half written. */
    std::atomic<uint32_t> name_sequence;
    uint32_t published_sequence;               /* worker: name_sequence that published_name was copied at */
    char published_name[VTL_THREAD_NAME_SIZE]; /* worker: the name its trees carry and handlers see */
    SampleTree* sample_tree;                   /* the worker's, which replays the ring's events into it */
    SampleColourCache* colour_cache;           /* threads that publish trees: recently coloured names, or null */
    vtlMessageQueue* queue;                    /* where this thread's names are queued: its registry's */
};

/* The counts a thread's messages carry into the queue; null for null, a
   thread refused a record, whose messages keep no order with trees. */
inline vtlMessageProducer* ThreadProfiler_MessageProducer(ThreadProfiler* thread_profiler)
{
    return thread_profiler != nullptr ? &thread_profiler->ring.messages : nullptr;
}
/* Worker: the record whose counts a queued message carries. */
inline ThreadProfiler* ThreadProfiler_OfMessageProducer(vtlMessageProducer* producer)
{
    return (ThreadProfiler*)((char*)producer - offsetof(ThreadProfiler, ring.messages));
}

/* Events a thread's ring holds: one for every 2 bytes of the queue (524288,
   4 MiB, for the default 1 MiB queue), at least 8192 and at most 524288. The
   default holds 52 ms of a thread opening and closing five million samples
   a second: the worker's longest stalls on a loaded machine (a send the
   viewer's connection holds up, a write to the log file that the page
   cache slows, the scheduler handing its core to a thread it woke) fit in
   it; half of it, 26 ms, did not while a viewer was connected. */
#define VTL_QUEUE_BYTES_PER_RING_EVENT 2u
#define VTL_MIN_RING_EVENTS            8192u
#define VTL_MAX_RING_EVENTS            524288u /* 4 MiB a thread, whatever the queue */

struct ThreadProfilers {
    /* Read by every sample open and close, and written by nobody once the
       registry is built: kept apart from worker_asleep, which the worker
       writes at every pause, and fenced off from whatever the heap put
       before the registry. */
    uint8_t fence_before_hot[VTL_CACHE_LINE_FENCE];
    uint64_t generation;    /* never 0 and never repeated in the process: names this registry */
    vtlMessageQueue* queue; /* where thread names are queued */
    vtlTlsKey tls_key;      /* per-thread ThreadProfiler*; TLS_INVALID_HANDLE when not created */
    ThreadProfiler profilers[VTL_MAX_THREAD_PROFILERS];
    std::atomic<uint32_t> nb_profilers;
    vtlMutex mutex;                            /* serialises registration */
    vtlThread* sampler_thread;                 /* or null */
    std::atomic<uint32_t> thread_name_counter; /* behind the default thread names */
    std::atomic<uint32_t> worker_asleep;       /* VTL_WORKER_*: whether the worker pauses, and who may wake it */
    std::atomic<uint32_t> worker_progress;     /* the worker's give-backs of events, on any ring */
    /* Threads refused a record, under mutex: how many since the worker
       last reported them, and the names of the first of them. */
    uint32_t nb_refused_threads;
    char refused_names[VTL_REFUSED_NAMES_KEPT][VTL_THREAD_NAME_SIZE];
    vtlBool refused_for_memory[VTL_REFUSED_NAMES_KEPT]; /* else because every record was taken */
    vtlBool memory_refusal_named; /* a thread was refused for want of memory: later ones are not named */
};

/* The calling thread's record, cached in front of the key: reading a plain
   thread-local costs a load where the key costs a call into the C library.
   The cache belongs to one registry, named by its generation (unique in the
   process), so a thread never uses a record of an instance that has been
   destroyed. This is the library's whole static thread-local storage: hosts
   that load the library after start-up (dlopen) get only a small reserve of
   it, so anything larger per thread belongs in the ThreadProfiler. */
struct ThreadProfilerCache {
    uint64_t generation;
    ThreadProfiler* thread_profiler;
};
/* A plain __thread record: no constructor, so no per-access initialisation check. */
extern __thread ThreadProfilerCache g_threadProfilerCache __attribute__((tls_model("initial-exec")));

vtlError ThreadProfilers_Constructor(ThreadProfilers* thread_profilers, vtlMessageQueue* queue);
void ThreadProfilers_Destructor(ThreadProfilers* thread_profilers);
void ThreadProfiler_Destructor(ThreadProfiler* thread_profiler);
/* The key's destructor, on a thread that ends with a record: closes what it
   left open (the tree is dropped and counted) and marks the record ended. */
void ThreadProfiler_OnThreadExit(void* thread_profiler);

/* First call of a thread with this registry: finds or registers its record
   under the lock, stores it in the thread's key and in the cache, and
   returns it. A thread refused a record (none free, or no memory) is
   counted and named for the worker's report once, and the refusal is
   cached too, so its later calls cost what a registered thread's do. While
   this runs, the cache already names the registry with no record, so a
   signal handler that interrupts it is refused instead of waiting for the
   lock its thread holds. */
ThreadProfiler* ThreadProfilers_RegisterCurrentThread(ThreadProfilers* thread_profilers);

/* The calling thread's record, registering the thread first if needed;
   null when it was refused one. Inline: on every sample open and close this
   is a check of the thread-local cache against the registry and a load. */
inline ThreadProfiler* ThreadProfilers_CurrentThreadProfiler(ThreadProfilers* thread_profilers)
{
    ThreadProfilerCache& cache = g_threadProfilerCache;
    if (__builtin_expect(cache.generation == thread_profilers->generation, 1))
        return cache.thread_profiler;
    return ThreadProfilers_RegisterCurrentThread(thread_profilers);
}

/* Worker: gives back the records of ended threads whose events and
   messages are all consumed (their ring, tree and colours are freed, so the
   memory returns), first calling report with each, for its last losses. */
void ThreadProfilers_GiveBackEnded(ThreadProfilers* thread_profilers, void (*report)(void*, ThreadProfiler*),
                                   void* context);

/* As ThreadProfilers_CurrentThreadProfiler, with VTL_ERROR_OUT_OF_MEMORY for a refused thread. */
inline vtlError ThreadProfilers_GetCurrentThreadProfiler(ThreadProfilers* thread_profilers,
                                                         ThreadProfiler** thread_profiler)
{
    *thread_profiler = ThreadProfilers_CurrentThreadProfiler(thread_profilers);
    return *thread_profiler != nullptr ? VTL_ERROR_NONE : VTL_ERROR_OUT_OF_MEMORY;
}

/* Worker: takes the count of threads refused since the last call, copying
   the names of the first VTL_REFUSED_NAMES_KEPT of them. */
uint32_t ThreadProfilers_TakeRefusedThreads(ThreadProfilers* thread_profilers,
                                            char names[VTL_REFUSED_NAMES_KEPT][VTL_THREAD_NAME_SIZE],
                                            vtlBool for_memory[VTL_REFUSED_NAMES_KEPT]);

/* Events in a thread's ring with this registry's queue. */
uint32_t ThreadProfilers_RingEvents(const ThreadProfilers* thread_profilers);

/* _vtl_SetCurrentThreadName: renames the calling thread's record (and the
   system's thread) and queues the name for the string table. A thread
   refused a record is left as it is. */
void ThreadProfilers_NameCurrentThread(ThreadProfilers* thread_profilers, const char* name);

/* Worker: brings published_name up to the thread's latest whole name. A
   rename still being written leaves the previous name, tried again next time. */
void ThreadProfiler_RefreshPublishedName(ThreadProfiler* thread_profiler);

/* The hash under which a sample name whose hash is 0, the empty name's, travels. */
#define VTL_NAME_HASH_OF_ZERO 0x9E3779B9u

/* Hashes a name and queues it for the string table, filling the cell when
   queued. Never 0. */
uint32_t ThreadProfiler_HashAndRegisterName(ThreadProfiler* thread_profiler, const char* name, uint32_t* cached_hash);

/* Hash of a sample name, registering the name on first use; cached_hash may
   be null. With a filled cell this is one atomic load. */
inline uint32_t ThreadProfiler_GetNameHash(ThreadProfiler* thread_profiler, const char* name, uint32_t* cached_hash)
{
    if (cached_hash != nullptr) {
        // Acquire, with the release that fills the cell: the name was queued
        // before any tree that a thread writes with the hash is published.
        uint32_t hash = __atomic_load_n(cached_hash, __ATOMIC_ACQUIRE);
        if (__builtin_expect(hash != 0, 1))
            return hash;
    }
    return ThreadProfiler_HashAndRegisterName(thread_profiler, name, cached_hash);
}

#endif
