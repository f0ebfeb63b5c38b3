// The string table: registration, lookups, the "SSMP" message, and what the
// worker does when the names buffer or the hash table cannot take a name.
#include <gtest/gtest.h>

#include <string>

#include "support/alloc_hooks.h"
#include "support/paused_instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/buffer.h"
#include "vantrel/util/name_hash.h"

// Exercises the string table at two levels. StringTableTest calls StringTable_Add and
// StringTable_Find directly on a table of its own, while StringTableWorker queues names on an
// instance's message queue, runs the update with Consume and then checks both the table and the
// log messages. Names are looked up by hash alone, so an add and its lookup must hash the same
// bytes. The out-of-memory cases install their allocation hooks only after the setup they depend
// on has succeeded.
static uint32_t Hash(const std::string& name) { return _vtl_HashString32(name.data(), (int32_t)name.size(), 0); }

class StringTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        ASSERT_EQ(StringTable_Create(&table_), VTL_ERROR_NONE);
    }
    void TearDown() override { StringTable_Destroy(table_); }

    vtlError Add(const std::string& name, vtlBool* added = nullptr)
    {
        // Gives StringTable_Add somewhere to write its answer when the caller does not ask for it.
        vtlBool ignored;
        return StringTable_Add(table_, Hash(name), name.data(), (uint32_t)name.size(), added ? added : &ignored);
    }

    // Null from the start because googletest runs TearDown even after a fatal failure in SetUp.
    StringTable* table_ = nullptr;
};

TEST_F(StringTableTest, StartsEmptyWith1024Slots)
{
    EXPECT_EQ(table_->names->used, 0u);
    // Later tests build on this size and the slot count below: a 9000-character name overruns 8192
    // bytes, and 1024 short names fill every slot.
    EXPECT_EQ(table_->names->granularity, 8192u);
    EXPECT_EQ(table_->offsets->maxNbSlots, 1024u);
    EXPECT_EQ(StringTable_Find(table_, Hash("absent")), nullptr);
}

TEST_F(StringTableTest, NamesAreStoredOnceWithAZeroByte)
{
    vtlBool added;
    ASSERT_EQ(Add("Frame", &added), VTL_ERROR_NONE);
    EXPECT_TRUE(added);
    ASSERT_EQ(Add("Update", &added), VTL_ERROR_NONE);
    EXPECT_TRUE(added);
    ASSERT_EQ(Add("Frame", &added), VTL_ERROR_NONE);
    EXPECT_FALSE(added);
    // "Frame" takes 5 + 1 bytes and "Update" 6 + 1; the repeated "Frame" adds none.
    EXPECT_EQ(table_->names->used, 6u + 7u);
    EXPECT_STREQ(StringTable_Find(table_, Hash("Frame")), "Frame");
    EXPECT_STREQ(StringTable_Find(table_, Hash("Update")), "Update");
}

TEST_F(StringTableTest, HashZeroIsNeverStored)
{
    vtlBool added;
    // The call reports success although nothing is stored, so only added tells the two apart.
    ASSERT_EQ(StringTable_Add(table_, 0, "", 0, &added), VTL_ERROR_NONE);
    EXPECT_FALSE(added);
    EXPECT_EQ(table_->names->used, 0u);
    EXPECT_EQ(StringTable_Find(table_, 0), nullptr);
}

TEST_F(StringTableTest, ManyNamesSurviveGrowthOfBothParts)
{
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(Add("name number " + std::to_string(i)), VTL_ERROR_NONE);
    // The 3000 names with their zero bytes come to 49890 bytes, about six times the first 8192.
    EXPECT_GT(table_->names->capacity, 8192u);
    EXPECT_EQ(table_->offsets->maxNbSlots, 16384u);
    // Looked up only after the last add, so names stored before each growth are checked as well.
    for (int i = 0; i < 3000; i++) {
        std::string name = "name number " + std::to_string(i);
        ASSERT_STREQ(StringTable_Find(table_, Hash(name)), name.c_str());
    }
}

