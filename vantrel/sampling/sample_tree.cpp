/*
 * Placeholder until the sampling subsystem lands: trees can be created,
 * destroyed and given back, nothing more.
 */
#include "vantrel/sampling/sample_tree.h"

#include <new>
#include <string.h>

#include "vantrel/core/memory.h"

vtlError Sample_Constructor(void* sample)
{
    memset(sample, 0, sizeof(Sample));
    return VTL_ERROR_NONE;
}

void Sample_Destructor(void* sample) { (void)sample; }

vtlError SampleTree_Constructor(SampleTree* tree)
{
    tree->root = nullptr;
    tree->sendSampleOnClose = nullptr;
    tree->allocator = vtlAllocRecord<ObjectAllocator>();
    if (tree->allocator == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    new (tree->allocator) ObjectAllocator;
    ObjectAllocator_Constructor(tree->allocator, sizeof(Sample), Sample_Constructor, Sample_Destructor);
    vtlError error = ObjectAllocator_Alloc(tree->allocator, (void**)&tree->root);
    if (error != VTL_ERROR_NONE)
        return error;
    memset(tree->root, 0, sizeof(Sample));
    tree->root->type = VTL_SAMPLE_TYPE_CPU;
    tree->root->call_count = 1;
    tree->currentParent = tree->root;
    return VTL_ERROR_NONE;
}

void SampleTree_Destructor(SampleTree* tree)
{
    if (tree->root != nullptr) {
        ObjectAllocator_Free(tree->allocator, tree->root);
        tree->root = nullptr;
    }
    if (tree->allocator != nullptr) {
        ObjectAllocator_Destructor(tree->allocator);
        vtlFree(tree->allocator);
        tree->allocator = nullptr;
    }
}

Sample* FlattenSamples(Sample* sample, uint32_t* nb_samples)
{
    (*nb_samples)++;
    sample->free_link = sample->first_child;
    Sample* end = sample;
    for (Sample* child = sample->first_child; child != nullptr; child = child->next_sibling) {
        end = FlattenSamples(child, nb_samples);
        end->free_link = child->next_sibling;
    }
    sample->nb_children = 0;
    sample->first_child = nullptr;
    sample->last_child = nullptr;
    return end;
}

void FreeSamples(Sample* sample, ObjectAllocator* allocator)
{
    uint32_t count = 0;
    Sample* last = FlattenSamples(sample, &count);
    if (sample->free_link != nullptr)
        ObjectAllocator_FreeRange(allocator, sample, last, (int32_t)count);
    else
        ObjectAllocator_Free(allocator, sample);
}
