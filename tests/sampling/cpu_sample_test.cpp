// The CPU sample calls on real threads of a real instance, observed through
// the sample-tree handler: what each open/close sequence publishes, send-on-
// close copies, failed opens, a full queue, and several threads at once.
#include <gtest/gtest.h>

#include "sampling_fixture.h"

using namespace sampling_test;

namespace {

class CpuSampleTest : public SamplingInstanceTest {
protected:
    std::string Me() { return CurrentThreadProfiler()->name; }
    static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

TEST_F(CpuSampleTest, ATopLevelCloseQueuesItsSubtree)
{
    std::string me = Me();
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    const vtlProducerRing& ring = CurrentThreadProfiler()->ring;
    EXPECT_EQ(ring.write_index.load(), ring.written) << "the top-level close publishes the tree's events";

    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].partial_tree, 0u);
    EXPECT_EQ(trees[0].root.name_hash, Hash("A"));
    ASSERT_EQ(trees[0].root.children.size(), 1u);
    EXPECT_EQ(trees[0].root.children[0].name_hash, Hash("B"));
    EXPECT_TRUE(trees[0].root.children[0].children.empty());
}

TEST_F(CpuSampleTest, TheSamePositionGetsTheSameIdInEveryTree)
{
    std::string me = Me();
    static uint32_t vtl_sample_hash_A = 0;
    for (int i = 0; i < 2; i++) {
        _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_A);
        _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
    }
    EXPECT_EQ(vtl_sample_hash_A, Hash("A"));
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].root.unique_id, trees[1].root.unique_id);
    EXPECT_EQ(trees[0].root.children[0].unique_id, trees[1].root.children[0].unique_id);
}

TEST_F(CpuSampleTest, MergedRepeatsAddUpTheirCallsButNotTheGapBetweenThem)
{
    std::string me = Me();
    _vtl_BeginCPUSample("P", VTL_SAMPLE_FLAG_NONE, nullptr);
    for (int i = 0; i < 2; i++) {
        _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_MERGE_REPEATS, nullptr);
        Sleep(3);
        _vtl_EndCPUSample();
        Sleep(20);
    }
    _vtl_EndCPUSample();

    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    ASSERT_EQ(trees.size(), 1u);
    const CapturedSample& p = trees[0].root;
    ASSERT_EQ(p.children.size(), 1u);
    const CapturedSample& a = p.children[0];
    EXPECT_EQ(a.call_count, 2u);
    EXPECT_GE(a.us_length, 6000u);
    EXPECT_LT(a.us_length, p.us_length - 20000); // the first gap is not counted
    EXPECT_LT(a.us_start, p.us_start + 20000);   // the first call's start: the second is 23 ms later
    EXPECT_EQ(p.us_self, p.us_length - a.us_length);
}

TEST_F(CpuSampleTest, MergedRecursionIsTimedFromTheFirstOpen)
{
    std::string me = Me();
    for (int i = 0; i < 3; i++) {
        _vtl_BeginCPUSample("F", VTL_SAMPLE_FLAG_MERGE_RECURSION, nullptr);
        Sleep(2);
    }
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();

    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    ASSERT_EQ(trees.size(), 1u);
    const CapturedSample& f = trees[0].root;
    EXPECT_TRUE(f.children.empty());
    EXPECT_EQ(f.call_count, 3u);
    EXPECT_EQ(f.max_recursion_depth, 2u);
    EXPECT_GE(f.us_length, 6000u);
}

