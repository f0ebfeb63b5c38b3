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

struct Vantrel;
struct Buffer;
struct ThreadProfiler;

/* Encodes and sends a closed tree, shows it to the sample-tree handler and
   gives its samples back. */
vtlError Vantrel_PublishSampleTree(Vantrel* instance, vtlSampleTreeMessage* sample_tree);
/* Appends the "SMPL" message for a SampleTreeMessage, reading its samples only. */
vtlError bin_SampleTree(Buffer* buffer, vtlSampleTreeMessage* sample_tree);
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
vtlError Vantrel_PublishEventTree(Vantrel* instance, EventTree* event_tree);
/* Appends the "SMPL" message of an event tree, and sets the ticks it ends at. */
vtlError bin_EventTree(Buffer* buffer, EventTree* event_tree);
/* The display colour of a name: every channel between 153 and 255. */
void SampleColour(uint32_t name_hash, uint8_t colour[3]);

#endif
