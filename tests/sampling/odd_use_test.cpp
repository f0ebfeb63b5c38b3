// Odd but legal uses of the sample calls, one case each in a table: nesting
// far deeper than a recursive walk survives, and deeper than the ring holds
// (refused and counted), merged recursion past 16 bits,
// a send-on-close copy inside a reopened repeat, and the empty or null name.
// Each case runs on a thread of its own name and reads back what the
// sample-tree handler saw.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "flat_trees.h"
#include "sampling_fixture.h"

using namespace sampling_test;

namespace {

struct OddUseCase {
    const char* name;
    size_t nb_trees; /* trees the thread publishes */
    std::function<void()> run;
    std::function<void(const std::vector<FlatTree>&)> check;
};

// Deeper than a recursive walk of the worker's stack survived (70,000), and
// within what the default ring holds; beyond that opens are refused.
const uint32_t kDeepNesting = 150000;
const uint32_t kBeyondTheRing = 400000;
const uint32_t kDeepRecursion = 65537;
uint32_t g_empty_name_cell = 0;
/* Cells, so that the names are not queued again at every level. */
uint32_t g_deep_cell = 0, g_deeper_cell = 0, g_recursive_cell = 0;
uint32_t g_nb_refused = 0; /* trees the case's thread had refused */
uint64_t g_b_wall_us = 0;  /* B's calls and all between them, by the test's own clock */

const OddUseCase kCases[] = {
    {"DeepNesting", 1,
     [] {
         for (uint32_t i = 0; i < kDeepNesting; i++)
             _vtl_BeginCPUSample("Deep", VTL_SAMPLE_FLAG_NONE, &g_deep_cell);
         for (uint32_t i = 0; i < kDeepNesting; i++)
             _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         const std::vector<FlatSample>& samples = trees[0].samples;
         ASSERT_EQ(samples.size(), kDeepNesting);
         for (uint32_t i = 0; i < kDeepNesting; i++) {
             ASSERT_EQ(samples[i].depth, i);
             ASSERT_EQ(samples[i].nb_children, i + 1 < kDeepNesting ? 1u : 0u);
         }
     }},
    {"NestingBeyondTheRing", 1,
     [] {
         _vtl_BeginCPUSample("Deeper", VTL_SAMPLE_FLAG_NONE, &g_deeper_cell);
         const uint32_t refused = CurrentThreadProfiler()->ring.nb_refused.load();
         for (uint32_t i = 1; i < kBeyondTheRing; i++)
             _vtl_BeginCPUSample("Deeper", VTL_SAMPLE_FLAG_NONE, &g_deeper_cell);
         for (uint32_t i = 0; i < kBeyondTheRing; i++)
             _vtl_EndCPUSample();
         g_nb_refused = CurrentThreadProfiler()->ring.nb_refused.load() - refused;
         _vtl_BeginCPUSample("After", VTL_SAMPLE_FLAG_NONE, nullptr);
         _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         // The refused tree is counted as a loss; the thread goes on.
         ASSERT_EQ(trees[0].samples.size(), 1u);
         EXPECT_EQ(trees[0].samples[0].name_hash, Hash("After"));
         EXPECT_EQ(g_nb_refused, 1u);
     }},
    {"MergedRecursionPastSixteenBits", 1,
     [] {
         for (uint32_t i = 0; i < kDeepRecursion; i++)
             _vtl_BeginCPUSample("Recursive", VTL_SAMPLE_FLAG_MERGE_RECURSION, &g_recursive_cell);
         for (uint32_t i = 1; i < kDeepRecursion; i++)
             _vtl_EndCPUSample();
         Spin(2000); // the outermost call is still open
         _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         ASSERT_EQ(trees[0].samples.size(), 1u);
         const FlatSample& sample = trees[0].samples[0];
         EXPECT_EQ(sample.call_count, kDeepRecursion);
         EXPECT_EQ(sample.max_recursion_depth, kDeepRecursion - 1);
         EXPECT_GE(sample.us_length, 2000u);
     }},
    {"SendOnCloseInAReopenedRepeat", 2,
     [] {
         // T { A (merged) 1 ms, B 1 ms, A (merged) { S (send on close) 2 ms } }
         _vtl_BeginCPUSample("T", VTL_SAMPLE_FLAG_NONE, nullptr);
         _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_MERGE_REPEATS, nullptr);
         Spin(1000);
         _vtl_EndCPUSample();
         const auto b_start = std::chrono::steady_clock::now();
         _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
         Spin(1000);
         _vtl_EndCPUSample();
         g_b_wall_us =
             (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - b_start)
                 .count();
         _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_MERGE_REPEATS, nullptr);
         _vtl_BeginCPUSample("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE, nullptr);
         Spin(2000);
         _vtl_EndCPUSample();
         _vtl_EndCPUSample();
         _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         // Records T, A, S, B in both trees; the copy comes first.
         const FlatTree& copy = trees[0];
         const FlatTree& whole = trees[1];
         ASSERT_EQ(copy.partial_tree, 1u);
         ASSERT_EQ(copy.samples.size(), 4u);
         ASSERT_EQ(whole.samples.size(), 4u);
         const FlatSample &a = copy.samples[1], &s = copy.samples[2], &b = copy.samples[3];
         EXPECT_EQ(s.depth, 2u);
         EXPECT_EQ(b.us_length, whole.samples[3].us_length) << "the closed sibling is closed once";
         // Closed again at the copy, B would also hold the reopened A and
         // S's 2 ms; a preempted spin may make B itself longer than 1 ms.
         EXPECT_LE(b.us_length, g_b_wall_us + 1);
         EXPECT_EQ(s.us_length, whole.samples[2].us_length);
         EXPECT_GE(a.us_length, 1000u + s.us_length) << "the reopened repeat is closed at the copy";
         EXPECT_GE(copy.samples[0].us_length, a.us_length + b.us_length);
     }},
    {"EmptyNameAtTheTopWithMergedRecursion", 1,
     [] {
         _vtl_BeginCPUSample("", VTL_SAMPLE_FLAG_MERGE_RECURSION | VTL_SAMPLE_FLAG_TOP_LEVEL, &g_empty_name_cell);
         _vtl_BeginCPUSample("Child", VTL_SAMPLE_FLAG_NONE, nullptr);
         _vtl_EndCPUSample();
         _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         ASSERT_EQ(trees[0].samples.size(), 2u);
         EXPECT_NE(trees[0].samples[0].name_hash, 0u);
         EXPECT_EQ(trees[0].samples[0].name_hash, g_empty_name_cell) << "the cell is filled";
         EXPECT_EQ(trees[0].samples[1].name_hash, Hash("Child"));
     }},
    {"NullNameWithoutACell", 1,
     [] {
         _vtl_BeginCPUSample(nullptr, VTL_SAMPLE_FLAG_MERGE_RECURSION, nullptr);
         _vtl_BeginCPUSample(nullptr, VTL_SAMPLE_FLAG_MERGE_RECURSION, nullptr);
         _vtl_EndCPUSample();
         _vtl_EndCPUSample();
     },
     [](const std::vector<FlatTree>& trees) {
         ASSERT_EQ(trees[0].samples.size(), 1u);
         EXPECT_NE(trees[0].samples[0].name_hash, 0u);
         EXPECT_EQ(trees[0].samples[0].call_count, 2u);
         EXPECT_EQ(trees[0].samples[0].max_recursion_depth, 1u);
     }},
};

