/*
 * Publishing closed sample trees on the worker thread: encoding as "SMPL"
 * (counted and coloured on the way), showing the tree to the sample-tree
 * handler, giving the samples back and sending.
 */
#ifndef VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H
#define VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H

#include "vantrel/sampling/producer_ring.h"
#include "vantrel/core/base/timer.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/sample_tree.h"
#include "vantrel/util/object_allocator.h"

struct Outbox;
struct Buffer;
struct SampleColourCache;
struct ThreadProfilers;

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

/* What publishing needs, built by the assembly with the instance: the
   outbox the messages go through, the clock their times are read on, the
   registry that holds the publishing thread's colour cache, and the cells
   of the worker's own samples around each publication. Worker thread only. */
struct TreePublisher {
    Outbox* outbox;
    const vtlTimer* timer;
    ThreadProfilers* thread_profilers;
    uint32_t send_hash;   /* "SendSampleTreeMessage" */
    uint32_t encode_hash; /* "bin_SampleTree" */
};

/* Encodes and sends a closed tree, shows it to the sample-tree handler and
   gives its samples back. */
vtlError TreePublisher_PublishSampleTree(TreePublisher* publisher, vtlSampleTreeMessage* sample_tree);
/* Appends the "SMPL" message for a SampleTreeMessage, reading its samples
   only; colours come from cache, or are computed each time without one. */
vtlError bin_SampleTree(Buffer* buffer, SampleColourCache* cache, vtlSampleTreeMessage* sample_tree);
/* Deepest tree published straight from its events. */
#define VTL_EVENT_TREE_MAX_DEPTH 64u

/* A whole closed tree in a thread's ring that needs no samples: its
   nb_events events from first open nb_samples samples, at most
   VTL_EVENT_TREE_MAX_DEPTH deep, with no flag that merges or sends on
   close, so each open is a new sample. */
struct EventTree {
    const vtlProducerRing* ring;
    uint32_t first;
    uint32_t nb_events;
    uint32_t nb_samples;
    uint32_t parent_unique_id;   /* of the tree's root, */
    uint32_t parent_nb_children; /* and its children so far, which give the top-level sample its id */
    const vtlTimer* timer;
    uint64_t ticks_before; /* of the ring's event before the tree's first */
    const char* thread_name;
    uint64_t ticks_after = 0; /* of the tree's last event, once encoded */
    bool encoded = false;
};

/* Encodes and sends an event tree: the same "SMPL" message, byte for byte,
   as the samples its events replay into would give. No handler sees it. */
vtlError TreePublisher_PublishEventTree(TreePublisher* publisher, EventTree* event_tree);
/* Appends the "SMPL" message of an event tree, and sets the ticks it ends at. */
vtlError Buffer_WriteEventTree(Buffer* buffer, SampleColourCache* cache, EventTree* event_tree);
/* The display colour of a name: every channel between 153 and 255. */
void NameHash_Colour(uint32_t name_hash, uint8_t colour[3]);

#endif
