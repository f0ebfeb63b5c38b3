/*
 * Published trees as flat lists of records in pre-order, each with its
 * depth and child count: the form a "SMPL" message has, so a tree seen by
 * the sample-tree handler, a tree read back from a recording and a tree a
 * test expects compare as plain vectors. The handler's walk keeps its stack
 * on the heap, so trees of any depth are captured.
 */
#ifndef TESTS_SAMPLING_FLAT_TREES_H
#define TESTS_SAMPLING_FLAT_TREES_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/cpu_sample.h"
#include "vantrel/sampling/sample_tree.h"

namespace sampling_test {

struct FlatSample {
    uint32_t name_hash = 0;
    uint32_t unique_id = 0;
    uint32_t depth = 0; /* the record's depth: modulo 256 when read from a message */
    uint32_t nb_children = 0;
    uint32_t call_count = 0;
    uint32_t max_recursion_depth = 0;
    uint64_t us_start = 0;
    uint64_t us_length = 0;
    uint64_t us_self = 0;
};

struct FlatTree {
    std::string thread_name;
    uint32_t partial_tree = 0;
    std::vector<FlatSample> samples;
};

/* The records of a published tree, from its top-level sample. */
inline std::vector<FlatSample> FlattenPublished(vtlSample* top_level)
{
    std::vector<FlatSample> samples;
    struct Level {
        vtlSampleIterator children;
        uint32_t depth;
    };
    std::vector<Level> stack;
    vtlSample* sample = top_level;
    uint32_t depth = 0;
    for (;;) {
        FlatSample flat;
        flat.name_hash = _vtl_SampleGetNameHash(sample);
        flat.unique_id = sample->unique_id;
        flat.depth = depth;
        flat.nb_children = sample->nb_children;
        flat.call_count = _vtl_SampleGetCallCount(sample);
        flat.max_recursion_depth = sample->max_recursion_depth;
        flat.us_start = _vtl_SampleGetStart(sample);
        flat.us_length = _vtl_SampleGetTime(sample);
        flat.us_self = _vtl_SampleGetSelfTime(sample);
        samples.push_back(flat);
        stack.push_back({{}, depth + 1});
        _vtl_IterateChildren(&stack.back().children, sample);
        sample = nullptr;
        while (!stack.empty()) {
            if (_vtl_IterateNext(&stack.back().children)) {
                sample = stack.back().children.sample;
                depth = stack.back().depth;
                break;
            }
            stack.pop_back();
        }
        if (sample == nullptr)
            return samples;
    }
}

/* Collects every published tree, flat; the handler runs on the worker thread. */
class FlatCapture {
public:
    static void Handler(void* context, vtlSampleTreeMessage* tree)
    {
        FlatCapture* capture = (FlatCapture*)context;
        FlatTree flat;
        flat.thread_name = _vtl_SampleTreeGetThreadName(tree);
        flat.partial_tree = tree->partial_tree;
        flat.samples = FlattenPublished(_vtl_SampleTreeGetRootSample(tree));
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->trees_.push_back(std::move(flat));
        capture->changed_.notify_all();
    }

    std::vector<FlatTree> TreesOf(const std::string& thread_name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Filter(thread_name);
    }

    /* Waits up to seconds for count trees of a thread; fewer are returned on a time-out. */
    std::vector<FlatTree> WaitFor(const std::string& thread_name, size_t count, int seconds = 20)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return Filter(thread_name).size() >= count; });
        return Filter(thread_name);
    }

private:
    std::vector<FlatTree> Filter(const std::string& thread_name)
    {
        std::vector<FlatTree> result;
        for (const FlatTree& tree : trees_)
            if (tree.thread_name == thread_name)
                result.push_back(tree);
        return result;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FlatTree> trees_;
};

} // namespace sampling_test

#endif
