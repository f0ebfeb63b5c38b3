/*
 * The CPU sample calls. _vtl_BeginCPUSample and _vtl_EndCPUSample run on the
 * application's threads at the rate of its instrumented code: after a
 * thread's first call they take no lock, make no system call other than the
 * tick read and never allocate from the heap once the thread's pool is warm.
 * They touch only the calling thread's tree, its pool (taking) and, when a
 * top-level sample closes, the thread's own ring. A closed tree is lent to
 * the worker, which reads it and releases it; the thread takes it back
 * whole. Everything slow happens on the worker thread after the push.
 */
#include "vantrel/sampling/cpu_sample.h"

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"

/* Hands a send-on-close copy to the worker through the shared queue, in
   order with the thread's other messages; false when the queue had no room
   (the copy is lost, and counted by the queue). */
static bool QueueTreeCopy(Vantrel* instance, ThreadProfiler* thread_profiler, SampleTree* tree, Sample* top_level)
{
    Message* message =
        vtlMessageQueue_AllocMessage(instance->message_queue, (uint32_t)sizeof(SampleTreeMessage), thread_profiler);
    if (message == nullptr)
        return false;
    SampleTreeMessage* payload = (SampleTreeMessage*)message->payload();
    payload->root_sample = top_level;
    payload->allocator = tree->allocator;
    payload->thread_name = thread_profiler->name;
    payload->partial_tree = 1;
    payload->lender = nullptr;
    // The commit's store publishes the copy's contents to the worker, which
    // gives the samples back to the pool once it has published them.
    vtlMessageQueue_CommitMessage(message, MsgID_SampleTree);
    return true;
}

void ThreadProfiler_Pop(ThreadProfiler* thread_profiler, SampleTree* tree, Sample* root_sample)
{
    Sample* root = tree->root;
    root->nb_children = 0;
    root->first_child = nullptr;
    root->last_child = nullptr;
    SampleTree_SealTopLevel(tree, root_sample);
    // The ring's release store publishes the samples' contents to the
    // worker, which only reads them before it releases them.
    if (!vtlProducerRing_Push(&thread_profiler->ring, root_sample))
        SampleTree_TakeBackTopLevel(tree, root_sample);
}

/* Publishes a copy of the whole tree, its open samples closed at us_copy.
   The thread's own tree is left as it is. */
static void PublishTreeCopy(Vantrel* instance, ThreadProfiler* thread_profiler, SampleTree* tree, uint64_t us_copy)
{
    uint32_t nb_open = SampleTree_OpenDepth(tree);
    Sample* copied_root;
    if (SampleTree_CopySample(&copied_root, nullptr, tree->allocator, tree->root) != VTL_ERROR_NONE)
        return;
    CloseOpenSamples(copied_root, us_copy, nb_open);

    // The marked sample lies below the top-level sample, so there is one.
    Sample* top_level = copied_root->first_child;
    VTL_ASSERT(top_level != nullptr);
    copied_root->nb_children = 0;
    copied_root->first_child = nullptr;
    copied_root->last_child = nullptr;
    top_level->parent = nullptr; // the copied root goes back to the pool now
    ObjectAllocator_Free(tree->allocator, copied_root);
    if (!QueueTreeCopy(instance, thread_profiler, tree, top_level))
        FreeSamples(top_level, tree->allocator);
}

VTL_API void _vtl_BeginCPUSample(const char* name, uint32_t flags, uint32_t* cached_hash)
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr)
        return;
    ThreadProfiler* thread_profiler;
    SampleTree* tree;
    if (ThreadProfilers_GetCurrent(instance->thread_profilers, &thread_profiler, &tree) != VTL_ERROR_NONE)
        return;

    uint32_t name_hash = ThreadProfiler_GetNameHash(thread_profiler, name, cached_hash);
    Sample* sample;
    SamplePushResult result;
    if (SampleTree_Push(tree, name_hash, flags, &sample, &result) != VTL_ERROR_NONE) {
        // Remember the open that never happened, so that its close does not
        // close the enclosing sample and cut its time short.
        tree->currentParent->nb_failed_opens++;
        return;
    }
    if (result == SAMPLE_PUSH_RECURSION)
        return;

    uint64_t us_now = Vantrel_Microseconds(instance);
    if (sample->call_count >= 2)
        sample->us_latest_start = us_now;
    else
        sample->us_start = us_now;
}

VTL_API void _vtl_EndCPUSample(void)
{
    Vantrel* instance = g_Vantrel;
    if (instance == nullptr)
        return;
    ThreadProfiler* thread_profiler;
    SampleTree* tree;
    if (ThreadProfilers_GetCurrent(instance->thread_profilers, &thread_profiler, &tree) != VTL_ERROR_NONE)
        return;

    Sample* sample = tree->currentParent;
    // The innermost open was one that failed: it ends here, nothing else does.
    if (sample->nb_failed_opens != 0) {
        sample->nb_failed_opens--;
        return;
    }
    if (sample == tree->root)
        return;
    if (sample->recursion_depth != 0) {
        sample->recursion_depth--;
        return;
    }

    uint64_t us_now = Vantrel_Microseconds(instance);
    Sample_Close(sample, us_now);
    SampleTree_Pop(tree, sample);

    if (sample->parent == tree->root) {
        // The whole tree is published now, so a pending copy is not needed.
        if (sample == tree->sendSampleOnClose)
            tree->sendSampleOnClose = nullptr;
        ThreadProfiler_Pop(thread_profiler, tree, sample);
        return;
    }
    if (sample == tree->sendSampleOnClose) {
        tree->sendSampleOnClose = nullptr;
        // Copied at the close time itself: for a merged repeat the first
        // start plus the accumulated length would end before this close.
        PublishTreeCopy(instance, thread_profiler, tree, us_now);
    }
}

VTL_API vtlError _vtl_MarkFrame(void) { return g_Vantrel == nullptr ? VTL_ERROR_NO_INSTANCE : VTL_ERROR_NONE; }
