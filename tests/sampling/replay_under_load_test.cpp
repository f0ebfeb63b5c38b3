// Trees replayed by the worker while their threads go on opening and closing
// samples, in threads' rings small enough that trees may be dropped for
// want of room: every tree the handler sees still has the shape its thread
// made, and destroying the instance gives every block back.
#include <stdio.h>
#include <string.h>

#include <gtest/gtest.h>

#include "sampling_fixture.h"

using namespace sampling_test;

namespace {

class ReplayUnderLoadTest : public SamplingInstanceTest {
protected:
    void Configure(vtlSettings* settings) override { settings->message_queue_size = 65536; }
};

constexpr int kThreads = 4;
constexpr int kTreesPerThread = 3000;
constexpr int kMaxChildren = 8;

// Tree i of a thread: a top-level sample named after its child count n, and
// n children "Child", each with one "Leaf". Every seventh tree marks its
// first child send-on-close, so a copy of the tree so far is published too.
void BuildTrees()
{
    static const char* const kTops[kMaxChildren] = {"Top1", "Top2", "Top3", "Top4", "Top5", "Top6", "Top7", "Top8"};
    static uint32_t top_cells[kMaxChildren], child_cell, leaf_cell;
    for (int i = 0; i < kTreesPerThread; i++) {
        int children = i % kMaxChildren + 1;
        _vtl_BeginCPUSample(kTops[children - 1], VTL_SAMPLE_FLAG_NONE, &top_cells[children - 1]);
        for (int c = 0; c < children; c++) {
            uint32_t flags = i % 7 == 0 && c == 0 ? VTL_SAMPLE_FLAG_SEND_ON_CLOSE : VTL_SAMPLE_FLAG_NONE;
            _vtl_BeginCPUSample("Child", flags, &child_cell);
            _vtl_BeginCPUSample("Leaf", VTL_SAMPLE_FLAG_NONE, &leaf_cell);
            _vtl_EndCPUSample();
            _vtl_EndCPUSample();
        }
        _vtl_EndCPUSample();
    }
}

TEST_F(ReplayUnderLoadTest, TreesKeepTheirShapeWhileTheirSamplesAreRecycled)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            char name[16];
            snprintf(name, sizeof(name), "lender%d", t);
            _vtl_SetCurrentThreadName(name);
            BuildTrees();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The worker takes what is still queued and replays what the lenders'
    // rings hold (its own ring always holds its latest update); then nothing
    // more comes.
    ASSERT_TRUE(WaitUntil([] {
        ThreadProfilers* thread_profilers = g_Vantrel->thread_profilers;
        uint32_t nb_profilers = thread_profilers->nb_profilers.load();
        for (uint32_t i = 0; i < nb_profilers; i++) {
            const ThreadProfiler& record = thread_profilers->profilers[i];
            if (strncmp(record.name, "lender", 6) == 0 && vtlProducerRing_NbWaiting(&record.ring) != 0)
                return false;
        }
        return vtlMessageQueue_BytesWaiting(g_Vantrel->message_queue) < 4096;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    for (int t = 0; t < kThreads; t++) {
        std::string name = "lender" + std::to_string(t);
        std::vector<CapturedTree> trees = capture_.TreesOf(name);
        size_t full = 0;
        for (const CapturedTree& tree : trees) {
            const CapturedSample& top = tree.root;
            ASSERT_EQ(top.name.substr(0, 3), "Top") << name;
            size_t expected = tree.partial_tree != 0 ? 1 : (size_t)(top.name[3] - '0');
            ASSERT_EQ(top.children.size(), expected) << name << " " << top.name << " partial " << tree.partial_tree;
            for (const CapturedSample& child : top.children) {
                ASSERT_EQ(child.name, "Child") << name;
                ASSERT_EQ(child.children.size(), 1u) << name;
                EXPECT_EQ(child.children[0].name, "Leaf") << name;
                EXPECT_TRUE(child.children[0].children.empty()) << name;
                EXPECT_LE(child.us_length, top.us_length) << name;
            }
            full += tree.partial_tree == 0;
        }
        EXPECT_GT(full, 0u) << name << ": no tree of this thread was published";
        EXPECT_LE(full, (size_t)kTreesPerThread) << name;
    }
    // TearDown destroys the instance and checks that every block came back.
}

} // namespace
