/*
 * ObjectAllocator: a pool of fixed-size records with a lock-free free list.
 * Taking falls back to the allocation hook only when the pool is empty;
 * pooled memory goes back to the heap only when the pool is destroyed.
 * Any number of threads may give objects back at once, but only one thread
 * at a time may take from a given pool (its owner, or whoever holds the lock
 * that serialises taking).
 *
 * Taking runs on every sample open, so it never executes a locked
 * instruction while the taker has objects in hand: the taker moves the whole
 * shared list into its own list with one exchange when its own list runs
 * dry, and each side keeps its own counters on its own cache line. The
 * counts the pool reports are derived from those counters.
 */
#ifndef VANTREL_UTIL_OBJECT_ALLOCATOR_H
#define VANTREL_UTIL_OBJECT_ALLOCATOR_H

#include <atomic>

#include "vantrel/core/vantrel.h"

/* Every pooled record begins with this link: the next free object while on
   a free list, null (or the owner's own chain) while handed out. */
struct PooledObject {
    PooledObject* free_link;
};

typedef vtlError (*ObjectConstructor)(void* object);
typedef void (*ObjectDestructor)(void* object);

struct ObjectAllocator {
    uint32_t object_size;
    ObjectConstructor constructor; /* initialises memory fresh from the hook */
    ObjectDestructor destructor;   /* finalises an object before its memory is released */

    /* Written by the taking thread only. */
    alignas(64) std::atomic<int32_t> nb_allocated; /* objects ever obtained from the hook; never decreases */
    std::atomic<uint32_t> nb_taken; /* objects taken from the free lists and not taken back, modulo 2^32 */
    PooledObject* taken_list;       /* free objects already moved off first_free, in order */

    /* Written by any giving thread (and swapped empty by the taker). */
    alignas(64) std::atomic<PooledObject*> first_free;
    std::atomic<uint32_t> nb_given; /* objects ever given back, modulo 2^32 */
};

void ObjectAllocator_Constructor(ObjectAllocator* allocator, uint32_t object_size, ObjectConstructor constructor,
                                 ObjectDestructor destructor);
/* Releases every pooled object; nothing may still be handed out. */
void ObjectAllocator_Destructor(ObjectAllocator* allocator);

/* Objects on the free lists, and objects handed out. Exact whenever no take
   or give-back is in progress; readable from any thread. */
inline int32_t ObjectAllocator_NbFree(const ObjectAllocator* allocator)
{
    return (int32_t)(allocator->nb_given.load(std::memory_order_relaxed) -
                     allocator->nb_taken.load(std::memory_order_relaxed));
}
inline int32_t ObjectAllocator_NbInUse(const ObjectAllocator* allocator)
{
    return allocator->nb_allocated.load(std::memory_order_relaxed) - ObjectAllocator_NbFree(allocator);
}

/* The taker's own list is empty: refills it from the shared list, or takes
   a fresh object from the allocation hook. */
vtlError ObjectAllocator_AllocSlow(ObjectAllocator* allocator, void** object);

/* Taking thread only: *object is a recycled object as it was given back, or
   a freshly constructed one; its free_link is null. Inline: this runs on
   every new sample. */
inline vtlError ObjectAllocator_Alloc(ObjectAllocator* allocator, void** object)
{
    PooledObject* head = allocator->taken_list;
    if (__builtin_expect(head == nullptr, 0))
        return ObjectAllocator_AllocSlow(allocator, object);
    PooledObject* next = head->free_link;
    allocator->taken_list = next;
    head->free_link = nullptr;
    *object = head;
    // The next object was most likely last written by a giving thread on
    // another core: start fetching it now, for the next take.
    if (next != nullptr) {
        __builtin_prefetch(next, 1);
        __builtin_prefetch((const char*)next + 64, 1);
    }
    // Only the taker writes this counter: a plain store, no locked add.
    allocator->nb_taken.store(allocator->nb_taken.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return VTL_ERROR_NONE;
}
/* Any thread: gives one object back. */
void ObjectAllocator_Free(ObjectAllocator* allocator, void* object);
/* Any thread: gives back count objects chained start..end through free_link, in one step. */
void ObjectAllocator_FreeRange(ObjectAllocator* allocator, void* start, void* end, int32_t count);
void ObjectAllocator_Push(ObjectAllocator* allocator, void* start, void* end);

/* Taking thread only: puts count objects it holds, chained start..end
   through free_link, back at the front of its own list, as if they had
   never been taken. No locked instruction: this is how a taker recycles
   objects that no other thread wrote since it took them. */
inline void ObjectAllocator_TakeBack(ObjectAllocator* allocator, void* start, void* end, uint32_t count)
{
    ((PooledObject*)end)->free_link = allocator->taken_list;
    allocator->taken_list = (PooledObject*)start;
    allocator->nb_taken.store(allocator->nb_taken.load(std::memory_order_relaxed) - count, std::memory_order_relaxed);
}

#endif