/* Runs body on a new thread that names itself first. */
void RunAs(const char* thread_name, const std::function<void()>& body)
{
    std::thread thread([&] {
        _vtl_SetCurrentThreadName(thread_name);
        body();
    });
    thread.join();
}

class OddUseTest : public SamplingInstanceTest, public ::testing::WithParamInterface<OddUseCase> {
protected:
    void Configure(vtlSettings* settings) override
    {
        settings->sample_tree_handler = FlatCapture::Handler;
        settings->sample_tree_context = &flat_;
    }
    FlatCapture flat_;
};

TEST_P(OddUseTest, IsPublishedWhole)
{
    const OddUseCase& odd = GetParam();
    std::string thread_name = std::string("odd-") + std::to_string(&odd - kCases);
    RunAs(thread_name.c_str(), odd.run);
    std::vector<FlatTree> trees = flat_.WaitFor(thread_name, odd.nb_trees, 30);
    ASSERT_EQ(trees.size(), odd.nb_trees);
    odd.check(trees);
}

INSTANTIATE_TEST_SUITE_P(Cases, OddUseTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OddUseCase>& info) { return info.param.name; });

TEST_F(SamplingInstanceTest, TheEmptyNameIsQueuedOnceThroughItsCell)
{
    uint32_t cell = 0;
    RunAs("odd-empty", [&] {
        _vtl_BeginCPUSample("", VTL_SAMPLE_FLAG_NONE, &cell);
        _vtl_EndCPUSample();
    });
    ASSERT_NE(cell, 0u);
    const uint32_t filled = cell;
    uint32_t queued = 0;
    RunAs("odd-empty", [&] {
        _vtl_BeginCPUSample("", VTL_SAMPLE_FLAG_NONE, &cell); // registers the thread
        _vtl_EndCPUSample();
        const uint32_t queued_before = CurrentThreadProfiler()->ring.messages.nb_queued;
        for (int i = 0; i < 1000; i++) {
            _vtl_BeginCPUSample("", VTL_SAMPLE_FLAG_NONE, &cell);
            _vtl_EndCPUSample();
        }
        queued = CurrentThreadProfiler()->ring.messages.nb_queued - queued_before;
    });
    EXPECT_EQ(cell, filled);
    EXPECT_EQ(queued, 0u) << "messages the thread queued";
}

} // namespace
