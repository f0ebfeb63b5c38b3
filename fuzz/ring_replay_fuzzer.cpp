/*
 * libFuzzer target of the replay of a thread's ring of sample events into
 * its tree, and of the encoding of what it publishes. Each input is a
 * program of sample opens (every name and flag combination the calls
 * allow), closes, jumps of the tick counter (forward far enough to need a
 * tick-base event, or back), partial replays that stop after a few trees,
 * and a sample-tree handler switched on and off (without one, trees that
 * need no samples are encoded straight from their events). The program is
 * written through the producer's own calls into the ring of a registered
 * thread that sleeps, so the events are those a thread writes, ring
 * full and dropped opens included; the fuzzing thread then replays them
 * itself, as the worker would, on an instance whose worker is stopped.
 * After every input all samples are closed and replayed: the tree must be
 * back at its root with no sample of its pool left in use.
 */
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/producer_ring.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/sampling/event_replay.h"
#include "vantrel/sampling/sample_tree.h"
#include "vantrel/sampling/thread_profiler.h"

namespace {

Vantrel* g_instance = nullptr;
ThreadProfiler* g_replayed = nullptr; /* the record whose ring the inputs write */

/* Reads a published tree the way a handler may, checking its shape: every
   child count matches the child list, and every sample has a call. */
void CheckingHandler(void* context, vtlSampleTreeMessage* tree)
{
    (void)context;
    vtlSample* top = _vtl_SampleTreeGetRootSample(tree);
    vtlSample* sample = top;
    for (;;) {
        uint32_t nb_children = 0;
        for (vtlSample* child = sample->first_child; child != nullptr; child = child->next_sibling)
            nb_children++;
        if (nb_children != sample->nb_children || sample->call_count == 0)
            abort();
        if (sample->first_child != nullptr) {
            sample = sample->first_child;
            continue;
        }
        while (sample != top && sample->next_sibling == nullptr)
            sample = sample->parent;
        if (sample == top)
            break;
        sample = sample->next_sibling;
    }
}

void CreateInstance()
{
    vtlSettings* settings = _vtl_Settings();
    settings->port = 0; // any free port
    settings->localhost_only = VTL_TRUE;
    settings->message_queue_size = 64 * 1024; // the smallest ring, so inputs fill it
    if (_vtl_CreateGlobalInstance(&g_instance) != VTL_ERROR_NONE)
        abort();
    // The fuzzing thread is the worker from now on.
    vtlThread_Destroy(g_instance->worker_thread);
    g_instance->worker_thread = nullptr;
    // The registering thread stays for the life of the process: a thread
    // that ends gives its record back, and the next thread may take it.
    std::atomic<bool> registered{false};
    std::thread([&registered] {
        if (ThreadProfilers_GetCurrentThreadProfiler(g_instance->thread_profilers, &g_replayed) != VTL_ERROR_NONE)
            abort();
        registered.store(true);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
    while (!registered.load())
        std::this_thread::yield();
}

/* Replays what the ring published, at most max_trees trees, as the worker does. */
void Replay(uint32_t max_trees)
{
    // A close waits until the messages its thread queued before it (names
    // the library queues as the thread registers) are consumed; the names
    // play no part in the replay, so they are taken without a string table.
    for (vtlMessage* message; (message = vtlMessageQueue_PeekNextMessage(g_instance->message_queue)) != nullptr;)
        vtlMessageQueue_ConsumeNextMessage(g_instance->message_queue, message);
    vtlProducerRing* ring = &g_replayed->ring;
    uint32_t read_index = vtlProducerRing_ReadIndex(ring);
    uint32_t published = 0;
    ThreadProfiler_Replay(&g_instance->tree_publisher, g_replayed, &read_index, vtlProducerRing_WriteIndex(ring),
                          max_trees, &published);
    vtlProducerRing_GiveBack(ring, read_index);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_instance == nullptr)
        CreateInstance();
    vtlProducerRing* ring = &g_replayed->ring;
    SampleTree* tree = g_replayed->sample_tree;
    // The calls open, as their caller sees them (dropped or not), and which
    // of them asked to send on close.
    std::vector<bool> open_sends;
    uint32_t nb_open_sends = 0;
    // From the instance's own clock on, as a thread's would be.
    static uint64_t ticks = vtlPlatform_Ticks();
    size_t at = 0;
    auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    while (at < size) {
        const uint8_t action = next();
        ticks += action >> 3; // a few ticks between any two calls
        switch (action & 7) {
        case 0:
        case 1:
        case 2: {
            const uint8_t name = next();
            uint32_t flags = next() & 15u;
            // The calls' own rules: a top-level open with nothing open, one
            // send-on-close sample at a time.
            if (!open_sends.empty())
                flags &= ~(uint32_t)VTL_SAMPLE_FLAG_TOP_LEVEL;
            if (nb_open_sends != 0)
                flags &= ~(uint32_t)VTL_SAMPLE_FLAG_SEND_ON_CLOSE;
            // Few names, so that repeats and recursion merge; never 0.
            vtlProducerRing_Open(ring, ticks, (name & 15u) + 1u, flags);
            open_sends.push_back((flags & VTL_SAMPLE_FLAG_SEND_ON_CLOSE) != 0);
            nb_open_sends += open_sends.back() ? 1u : 0u;
            break;
        }
        case 3:
        case 4:
            vtlProducerRing_Close(ring, ticks);
            if (!open_sends.empty()) {
                nb_open_sends -= open_sends.back() ? 1u : 0u;
                open_sends.pop_back();
            }
            break;
        case 5: {
            // Far forward (past a tick-base event's reach), or a little back.
            const uint8_t jump = next();
            if (jump & 1)
                ticks += (uint64_t)(jump >> 1) << 26;
            else
                ticks -= jump >> 1;
            break;
        }
        case 6:
            Replay((next() & 3u) + 1u);
            break;
        case 7:
            g_Settings.sample_tree_handler = g_Settings.sample_tree_handler == nullptr ? CheckingHandler : nullptr;
            break;
        }
    }
    // Whatever is open closes, and everything is replayed.
    for (; !open_sends.empty(); open_sends.pop_back())
        vtlProducerRing_Close(ring, ticks);
    for (int i = 0; i < 1000000 && vtlProducerRing_ReadIndex(ring) != vtlProducerRing_WriteIndex(ring); i++)
        Replay(64);
    if (vtlProducerRing_ReadIndex(ring) != vtlProducerRing_WriteIndex(ring) || tree->currentParent != tree->root ||
        tree->sendSampleOnClose != nullptr || ObjectAllocator_NbInUse(tree->allocator) != 1)
        abort();
    return 0;
}
