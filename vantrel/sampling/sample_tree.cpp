/*
 * Placeholder until the sampling subsystem lands: enough for the worker's
 * drain to give trees back.
 */
#include "vantrel/sampling/sample_tree.h"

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
