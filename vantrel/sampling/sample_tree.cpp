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

#include "vantrel/core/error.h"
#include "vantrel/core/memory.h"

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

uint32_t SampleTree_OpenDepth(const SampleTree* tree)
{
    uint32_t nb_open = 0;
    for (const vtlSample* sample = tree->currentParent; sample != nullptr; sample = sample->parent)
        nb_open++;
    return nb_open;
}

vtlError SampleTree_CopySample(vtlSample** out, vtlSample* dst_parent_sample, ObjectAllocator* allocator,
                               vtlSample* sample)
{
    *out = nullptr;
    vtlSample* copy;
    VTL_TRY(ObjectAllocator_Alloc(allocator, (void**)&copy));
    copy->type = sample->type;
    copy->name_hash = sample->name_hash;
    copy->unique_id = sample->unique_id;
    copy->nb_children = sample->nb_children;
    copy->us_start = sample->us_start;
    copy->us_latest_start = sample->us_latest_start;
    copy->us_length = sample->us_length;
    copy->us_children_length = sample->us_children_length;
    copy->call_count = sample->call_count;
    copy->recursion_depth = sample->recursion_depth;
    copy->max_recursion_depth = sample->max_recursion_depth;
    copy->nb_failed_opens = 0;
    copy->parent = dst_parent_sample;
    copy->first_child = nullptr;
    copy->last_child = nullptr;
    copy->next_sibling = nullptr;

    for (vtlSample* child = sample->first_child; child != nullptr; child = child->next_sibling) {
        vtlSample* child_copy;
        vtlError error = SampleTree_CopySample(&child_copy, copy, allocator, child);
        if (error != VTL_ERROR_NONE) {
            // The copy is not linked into dst_parent_sample yet, so giving it
            // back takes exactly the samples this call copied.
            FreeSamples(copy, allocator);
            return error;
        }
    }

    if (dst_parent_sample != nullptr)
        Sample_AppendChild(dst_parent_sample, copy);
    *out = copy;
    return VTL_ERROR_NONE;
}

void CloseOpenSamples(vtlSample* sample, uint64_t us_end, uint32_t nb_open)
{
    // The open samples are each the last child of their parent, so they are
    // the first nb_open links of the last-child chain. Below them the chain
    // runs on through samples that were already closed and must keep their
    // lengths. Innermost first, as a close of the source would go.
    if (nb_open == 0 || sample == nullptr)
        return;
    if (nb_open > 1)
        CloseOpenSamples(sample->last_child, us_end, nb_open - 1);
    Sample_Close(sample, us_end);
}

vtlSample* FlattenSamples(vtlSample* sample, uint32_t* nb_samples)
{
    (*nb_samples)++;
    sample->free_link = sample->first_child;
    vtlSample* end = sample;
    for (vtlSample* child = sample->first_child; child != nullptr; child = child->next_sibling) {
        end = FlattenSamples(child, nb_samples);
        end->free_link = child->next_sibling;
    }
    sample->nb_children = 0;
    sample->first_child = nullptr;
    sample->last_child = nullptr;
    return end;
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
