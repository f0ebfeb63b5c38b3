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

#include <string>
#include <vector>

#include "sampling_fixture.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/sampling/event_replay.h"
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

/* Collects every published tree, flat. */
class FlatCapture : public PublishedTrees<FlatTree> {
public:
    static void Handler(void* context, vtlSampleTreeMessage* tree)
    {
        FlatTree flat;
        flat.thread_name = _vtl_SampleTreeGetThreadName(tree);
        flat.partial_tree = tree->partial_tree;
        flat.samples = FlattenPublished(_vtl_SampleTreeGetRootSample(tree));
        ((FlatCapture*)context)->Add(std::move(flat));
    }
};

} // namespace sampling_test

#endif
