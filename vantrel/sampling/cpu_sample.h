/*
 * The CPU sample calls (_vtl_BeginCPUSample, _vtl_EndCPUSample, exported in
 * vantrel.h), the worker's replay of their events into trees, and the
 * record that carries a closed tree to publishing.
 */
#ifndef VANTREL_SAMPLING_CPU_SAMPLE_H
#define VANTREL_SAMPLING_CPU_SAMPLE_H

#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/sample_tree.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/object_allocator.h"

/* A closed tree (or a send-on-close copy) on its way to publishing: the handle the sample-tree handler is given. */
struct vtlSampleTreeMessage {
    vtlSample* root_sample;     /* the top-level sample to publish; never null */
    ObjectAllocator* allocator; /* the pool the samples come from */
    const char* thread_name;    /* the thread profiler's name, read when published */
    uint32_t partial_tree;      /* 1 for a send-on-close copy, else 0 */
    SampleTree* owner;          /* the tree whose top-level sample this is and takes it back after
                                   publishing; null for a copy, given back to the allocator instead */
};
static_assert(sizeof(vtlSampleTreeMessage) == 40, "sample-tree payload is 40 bytes");

/* After publishing (or dropping) a tree: hands its samples back, to the
   tree they came from or to the pool. Nothing may touch them afterwards. */
inline void SampleTreeMessage_GiveBack(vtlSampleTreeMessage* sample_tree)
{
    if (sample_tree->owner != nullptr)
        SampleTree_TakeBackTopLevel(sample_tree->owner, sample_tree->root_sample);
    else
        FreeSamples(sample_tree->root_sample, sample_tree->allocator);
    sample_tree->root_sample = nullptr;
}

/* Worker: replays the thread's published events from *read_index up to
   end into the thread's tree, and leaves *read_index after the last one
   replayed. It stops before a close that is not yet due, once *published
   reaches max_trees, or after an event whose handling failed. A close that
   ends a top-level sample publishes the tree (or drops it, when its thread
   lost opens inside it); a close of a send-on-close sample publishes a
   copy; *published counts them. */
vtlError ThreadProfiler_Replay(Vantrel* instance, ThreadProfiler* thread_profiler, uint32_t* read_index, uint32_t end,
                               uint32_t max_trees, uint32_t* published);

#endif
