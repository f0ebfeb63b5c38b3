// Creating and destroying the global instance: the order of the steps, the
// memory hooks, every allocation failure during creation, and what a failed
// creation leaves behind.
#include <gtest/gtest.h>

#include "support/alloc_hooks.h"
#include "support/instance_fixture.h"
#include "support/process_state.h"
#include "support/test_sockets.h"
#include "vantrel/core/base/error.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/sampling/thread_profiler.h"

namespace {

class InstanceLifecycle : public InstanceTest { };

TEST_F(InstanceLifecycle, CreateAndDestroyRepeatedly)
{
    for (int round = 0; round < 3; round++) {
        Create();
        EXPECT_EQ(_vtl_GetGlobalInstance(), instance_);
        EXPECT_EQ(g_VantrelCreated, VTL_TRUE);
        EXPECT_EQ(instance_->properties.frame, 0u) << "a fresh instance starts at frame 0";
        EXPECT_EQ(instance_->thread_profilers->thread_name_counter.load(), 0u);
        EXPECT_STREQ(instance_->properties.root.name, "Root Property");
        EXPECT_EQ(instance_->properties.root.registered, VTL_TRUE);
        EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NONE);
        Destroy();
        EXPECT_EQ(_vtl_GetGlobalInstance(), nullptr);
        EXPECT_EQ(g_VantrelCreated, VTL_FALSE);
        EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NO_INSTANCE);
    }
}

TEST_F(InstanceLifecycle, QueueSizeComesFromTheSettings)
{
    _vtl_Settings()->message_queue_size = 1;
    Create();
    EXPECT_EQ(instance_->message_queue->size, 65536u);
}

TEST_F(InstanceLifecycle, NoLogDirectoryMeansNoLogFile)
{
    _vtl_Settings()->log_directory = nullptr;
    Create();
    EXPECT_EQ(instance_->log_file, nullptr);
}

TEST_F(InstanceLifecycle, EveryBlockGoesThroughTheHooksWithTheirContext)
{
    CountingAllocator allocator;
    {
        ScopedAllocHooks hooks(&allocator);
        Create();
        EXPECT_GT(allocator.allocations.load(), 5);
        Destroy();
    }
    EXPECT_EQ(allocator.live_blocks.load(), 0);
    EXPECT_FALSE(allocator.wrong_context.load());
}

TEST_F(InstanceLifecycle, SettingANullInstanceMakesEveryCallANoOp)
{
    Create();
    // The worker reads the global pointer too; swapping it is only safe once it has stopped.
    vtlThread_Destroy(instance_->worker_thread);
    instance_->worker_thread = nullptr;
    _vtl_SetGlobalInstance(nullptr);
    EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NO_INSTANCE);
    EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NO_INSTANCE);
    _vtl_BeginCPUSample("nothing", 0, nullptr);
    _vtl_EndCPUSample();
    _vtl_LogText("dropped");
    _vtl_SetCurrentThreadName("unnamed");
    _vtl_PropertyFrameResetAll();
    _vtl_SetGlobalInstance(instance_);
    EXPECT_EQ(_vtl_GetGlobalInstance(), instance_);
    EXPECT_EQ(g_VantrelCreated, VTL_TRUE) << "setting the pointer does not change ownership";
}

// Whatever a program does with a second instance, the one this library
// created keeps the global pointer while it lives, and only its own
// destruction clears it: the same in every build, not only under assertions.
TEST_F(InstanceLifecycle, OnlyTheCreatedInstanceOwnsTheGlobalPointer)
{
    enum Misuse { CREATE_AGAIN, DESTROY_A_STRANGER, DESTROY_TWICE, DESTROY_UNDER_AN_INSTALLED_ONE };
    static const Misuse cases[] = {CREATE_AGAIN, DESTROY_A_STRANGER, DESTROY_TWICE, DESTROY_UNDER_AN_INSTALLED_ONE};
    for (Misuse misuse : cases) {
        SCOPED_TRACE(misuse);
        Create();
        Vantrel* first = instance_;
        alignas(Vantrel) static unsigned char stranger[sizeof(Vantrel)];
        switch (misuse) {
        case CREATE_AGAIN: {
            Vantrel* second = (Vantrel*)1;
            EXPECT_EQ(_vtl_CreateGlobalInstance(&second), VTL_ERROR_INSTANCE_EXISTS);
            EXPECT_EQ(second, nullptr);
            EXPECT_STREQ(vtl_GetLastErrorMessage(), "An instance created by this library already exists");
            EXPECT_EQ(_vtl_GetGlobalInstance(), first);
            EXPECT_EQ(_vtl_MarkFrame(), VTL_ERROR_NONE);
            Destroy();
            EXPECT_EQ(_vtl_GetGlobalInstance(), nullptr);
            break;
        }
        case DESTROY_A_STRANGER:
            _vtl_DestroyGlobalInstance((Vantrel*)stranger);
            EXPECT_EQ(_vtl_GetGlobalInstance(), first);
            EXPECT_EQ(g_VantrelCreated, VTL_TRUE);
            Destroy();
            break;
        case DESTROY_TWICE:
            Destroy();
            _vtl_DestroyGlobalInstance(first); // already released: a no-op, not a second free
            EXPECT_EQ(_vtl_GetGlobalInstance(), nullptr);
            break;
        case DESTROY_UNDER_AN_INSTALLED_ONE:
            // The worker reads the global pointer: swapped only once it has stopped.
            vtlThread_Destroy(first->worker_thread);
            first->worker_thread = nullptr;
            // Made in this process, as another copy of the library would make it.
            ((Vantrel*)stranger)->process_id = vtlPlatform_ProcessId();
            _vtl_SetGlobalInstance((Vantrel*)stranger);
            Destroy();
            EXPECT_EQ(_vtl_GetGlobalInstance(), (Vantrel*)stranger) << "the installed instance stays installed";
            EXPECT_EQ(g_VantrelCreated, VTL_FALSE);
            _vtl_SetGlobalInstance(nullptr);
            break;
        }
        // A new instance can always be created once the first is gone.
        Create();
        EXPECT_EQ(_vtl_GetGlobalInstance(), instance_);
        Destroy();
    }
}

