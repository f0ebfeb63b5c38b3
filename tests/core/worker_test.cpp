// The worker's message dispatch: the per-update limit, which messages count
// toward it, unknown ids, and the drain that gives every pooled payload back
// at shutdown.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>

#include "support/alloc_hooks.h"
#include "support/consume.h"
#include "support/instance_fixture.h"
#include "support/recording.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/assembly/worker.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/sampling/event_replay.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/name_hash.h"

namespace {

class WorkerTest : public InstanceTest {
protected:
    void TearDown() override
    {
        // Handling sample trees on the test thread records the handler's own
        // samples there; with the worker stopped nobody else gives them back.
        if (instance_ != nullptr && instance_->worker_thread == nullptr)
            Vantrel_DrainMessageQueue(instance_);
        InstanceTest::TearDown();
    }

    // Stops the worker so the test is the queue's only consumer.
    void CreateWithoutWorker()
    {
        Create();
        vtlThread_Destroy(instance_->worker_thread);
        // The null pointer tells TearDown that no worker will drain the queue.
        instance_->worker_thread = nullptr;
        ASSERT_EQ(vtlMessageQueue_PeekNextMessage(instance_->message_queue), nullptr) << "the worker drained";
    }

    void QueueName(const char* name)
    {
        uint32_t length = (uint32_t)strlen(name);
        ASSERT_TRUE(QueueAddToStringTable(instance_->message_queue, _vtl_HashString32(name, (int32_t)length, 0), name,
                                          length, nullptr));
    }

    void QueueRaw(uint32_t id, uint32_t payload_size, const void* payload)
    {
        vtlMessage* message = vtlMessageQueue_AllocMessage(instance_->message_queue, payload_size, nullptr);
        ASSERT_NE(message, nullptr);
        memcpy(message->payload(), payload, payload_size);
        vtlMessageQueue_CommitMessage(message, id);
    }

    // The payload is a four-byte length followed by the characters without a terminator, so "one"
    // makes 7 bytes. The buffer limits text to 60 characters.
    void QueueLogLine(const char* text)
    {
        char line[64];
        uint32_t length = (uint32_t)strlen(text);
        memcpy(line, &length, 4);
        memcpy(line + 4, text, length);
        QueueRaw(MsgID_LogText, length + 4, line);
    }

    // Closes a tree of `size` samples on the test thread: it goes to the
    // thread's ring, as every closed tree does.
    static void CloseSampleTree(int size)
    {
        _vtl_BeginCPUSample("worker test tree", VTL_SAMPLE_FLAG_NONE, nullptr);
        for (int i = 1; i < size; i++) {
            _vtl_BeginCPUSample("worker test child", VTL_SAMPLE_FLAG_NONE, nullptr);
            _vtl_EndCPUSample();
        }
        _vtl_EndCPUSample();
    }

    void QueueSnapshot(int records)
    {
        PropertySnapshot* first = nullptr;
        for (int i = 0; i < records; i++) {
            PropertySnapshot* snapshot = nullptr;
            ASSERT_EQ(ObjectAllocator_Alloc(instance_->properties.snapshot_allocator, (void**)&snapshot),
                      VTL_ERROR_NONE);
            snapshot->next = first;
            snapshot->depth = (uint8_t)(records - 1 - i);
            snapshot->child_count = i == records - 1 ? records - 1 : 0;
            first = snapshot;
        }
        PropertySnapshotMessage message = {first, (uint32_t)records, 0};
        QueueRaw(MsgID_PropertySnapshot, sizeof(message), &message);
    }

    uint32_t NextId()
    {
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance_->message_queue);
        return message == nullptr ? 0 : message->id.load();
    }

    // True when every message still queued is the consuming thread's own
    // self-profiling: the names of its handler samples.
    bool OnlySelfProfilingLeft()
    {
        vtlMessageQueue* queue = instance_->message_queue;
        for (uint32_t position = queue->read_pos.load(); position != queue->write_pos.load();) {
            vtlMessage* message = (vtlMessage*)(queue->data->ptr + (position & (queue->size - 1)));
            uint32_t id = message->id.load();
            if (id != MsgID_AddToStringTable)
                return false;
            position += vtlMessageQueue_Span(message->payload_size);
        }
        return true;
    }
};

