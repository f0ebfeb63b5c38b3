// _vtl_HashString32 against the published MurmurHash3 (libmurmurhash), name
// lengths, the string-table message a queued name becomes, and hashing with
// a cache cell.
#include <gtest/gtest.h>
#include <murmurhash.h>
#include <string.h>

#include <string>
#include <vector>

#include "support/paused_instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/name_hash.h"

// Compares the library's 32-bit string hash with an independent MurmurHash3 implementation, then
// follows hashed names into the message queue. Plain tests cover hashing and length capping;
// QueueFixture owns a queue and inspects the string-table messages put into it. CachedNameHash
// goes through a thread profiler, where the caller's cell decides whether a name is queued again:
// 0 means not yet registered, and a filled cell answers without queueing. The tests take messages
// off the queues themselves, so the counts they compare are exact.
static uint32_t Reference(const void* data, uint32_t length, uint32_t seed)
{
    uint32_t out[1];
    lmmh_x86_32(data, length, seed, out);
    return out[0];
}

TEST(NameHash, EmptyInputWithSeedZeroIsZero)
{
    // With no blocks, no tail, seed 0 and length 0 the state stays 0, and MurmurHash3's final
    // mixing maps 0 to 0.
    EXPECT_EQ(_vtl_HashString32("", 0, 0), 0u);
    EXPECT_EQ(_vtl_HashString32(nullptr, 0, 0), 0u);
}

TEST(NameHash, MatchesTheReferenceForEveryTailLengthAndLongerInputs)
{
    // The longest read starts at offset 3 and covers 1024 bytes, ending at 1027, inside the 1031.
    std::vector<uint8_t> bytes(1031);
    // A fixed start value gives the same bytes on every run. The byte comes from bits 16 to 23
    // because the low bits of such a generator repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = (uint8_t)(state >> 16);
    }
    // The hash reads blocks of four bytes, so the lengths cover each remainder from 0 to 3, with
    // and without full blocks before it, and both sides of the 256-character name cap.
    const uint32_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 255, 256, 257, 1024};
    const uint32_t seeds[] = {0, 1, 0x9747b28c, 0xFFFFFFFF};
    for (uint32_t seed : seeds) {
        for (uint32_t length : lengths) {
            // Also from odd addresses: blocks are read without alignment.
            for (uint32_t start = 0; start < 4; start++) {
                const uint8_t* data = bytes.data() + start;
                EXPECT_EQ(_vtl_HashString32(data, (int32_t)length, seed), Reference(data, length, seed))
                    << "length " << length << " seed " << seed << " start " << start;
            }
        }
    }
}

TEST(NameHash, MatchesTheReferenceOnText)
{
    const char* names[] = {"a", "ab", "abc", "Wakeup", "ServerUpdate", "Root Property", "The quick brown fox"};
    for (const char* name : names) {
        uint32_t length = (uint32_t)strlen(name);
        EXPECT_EQ(_vtl_HashString32(name, (int32_t)length, 0), Reference(name, length, 0)) << name;
    }
}

TEST(NameHash, NameLengthIsCappedAndNullIsEmpty)
{
    std::string long_name(300, 'x');
    EXPECT_EQ(Name_Length(long_name.c_str(), VTL_MAX_NAME_LENGTH), 256u);
    EXPECT_EQ(Name_Length("Frame", VTL_MAX_NAME_LENGTH), 5u);
    EXPECT_EQ(Name_Length("", VTL_MAX_NAME_LENGTH), 0u);
    EXPECT_EQ(Name_Length(nullptr, VTL_MAX_NAME_LENGTH), 0u);
    // The cap is the caller's argument, not a fixed constant: here counting stops after "a thre".
    EXPECT_EQ(Name_Length("a thread name", 6), 6u);
}

class QueueFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        _vtl_Settings();
        ASSERT_EQ(vtlMessageQueue_Create(&queue_, 65536), VTL_ERROR_NONE);
    }
    void TearDown() override { vtlMessageQueue_Destroy(queue_); }
    vtlMessageQueue* queue_ = nullptr;
};

TEST_F(QueueFixture, LongNameIsQueuedAsItsFirst256CharactersAndAZeroByte)
{
    std::string name(300, 'n');
    const uint32_t length = Name_Length(name.c_str(), VTL_MAX_NAME_LENGTH);
    const uint32_t hash = _vtl_HashString32(name.c_str(), (int32_t)length, 0);
    // Only the capped part is hashed, so names that differ only after character 256 share one
    // hash.
    EXPECT_EQ(hash, Reference(name.c_str(), 256, 0));
    ASSERT_TRUE(QueueAddToStringTable(queue_, hash, name.c_str(), length, nullptr));

    vtlMessage* message = vtlMessageQueue_PeekNextMessage(queue_);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->id.load(), (uint32_t)MsgID_AddToStringTable);
    // The nine extra bytes hold name_hash, length and the closing zero byte.
    EXPECT_EQ(message->payload_size, 256u + 9u);
    EXPECT_EQ(message->producer, nullptr);
    const StringTableMessage* payload = (const StringTableMessage*)message->payload();
    EXPECT_EQ(payload->name_hash, hash);
    EXPECT_EQ(payload->length, 256u);
    EXPECT_EQ(std::string(payload->name, 256), name.substr(0, 256));
    EXPECT_EQ(payload->name[256], 0);
    // Consumed last, because payload points into the message.
    vtlMessageQueue_ConsumeNextMessage(queue_, message);
}