// A hook that fails the n-th allocation of the creating thread, for every n
// that creation reaches: each must fail with the out-of-memory code and leave
// the process as it was.
TEST_F(InstanceLifecycle, EveryAllocationFailureDuringCreationIsUndone)
{
    CountingAllocator counter;
    int64_t creating_thread_allocations = 0;
    {
        ScopedAllocHooks hooks(&counter);
        // Count the creating thread's calls, fail none; a retry on another port counts afresh.
        ASSERT_EQ(TestPort_RetryWith("counting the allocations of creation",
                                     [&](uint16_t port) {
                                         _vtl_Settings()->port = port;
                                         counter.FailNthOnThisThread(1 << 30);
                                         return _vtl_CreateGlobalInstance(&instance_);
                                     }),
                  VTL_ERROR_NONE);
        creating_thread_allocations = counter.failing_thread_calls.load();
        Destroy();
    }
    ASSERT_GT(creating_thread_allocations, 5);

    // Counted after the first instance, when a thread that a sanitizer's
    // runtime starts with the first thread exists too; its joined worker may
    // still be listed for a moment (qemu-user shows this), so wait for it to go.
    const int threads = CountThreadsSettled(CountThreads() - 1);
    const int descriptors = CountOpenDescriptors();
    for (int64_t n = 1; n <= creating_thread_allocations; n++) {
        CountingAllocator allocator;
        ScopedAllocHooks hooks(&allocator);
        Vantrel* instance = (Vantrel*)1;
        // A failure after the bind releases the port; the next n may find it taken.
        EXPECT_EQ(TestPort_RetryWith("failing an allocation of creation",
                                     [&](uint16_t port) {
                                         _vtl_Settings()->port = port;
                                         allocator.FailNthOnThisThread(n);
                                         return _vtl_CreateGlobalInstance(&instance);
                                     }),
                  VTL_ERROR_OUT_OF_MEMORY)
            << "allocation " << n;
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(_vtl_GetGlobalInstance(), nullptr) << "allocation " << n;
        EXPECT_EQ(g_VantrelCreated, VTL_FALSE);
        EXPECT_EQ(allocator.live_blocks.load(), 0) << "allocation " << n << " leaked";
        EXPECT_EQ(CountQueueMappings(), 0) << "allocation " << n;
        EXPECT_EQ(CountOpenDescriptors(), descriptors) << "allocation " << n;
        EXPECT_EQ(CountThreadsSettled(threads), threads) << "allocation " << n;
    }
    Create();
}

class PortTaken : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        ASSERT_TRUE(TestSockets_Start());
        holder_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(holder_, (sockaddr*)&address, sizeof(address)), 0);
        ASSERT_EQ(listen(holder_, 1), 0);
        ASSERT_EQ(getsockname(holder_, (sockaddr*)&address, &length), 0);
        _vtl_Settings()->port = ntohs(address.sin_port);
        _vtl_Settings()->localhost_only = VTL_FALSE;
        _vtl_Settings()->reuse_address = VTL_FALSE;
    }
    void TearDown() override
    {
        TestSocket_Close(holder_);
        InstanceTest::TearDown();
    }
    TestSocket holder_ = TEST_INVALID_SOCKET;
};

// The reason for a failed creation stays readable on the creating thread; a
// successful destroy afterwards resets the text.
TEST_F(PortTaken, FailedCreationKeepsItsReason)
{
    const int descriptors = CountOpenDescriptors();
    Vantrel* instance = (Vantrel*)1;
    EXPECT_EQ(_vtl_CreateGlobalInstance(&instance), VTL_ERROR_SOCKET_SETUP_FAILED);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(_vtl_GetGlobalInstance(), nullptr);
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "Can't bind a socket for the server");
    EXPECT_EQ(CountOpenDescriptors(), descriptors) << "no descriptor left open";

    Create();
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "Can't bind a socket for the server") << "never cleared on success";
    Destroy();
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "No error message") << "a destroyed instance deletes the key";
}

} // namespace
