/*
 * The CPU sample calls (_vtl_BeginCPUSample, _vtl_EndCPUSample, exported in
 * vantrel.h) and the message that carries a closed tree to the worker.
 */
#ifndef VANTREL_SAMPLING_CPU_SAMPLE_H
#define VANTREL_SAMPLING_CPU_SAMPLE_H

#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/sample_tree.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/object_allocator.h"

/* Payload of MsgID_SampleTree, and the tree handle given to the sample-tree handler. */
struct SampleTreeMessage {
    Sample* root_sample;        /* the top-level sample to publish; never null */
    ObjectAllocator* allocator; /* the pool the samples come from */
    const char* thread_name;    /* the thread profiler's name, read when published */
    uint32_t partial_tree;      /* 1 for a send-on-close copy, else 0 */
    SampleTree* lender;         /* the tree that lent these samples and takes them back when released;
                                   null when the samples are given back to the allocator instead */
};
static_assert(sizeof(SampleTreeMessage) == 40, "sample-tree payload is 40 bytes");

/* After publishing (or dropping) a tree: hands its samples back, to the
   lending tree or to the pool. Nothing may touch them afterwards. */
inline void SampleTreeMessage_GiveBack(SampleTreeMessage* sample_tree)
{
    if (sample_tree->lender != nullptr)
        SampleTree_Release(sample_tree->lender, sample_tree->root_sample);
    else
        FreeSamples(sample_tree->root_sample, sample_tree->allocator);
    sample_tree->root_sample = nullptr;
}

/* Detaches a closed top-level sample and lends it to the worker through the
   thread's ring; a full ring gives it straight back to the pool. */
void ThreadProfiler_Pop(ThreadProfiler* thread_profiler, SampleTree* tree, Sample* root_sample);

#endif
