// A forked child and its parent's instance. The child's copy of the
// instance shares the queue's memory with the parent, and its worker, the
// worker's helpers and the viewer stayed in the parent: every call in the
// child does nothing, destroying the inherited instance there returns at
// once, and the child may create an instance of its own. The parent's
// recording shows nothing of the child, and the parent goes on as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/instance_fixture.h"
#include "support/raw_client.h"
#include "support/recording.h"
#include "vantrel/core/assembly/instance.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FORK_TEST_CLANG_ASAN 1
#endif
#endif
#ifndef FORK_TEST_CLANG_ASAN
#define FORK_TEST_CLANG_ASAN 0
#endif

namespace {

/* What a child found wrong, as bits of its exit code. */
enum ChildFault {
    CHILD_SEES_THE_INSTANCE = 1,
    CHILD_INSTALLED_THE_INSTANCE = 2,
    CHILD_CANNOT_CREATE_ITS_OWN = 4,
    CHILD_OWN_INSTANCE_LOST_A_TREE = 8,
};

uint32_t NameHash(const std::string& name) { return _vtl_HashString32(name.data(), (int32_t)name.size(), 0); }

/* In the child: uses the library as a child might, then exits with its faults. */
[[noreturn]] void RunChild(Vantrel* inherited, bool own_instance)
{
    int faults = 0;
    if (_vtl_GetGlobalInstance() != nullptr)
        faults |= CHILD_SEES_THE_INSTANCE;
    for (int i = 0; i < 2000; i++)
        _vtl_LogText("child line");
    for (int i = 0; i < 500; i++) {
        std::string name = "ChildName" + std::to_string(i);
        _vtl_BeginCPUSample(name.c_str(), VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
    }
    _vtl_SetCurrentThreadName("child thread");
    _vtl_SetGlobalInstance(inherited);
    if (_vtl_GetGlobalInstance() != nullptr)
        faults |= CHILD_INSTALLED_THE_INSTANCE;
    _vtl_DestroyGlobalInstance(inherited);
    if (!own_instance)
        _exit(faults);

    // An instance of its own, without exec.
    _vtl_Settings()->log_directory = nullptr;
    Vantrel* own = nullptr;
    if (TestPort_CreateInstance(&own) != VTL_ERROR_NONE) {
        faults |= CHILD_CANNOT_CREATE_ITS_OWN;
    } else {
        _vtl_BeginCPUSample("ChildOwn", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        if (!WaitUntilQueueConsumed(own))
            faults |= CHILD_OWN_INSTANCE_LOST_A_TREE;
        _vtl_DestroyGlobalInstance(own);
    }
    _exit(faults);
}

/* With the child's own instance or without. Its own instance starts
   threads in a child forked from a process of many threads, which neither
   qemu-user nor the thread sanitizer's runtime can follow. */
class ForkTest : public InstanceTest, public ::testing::WithParamInterface<bool> { };

TEST_P(ForkTest, AChildNeverTouchesItsParentsInstance)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    _vtl_Settings()->update_sleep_ms = 1;
    Create();
    _vtl_BeginCPUSample("BeforeFork", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    ASSERT_TRUE(WaitUntilQueueConsumed(instance_));

#if defined(__SANITIZE_ADDRESS__) || FORK_TEST_CLANG_ASAN
    // This runtime's allocator takes no lock around a fork: a child that
    // starts threads and allocates may wait for ever on a lock one of the
    // parent's threads held at the fork.
    if (GetParam())
        GTEST_SKIP() << "the address sanitizer's runtime cannot follow a forked child that starts threads";
#endif
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        RunChild(instance_, GetParam());
    // A child that hangs is killed and reported, not waited for by ctest.
    int status = 0;
    const uint64_t deadline = NowMs() + 60000;
    pid_t waited;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && NowMs() < deadline)
        usleep(10000);
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child did not exit within 60 s";
    }
    ASSERT_EQ(waited, child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's faults, as ChildFault bits";

    // The parent goes on as before.
    EXPECT_EQ(_vtl_GetGlobalInstance(), instance_);
    _vtl_LogText("parent after fork");
    _vtl_BeginCPUSample("AfterFork", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
    Destroy();

    ASSERT_EQ(directory.Files().size(), 1u);
    std::vector<RecordedMessage> records = ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0]));
    std::vector<std::string> lines = LoggedLines(records);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "parent after fork"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "child line"), lines.end()) << "a child's line was recorded";
    bool after_fork = false;
    for (const RecordedMessage& record : records) {
        if (record.id == "SSMP") {
            std::string name = DecodeSampleName(record).name;
            EXPECT_TRUE(name.compare(0, 5, "Child") != 0 && name != "child thread") << "the child's name " << name;
        } else if (record.id == "SMPL") {
            DecodedTree tree = DecodeSampleTree(record);
            ASSERT_FALSE(tree.samples.empty());
            after_fork |= tree.samples[0].name_hash == NameHash("AfterFork");
            EXPECT_NE(tree.samples[0].name_hash, NameHash("ChildName0"));
        }
    }
    EXPECT_TRUE(after_fork) << "the parent's tree after the fork is recorded";
}

INSTANTIATE_TEST_SUITE_P(Children, ForkTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "WithItsOwnInstance" : "WithoutAnInstance";
});

} // namespace