TEST_F(QueueFixture, FullQueueQueuesNothingAndReportsIt)
{
    std::string name(200, 'q');
    int queued = 0;
    while (QueueAddToStringTable(queue_, 1, name.c_str(), 200, nullptr))
        queued++;
    // Without this check a queue that refused everything would pass, with 0 consumed equal to 0
    // queued.
    EXPECT_GT(queued, 0);
    int consumed = 0;
    while (vtlMessage* message = vtlMessageQueue_PeekNextMessage(queue_)) {
        vtlMessageQueue_ConsumeNextMessage(queue_, message);
        consumed++;
    }
    // A refused call must leave no partial message behind, or the reader would find more than were
    // accepted.
    EXPECT_EQ(consumed, queued);
}

// Hashing with a cache cell, through an instance whose queue the test reads.
class CachedNameHash : public PausedInstance {
protected:
    void SetUp() override
    {
        PausedInstance::SetUp();
        // Getting the profiler can itself queue the thread's name, which would upset the exact
        // counts in the tests, so the queue is drained right after.
        ASSERT_EQ(ThreadProfilers_GetCurrentThreadProfiler(instance_->thread_profilers, &profiler_), VTL_ERROR_NONE);
        QueuedNames(); // the thread's own name
    }

    // Empties the queue as it counts: every message is consumed, but only string-table ones add to
    // the result. A second call therefore counts only names queued since the first.
    int QueuedNames()
    {
        int count = 0;
        while (vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance_->message_queue)) {
            count += message->id.load() == MsgID_AddToStringTable;
            vtlMessageQueue_ConsumeNextMessage(instance_->message_queue, message);
        }
        return count;
    }
    ThreadProfiler* profiler_ = nullptr;
};

TEST_F(CachedNameHash, ACellIsFilledOnceAndThenAnswersAlone)
{
    uint32_t cell = 0;
    const uint32_t hash = Reference("Update", 6, 0);
    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Update", &cell), hash);
    EXPECT_EQ(cell, hash);
    // Peeking does not consume, so QueuedNames below still counts this message.
    vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance_->message_queue);
    ASSERT_NE(message, nullptr);
    // The producer is the message state of the calling thread's own ring, unlike the null passed
    // in the direct queue tests.
    EXPECT_EQ(message->producer, &profiler_->ring.messages);
    EXPECT_EQ(QueuedNames(), 1);

    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Update", &cell), hash);
    EXPECT_EQ(QueuedNames(), 0) << "a filled cell queues nothing";
}

TEST_F(CachedNameHash, WithoutACellEveryCallQueuesTheName)
{
    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Loop", nullptr), Reference("Loop", 4, 0));
    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Loop", nullptr), Reference("Loop", 4, 0));
    EXPECT_EQ(QueuedNames(), 2);
    // The plain hash of an empty string with seed 0 is 0, so the profiler has to return another
    // value here to keep it apart from the reserved 0.
    const uint32_t empty = ThreadProfiler_GetNameHash(profiler_, "", nullptr);
    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, nullptr, nullptr), empty) << "a null name is the empty name";
    EXPECT_NE(empty, 0u) << "0 is the root's and an unfilled cell's";
}

TEST_F(CachedNameHash, ANameThatMetAFullQueueIsRegisteredByALaterCall)
{
    std::string filler(1000, 'f');
    while (QueueAddToStringTable(instance_->message_queue, 1, filler.c_str(), 1000, nullptr)) {
    }
    // The long names stop fitting while up to about a thousand bytes may remain. Empty names, the
    // smallest such message, use up the rest, so that "Retried" cannot fit either.
    while (QueueAddToStringTable(instance_->message_queue, 1, "", 0, nullptr)) {
    }
    uint32_t cell = 0;
    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Retried", &cell), Reference("Retried", 7, 0));
    // The caller still gets the right hash, but the cell stays 0. If it were filled now, later
    // calls would skip the queue and the name would never be registered.
    EXPECT_EQ(cell, 0u);
    QueuedNames(); // the worker catches up

    EXPECT_EQ(ThreadProfiler_GetNameHash(profiler_, "Retried", &cell), Reference("Retried", 7, 0));
    EXPECT_EQ(cell, Reference("Retried", 7, 0));
    // Exactly one: the refused first call left nothing in the queue, and the second registered the
    // name.
    EXPECT_EQ(QueuedNames(), 1);
}
