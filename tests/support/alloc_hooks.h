/*
 * Memory hooks for tests: count every block the library holds, and fail a
 * chosen allocation of a chosen thread. Installed into the settings around a
 * test with ScopedAllocHooks; thread-safe, since the worker allocates too.
 */
#ifndef VANTREL_TESTS_SUPPORT_ALLOC_HOOKS_H
#define VANTREL_TESTS_SUPPORT_ALLOC_HOOKS_H

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <pthread.h>

#include "vantrel/core/vantrel.h"

struct CountingAllocator {
    std::atomic<int64_t> live_blocks{0};          // blocks handed out and not yet released
    std::atomic<int64_t> live_bytes{0};           // their usable bytes
    std::atomic<int64_t> allocations{0};          // successful alloc_fn calls, every thread
    std::atomic<int64_t> failing_thread_calls{0}; // alloc/realloc calls seen from fail_thread
    std::atomic<int64_t> fail_at{0};              // 1-based call of fail_thread that fails; 0: never
    std::atomic<bool> fail_all{false};            // every allocation fails
    std::atomic<pthread_t> fail_thread{};         // read by every allocating thread, the worker's included
    std::atomic<uint32_t> fail_size{0};           // only calls of this size count; 0: every call
    void* expected_context = this;
    std::atomic<bool> wrong_context{false};

    bool ShouldFail(uint32_t size)
    {
        if (fail_all.load())
            return true;
        if (fail_at.load() == 0 || !pthread_equal(pthread_self(), fail_thread.load()))
            return false;
        if (fail_size.load() != 0 && size != fail_size.load())
            return false;
        return failing_thread_calls.fetch_add(1) + 1 == fail_at.load();
    }

    static void* Alloc(void* context, uint32_t size)
    {
        CountingAllocator* self = (CountingAllocator*)context;
        if (context != self->expected_context)
            self->wrong_context = true;
        if (self->ShouldFail(size))
            return nullptr;
        void* block = std::malloc(size);
        if (block != nullptr) {
            self->live_blocks++;
            self->live_bytes += (int64_t)malloc_usable_size(block);
            self->allocations++;
        }
        return block;
    }

    static void* Realloc(void* context, void* block, uint32_t size)
    {
        CountingAllocator* self = (CountingAllocator*)context;
        if (self->ShouldFail(size))
            return nullptr;
        const int64_t before = block != nullptr ? (int64_t)malloc_usable_size(block) : 0;
        void* grown = std::realloc(block, size);
        if (grown != nullptr && block == nullptr)
            self->live_blocks++;
        if (grown != nullptr)
            self->live_bytes += (int64_t)malloc_usable_size(grown) - before;
        return grown;
    }

    static void Free(void* context, void* block)
    {
        CountingAllocator* self = (CountingAllocator*)context;
        if (block != nullptr) {
            self->live_blocks--;
            self->live_bytes -= (int64_t)malloc_usable_size(block);
        }
        std::free(block);
    }

    // Fails the n-th allocation made by the calling thread from now on.
    void FailNthOnThisThread(int64_t n) { FailNthOfSizeOnThread(pthread_self(), 0, n); }

    // Fails the n-th allocation of size bytes (any size for 0) that thread
    // makes from now on: for failures on the worker, which allocates for
    // other purposes too.
    void FailNthOfSizeOnThread(pthread_t thread, uint32_t size, int64_t n)
    {
        fail_at = 0;
        fail_thread = thread;
        fail_size = size;
        failing_thread_calls = 0;
        fail_at = n;
    }
};

/* Installs a CountingAllocator's hooks for the life of the object. */
class ScopedAllocHooks {
public:
    explicit ScopedAllocHooks(CountingAllocator* allocator)
    {
        vtlSettings* settings = _vtl_Settings();
        saved_ = *settings;
        settings->alloc_fn = CountingAllocator::Alloc;
        settings->realloc_fn = CountingAllocator::Realloc;
        settings->free_fn = CountingAllocator::Free;
        settings->alloc_context = allocator;
    }
    ~ScopedAllocHooks()
    {
        vtlSettings* settings = _vtl_Settings();
        settings->alloc_fn = saved_.alloc_fn;
        settings->realloc_fn = saved_.realloc_fn;
        settings->free_fn = saved_.free_fn;
        settings->alloc_context = saved_.alloc_context;
    }

private:
    vtlSettings saved_;
};

#endif
