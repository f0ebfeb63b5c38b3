// vtlIoThread: jobs run on the helper one at a time and in order, never more
// than its depth in hand, across the wrap of its counts; the worker waits
// only for room or for the jobs it asks about; ending waits for the jobs in
// hand; a helper that cannot be made leaves nothing behind.
#include <gtest/gtest.h>
#include <atomic>
#include <pthread.h>
#include <thread>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/process_state.h"
#include "vantrel/core/base/io_thread.h"

namespace {

class IoThread : public ::testing::Test {
protected:
    void SetUp() override { _vtl_Settings(); }
};

struct Log {
    vtlIoThread* io_thread = nullptr;
    pthread_t poster = pthread_self();
    std::vector<uint32_t> order; // written by the helper only
    uint32_t most_in_hand = 0;
    bool on_poster = false;
};

struct Numbered {
    Log* log;
    uint32_t number;
};

void Record(void* context)
{
    Numbered* job = (Numbered*)context;
    Log* log = job->log;
    log->order.push_back(job->number);
    uint32_t in_hand = log->io_thread->posted.load() - log->io_thread->done.load();
    log->most_in_hand = std::max(log->most_in_hand, in_hand);
    log->on_poster = log->on_poster || pthread_equal(pthread_self(), log->poster);
}

/* Posts count numbered jobs through a ring of contexts, as the worker's batches do. */
void PostNumbered(Log* log, uint32_t first, uint32_t count, Numbered (&contexts)[VTL_IO_THREAD_DEPTH])
{
    for (uint32_t i = 0; i < count; i++) {
        uint32_t number = vtlIoThread_Reserve(log->io_thread);
        Numbered* context = &contexts[number % VTL_IO_THREAD_DEPTH];
        *context = {log, first + i};
        vtlIoThread_Post(log->io_thread, Record, context);
    }
}

TEST_F(IoThread, RunsJobsInOrderOnItsOwnThreadWithNoMoreThanItsDepthInHand)
{
    Log log;
    ASSERT_EQ(vtlIoThread_Create(&log.io_thread, "test io"), VTL_ERROR_NONE);
    Numbered contexts[VTL_IO_THREAD_DEPTH];
    const uint32_t count = 20000;
    PostNumbered(&log, 0, count, contexts);
    vtlIoThread_Wait(log.io_thread);
    EXPECT_TRUE(vtlIoThread_Idle(log.io_thread));
    ASSERT_EQ(log.order.size(), count);
    for (uint32_t i = 0; i < count; i++)
        ASSERT_EQ(log.order[i], i) << "jobs run in the order they were posted";
    EXPECT_LE(log.most_in_hand, VTL_IO_THREAD_DEPTH);
    EXPECT_FALSE(log.on_poster);
    vtlIoThread_Destroy(log.io_thread);
}

TEST_F(IoThread, CountsThatWrapKeepTheOrderAndTheRoom)
{
    Log log;
    ASSERT_EQ(vtlIoThread_Create(&log.io_thread, "test io"), VTL_ERROR_NONE);
    // Idle, so the helper reads the counts and writes neither.
    log.io_thread->done.store(0xFFFFFFFEu);
    log.io_thread->posted.store(0xFFFFFFFEu);
    Numbered contexts[VTL_IO_THREAD_DEPTH];
    PostNumbered(&log, 0, 3 * VTL_IO_THREAD_DEPTH, contexts);
    vtlIoThread_WaitFor(log.io_thread, 0xFFFFFFFEu + 3 * VTL_IO_THREAD_DEPTH);
    EXPECT_EQ(vtlIoThread_Done(log.io_thread), 0xFFFFFFFEu + 3 * VTL_IO_THREAD_DEPTH);
    ASSERT_EQ(log.order.size(), 3 * VTL_IO_THREAD_DEPTH);
    for (uint32_t i = 0; i < log.order.size(); i++)
        EXPECT_EQ(log.order[i], i);
    EXPECT_LE(log.most_in_hand, VTL_IO_THREAD_DEPTH);
    vtlIoThread_Destroy(log.io_thread);
}

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<int> passed{0};
};

void WaitAtGate(void* context)
{
    Gate* gate = (Gate*)context;
    while (!gate->open.load())
        std::this_thread::yield();
    gate->passed++;
}

TEST_F(IoThread, PostingFillsTheDepthWithoutWaitingAndRoomWaitsForTheOldestJob)
{
    vtlIoThread* io_thread = nullptr;
    ASSERT_EQ(vtlIoThread_Create(&io_thread, "test io"), VTL_ERROR_NONE);
    Gate gate;
    for (uint32_t i = 0; i < VTL_IO_THREAD_DEPTH; i++) {
        EXPECT_EQ(vtlIoThread_Reserve(io_thread), i);
        vtlIoThread_Post(io_thread, WaitAtGate, &gate);
    }
    EXPECT_FALSE(vtlIoThread_Idle(io_thread));
    EXPECT_EQ(vtlIoThread_Done(io_thread), 0u);

    std::atomic<bool> reserved{false};
    std::thread poster([&] {
        EXPECT_EQ(vtlIoThread_Reserve(io_thread), VTL_IO_THREAD_DEPTH);
        reserved = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(reserved.load()) << "no room while the helper holds its depth";
    gate.open = true;
    poster.join();
    EXPECT_GE(vtlIoThread_Done(io_thread), 1u);
    vtlIoThread_Wait(io_thread);
    EXPECT_EQ(gate.passed.load(), (int)VTL_IO_THREAD_DEPTH);
    vtlIoThread_Destroy(io_thread);
}

void SlowJob(void* context)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ((std::atomic<int>*)context)->fetch_add(1);
}

TEST_F(IoThread, EndingWaitsForTheJobsInHandAndStopsTheThread)
{
    vtlIoThread* io_thread = nullptr;
    ASSERT_EQ(vtlIoThread_Create(&io_thread, "test io"), VTL_ERROR_NONE);
    // Counted with the helper running, when a thread that a sanitizer's
    // runtime starts with the first thread exists too.
    const int threads = CountThreads() - 1;
    std::atomic<int> ran{0};
    for (uint32_t i = 0; i < VTL_IO_THREAD_DEPTH; i++) {
        vtlIoThread_Reserve(io_thread);
        vtlIoThread_Post(io_thread, SlowJob, &ran);
    }
    vtlIoThread_Destroy(io_thread);
    EXPECT_EQ(ran.load(), (int)VTL_IO_THREAD_DEPTH);
    // A joined thread may stay listed for a moment (qemu-user shows this).
    EXPECT_EQ(CountThreadsSettled(threads), threads);
}

TEST_F(IoThread, AHelperThatCannotBeMadeLeavesNothingBehind)
{
    CountingAllocator allocator;
    ScopedAllocHooks hooks(&allocator);
    for (int64_t n = 1; n <= 2; n++) {
        allocator.FailNthOnThisThread(n); // the record, then the thread's
        vtlIoThread* io_thread = (vtlIoThread*)1;
        EXPECT_EQ(vtlIoThread_Create(&io_thread, "test io"), VTL_ERROR_OUT_OF_MEMORY) << "allocation " << n;
        EXPECT_EQ(io_thread, nullptr);
        EXPECT_EQ(allocator.live_blocks.load(), 0) << "allocation " << n;
    }
}

} // namespace
