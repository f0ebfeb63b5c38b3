/*
 * The object pools behind samples and property snapshots. Taking and giving
 * back never lock and, once warm, never call the allocation hook: this runs
 * on the begin/end sample path. Givers publish the shared list's head with
 * release; the taker's exchange reads it with acquire, so it sees the links
 * the givers wrote. The taker's own list and counters are touched by the
 * taker alone, so a take from them is a few plain loads and stores.
 */
#include "vantrel/util/object_allocator.h"

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

void ObjectAllocator_Constructor(ObjectAllocator* allocator, uint32_t object_size, ObjectConstructor constructor,
                                 ObjectDestructor destructor)
{
    VTL_ASSERT(allocator != nullptr && constructor != nullptr && destructor != nullptr);
    VTL_ASSERT(object_size >= sizeof(PooledObject));
    allocator->object_size = object_size;
    allocator->constructor = constructor;
    allocator->destructor = destructor;
    allocator->nb_allocated.store(0);
    allocator->nb_taken.store(0);
    allocator->taken_list = nullptr;
    allocator->first_free.store(nullptr);
    allocator->nb_given.store(0);
}

static void ReleaseChain(ObjectAllocator* allocator, PooledObject* object)
{
    while (object != nullptr) {
        PooledObject* next = object->free_link;
        allocator->destructor(object);
        vtlFree(object);
        object = next;
    }
}

void ObjectAllocator_Destructor(ObjectAllocator* allocator)
{
    VTL_ASSERT(ObjectAllocator_NbInUse(allocator) == 0);
    ReleaseChain(allocator, allocator->taken_list);
    allocator->taken_list = nullptr;
    ReleaseChain(allocator, allocator->first_free.exchange(nullptr));
    allocator->nb_allocated.store(0);
    allocator->nb_taken.store(0);
    allocator->nb_given.store(0);
}

vtlError ObjectAllocator_AllocSlow(ObjectAllocator* allocator, void** object)
{
    VTL_ASSERT(allocator != nullptr && object != nullptr && allocator->taken_list == nullptr);
    if (allocator->first_free.load(std::memory_order_relaxed) != nullptr) {
        allocator->taken_list = allocator->first_free.exchange(nullptr, std::memory_order_acquire);
        if (allocator->taken_list != nullptr)
            return ObjectAllocator_Alloc(allocator, object);
    }

    *object = nullptr;
    void* fresh = vtlMalloc(allocator->object_size);
    if (fresh == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    vtlError error = allocator->constructor(fresh);
    if (error != VTL_ERROR_NONE) {
        allocator->destructor(fresh);
        vtlFree(fresh);
        return error;
    }
    ((PooledObject*)fresh)->free_link = nullptr;
    *object = fresh;
    allocator->nb_allocated.store(allocator->nb_allocated.load(std::memory_order_relaxed) + 1,
                                  std::memory_order_relaxed);
    return VTL_ERROR_NONE;
}

void ObjectAllocator_Push(ObjectAllocator* allocator, void* start, void* end)
{
    PooledObject* first = (PooledObject*)start;
    PooledObject* last = (PooledObject*)end;
    PooledObject* head = allocator->first_free.load(std::memory_order_relaxed);
    do {
        last->free_link = head;
    } while (!allocator->first_free.compare_exchange_weak(head, first, std::memory_order_release,
                                                          std::memory_order_relaxed));
}

void ObjectAllocator_Free(ObjectAllocator* allocator, void* object)
{
    VTL_ASSERT(allocator != nullptr && object != nullptr);
    ObjectAllocator_Push(allocator, object, object);
    allocator->nb_given.fetch_add(1, std::memory_order_relaxed);
}

void ObjectAllocator_FreeRange(ObjectAllocator* allocator, void* start, void* end, int32_t count)
{
    VTL_ASSERT(allocator != nullptr && end != nullptr);
    ObjectAllocator_Push(allocator, start, end);
    allocator->nb_given.fetch_add((uint32_t)count, std::memory_order_relaxed);
}