TEST_F(CpuSampleTest, SendOnClosePublishesACopyOfTheOpenTree)
{
    std::string me = Me();
    _vtl_BeginCPUSample("T", VTL_SAMPLE_FLAG_TOP_LEVEL, nullptr);
    _vtl_BeginCPUSample("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE, nullptr);
    _vtl_BeginCPUSample("X", VTL_SAMPLE_FLAG_NONE, nullptr);
    Sleep(1);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();

    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].partial_tree, 1u);
    const CapturedSample t = trees[0].root; // copies: trees is reassigned below
    EXPECT_EQ(t.name_hash, Hash("T"));
    ASSERT_EQ(t.children.size(), 1u);
    const CapturedSample s = t.children[0];
    ASSERT_EQ(s.children.size(), 1u);
    EXPECT_EQ(s.children[0].name_hash, Hash("X"));
    EXPECT_EQ(t.us_start + t.us_length, s.us_start + s.us_length); // T runs to the end of S
    EXPECT_EQ(t.us_self, t.us_length - s.us_length);

    Sleep(2);
    _vtl_EndCPUSample();
    trees = capture_.WaitFor(me, 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[1].partial_tree, 0u);
    EXPECT_EQ(trees[1].root.unique_id, t.unique_id);
    EXPECT_GT(trees[1].root.us_length, t.us_length);
    ASSERT_EQ(trees[1].root.children.size(), 1u);
    EXPECT_EQ(trees[1].root.children[0].us_length, s.us_length);
}

TEST_F(CpuSampleTest, ASecondSendOnCloseSampleIsAcceptedAfterTheFirstClosed)
{
    std::string me = Me();
    _vtl_BeginCPUSample("T", VTL_SAMPLE_FLAG_NONE, nullptr);
    for (int i = 0; i < 2; i++) {
        _vtl_BeginCPUSample("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE, nullptr);
        _vtl_EndCPUSample();
    }
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 3);
    ASSERT_EQ(trees.size(), 3u);
    EXPECT_EQ(trees[0].partial_tree, 1u);
    EXPECT_EQ(trees[1].partial_tree, 1u);
    EXPECT_EQ(trees[1].root.children.size(), 2u);
    EXPECT_EQ(trees[2].partial_tree, 0u);
}

TEST_F(CpuSampleTest, ATopLevelSendOnCloseSamplePublishesOnlyOnce)
{
    std::string me = Me();
    _vtl_BeginCPUSample("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE, nullptr);
    _vtl_EndCPUSample();
    _vtl_BeginCPUSample("Next", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].partial_tree, 0u);
    EXPECT_EQ(trees[1].root.name_hash, Hash("Next"));
}

TEST_F(CpuSampleTest, ACloseWithNoOpenSampleChangesNothing)
{
    std::string me = Me();
    const vtlProducerRing& ring = CurrentThreadProfiler()->ring;
    const uint32_t written = ring.written;
    _vtl_EndCPUSample();
    EXPECT_EQ(ring.written, written) << "nothing to replay";
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].root.name_hash, Hash("A"));
}