TEST_F(StringTableTest, NameThatTheBufferCannotTakeIsNotRegistered)
{
    ASSERT_EQ(Add("first"), VTL_ERROR_NONE);
    const uint32_t used = table_->names->used;
    CountingAllocator memory;
    ScopedAllocHooks hooks(&memory);
    memory.fail_all = true;
    std::string big(9000, 'b'); // more than the buffer's spare capacity
    // Starts true so that the check below proves the failed add wrote false.
    vtlBool added = VTL_TRUE;
    EXPECT_EQ(Add(big, &added), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_FALSE(added);
    EXPECT_EQ(StringTable_Find(table_, Hash(big)), nullptr);
    EXPECT_EQ(table_->names->used, used);

    // Adding the same name again shows that the failed attempt left no entry that would make it
    // count as known.
    memory.fail_all = false;
    ASSERT_EQ(Add(big, &added), VTL_ERROR_NONE);
    EXPECT_TRUE(added);
    EXPECT_EQ(StringTable_Find(table_, Hash(big)), big);
    EXPECT_STREQ(StringTable_Find(table_, Hash("first")), "first");
}

TEST_F(StringTableTest, NameThatTheFullHashTableCannotTakeGivesItsTextBack)
{
    ASSERT_EQ(Add("n0"), VTL_ERROR_NONE); // the names buffer holds every later name without growing
    CountingAllocator memory;
    ScopedAllocHooks hooks(&memory);
    memory.fail_all = true;
    // Counts "n0", which went in before the hooks; the loop adds the other 1023.
    int stored = 1;
    for (int i = 1; i < 1024; i++) {
        // Appended rather than "n" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) inside that operator+.
        std::string name = "n";
        name += std::to_string(i);
        if (Add(name) == VTL_ERROR_NONE)
            stored++;
    }
    // With every allocation refused the table cannot grow, yet it must go on taking names until
    // its last slot is used.
    ASSERT_EQ(stored, 1024);
    EXPECT_EQ(table_->names->capacity, 8192u);
    EXPECT_EQ(table_->offsets->maxNbSlots, 1024u);
    // The names fill 5034 of the 8192 bytes, so the 13 bytes of the next one would fit: the
    // refusal comes from the hash table, and used must still end up unchanged.
    const uint32_t used = table_->names->used;
    EXPECT_EQ(Add("one too many"), VTL_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(table_->names->used, used);
    EXPECT_EQ(StringTable_Find(table_, Hash("one too many")), nullptr);
}

TEST(StringTableCreate, EveryFailedAllocationLeavesNothingBehind)
{
    _vtl_Settings();
    // The table needs four blocks: its record, the buffer record, the hash-table record and its slots.
    for (int failing = 1; failing <= 4; failing++) {
        CountingAllocator memory;
        // Declared after memory so that the hooks are removed before the allocator they point to
        // is destroyed.
        ScopedAllocHooks hooks(&memory);
        memory.FailNthOnThisThread(failing);
        // A non-null start value, so the null check below proves that a failed create clears the
        // pointer.
        StringTable* table = (StringTable*)1;
        EXPECT_EQ(StringTable_Create(&table), VTL_ERROR_OUT_OF_MEMORY) << "allocation " << failing;
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(memory.live_blocks.load(), 0) << "allocation " << failing;
    }
}

TEST(SampleNameMessage, IsPaddedAndCarriesTheNameUnterminated)
{
    _vtl_Settings();
    Buffer* buffer = Buffer_Create(4096);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(bin_SampleName(buffer, "abcde", 0x11223344, 5), VTL_ERROR_NONE);
    // Four fields of four bytes come first: the id, the total size, the hash and the name length,
    // with numbers low byte first. The 5 name bytes end at 21 and three zeros pad the message to
    // 24, so a reader must rely on the length and not on a zero byte.
    const uint8_t expected[] = {'S', 'S', 'M', 'P', 24,  0,   0,   0,   0x44, 0x33, 0x22, 0x11,
                                5,   0,   0,   0,   'a', 'b', 'c', 'd', 'e',  0,    0,    0};
    // Must stop the test on a mismatch, since memcmp reads this many bytes from the buffer.
    ASSERT_EQ(buffer->used, sizeof(expected));
    EXPECT_EQ(memcmp(buffer->data, expected, sizeof(expected)), 0);
    Buffer_Destroy(buffer);
}

// The worker's handling, through an instance whose queue the test consumes.
class StringTableWorker : public PausedInstance {
protected:
    // A failed ASSERT_TRUE in here returns from this helper only; the calling test is marked
    // failed but runs on.
    void Queue(const std::string& name)
    {
        ASSERT_TRUE(
            QueueAddToStringTable(instance_->message_queue, Hash(name), name.data(), (uint32_t)name.size(), nullptr));
    }
};

TEST_F(StringTableWorker, EachNewNameIsRecordedOnceAsSSMP)
{
    Queue("Render");
    Queue("Physics");
    Queue("Render");
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    std::vector<RecordedMessage> messages = NewLogMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, "SSMP");
    EXPECT_EQ(messages[0].size, 24u); // 16 + "Render" + 2 bytes of padding
    // The body starts after the id and size: hash at 0, length at 4, text at 8. "Render" therefore
    // ends at 14, where the first padding byte is.
    EXPECT_EQ(ReadAt<uint32_t>(messages[0].body, 0), Hash("Render"));
    EXPECT_EQ(ReadAt<uint32_t>(messages[0].body, 4), 6u);
    EXPECT_EQ(std::string((const char*)messages[0].body.data() + 8, 6), "Render");
    EXPECT_EQ(messages[0].body[14], 0);
    EXPECT_EQ(messages[1].size, 24u);
    EXPECT_EQ(std::string((const char*)messages[1].body.data() + 8, 7), "Physics");
    EXPECT_STREQ(StringTable_Find(instance_->string_table, Hash("Physics")), "Physics");
}

TEST_F(StringTableWorker, NameThatCannotBeStoredIsDroppedAndEndsTheUpdate)
{
    const std::string dropped(9000, 'd'); // more than the names buffer holds without growing
    Queue(dropped);
    Queue("kept");
    {
        // The hooks live only in this block, so the second Consume can allocate again.
        CountingAllocator memory;
        ScopedAllocHooks hooks(&memory);
        memory.fail_all = true;
        EXPECT_EQ(Consume(), VTL_ERROR_OUT_OF_MEMORY);
    }
    EXPECT_EQ(StringTable_Find(instance_->string_table, Hash(dropped)), nullptr);
    // "kept" was still waiting in the queue, because the error ended the update before its turn.
    EXPECT_EQ(StringTable_Find(instance_->string_table, Hash("kept")), nullptr);
    EXPECT_TRUE(NewLogMessages().empty());

    // The next update goes on with the following message.
    ASSERT_EQ(Consume(), VTL_ERROR_NONE);
    EXPECT_STREQ(StringTable_Find(instance_->string_table, Hash("kept")), "kept");
    // The failed message was used up by the first update and is not tried again, even though
    // memory is available now.
    EXPECT_EQ(StringTable_Find(instance_->string_table, Hash(dropped)), nullptr);
    std::vector<RecordedMessage> messages = NewLogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(ReadAt<uint32_t>(messages[0].body, 0), Hash("kept"));
}
