/*
 * ObjectAllocator: a pool of fixed-size records with a lock-free free list.
 * Taking falls back to the allocation hook only when the list is empty;
 * pooled memory goes back to the heap only when the pool is destroyed.
 * Any number of threads may give objects back at once, but only one thread
 * at a time may take from a given pool (its owner): that single taker is
 * what keeps the pop free of the ABA problem.
 */
#ifndef VANTREL_SAMPLING_OBJECT_ALLOCATOR_H
#define VANTREL_SAMPLING_OBJECT_ALLOCATOR_H

#include <atomic>

#include "vantrel/core/vantrel.h"

/* Every pooled record begins with this link: the next free object while on
   the free list, null (or the owner's own chain) while handed out. */
struct PooledObject {
    PooledObject* free_link;
};

typedef vtlError (*ObjectConstructor)(void* object);
typedef void (*ObjectDestructor)(void* object);

struct ObjectAllocator {
    uint32_t object_size;
    ObjectConstructor constructor; /* initialises memory fresh from the hook */
    ObjectDestructor destructor;   /* finalises an object before its memory is released */
    std::atomic<int32_t> nb_free;
    std::atomic<int32_t> nb_inuse;
    std::atomic<int32_t> nb_allocated; /* never decreases */
    std::atomic<PooledObject*> first_free;
};

void ObjectAllocator_Constructor(ObjectAllocator* allocator, uint32_t object_size, ObjectConstructor constructor,
                                 ObjectDestructor destructor);
/* Releases every pooled object; nothing may still be handed out. */
void ObjectAllocator_Destructor(ObjectAllocator* allocator);

/* Owner thread only: *object is a recycled object as it was given back, or a
   freshly constructed one; its free_link is null. */
vtlError ObjectAllocator_Alloc(ObjectAllocator* allocator, void** object);
/* Any thread: gives one object back. */
void ObjectAllocator_Free(ObjectAllocator* allocator, void* object);
/* Any thread: gives back count objects chained start..end through free_link, in one step. */
void ObjectAllocator_FreeRange(ObjectAllocator* allocator, void* start, void* end, int32_t count);
void ObjectAllocator_Push(ObjectAllocator* allocator, void* start, void* end);

#endif