TEST_F(CpuSampleTest, AFailedOpenIsRememberedSoItsCloseLeavesTheEnclosingSampleOpen)
{
    // The worker builds the trees, so the sample that fails is one the worker
    // takes for a thread's tree. A fresh thread's pool holds only its root,
    // so each of its new samples is an allocation of a sample's size on the
    // worker. First the worker's own pool is made warm: one published tree,
    // and the updates that replay the worker's own samples of publishing it.
    std::string me = Me();
    _vtl_BeginCPUSample("Warm", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    capture_.WaitFor(me, 1);
    Sleep(20);
    const pthread_t worker = g_Vantrel->worker_thread->handle;

    std::thread thread([&] {
        _vtl_SetCurrentThreadName("failing");
        // At top level the failed open's close is absorbed.
        allocator_.FailNthOfSizeOnThread(worker, sizeof(vtlSample), 1);
        _vtl_BeginCPUSample("Lost", VTL_SAMPLE_FLAG_NONE, nullptr); // fails
        _vtl_EndCPUSample();
        _vtl_BeginCPUSample("After", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        capture_.WaitFor("failing", 1);

        // After's sample is back in the pool, so P takes it and Q is the
        // next sample allocated.
        allocator_.FailNthOfSizeOnThread(worker, sizeof(vtlSample), 1);
        _vtl_BeginCPUSample("P", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_BeginCPUSample("Q", VTL_SAMPLE_FLAG_NONE, nullptr); // fails
        _vtl_BeginCPUSample("R", VTL_SAMPLE_FLAG_NONE, nullptr); // inside Q, lands under P
        _vtl_EndCPUSample();                                     // R
        _vtl_EndCPUSample();                                     // Q: nothing to close
        _vtl_EndCPUSample();                                     // P
    });
    thread.join();

    std::vector<CapturedTree> trees = capture_.WaitFor("failing", 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].root.name_hash, Hash("After"));
    EXPECT_EQ(trees[1].root.name_hash, Hash("P"));
    ASSERT_EQ(trees[1].root.children.size(), 1u);
    EXPECT_EQ(trees[1].root.children[0].name_hash, Hash("R"));
}

class FullQueueTest : public CpuSampleTest {
protected:
    // Nothing is consumed, so the queue only fills up.
    void Configure(vtlSettings* settings) override { settings->max_messages_per_update = 0; }

    /* Fills the calling thread's ring, which nobody replays, to room or
       room + 1 events of room (a pair takes two). An open at depth d needs
       2 (d + 2): room for itself and for every close to come, each maybe
       with a tick base. */
    static vtlProducerRing& FillRing(uint32_t room)
    {
        vtlProducerRing& ring = CurrentThreadProfiler()->ring;
        while (ring.capacity - (ring.written - ring.read_index.load()) > room + 1) {
            _vtl_BeginCPUSample("Filler", VTL_SAMPLE_FLAG_NONE, nullptr);
            _vtl_EndCPUSample();
        }
        return ring;
    }
};

TEST_F(FullQueueTest, OpensThatFindTheRingFullAreDroppedWithTheirTreeAndCounted)
{
    ASSERT_EQ(CurrentThreadProfiler()->ring.capacity, 524288u) << "an event for every 2 bytes of the default queue";
    vtlProducerRing& ring = FillRing(4);
    const uint32_t refused = ring.nb_refused.load();
    const uint32_t written = ring.written;

    // A fits with its close; B inside it does not, so A's tree is dropped.
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    EXPECT_EQ(ring.written, written + 2);
    EXPECT_TRUE(ProducerEvent_IsDropped(vtlProducerRing_Event(&ring, ring.written - 1)));
    EXPECT_EQ(ring.nb_refused.load(), refused + 1) << "counted for the worker's report of losses";

    // With no room at all, a top-level open is dropped, and counted, at once.
    _vtl_BeginCPUSample("C", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    EXPECT_EQ(ring.written, written + 2);
    EXPECT_EQ(ring.nb_refused.load(), refused + 2);
    EXPECT_EQ(ring.depth, 0u);
}

TEST_F(FullQueueTest, ACopyOfATreeThatLostOpensIsDroppedAndCountedToo)
{
    vtlProducerRing& ring = FillRing(7);
    const uint32_t refused = ring.nb_refused.load();
    const uint32_t written = ring.written;

    // A and the send-on-close S fit with their closes; L inside S does not,
    // so the copy S would publish lacks it, as does A's tree.
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_BeginCPUSample("S", VTL_SAMPLE_FLAG_SEND_ON_CLOSE, nullptr);
    _vtl_BeginCPUSample("L", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    EXPECT_EQ(ring.written, written + 3);
    EXPECT_TRUE(ProducerEvent_IsDropped(vtlProducerRing_Event(&ring, ring.written - 1))) << "S's copy";
    EXPECT_EQ(ring.write_index.load(), ring.written) << "the copy's close still publishes";
    _vtl_EndCPUSample();
    EXPECT_TRUE(ProducerEvent_IsDropped(vtlProducerRing_Event(&ring, ring.written - 1))) << "A's tree";
    EXPECT_EQ(ring.nb_refused.load(), refused + 2);
}

/* A pause far longer than any wait below. */
class LongPauseTest : public CpuSampleTest {
protected:
    void Configure(vtlSettings* settings) override { settings->update_sleep_ms = 60000; }

    static bool WorkerPauses()
    {
        return WaitUntil([] { return g_Vantrel->thread_profilers->worker_asleep.load() != 0; });
    }
};

TEST_F(LongPauseTest, AThreadWhoseRingFillsToHalfWakesThePausingWorker)
{
    std::string me = Me();
    const vtlProducerRing& ring = CurrentThreadProfiler()->ring;
    ASSERT_TRUE(WorkerPauses()) << "the worker never paused";
    const uint32_t trees = ring.capacity / 4; // two events each: half the ring
    for (uint32_t i = 0; i < trees; i++) {
        _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
    }
    // Well within the pause: only the wake-up can have ended it. (What is
    // left after the worker's first updates may wait for its next pause.)
    capture_.WaitFor(me, 1);
}

TEST_F(LongPauseTest, DestroyingTheInstanceEndsThePause)
{
    ASSERT_TRUE(WorkerPauses()) << "the worker never paused";
    auto start = std::chrono::steady_clock::now();
    DestroyAndCount();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FullQueueTest, EventsStillInTheRingAtDestructionAreDroppedUnreplayed)
{
    std::string me = Me();
    for (int i = 0; i < 10; i++) {
        _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_BeginCPUSample("B", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
    }
    EXPECT_EQ(vtlProducerRing_NbWaiting(&CurrentThreadProfiler()->ring), 41u) << "a tick base before the first";
    DestroyAndCount(); // the hooks count every block
    EXPECT_TRUE(capture_.TreesOf(me).empty());
}

TEST_F(CpuSampleTest, SamplesStillOpenAtDestructionAreGivenBack)
{
    // A thread that never closes what it opened (it ends, or the
    // application shuts down mid-frame) leaves its samples in its tree.
    std::thread thread([] {
        _vtl_BeginCPUSample("Outer", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_BeginCPUSample("Inner", VTL_SAMPLE_FLAG_NONE, nullptr);
    });
    thread.join();
    _vtl_BeginCPUSample("Open", VTL_SAMPLE_FLAG_NONE, nullptr);
    DestroyAndCount();
}

TEST(CpuSampleNoInstance, CallsWithoutAnInstanceDoNothing)
{
    ASSERT_EQ(_vtl_GetGlobalInstance(), nullptr);
    uint32_t cell = 0;
    _vtl_BeginCPUSample("A", VTL_SAMPLE_FLAG_NONE, &cell);
    _vtl_EndCPUSample();
    EXPECT_EQ(cell, 0u);
    EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NO_INSTANCE);
}

TEST_F(CpuSampleTest, MarkFrameSucceedsWithAnInstance) { EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NONE); }

TEST_F(CpuSampleTest, EightThreadsPublishEveryTreeOnTheirOwnName)
{
    const int kThreads = 8;
    const int kTrees = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            std::string name = "worker" + std::to_string(t);
            _vtl_SetCurrentThreadName(name.c_str());
            static uint32_t vtl_sample_hash_Outer = 0;
            static uint32_t vtl_sample_hash_Inner = 0;
            for (int i = 0; i < kTrees; i++) {
                _vtl_BeginCPUSample("Outer", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Outer);
                _vtl_BeginCPUSample("Inner", VTL_SAMPLE_FLAG_MERGE_REPEATS, &vtl_sample_hash_Inner);
                _vtl_EndCPUSample();
                _vtl_BeginCPUSample("Inner", VTL_SAMPLE_FLAG_MERGE_REPEATS, &vtl_sample_hash_Inner);
                _vtl_EndCPUSample();
                _vtl_EndCPUSample();
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // keep within the queue
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; t++) {
        std::vector<CapturedTree> trees = capture_.WaitFor("worker" + std::to_string(t), kTrees);
        ASSERT_EQ(trees.size(), (size_t)kTrees);
        for (const CapturedTree& tree : trees) {
            ASSERT_EQ(tree.root.name_hash, Hash("Outer"));
            ASSERT_EQ(tree.root.children.size(), 1u);
            ASSERT_EQ(tree.root.children[0].call_count, 2u);
        }
    }
}

} // namespace
