/*
 * Thread profilers and their registry. The common path, finding the calling
 * thread's record, is one thread-local-storage read without a lock. First-time
 * registration (search, OS name query, hashing, queueing the name, creating
 * the tree) runs under the registry's mutex. A record is written only by its
 * own thread; the worker copies its name, under the record's name sequence,
 * into a name of its own that the thread's trees are published with.
 */
#include "vantrel/sampling/thread_profiler.h"

#include <new>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/name_hash.h"

__thread ThreadProfilerCache g_threadProfilerCache __attribute__((tls_model("initial-exec"))) = {};

/* Registries are told apart by the tick count at their construction plus a
   counter: the sum only grows, so a new registry never matches a thread's
   cache of an old one, even at the old one's address. */
static std::atomic<uint64_t> g_registryCount{0};

/* The thread sampler has nothing to sample on this platform: it ends at once. */
static vtlError SampleThreadsLoop(vtlThread* thread)
{
    (void)thread;
    return VTL_ERROR_NONE;
}

vtlError ThreadProfilers_Constructor(ThreadProfilers* thread_profilers, vtlMessageQueue* queue)
{
    thread_profilers->queue = queue;
    thread_profilers->tls_key = TLS_INVALID_HANDLE;
    thread_profilers->nb_profilers.store(0);
    thread_profilers->sampler_thread = nullptr;
    thread_profilers->thread_name_counter.store(0);
    thread_profilers->worker_asleep.store(VTL_WORKER_AWAKE);
    thread_profilers->worker_progress.store(0);
    thread_profilers->nb_refused_threads = 0;
    thread_profilers->memory_refusal_named = VTL_FALSE;
    thread_profilers->generation = vtlPlatform_Ticks() + g_registryCount.fetch_add(1) + 1;
    for (ThreadProfiler& record : thread_profilers->profilers) {
        vtlProducerRing_Constructor(&record.ring);
        record.name_sequence.store(0, std::memory_order_relaxed);
        record.state.store(VTL_RECORD_FREE, std::memory_order_relaxed);
        record.nb_ended_open = 0;
        record.registry = thread_profilers;
        record.sample_tree = nullptr;
        record.colour_cache = nullptr;
    }
    vtlMutex_Constructor(&thread_profilers->mutex);

    thread_profilers->tls_key = vtlPlatform_TlsCreate(ThreadProfiler_OnThreadExit);
    if (thread_profilers->tls_key == TLS_INVALID_HANDLE)
        return VTL_ERROR_TLS_CREATE_FAILED;

    if (g_Settings.enable_thread_sampler)
        VTL_TRY(vtlThread_Create(&thread_profilers->sampler_thread, SampleThreadsLoop, thread_profilers));
    return VTL_ERROR_NONE;
}

void ThreadProfilers_Destructor(ThreadProfilers* thread_profilers)
{
    vtlThread_Destroy(thread_profilers->sampler_thread);
    thread_profilers->sampler_thread = nullptr;

    uint32_t nb_profilers = thread_profilers->nb_profilers.load();
    for (uint32_t i = 0; i < nb_profilers; i++)
        ThreadProfiler_Destructor(&thread_profilers->profilers[i]);

    if (thread_profilers->tls_key != TLS_INVALID_HANDLE) {
        vtlPlatform_TlsDelete(thread_profilers->tls_key);
        thread_profilers->tls_key = TLS_INVALID_HANDLE;
    }
    vtlMutex_Destructor(&thread_profilers->mutex);
}

void ThreadProfiler_Destructor(ThreadProfiler* thread_profiler)
{
    vtlProducerRing_Destructor(&thread_profiler->ring);
    if (thread_profiler->sample_tree != nullptr) {
        SampleTree_Destructor(thread_profiler->sample_tree);
        vtlFree(thread_profiler->sample_tree);
        thread_profiler->sample_tree = nullptr;
    }
    vtlFree(thread_profiler->colour_cache);
    thread_profiler->colour_cache = nullptr;
}

uint32_t ThreadProfilers_RingEvents(const ThreadProfilers* thread_profilers)
{
    uint32_t ring_events = thread_profilers->queue->size / VTL_QUEUE_BYTES_PER_RING_EVENT;
    if (ring_events < VTL_MIN_RING_EVENTS)
        ring_events = VTL_MIN_RING_EVENTS;
    if (ring_events > VTL_MAX_RING_EVENTS)
        ring_events = VTL_MAX_RING_EVENTS;
    return ring_events;
}

