// vtlThread: the body's argument and result, the exit request, and a record
// whose start failed.
#include <gtest/gtest.h>
#include <atomic>

#include "vantrel/core/thread.h"

namespace {

std::atomic<int> g_loops{0};

vtlError LoopUntilAsked(vtlThread* thread)
{
    while (!vtlThread_ExitRequested(thread))
        g_loops++;
    return *(vtlError*)thread->param;
}

TEST(Thread, RunsUntilAskedAndKeepsTheResult)
{
    vtlError result = VTL_ERROR_SEND_TIMEOUT;
    vtlThread thread;
    ASSERT_EQ(vtlThread_Constructor(&thread, LoopUntilAsked, &result), VTL_ERROR_NONE);
    EXPECT_TRUE(vtlThread_Valid(&thread));
    while (g_loops.load() == 0) {
    }
    vtlThread_Destructor(&thread);
    EXPECT_EQ(thread.request_exit.load(), 1u);
    EXPECT_EQ(thread.error, VTL_ERROR_SEND_TIMEOUT) << "the body's result is kept";
}

TEST(Thread, RecordOfAFailedStartIsNeverJoined)
{
    vtlThread thread;
    thread.handle = vtlPlatform_ThreadSelf(); // what a failed start leaves behind
    thread.request_exit = 0;
    EXPECT_FALSE(vtlThread_Valid(&thread));
    vtlThread_Destructor(&thread); // returns at once instead of joining itself
    EXPECT_EQ(thread.request_exit.load(), 0u);
}

} // namespace
