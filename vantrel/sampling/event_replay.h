/*
 * The worker's replay of a thread's sample events into its tree, and the
 * publishing of each tree as it closes.
 */
#ifndef VANTREL_SAMPLING_EVENT_REPLAY_H
#define VANTREL_SAMPLING_EVENT_REPLAY_H

#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/sampling/thread_profiler.h"

/* Worker: replays the thread's published events from *read_index up to
   end into the thread's tree, and leaves *read_index after the last one
   replayed. It stops before a close that is not yet due, once *published
   reaches max_trees, or after an event whose handling failed. A close that
   ends a top-level sample publishes the tree (or drops it, when its thread
   lost opens inside it); a close of a send-on-close sample publishes a
   copy; *published counts them. */
vtlError ThreadProfiler_Replay(TreePublisher* publisher, ThreadProfiler* thread_profiler, uint32_t* read_index,
                               uint32_t end, uint32_t max_trees, uint32_t* published);

#endif