/* "Thread" and the counter in upper-case hexadecimal without leading zeros. */
static void DefaultThreadName(char* name, uint32_t counter)
{
    static const char digits[] = "0123456789ABCDEF";
    char hex[8];
    int count = 0;
    do {
        hex[count++] = digits[counter & 15];
        counter >>= 4;
    } while (counter != 0);
    memcpy(name, "Thread", 6);
    for (int i = 0; i < count; i++)
        name[6 + i] = hex[count - 1 - i];
    name[6 + count] = 0;
}

static uint32_t ThreadNameHash(const ThreadProfiler* thread_profiler)
{
    uint32_t length = Name_Length(thread_profiler->name, VTL_THREAD_NAME_SIZE - 1);
    return _vtl_HashString32(thread_profiler->name, (int32_t)length, 0);
}

static vtlError RegisterCurrentThread(ThreadProfilers* thread_profilers, vtlThreadHandle self,
                                      ThreadProfiler** thread_profiler, bool* full)
{
    uint32_t nb_profilers = thread_profilers->nb_profilers.load();
    ThreadProfiler* record = nullptr;
    for (uint32_t i = 0; i < nb_profilers; i++) {
        ThreadProfiler* candidate = &thread_profilers->profilers[i];
        const uint32_t state = candidate->state.load(std::memory_order_acquire);
        // Where the system gives no word of a thread's end, a new thread
        // that reuses a finished thread's handle takes over its record.
        if (state == VTL_RECORD_LIVE && vtlPlatform_ThreadEqual(candidate->thread_handle, self)) {
            *thread_profiler = candidate;
            return VTL_ERROR_NONE;
        }
        if (state == VTL_RECORD_FREE && record == nullptr)
            record = candidate;
    }
    const bool fresh = record == nullptr;
    if (fresh && nb_profilers + 1 > VTL_MAX_THREAD_PROFILERS) {
        *full = true;
        return VTL_ERROR_OUT_OF_MEMORY;
    }
    if (fresh)
        record = &thread_profilers->profilers[nb_profilers];
    record->thread_handle = self;
    record->sample_tree = nullptr;
    record->colour_cache = nullptr;
    record->queue = thread_profilers->queue;

    if (!vtlPlatform_GetThreadName(record->name, VTL_THREAD_NAME_SIZE))
        DefaultThreadName(record->name, thread_profilers->thread_name_counter.fetch_add(1));
    // The worker sees the record only after it is counted below.
    memcpy(record->published_name, record->name, VTL_THREAD_NAME_SIZE);
    record->published_sequence = record->name_sequence.load(std::memory_order_relaxed);
    QueueAddToStringTable(thread_profilers->queue, ThreadNameHash(record), record->name,
                          Name_Length(record->name, VTL_THREAD_NAME_SIZE - 1), &record->ring.messages);

    SampleTree* tree = nullptr;
    const uint32_t ring_events = ThreadProfilers_RingEvents(thread_profilers);
    record->ring.worker_asleep = &thread_profilers->worker_asleep;
    record->ring.worker_progress = &thread_profilers->worker_progress;
    vtlError error = vtlProducerRing_Reserve(&record->ring, ring_events);
    if (error == VTL_ERROR_NONE)
        error = vtlCreateRecord(&tree, SampleTree_Constructor, SampleTree_Destructor);
    if (error != VTL_ERROR_NONE) {
        // The record stays unregistered and is reused by the next registration.
        ThreadProfiler_Destructor(record);
        return error;
    }
    record->sample_tree = tree;

    record->nb_ended_open = 0;
    record->state.store(VTL_RECORD_LIVE, std::memory_order_release);
    if (fresh)
        thread_profilers->nb_profilers.store(nb_profilers + 1);
    *thread_profiler = record;
    return VTL_ERROR_NONE;
}

