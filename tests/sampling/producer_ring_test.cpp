// A thread's events carry their ticks as counts since the event before;
// whatever the ticks do, the worker's walk must give back every one exactly.
#include <stdint.h>

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "vantrel/sampling/producer_ring.h"

namespace {

struct Written {
    uint64_t ticks;
    bool close;
};

/* The ticks of every open and close, as the worker's walk from the start reads them. */
std::vector<Written> Walk(const vtlProducerRing& ring)
{
    std::vector<Written> read;
    uint64_t ticks = 0;
    for (uint32_t index = 0; index != ring.write_index.load(); index++) {
        const ProducerEvent event = vtlProducerRing_Event(&ring, index);
        ticks = ProducerEvent_Ticks(event, ticks);
        if (!ProducerEvent_IsTickBase(event))
            read.push_back({ticks, ProducerEvent_IsClose(event)});
    }
    return read;
}

TEST(ProducerRingTest, EveryTickCountComesBackExactly)
{
    const uint64_t kMax = VTL_EVENT_TICKS_MASK;
    const uint64_t kTicks[] = {
        0,                // as the walk starts: no base needed
        kMax,             // the largest count that fits
        2 * kMax + 1,     // one past it
        2 * kMax,         // back by one
        1ull << 40,       // far ahead
        (1ull << 40) + 3, // near, after a base
        UINT64_MAX - 1,   // the counter's top
        UINT64_MAX,       // and one more
        5,                // wrapped round
        5,                // the same again
    };
    _vtl_Settings(); // the memory hooks
    vtlProducerRing ring;
    vtlProducerRing_Constructor(&ring);
    ASSERT_EQ(vtlProducerRing_Reserve(&ring, 64), VTL_ERROR_NONE);
    std::vector<Written> expected;
    for (uint64_t ticks : kTicks) {
        // Opens and closes alternate; each close publishes a tree.
        if (expected.size() % 2 == 0)
            vtlProducerRing_Open(&ring, ticks, 0x1234u, VTL_SAMPLE_FLAG_SEND_ON_CLOSE | VTL_SAMPLE_FLAG_MERGE_REPEATS);
        else
            vtlProducerRing_Close(&ring, ticks);
        expected.push_back({ticks, expected.size() % 2 == 1});
    }
    std::vector<Written> read = Walk(ring);
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); i++) {
        EXPECT_EQ(read[i].ticks, expected[i].ticks) << "event " << i;
        EXPECT_EQ(read[i].close, expected[i].close) << "event " << i;
    }
    const ProducerEvent open = vtlProducerRing_Event(&ring, 0);
    EXPECT_EQ(ProducerEvent_Value(open), 0x1234u);
    EXPECT_EQ(ProducerEvent_SampleFlags(open), VTL_SAMPLE_FLAG_SEND_ON_CLOSE | VTL_SAMPLE_FLAG_MERGE_REPEATS);
    EXPECT_GT(ring.written, (uint32_t)read.size()) << "some needed a tick base";
    EXPECT_LE(ring.written, 2u * (uint32_t)read.size());
    vtlProducerRing_Destructor(&ring);
}

// A tree that fills its ring: a thread waits for the worker, which it wakes,
// to give events back, and drops the open only after VTL_RING_WAIT_MS
// without progress. On the worker's own ring the worker alone gives events
// back: it drops the open at once and never wakes itself, where a wait
// would hold it a whole VTL_RING_WAIT_MS for nothing, at every such tree.
class FullRingTest : public ::testing::TestWithParam<bool> { };

TEST_P(FullRingTest, ATreeThatFillsTheRingWaitsOnlyForAnotherThread)
{
    const bool workers_own = GetParam();
    _vtl_Settings(); // the memory hooks
    std::atomic<uint32_t> asleep{VTL_WORKER_PAUSED};
    std::atomic<uint32_t> progress{0};
    vtlProducerRing ring;
    vtlProducerRing_Constructor(&ring);
    ASSERT_EQ(vtlProducerRing_Reserve(&ring, 8192), VTL_ERROR_NONE);
    ring.worker_asleep = &asleep;
    ring.worker_progress = &progress;
    if (workers_own)
        vtlProducerRing_MakeWorkersOwn(&ring);

    uint64_t ticks = 1;
    vtlProducerRing_Open(&ring, ticks, 1, VTL_SAMPLE_FLAG_NONE);
    const uint32_t start_ms = vtlPlatform_Milliseconds();
    uint32_t pairs = 0;
    while (ring.tree_lossy == 0 && pairs < ring.capacity) {
        vtlProducerRing_Open(&ring, ++ticks, 2, VTL_SAMPLE_FLAG_NONE);
        vtlProducerRing_Close(&ring, ++ticks);
        pairs++;
    }
    const uint32_t waited_ms = vtlPlatform_Milliseconds() - start_ms;
    EXPECT_EQ(ring.tree_lossy, 1u) << "the ring filled and the open was dropped";
    EXPECT_GT(pairs, ring.capacity / 4) << "the tree had the ring before";
    if (workers_own) {
        EXPECT_EQ(asleep.load(), VTL_WORKER_PAUSED) << "the worker never wakes itself";
        EXPECT_LT(waited_ms, VTL_RING_WAIT_MS) << "nor waits for itself";
    } else {
        EXPECT_EQ(asleep.load(), VTL_WORKER_AWAKE) << "a thread wakes the worker";
        EXPECT_GE(waited_ms, VTL_RING_WAIT_MS) << "and waits for it";
    }
    vtlProducerRing_Close(&ring, ++ticks);
    EXPECT_EQ(ring.depth, 0u);
    const ProducerEvent close = vtlProducerRing_Event(&ring, ring.write_index.load() - 1);
    EXPECT_TRUE(ProducerEvent_IsClose(close) && ProducerEvent_IsDropped(close)) << "the tree is dropped whole";
    vtlProducerRing_Destructor(&ring);
}

INSTANTIATE_TEST_SUITE_P(Owners, FullRingTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "TheWorkersOwn" : "AnotherThreads";
});

} // namespace
