/*
 * The sample inspection interface: read-only access to a published tree for
 * the application's sample-tree handler (a sample's name, which the string
 * table holds, is read through the instance: assembly/sample_calls.cpp). It
 * keeps no state (iteration state lives in the caller's iterator) and takes
 * no lock: the handler runs on the worker thread, the only writer of the
 * string table and, during the call, the only user of the tree's samples.
 */
#include "vantrel/sampling/sample_tree_publish.h"

VTL_API const char* _vtl_SampleTreeGetThreadName(vtlSampleTreeMessage* tree) { return tree->thread_name; }

VTL_API vtlSample* _vtl_SampleTreeGetRootSample(vtlSampleTreeMessage* tree) { return tree->root_sample; }

VTL_API void _vtl_IterateChildren(vtlSampleIterator* iterator, vtlSample* sample)
{
    iterator->sample = nullptr;
    iterator->initial = sample != nullptr ? sample->first_child : nullptr;
}

VTL_API vtlBool _vtl_IterateNext(vtlSampleIterator* iterator)
{
    if (iterator->initial != nullptr) {
        iterator->sample = iterator->initial;
        iterator->initial = nullptr;
        return VTL_TRUE;
    }
    if (iterator->sample == nullptr)
        return VTL_FALSE;
    iterator->sample = iterator->sample->next_sibling;
    return iterator->sample != nullptr ? VTL_TRUE : VTL_FALSE;
}

VTL_API uint32_t _vtl_SampleGetNameHash(vtlSample* sample) { return sample->name_hash; }

VTL_API uint32_t _vtl_SampleGetCallCount(vtlSample* sample) { return sample->call_count; }

VTL_API uint64_t _vtl_SampleGetStart(vtlSample* sample) { return sample->us_start; }

VTL_API uint64_t _vtl_SampleGetTime(vtlSample* sample) { return sample->us_length; }

VTL_API uint64_t _vtl_SampleGetSelfTime(vtlSample* sample)
{
    int64_t self_time = (int64_t)(sample->us_length - sample->us_children_length);
    return self_time > 0 ? (uint64_t)self_time : 0;
}

VTL_API vtlSampleType _vtl_SampleGetType(vtlSample* sample) { return sample->type; }

VTL_API void _vtl_SampleGetColour(vtlSample* sample, uint8_t* r, uint8_t* g, uint8_t* b)
{
    // Computed from the name, as the published record's colour is: samples
    // carry no colour.
    uint8_t colour[3];
    NameHash_Colour(sample->name_hash, colour);
    *r = colour[0];
    *g = colour[1];
    *b = colour[2];
}