void ThreadProfiler_OnThreadExit(void* value)
{
    ThreadProfiler* record = (ThreadProfiler*)value;
    vtlProducerRing* ring = &record->ring;
    // What the thread leaves open is closed now and its tree dropped: its
    // samples never ended. The closes have room, as every close has.
    if (ring->depth != 0) {
        const uint32_t refused = ring->nb_refused.load(std::memory_order_relaxed);
        ring->tree_lossy = 1;
        ring->copy_depth = 0;
        const uint64_t ticks = vtlPlatform_Ticks();
        while (ring->depth != 0 || ring->nb_dropped_open != 0)
            vtlProducerRing_Close(ring, ticks);
        // Counted apart from the trees a full ring refused.
        ring->nb_refused.store(refused, std::memory_order_relaxed);
        record->nb_ended_open++;
    }
    // A later call of this thread (another thread-local destructor) is
    // refused: the record is no longer its own.
    g_threadProfilerCache.generation = record->registry->generation;
    g_threadProfilerCache.thread_profiler = nullptr;
    record->state.store(VTL_RECORD_ENDED, std::memory_order_release);
}

void ThreadProfilers_GiveBackEnded(ThreadProfilers* thread_profilers, void (*report)(void*, ThreadProfiler*),
                                   void* context)
{
    const uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb_profilers; i++) {
        ThreadProfiler* record = &thread_profilers->profilers[i];
        if (record->state.load(std::memory_order_acquire) != VTL_RECORD_ENDED)
            continue;
        vtlProducerRing* ring = &record->ring;
        if (vtlProducerRing_NbWaiting(ring) != 0 ||
            ring->messages.nb_consumed != ring->messages.nb_queued.load(std::memory_order_relaxed))
            continue;
        report(context, record);
        ThreadProfiler_Destructor(record);
        // The counts go on, so a record never reads as having events or
        // messages it does not have; the rest starts again.
        ring->room_base = 0;
        ring->wake_check_at = 0;
        ring->tree_lossy = 0;
        ring->copy_depth = 0;
        record->state.store(VTL_RECORD_FREE, std::memory_order_release);
    }
}

/* Under the mutex: counts the calling thread as refused, and keeps its
   name for the worker's report while there is room. */
static void NameRefusedThread(ThreadProfilers* thread_profilers, vtlBool for_memory)
{
    uint32_t refused = thread_profilers->nb_refused_threads++;
    if (refused >= VTL_REFUSED_NAMES_KEPT)
        return;
    thread_profilers->refused_for_memory[refused] = for_memory;
    char* name = thread_profilers->refused_names[refused];
    if (!vtlPlatform_GetThreadName(name, VTL_THREAD_NAME_SIZE))
        memcpy(name, "a thread without a name", 24);
    name[VTL_THREAD_NAME_SIZE - 1] = 0;
}

