/*
 * Samples and sample trees: pushing with the merge rules and unique ids,
 * closing arithmetic, deep copies of a tree with open samples, and giving
 * samples back to their pool. Everything here runs on the worker, which
 * replays the threads' events into their trees; the pool is touched only to
 * take a new sample and to take a closed tree back in one step. Copies are
 * given back through the pool's shared list.
 */
#include "vantrel/sampling/sample_tree.h"

#include <new>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

vtlError Sample_Constructor(void* sample)
{
    memset(sample, 0, sizeof(vtlSample));
    return VTL_ERROR_NONE;
}

void Sample_Destructor(void* sample) { (void)sample; }

vtlError SampleTree_Constructor(SampleTree* tree)
{
    tree->root = nullptr;
    tree->currentParent = nullptr;
    tree->sendSampleOnClose = nullptr;
    tree->chain_head = nullptr;
    tree->chain_tail = nullptr;
    tree->open_prev_tail = nullptr;
    tree->nb_chained = 0;
    tree->open_first_chained = 0;
    tree->allocator = vtlAllocRecord<ObjectAllocator>();
    if (tree->allocator == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    new (tree->allocator) ObjectAllocator;
    ObjectAllocator_Constructor(tree->allocator, sizeof(vtlSample), Sample_Constructor, Sample_Destructor);
    VTL_TRY(ObjectAllocator_Alloc(tree->allocator, (void**)&tree->root));
    memset(tree->root, 0, sizeof(vtlSample));
    tree->root->type = VTL_SAMPLE_TYPE_CPU;
    tree->root->call_count = 1;
    tree->currentParent = tree->root;
    return VTL_ERROR_NONE;
}

void SampleTree_Destructor(SampleTree* tree)
{
    // Whatever is still chained (samples left open) goes back to the pool,
    // which then frees it. The worker has finished.
    if (tree->chain_head != nullptr) {
        uint32_t count = 0;
        for (vtlSample* sample = tree->chain_head; sample != tree->chain_tail; sample = sample->free_link)
            count++;
        ObjectAllocator_TakeBack(tree->allocator, tree->chain_head, tree->chain_tail, count + 1);
        tree->chain_head = tree->chain_tail = tree->open_prev_tail = nullptr;
    }
    if (tree->root != nullptr) {
        ObjectAllocator_Free(tree->allocator, tree->root);
        tree->root = nullptr;
    }
    if (tree->allocator != nullptr) {
        ObjectAllocator_Destructor(tree->allocator);
        vtlFree(tree->allocator);
        tree->allocator = nullptr;
    }
    tree->currentParent = nullptr;
    tree->sendSampleOnClose = nullptr;
}

void SampleTree_TakeBackTopLevel(SampleTree* tree, vtlSample* top_level)
{
    // The top-level sample was the last pushed at the top, so its stretch
    // is the chain's end.
    VTL_ASSERT(top_level->chain_end == tree->chain_tail);
    vtlSample* end = tree->chain_tail;
    if (tree->open_prev_tail != nullptr) {
        tree->chain_tail = tree->open_prev_tail;
    } else {
        tree->chain_head = nullptr;
        tree->chain_tail = nullptr;
    }
    tree->open_prev_tail = nullptr;
    ObjectAllocator_TakeBack(tree->allocator, top_level, end, top_level->nb_tree_samples);
}

/* A new copy of source's fields, linked under parent (which may be null). */
static vtlError CopyOne(vtlSample** out, vtlSample* parent, ObjectAllocator* allocator, const vtlSample* source)
{
    vtlSample* copy;
    VTL_TRY(ObjectAllocator_Alloc(allocator, (void**)&copy));
    copy->type = source->type;
    copy->name_hash = source->name_hash;
    copy->unique_id = source->unique_id;
    copy->nb_children = source->nb_children;
    copy->us_start = source->us_start;
    copy->us_latest_start = source->us_latest_start;
    copy->us_length = source->us_length;
    copy->us_children_length = source->us_children_length;
    copy->call_count = source->call_count;
    copy->recursion_depth = source->recursion_depth;
    copy->max_recursion_depth = source->max_recursion_depth;
    copy->nb_failed_opens = 0;
    copy->parent = parent;
    copy->first_child = nullptr;
    copy->last_child = nullptr;
    copy->next_sibling = nullptr;
    if (parent != nullptr)
        Sample_AppendChild(parent, copy);
    *out = copy;
    return VTL_ERROR_NONE;
}

/* Copies sample's subtree in pre-order, walking by the parent and sibling
   links instead of a stack: a thread may nest as deep as its ring holds
   opens. *found is the copy of find, when find is in the subtree. */
static vtlError CopySubtree(vtlSample** out, vtlSample* dst_parent_sample, ObjectAllocator* allocator,
                            vtlSample* sample, const vtlSample* find, vtlSample** found)
{
    *out = nullptr;
    vtlSample* copied_top;
    // The copy joins dst_parent_sample only once it is whole, so that a
    // failure gives back exactly the samples this call copied.
    VTL_TRY(CopyOne(&copied_top, nullptr, allocator, sample));
    copied_top->parent = dst_parent_sample;
    const vtlSample* source = sample;
    vtlSample* copy = copied_top;
    for (;;) {
        if (source == find)
            *found = copy;
        const vtlSample* next = source->first_child;
        vtlSample* next_parent = copy;
        if (next == nullptr) {
            while (source != sample && source->next_sibling == nullptr) {
                source = source->parent;
                copy = copy->parent;
            }
            if (source == sample)
                break;
            next = source->next_sibling;
            next_parent = copy->parent;
        }
        vtlError error = CopyOne(&copy, next_parent, allocator, next);
        if (error != VTL_ERROR_NONE) {
            FreeSamples(copied_top, allocator);
            return error;
        }
        source = next;
    }
    if (dst_parent_sample != nullptr)
        Sample_AppendChild(dst_parent_sample, copied_top);
    *out = copied_top;
    return VTL_ERROR_NONE;
}

vtlError SampleTree_CopySample(vtlSample** out, vtlSample* dst_parent_sample, ObjectAllocator* allocator,
                               vtlSample* sample)
{
    vtlSample* unused = nullptr;
    return CopySubtree(out, dst_parent_sample, allocator, sample, nullptr, &unused);
}

vtlError SampleTree_CopyTree(SampleTree* tree, vtlSample** copied_root, vtlSample** copied_current)
{
    *copied_current = nullptr;
    VTL_TRY(CopySubtree(copied_root, nullptr, tree->allocator, tree->root, tree->currentParent, copied_current));
    VTL_ASSERT(*copied_current != nullptr);
    return VTL_ERROR_NONE;
}

void CloseOpenSamples(vtlSample* copied_current, uint64_t us_end)
{
    for (vtlSample* sample = copied_current; sample != nullptr; sample = sample->parent)
        Sample_Close(sample, us_end);
}

vtlSample* FlattenSamples(vtlSample* sample, uint32_t* nb_samples)
{
    // Pre-order without a stack: the way down is first_child, cleared as it
    // is taken, and the way on is next_sibling, or the nearest ancestor's.
    vtlSample* current = sample;
    for (;;) {
        (*nb_samples)++;
        vtlSample* next = current->first_child;
        current->nb_children = 0;
        current->first_child = nullptr;
        current->last_child = nullptr;
        if (next == nullptr) {
            vtlSample* up = current;
            while (up != sample && up->next_sibling == nullptr)
                up = up->parent;
            if (up == sample) {
                current->free_link = nullptr;
                return current;
            }
            next = up->next_sibling;
        }
        current->free_link = next;
        current = next;
    }
}

void FreeSamples(vtlSample* sample, ObjectAllocator* allocator)
{
    uint32_t count = 0;
    vtlSample* last = FlattenSamples(sample, &count);
    if (sample->free_link != nullptr)
        ObjectAllocator_FreeRange(allocator, sample, last, (int32_t)count);
    else
        ObjectAllocator_Free(allocator, sample);
}
