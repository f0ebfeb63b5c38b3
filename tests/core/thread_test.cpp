// vtlThread: the body's argument and result, the exit request, and a record
// whose start failed.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>

#if !defined(_WIN32) // fork and resource limits: POSIX only
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "vantrel/core/base/thread.h"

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

#if !defined(_WIN32)
// A start made to fail for want of address space for the thread's stack,
// in a forked child so the limit binds nothing else. The child reports by
// its exit status: 0 when the record is invalid and its destructor returned
// without joining.
TEST(Thread, RecordOfAFailedStartIsNeverJoined)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%lu", &pages) != 1)
            _exit(10);
        fclose(statm);
        // A stack of 256 GiB: larger than any a thread of this process had, so
        // no stack kept from an earlier thread serves the start, and more
        // than the machine can promise, which binds also where the limit
        // below does not (under qemu-user, which keeps it from its guest).
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0 || pthread_attr_setstacksize(&attributes, (size_t)1 << 38) != 0 ||
            pthread_setattr_default_np(&attributes) != 0)
            _exit(10);
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (1u << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(11);
        vtlError result = VTL_ERROR_NONE;
        vtlThread thread;
        if (vtlThread_Constructor(&thread, LoopUntilAsked, &result) != VTL_ERROR_THREAD_CREATE_FAILED)
            _exit(12);
        if (vtlThread_Valid(&thread))
            _exit(13);
        vtlThread_Destructor(&thread); // returns at once instead of joining itself
        _exit(thread.request_exit.load() == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10-11: the limit could not be set; 12: the start did not fail; "
                                         "13: the record stayed valid; 14: the destructor asked a thread to exit";
}
#endif

} // namespace