ThreadProfiler* ThreadProfilers_RegisterCurrentThread(ThreadProfilers* thread_profilers)
{
    VTL_ASSERT(thread_profilers->tls_key != TLS_INVALID_HANDLE);
    ThreadProfilerCache& cache = g_threadProfilerCache;
    cache.thread_profiler = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cache.generation = thread_profilers->generation;
    std::atomic_signal_fence(std::memory_order_seq_cst);

    ThreadProfiler* record = (ThreadProfiler*)vtlPlatform_TlsGet(thread_profilers->tls_key);
    if (record == nullptr) {
        vtlThreadHandle self = vtlPlatform_ThreadSelf();
        vtlMutex_Lock(&thread_profilers->mutex);
        bool full = false;
        vtlError error = RegisterCurrentThread(thread_profilers, self, &record, &full);
        if (error != VTL_ERROR_NONE && !full) {
            // Memory may come back: the next call tries again, and only the
            // first failure is named.
            cache.generation = 0;
            record = nullptr;
            if (!thread_profilers->memory_refusal_named) {
                thread_profilers->memory_refusal_named = VTL_TRUE;
                NameRefusedThread(thread_profilers, VTL_TRUE);
            }
        } else if (error != VTL_ERROR_NONE) {
            record = nullptr;
            NameRefusedThread(thread_profilers, VTL_FALSE);
        }
        vtlMutex_Unlock(&thread_profilers->mutex);
        if (record != nullptr)
            vtlPlatform_TlsSet(thread_profilers->tls_key, record);
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    cache.thread_profiler = record;
    return record;
}

uint32_t ThreadProfilers_TakeRefusedThreads(ThreadProfilers* thread_profilers,
                                            char names[VTL_REFUSED_NAMES_KEPT][VTL_THREAD_NAME_SIZE],
                                            vtlBool for_memory[VTL_REFUSED_NAMES_KEPT])
{
    vtlMutex_Lock(&thread_profilers->mutex);
    uint32_t refused = thread_profilers->nb_refused_threads;
    thread_profilers->nb_refused_threads = 0;
    thread_profilers->memory_refusal_named = VTL_FALSE;
    for (uint32_t i = 0; i < refused && i < VTL_REFUSED_NAMES_KEPT; i++) {
        memcpy(names[i], thread_profilers->refused_names[i], VTL_THREAD_NAME_SIZE);
        for_memory[i] = thread_profilers->refused_for_memory[i];
    }
    vtlMutex_Unlock(&thread_profilers->mutex);
    return refused;
}

void ThreadProfilers_NameCurrentThread(ThreadProfilers* thread_profilers, const char* name)
{
    ThreadProfiler* thread_profiler;
    if (ThreadProfilers_GetCurrentThreadProfiler(thread_profilers, &thread_profiler) != VTL_ERROR_NONE)
        return;

    // Each byte is stored with release: a worker that reads any of them also
    // sees the odd count stored before, and copies the name again.
    uint32_t length = Name_Length(name, VTL_THREAD_NAME_SIZE - 1);
    uint32_t sequence = thread_profiler->name_sequence.load(std::memory_order_relaxed);
    thread_profiler->name_sequence.store(sequence + 1, std::memory_order_relaxed);
    for (uint32_t i = 0; i < length; i++)
        __atomic_store_n(&thread_profiler->name[i], name[i], __ATOMIC_RELEASE);
    __atomic_store_n(&thread_profiler->name[length], 0, __ATOMIC_RELEASE);
    thread_profiler->name_sequence.store(sequence + 2, std::memory_order_release);
    vtlPlatform_SetThreadName(thread_profiler->name);
    QueueAddToStringTable(thread_profilers->queue, ThreadNameHash(thread_profiler), thread_profiler->name, length,
                          nullptr);
}

void ThreadProfiler_RefreshPublishedName(ThreadProfiler* thread_profiler)
{
    // A few tries and no wait: a thread renaming itself in a loop, or
    // preempted in the middle of a rename, never holds the worker.
    for (int attempt = 0; attempt < 4; attempt++) {
        uint32_t before = thread_profiler->name_sequence.load(std::memory_order_acquire);
        if (before == thread_profiler->published_sequence)
            return;
        if ((before & 1) != 0)
            continue;
        char copy[VTL_THREAD_NAME_SIZE];
        // Acquire loads keep the second read of the count after them.
        for (uint32_t i = 0; i < VTL_THREAD_NAME_SIZE; i++)
            copy[i] = __atomic_load_n(&thread_profiler->name[i], __ATOMIC_ACQUIRE);
        if (thread_profiler->name_sequence.load(std::memory_order_relaxed) != before)
            continue;
        copy[VTL_THREAD_NAME_SIZE - 1] = 0;
        memcpy(thread_profiler->published_name, copy, VTL_THREAD_NAME_SIZE);
        thread_profiler->published_sequence = before;
        return;
    }
}

uint32_t ThreadProfiler_HashAndRegisterName(ThreadProfiler* thread_profiler, const char* name, uint32_t* cached_hash)
{
    // A null name is the empty name, with a cell or without.
    uint32_t length = Name_Length(name, VTL_MAX_NAME_LENGTH);
    uint32_t hash = _vtl_HashString32(name, (int32_t)length, 0);
    // 0 is a cell not filled yet and the root's name: a name that hashes to
    // it (the empty name does) travels under another, so that its cell fills
    // and it never merges with the root.
    if (hash == 0)
        hash = VTL_NAME_HASH_OF_ZERO;
    bool queued = QueueAddToStringTable(thread_profiler->queue, hash, name, length, &thread_profiler->ring.messages);
    // A full queue leaves the cell at 0, so the next use hashes and queues again.
    if (cached_hash != nullptr && queued)
        __atomic_store_n(cached_hash, hash, __ATOMIC_RELEASE);
    return hash;
}
