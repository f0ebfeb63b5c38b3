/*
 * The CPU sample calls and their replay. _vtl_BeginCPUSample and
 * _vtl_EndCPUSample run on the application's threads at the rate of its
 * instrumented code: after a thread's first call they take no lock, make no
 * system call other than the tick read, never allocate, and write one event
 * to the thread's own ring. The worker replays the events into the thread's
 * tree with the merge rules, ids, closing rule and send-on-close copies, in
 * samples of the thread's pool that only the worker touches, and publishes
 * each tree as its top-level sample closes.
 */
#include "vantrel/sampling/cpu_sample.h"

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"
#include "vantrel/sampling/sample_tree_publish.h"

/* The calling thread's record, registered on its first call; null without
   an instance or when registration fails. */
static inline ThreadProfiler* CallingThreadProfiler()
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr)
        return nullptr;
    ThreadProfiler* thread_profiler;
    if (ThreadProfilers_GetCurrentThreadProfiler(instance->thread_profilers, &thread_profiler) != VTL_ERROR_NONE)
        return nullptr;
    return thread_profiler;
}

VTL_API void _vtl_BeginCPUSample(const char* name, uint32_t flags, uint32_t* cached_hash)
{
    ThreadProfiler* thread_profiler = CallingThreadProfiler();
    if (thread_profiler == nullptr)
        return;
    uint32_t name_hash = ThreadProfiler_GetNameHash(thread_profiler, name, cached_hash);
    vtlProducerRing_Open(&thread_profiler->ring, vtlPlatform_Ticks(), name_hash,
                         flags & ~(VTL_EVENT_CLOSE | VTL_EVENT_DROP));
}

VTL_API void _vtl_EndCPUSample(void)
{
    ThreadProfiler* thread_profiler = CallingThreadProfiler();
    if (thread_profiler != nullptr)
        vtlProducerRing_Close(&thread_profiler->ring, vtlPlatform_Ticks());
}

VTL_API vtlError _vtl_MarkFrame(void) { return g_Vantrel == nullptr ? VTL_ERROR_NO_INSTANCE : VTL_ERROR_NONE; }

/* Publishes a copy of the whole tree, its open samples closed at us_copy.
   The tree itself is left as it is. */
static vtlError PublishTreeCopy(Vantrel* instance, ThreadProfiler* thread_profiler, SampleTree* tree, uint64_t us_copy)
{
    uint32_t nb_open = SampleTree_OpenDepth(tree);
    Sample* copied_root;
    if (SampleTree_CopySample(&copied_root, nullptr, tree->allocator, tree->root) != VTL_ERROR_NONE)
        return VTL_ERROR_NONE; // the copy is lost, as a copy the queue had no room for was
    CloseOpenSamples(copied_root, us_copy, nb_open);

    // The marked sample lies below the top-level sample, so there is one.
    Sample* top_level = copied_root->first_child;
    VTL_ASSERT(top_level != nullptr);
    copied_root->nb_children = 0;
    copied_root->first_child = nullptr;
    copied_root->last_child = nullptr;
    top_level->parent = nullptr; // the copied root goes back to the pool now
    ObjectAllocator_Free(tree->allocator, copied_root);
    SampleTreeMessage copy = {top_level, tree->allocator, thread_profiler->name, 1, nullptr};
    return Vantrel_PublishSampleTree(instance, &copy);
}

static void ReplayOpen(Vantrel* instance, SampleTree* tree, const ProducerEvent* event)
{
    Sample* sample;
    SamplePushResult result;
    if (SampleTree_Push(tree, event->value, event->flags, &sample, &result) != VTL_ERROR_NONE) {
        // Remember the open that never happened, so that its close does not
        // close the enclosing sample and cut its time short.
        tree->currentParent->nb_failed_opens++;
        return;
    }
    if (result == SAMPLE_PUSH_RECURSION)
        return;
    uint64_t us_open = vtlTimer_MicrosecondsAt(&instance->timer, event->ticks);
    if (sample->call_count >= 2)
        sample->us_latest_start = us_open;
    else
        sample->us_start = us_open;
}

static vtlError ReplayClose(Vantrel* instance, ThreadProfiler* thread_profiler, SampleTree* tree,
                            const ProducerEvent* event, uint32_t* published)
{
    Sample* sample = tree->currentParent;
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

    uint64_t us_close = vtlTimer_MicrosecondsAt(&instance->timer, event->ticks);
    Sample_Close(sample, us_close);
    SampleTree_Pop(tree, sample);

    if (sample->parent == tree->root) {
        // The whole tree is published now, so a pending copy is not needed.
        if (sample == tree->sendSampleOnClose)
            tree->sendSampleOnClose = nullptr;
        Sample* root = tree->root;
        root->nb_children = 0;
        root->first_child = nullptr;
        root->last_child = nullptr;
        SampleTree_SealTopLevel(tree, sample);
        if (event->flags & VTL_EVENT_DROP) {
            SampleTree_TakeBackTopLevel(tree, sample);
            return VTL_ERROR_NONE;
        }
        SampleTreeMessage closed = {sample, tree->allocator, thread_profiler->name, 0, tree};
        (*published)++;
        return Vantrel_PublishSampleTree(instance, &closed);
    }
    if (sample == tree->sendSampleOnClose) {
        tree->sendSampleOnClose = nullptr;
        // Copied at the close time itself: for a merged repeat the first
        // start plus the accumulated length would end before this close.
        (*published)++;
        return PublishTreeCopy(instance, thread_profiler, tree, us_close);
    }
    return VTL_ERROR_NONE;
}

vtlError ThreadProfiler_Replay(Vantrel* instance, ThreadProfiler* thread_profiler, const ProducerEvent* event,
                               uint32_t* published)
{
    SampleTree* tree = thread_profiler->sample_trees[VTL_SAMPLE_TYPE_CPU];
    if (!(event->flags & VTL_EVENT_CLOSE)) {
        ReplayOpen(instance, tree, event);
        return VTL_ERROR_NONE;
    }
    return ReplayClose(instance, thread_profiler, tree, event, published);
}
