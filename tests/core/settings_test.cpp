// The settings record and the per-thread last-error text.
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "support/alloc_hooks.h"
#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

namespace {

// The record is shared by the whole process, so this test expects that no earlier one has left a
// changed field in it.
TEST(Settings, DefaultsAndOneAddress)
{
    vtlSettings* settings = _vtl_Settings();
    EXPECT_EQ(settings->port, 17815);
    EXPECT_EQ(settings->reuse_address, VTL_FALSE);
    EXPECT_EQ(settings->localhost_only, VTL_FALSE);
    EXPECT_EQ(settings->enable_thread_sampler, VTL_TRUE);
    EXPECT_EQ(settings->update_sleep_ms, 4u);
    EXPECT_EQ(settings->message_queue_size, 1048576u);
    EXPECT_EQ(settings->max_messages_per_update, 1000u);
    EXPECT_EQ(settings->alloc_fn, CRTMalloc);
    EXPECT_EQ(settings->realloc_fn, CRTRealloc);
    EXPECT_EQ(settings->free_fn, CRTFree);
    EXPECT_EQ(settings->alloc_context, nullptr);
    EXPECT_EQ(settings->console_input_handler, nullptr);
    EXPECT_EQ(settings->sample_tree_handler, nullptr);
    EXPECT_EQ(settings->snapshot_handler, nullptr);
    EXPECT_EQ(settings->log_directory, nullptr);

    // A value other than the default of 4, so that a later call writing the defaults again would
    // be noticed, also after the global instance is set.
    settings->update_sleep_ms = 9;
    EXPECT_EQ(_vtl_Settings(), settings) << "the same record every time";
    _vtl_SetGlobalInstance(nullptr);
    EXPECT_EQ(_vtl_Settings()->update_sleep_ms, 9u) << "defaults are written only once";
    // Puts the default back for tests that run later in the same process.
    settings->update_sleep_ms = 4;
}

// Field order and widths are what applications compile against.
TEST(Settings, LayoutIsFixed)
{
    EXPECT_EQ(offsetof(vtlSettings, port), 0u);
    EXPECT_EQ(offsetof(vtlSettings, reuse_address), 4u);
    EXPECT_EQ(offsetof(vtlSettings, localhost_only), 8u);
    EXPECT_EQ(offsetof(vtlSettings, enable_thread_sampler), 12u);
    EXPECT_EQ(offsetof(vtlSettings, update_sleep_ms), 16u);
    EXPECT_EQ(offsetof(vtlSettings, message_queue_size), 20u);
    EXPECT_EQ(offsetof(vtlSettings, max_messages_per_update), 24u);
    // The field before ends at 28; four bytes of padding bring the first pointer to a multiple of
    // 8. The offsets from here on hold for 8-byte pointers.
    EXPECT_EQ(offsetof(vtlSettings, alloc_fn), 32u);
    EXPECT_EQ(offsetof(vtlSettings, realloc_fn), 40u);
    EXPECT_EQ(offsetof(vtlSettings, free_fn), 48u);
    EXPECT_EQ(offsetof(vtlSettings, alloc_context), 56u);
    EXPECT_EQ(offsetof(vtlSettings, console_input_handler), 64u);
    EXPECT_EQ(offsetof(vtlSettings, sample_tree_handler), 72u);
    EXPECT_EQ(offsetof(vtlSettings, sample_tree_context), 80u);
    EXPECT_EQ(offsetof(vtlSettings, snapshot_handler), 88u);
    EXPECT_EQ(offsetof(vtlSettings, snapshot_context), 96u);
    // This context stands apart from its handler at 64, unlike the sample tree and snapshot pairs,
    // so the fields cannot be taken as handler and context in turn.
    EXPECT_EQ(offsetof(vtlSettings, console_input_context), 104u);
    EXPECT_EQ(offsetof(vtlSettings, log_directory), 112u);
    EXPECT_EQ(sizeof(vtlSettings), 120u);
}

// Runs each test with a counting allocator behind the memory hooks. TearDown comes before the
// members are destroyed, so the texts are released while the hooks are still in place.
class LastErrorTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        LastErrorBuffer_DeleteKey();
        EXPECT_EQ(allocator_.live_blocks.load(), 0) << "deleting the key releases every thread's text";
    }
    CountingAllocator allocator_;
    // Declared after the allocator it points to, so it is built later and destroyed earlier.
    ScopedAllocHooks hooks_{&allocator_};
};

TEST_F(LastErrorTest, TextsArePerThread)
{
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "No error message") << "no key yet";
    // The call hands back the code it was given, so a failing function can store the text and
    // return the error in one statement.
    EXPECT_EQ(vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "Timed out trying to send data"), VTL_ERROR_SEND_TIMEOUT);
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "Timed out trying to send data");

    std::string other_before, other_after;
    std::thread other([&] {
        other_before = vtl_GetLastErrorMessage();
        vtlMakeError(VTL_ERROR_SOCKET_CREATE_FAILED, "Server failed to accept connection from client");
        other_after = vtl_GetLastErrorMessage();
    });
    other.join();
    EXPECT_EQ(other_before, "No error message") << "the key exists, but this thread stored nothing";
    EXPECT_EQ(other_after, "Server failed to accept connection from client");
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "Timed out trying to send data");
    // The other thread has ended by now, yet its buffer still counts: it lives until the key is
    // deleted.
    EXPECT_EQ(allocator_.live_blocks.load(), 2) << "one buffer per thread, through the hooks";
    EXPECT_FALSE(allocator_.wrong_context.load());
}

TEST_F(LastErrorTest, LongTextIsCutTo1023Bytes)
{
    std::string text(2000, 'x');
    vtlMakeError(VTL_ERROR_SOCKET_SETUP_FAILED, text.c_str());
    // Comparing whole strings checks the length and the terminator as well as the contents.
    EXPECT_EQ(std::string(vtl_GetLastErrorMessage()), std::string(1023, 'x'));
}

TEST_F(LastErrorTest, BufferThatCannotBeAllocatedIsReported)
{
    // Set before this thread stores its first text, so the buffer itself is what cannot be
    // allocated. The caller then gets the out-of-memory code in place of its own, and the text
    // stays the default.
    allocator_.fail_all = true;
    EXPECT_EQ(vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "Timed out trying to send data"), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "No error message");
}

TEST_F(LastErrorTest, DeletedKeyStartsAgainOnDemand)
{
    vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "first");
    // After this the thread reads as if it had never stored a text. The next error makes a new key
    // and buffer, which TearDown deletes in turn.
    LastErrorBuffer_DeleteKey();
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "No error message");
    vtlMakeError(VTL_ERROR_SEND_TIMEOUT, "second");
    EXPECT_STREQ(vtl_GetLastErrorMessage(), "second");
}

} // namespace
