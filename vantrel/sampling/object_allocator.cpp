/*
 * The object pools behind samples and property snapshots. Taking and giving
 * back never lock and, once warm, never call the allocation hook: this runs
 * on the begin/end sample path. The free-list head is published with release
 * and read with acquire, so a taker sees the links a giver wrote.
 */
#include "vantrel/sampling/object_allocator.h"

#include "vantrel/core/error.h"
#include "vantrel/core/memory.h"

void ObjectAllocator_Constructor(ObjectAllocator* allocator, uint32_t object_size, ObjectConstructor constructor,
                                 ObjectDestructor destructor)
{
    VTL_ASSERT(allocator != nullptr && constructor != nullptr && destructor != nullptr);
    VTL_ASSERT(object_size >= sizeof(PooledObject));
    allocator->object_size = object_size;
    allocator->constructor = constructor;
    allocator->destructor = destructor;
    allocator->nb_free.store(0);
    allocator->nb_inuse.store(0);
    allocator->nb_allocated.store(0);
    allocator->first_free.store(nullptr);
}

void ObjectAllocator_Destructor(ObjectAllocator* allocator)
{
    VTL_ASSERT(allocator->nb_inuse.load() == 0);
    PooledObject* object = allocator->first_free.load();
    while (object != nullptr) {
        PooledObject* next = object->free_link;
        allocator->destructor(object);
        vtlFree(object);
        object = next;
    }
    allocator->first_free.store(nullptr);
    allocator->nb_free.store(0);
}

vtlError ObjectAllocator_Alloc(ObjectAllocator* allocator, void** object)
{
    VTL_ASSERT(allocator != nullptr && object != nullptr);
    PooledObject* head = allocator->first_free.load(std::memory_order_acquire);
    while (head != nullptr) {
        // Only the owner takes, so the head cannot be taken and given back
        // again between reading its link and the swap.
        if (allocator->first_free.compare_exchange_weak(head, head->free_link, std::memory_order_acquire,
                                                        std::memory_order_acquire)) {
            head->free_link = nullptr;
            *object = head;
            allocator->nb_free.fetch_sub(1, std::memory_order_relaxed);
            allocator->nb_inuse.fetch_add(1, std::memory_order_relaxed);
            return VTL_ERROR_NONE;
        }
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
    allocator->nb_allocated.fetch_add(1, std::memory_order_relaxed);
    allocator->nb_inuse.fetch_add(1, std::memory_order_relaxed);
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
    allocator->nb_inuse.fetch_sub(1, std::memory_order_relaxed);
    allocator->nb_free.fetch_add(1, std::memory_order_relaxed);
}

void ObjectAllocator_FreeRange(ObjectAllocator* allocator, void* start, void* end, int32_t count)
{
    VTL_ASSERT(allocator != nullptr && end != nullptr);
    ObjectAllocator_Push(allocator, start, end);
    allocator->nb_inuse.fetch_sub(count, std::memory_order_relaxed);
    allocator->nb_free.fetch_add(count, std::memory_order_relaxed);
}
