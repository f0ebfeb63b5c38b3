/*
 * The replay of the CPU sample calls' events. The worker alone runs it: it
 * replays a thread's events into the thread's tree with the merge rules,
 * ids, closing rule and send-on-close copies, in samples of the thread's
 * pool that only the worker touches, and publishes each tree as its
 * top-level sample closes. A whole tree that needs no samples goes from its
 * events to its message in one pass. It never writes the ring but to give
 * events back (the caller does), so the application's calls never wait on it.
 */
#include "vantrel/sampling/event_replay.h"

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/sampling/sample_tree_publish.h"

/* Publishes a copy of the whole tree, its open samples closed at us_copy.
   The tree itself is left as it is. */
static vtlError PublishTreeCopy(TreePublisher* publisher, ThreadProfiler* thread_profiler, SampleTree* tree,
                                uint64_t us_copy)
{
    vtlSample *copied_root, *copied_current;
    if (SampleTree_CopyTree(tree, &copied_root, &copied_current) != VTL_ERROR_NONE)
        return VTL_ERROR_NONE; // the copy is lost, as a copy the queue had no room for was
    CloseOpenSamples(copied_current, us_copy);

    // The marked sample lies below the top-level sample, so there is one.
    vtlSample* top_level = copied_root->first_child;
    VTL_ASSERT(top_level != nullptr);
    copied_root->nb_children = 0;
    copied_root->first_child = nullptr;
    copied_root->last_child = nullptr;
    top_level->parent = nullptr; // the copied root goes back to the pool now
    ObjectAllocator_Free(tree->allocator, copied_root);
    vtlSampleTreeMessage copy = {top_level, tree->allocator, thread_profiler->published_name, 1, nullptr};
    return TreePublisher_PublishSampleTree(publisher, &copy);
}

static void ReplayOpen(const vtlTimer* timer, SampleTree* tree, ProducerEvent event, uint64_t ticks)
{
    vtlSample* sample;
    SamplePushResult result;
    if (SampleTree_Push(tree, ProducerEvent_Value(event), ProducerEvent_SampleFlags(event), &sample, &result) !=
        VTL_ERROR_NONE) {
        // Remember the open that never happened, so that its close does not
        // close the enclosing sample and cut its time short.
        tree->currentParent->nb_failed_opens++;
        return;
    }
    if (result == SAMPLE_PUSH_RECURSION)
        return;
    uint64_t us_open = vtlTimer_MicrosecondsAt(timer, ticks);
    if (sample->call_count >= 2)
        sample->us_latest_start = us_open;
    else
        sample->us_start = us_open;
}

static vtlError ReplayClose(TreePublisher* publisher, ThreadProfiler* thread_profiler, SampleTree* tree,
                            ProducerEvent event, uint64_t ticks, uint32_t* published)
{
    vtlSample* sample = tree->currentParent;
    // The innermost open was one that failed: it ends here, nothing else does.
    if (sample->nb_failed_opens != 0) {
        sample->nb_failed_opens--;
        return VTL_ERROR_NONE;
    }
    if (sample == tree->root)
        return VTL_ERROR_NONE;
    if (sample->recursion_depth != 0) {
        sample->recursion_depth--;
        return VTL_ERROR_NONE;
    }

    uint64_t us_close = vtlTimer_MicrosecondsAt(publisher->timer, ticks);
    Sample_Close(sample, us_close);
    SampleTree_Pop(tree, sample);

    if (sample->parent == tree->root) {
        // The whole tree is published now, so a pending copy is not needed.
        if (sample == tree->sendSampleOnClose)
            tree->sendSampleOnClose = nullptr;
        vtlSample* root = tree->root;
        root->nb_children = 0;
        root->first_child = nullptr;
        root->last_child = nullptr;
        SampleTree_SealTopLevel(tree, sample);
        if (ProducerEvent_IsDropped(event)) {
            SampleTree_TakeBackTopLevel(tree, sample);
            return VTL_ERROR_NONE;
        }
        vtlSampleTreeMessage closed = {sample, tree->allocator, thread_profiler->published_name, 0, tree};
        (*published)++;
        return TreePublisher_PublishSampleTree(publisher, &closed);
    }
    if (sample == tree->sendSampleOnClose) {
        tree->sendSampleOnClose = nullptr;
        if (ProducerEvent_IsDropped(event))
            return VTL_ERROR_NONE; // its thread lost opens in the tree so far
        // Copied at the close time itself: for a merged repeat the first
        // start plus the accumulated length would end before this close.
        (*published)++;
        return PublishTreeCopy(publisher, thread_profiler, tree, us_close);
    }
    return VTL_ERROR_NONE;
}

