/*
 * Registering properties on first set and closing property frames. Called on
 * any application thread. The tree is changed only under its mutex;
 * the lock is held for the linking and hashing of one record and its
 * unregistered ancestors, and never while calling out of the library.
 * When the instance is destroyed every record is unlinked again: the
 * records outlive the instance, and their links would otherwise point into
 * the freed one.
 */
#include "vantrel/properties/property_registry.h"

#include <stddef.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/util/name_hash.h"

// Applications compile against this layout (vantrel.h checks the property record's).
static_assert(sizeof(vtlPropertyIterator) == 16 && offsetof(vtlPropertyIterator, initial) == 8,
              "property iterator layout");

static inline vtlBool IsRegistered(const vtlProperty* property)
{
    return __atomic_load_n(&property->registered, __ATOMIC_ACQUIRE);
}

static uint32_t PathHash(uint32_t parent_path_hash, uint32_t name_hash)
{
    return parent_path_hash ^ (name_hash + 0x9E3779B9u + (parent_path_hash << 6) + (parent_path_hash >> 2));
}

void RegisterProperty(PropertyTree* tree, vtlProperty* property, vtlBool lock)
{
    if (IsRegistered(property))
        return;
    if (lock) {
        vtlMutex_Lock(&tree->mutex);
        if (IsRegistered(property)) { // another thread finished first
            vtlMutex_Unlock(&tree->mutex);
            return;
        }
    }

    if (property->parent == nullptr)
        property->parent = &tree->root;
    vtlProperty* parent = property->parent;
    VTL_ASSERT(parent != property);
    RegisterProperty(tree, parent, VTL_FALSE);

    if (parent->first_child != nullptr)
        parent->last_child->next_sibling = property;
    else
        parent->first_child = property;
    parent->last_child = property;

    const uint32_t length = Name_Length(property->name, VTL_MAX_NAME_LENGTH);
    property->name_hash = _vtl_HashString32(property->name, (int32_t)length, 0);
    // A full queue only costs the viewer this name; the property works.
    tree->queue_name(tree->queue, property->name_hash, property->name, length, nullptr);
    property->path_hash = PathHash(parent->path_hash, property->name_hash);

    __atomic_store_n(&property->registered, VTL_TRUE, __ATOMIC_RELEASE);
    if (lock)
        vtlMutex_Unlock(&tree->mutex);
}

void PropertyTree_UnlinkAll(PropertyTree* tree)
{
    vtlProperty* root = &tree->root;
    vtlMutex_Lock(&tree->mutex);
    // Depth first without a stack: a property's children go first, reached
    // by taking its first_child link, and the walk climbs back through the
    // parent links, which are still intact above the current property.
    vtlProperty* property = root->first_child;
    while (property != nullptr) {
        if (property->first_child != nullptr) {
            vtlProperty* child = property->first_child;
            property->first_child = nullptr;
            property = child;
            continue;
        }
        vtlProperty* parent = property->parent;
        vtlProperty* next = property->next_sibling;
        property->last_child = nullptr;
        property->next_sibling = nullptr;
        if (parent == root)
            property->parent = nullptr;
        __atomic_store_n(&property->registered, VTL_FALSE, __ATOMIC_RELEASE);
        property = next != nullptr ? next : (parent == root ? nullptr : parent);
    }
    root->first_child = nullptr;
    root->last_child = nullptr;
    vtlMutex_Unlock(&tree->mutex);
}

static bool ValueChanged(uint32_t type, uint64_t value, uint64_t frame_end_value)
{
    switch (type) {
    case VTL_PROPERTY_BOOL:
    case VTL_PROPERTY_S32:
    case VTL_PROPERTY_U32:
    case VTL_PROPERTY_F32:
        // 32-bit types own only the low half; the upper bits are not part of the value.
        return (uint32_t)value != (uint32_t)frame_end_value;
    case VTL_PROPERTY_S64:
    case VTL_PROPERTY_U64:
    case VTL_PROPERTY_F64:
        return value != frame_end_value;
    default:
        return false;
    }
}

/* Resets the sibling list starting at first and everything below it; under the tree's mutex. */
static void FrameReset(uint32_t frame, vtlProperty* first)
{
    for (vtlProperty* property = first; property != nullptr; property = property->next_sibling) {
        FrameReset(frame, property->first_child);
        const uint64_t value = vtlProperty_LoadValue(property);
        if (ValueChanged(property->type, value, property->frame_end_value.U64)) {
            property->previous_value = property->frame_end_value;
            property->previous_value_frame = frame;
        }
        property->frame_end_value.U64 = value;
        if (property->flags & VTL_PROPERTY_FLAG_FRAME_RESET)
            vtlProperty_StoreValue(property, property->default_value.U64);
    }
}

void PropertyTree_FrameResetAll(PropertyTree* tree)
{
    vtlMutex_Lock(&tree->mutex);
    FrameReset(__atomic_load_n(&tree->frame, __ATOMIC_RELAXED), tree->root.first_child);
    vtlMutex_Unlock(&tree->mutex);
    // Snapshots read the frame number without the lock.
    __atomic_store_n(&tree->frame, __atomic_load_n(&tree->frame, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}