TEST_F(WorkerTest, LimitCountsOnlyViewerMessages)
{
    CreateWithoutWorker();
    QueueName("alpha");
    QueueSnapshot(1);
    QueueLogLine("one");
    QueueName("beta");
    CloseSampleTree(2);
    _vtl_LogText("two"); // the thread's tree, closed before its line, goes first

    _vtl_Settings()->max_messages_per_update = 1;
    EXPECT_EQ(ConsumeMessageQueue(instance_), VTL_ERROR_NONE);
    EXPECT_EQ(NextId(), (uint32_t)MsgID_AddToStringTable) << "names and snapshots ahead of the log line were handled";
    EXPECT_EQ(ConsumeMessageQueue(instance_), VTL_ERROR_NONE);
    EXPECT_EQ(NextId(), (uint32_t)MsgID_LogText) << "one sample tree per update";
    EXPECT_EQ(ConsumeMessageQueue(instance_), VTL_ERROR_NONE);
    EXPECT_TRUE(OnlySelfProfilingLeft());
}

TEST_F(WorkerTest, LimitZeroConsumesNothing)
{
    CreateWithoutWorker();
    QueueName("alpha");
    _vtl_Settings()->max_messages_per_update = 0;
    EXPECT_EQ(ConsumeMessageQueue(instance_), VTL_ERROR_NONE);
    EXPECT_EQ(NextId(), (uint32_t)MsgID_AddToStringTable);
    _vtl_Settings()->max_messages_per_update = 1000;
    ConsumeMessageQueue(instance_);
}

TEST_F(WorkerTest, UnassignedIdsAreConsumedWithoutEffect)
{
    CreateWithoutWorker();
    const uint8_t payload[12] = {1, 2, 3};
    for (uint32_t id : {3u, 4u, 5u, 7u, 1000u})
        QueueRaw(id, sizeof(payload), payload);
    QueueLogLine("after");
    _vtl_Settings()->max_messages_per_update = 1;
    EXPECT_EQ(ConsumeMessageQueue(instance_), VTL_ERROR_NONE);
    EXPECT_EQ(NextId(), 0u) << "unknown ids do not count toward the limit";
}

// A worker that consumes nothing (limit 0) holds rings of trees and a queue
// of snapshots when the instance is destroyed: the drain gives every one back.
TEST_F(WorkerTest, ShutdownDrainGivesEveryPayloadBack)
{
    CountingAllocator allocator;
    {
        ScopedAllocHooks hooks(&allocator);
        _vtl_Settings()->max_messages_per_update = 0;
        Create();
        for (int i = 0; i < 5; i++) {
            CloseSampleTree(1 + i);
            QueueSnapshot(1 + i);
            QueueLogLine("never sent");
        }
        Destroy();
    }
    EXPECT_EQ(allocator.live_blocks.load(), 0) << "no pool held a sample or snapshot in use when destroyed";
}

TEST_F(WorkerTest, DestroyRightAfterCreateOnlyDrains)
{
    CountingAllocator allocator;
    {
        ScopedAllocHooks hooks(&allocator);
        for (int i = 0; i < 20; i++) {
            Create();
            Destroy();
        }
    }
    EXPECT_EQ(allocator.live_blocks.load(), 0);
}

// The worker's own sample names reach every instance's recording, not only
// the first one's: its hash cells outlive an instance.
TEST_F(WorkerTest, EveryInstanceRecordsTheWorkersSampleNames)
{
    // By round 1 the hash cells are already filled from round 0, so a name queued only when its
    // cell is empty would be absent from the second recording.
    for (int round = 0; round < 2; round++) {
        TemporaryDirectory directory;
        _vtl_Settings()->log_directory = directory.path().c_str();
        Create();
        // Two updates: the first records the names, the second the first update's tree.
        for (int waited = 0; instance_->message_queue->read_pos.load() == 0 && waited < 5000; waited++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
        Destroy();
        // The setting only points at a string, so it is cleared before directory leaves scope at
        // the end of the round.
        _vtl_Settings()->log_directory = nullptr;
        ASSERT_EQ(directory.Files().size(), 1u);
        std::vector<std::string> names;
        for (const RecordedMessage& record : ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0])))
            if (record.id == "SSMP")
                names.push_back(DecodeSampleName(record).name);
        for (const char* name : {"Vantrel", "Wakeup", "ServerUpdate", "ConsumeMessageQueue"})
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " in instance " << round;
    }
}

} // namespace