/* What the events of a tree, from its top-level open, let the worker do. */
enum EventTreeLook {
    EVENT_TREE_ENCODE,  /* encode it from its events */
    EVENT_TREE_DROP,    /* skip it: its thread lost opens inside it */
    EVENT_TREE_NOT_DUE, /* wait: its close comes after a message still queued */
    EVENT_TREE_REPLAY,  /* replay it into samples */
};

/* Reads the events of the tree that opens at first, up to its top-level
   close. Trees whose samples merge or send a copy are replayed, as are
   trees deeper than an event tree may be and trees not wholly published. */
static EventTreeLook LookAtTree(const vtlProducerRing* ring, uint32_t first, uint32_t end, EventTree* event_tree)
{
    const uint32_t replayed =
        VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION | VTL_SAMPLE_FLAG_SEND_ON_CLOSE;
    uint32_t depth = 0;
    uint32_t nb_samples = 0;
    for (uint32_t index = first; index != end; index++) {
        const ProducerEvent event = vtlProducerRing_Event(ring, index);
        if (ProducerEvent_IsTickBase(event))
            continue;
        if (!ProducerEvent_IsClose(event)) {
            if ((ProducerEvent_SampleFlags(event) & replayed) || depth == VTL_EVENT_TREE_MAX_DEPTH)
                return EVENT_TREE_REPLAY;
            depth++;
            nb_samples++;
            continue;
        }
        if (--depth != 0)
            continue;
        event_tree->first = first;
        event_tree->nb_events = index + 1 - first;
        event_tree->nb_samples = nb_samples;
        // The closes' message counts never decrease, so the inner closes
        // are due when the top-level close is.
        if (!vtlProducerRing_IsDue(ring, event))
            return EVENT_TREE_NOT_DUE;
        return ProducerEvent_IsDropped(event) ? EVENT_TREE_DROP : EVENT_TREE_ENCODE;
    }
    return EVENT_TREE_REPLAY;
}

vtlError ThreadProfiler_Replay(TreePublisher* publisher, ThreadProfiler* thread_profiler, uint32_t* read_index,
                               uint32_t end, uint32_t max_trees, uint32_t* published)
{
    vtlProducerRing* ring = &thread_profiler->ring;
    SampleTree* tree = thread_profiler->sample_tree;
    ThreadProfiler_RefreshPublishedName(thread_profiler);
    const char* name = thread_profiler->published_name;
    // A handler is shown samples; without one, a tree that needs none goes
    // straight from its events to its message, in one pass.
    const bool encode = g_Settings.sample_tree_handler == nullptr;
    vtlError error = VTL_ERROR_NONE;
    uint32_t index = *read_index;
    VTL_ASSERT(index == ring->read_index.load(std::memory_order_relaxed));
    uint64_t ticks = ring->ticks_read;
    while (index != end && *published < max_trees && error == VTL_ERROR_NONE) {
        const ProducerEvent event = vtlProducerRing_Event(ring, index);
        if (ProducerEvent_IsTickBase(event)) {
            ticks = ProducerEvent_Ticks(event, ticks);
            index++;
            continue;
        }
        if (ProducerEvent_IsClose(event)) {
            if (!vtlProducerRing_IsDue(ring, event))
                break;
            ticks = ProducerEvent_Ticks(event, ticks);
            error = ReplayClose(publisher, thread_profiler, tree, event, ticks, published);
            index++;
            continue;
        }
        vtlSample* root = tree->root;
        if (encode && tree->currentParent == root && root->nb_failed_opens == 0) {
            EventTree event_tree = {ring, 0, 0, 0, root->unique_id, root->nb_children, publisher->timer, ticks, name};
            EventTreeLook look = LookAtTree(ring, index, end, &event_tree);
            if (look == EVENT_TREE_NOT_DUE)
                break;
            if (look == EVENT_TREE_DROP || look == EVENT_TREE_ENCODE) {
                if (look == EVENT_TREE_ENCODE) {
                    error = TreePublisher_PublishEventTree(publisher, &event_tree);
                    (*published)++;
                }
                // The encoding read the ticks; a tree it did not read is
                // read for them alone.
                ticks = event_tree.encoded ? event_tree.ticks_after
                                           : vtlProducerRing_TicksAfter(ring, index, event_tree.nb_events, ticks);
                index += event_tree.nb_events;
                continue;
            }
        }
        ticks = ProducerEvent_Ticks(event, ticks);
        ReplayOpen(publisher->timer, tree, event, ticks);
        index++;
    }
    *read_index = index;
    ring->ticks_read = ticks;
    return error;
}
