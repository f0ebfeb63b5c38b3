// Helpers of the property and string-table suites: an instance whose worker
// thread is stopped so that the test thread is the only consumer of its
// queue, and readers of the viewer messages it records.
#ifndef TESTS_PROPERTIES_PAUSED_INSTANCE_H
#define TESTS_PROPERTIES_PAUSED_INSTANCE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "support/instance_fixture.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/thread.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/core/worker.h"

// One viewer message as recorded: its id and its body (after id and size).
struct RecordedMessage {
    std::string id;
    uint32_t size;
    std::vector<uint8_t> body;
};

// Splits bytes into framed viewer messages; a malformed size fails the test.
inline std::vector<RecordedMessage> SplitMessages(const uint8_t* data, size_t length)
{
    std::vector<RecordedMessage> messages;
    size_t at = 0;
    while (at + 8 <= length) {
        RecordedMessage message;
        message.id.assign((const char*)data + at, 4);
        memcpy(&message.size, data + at + 4, 4);
        EXPECT_GE(message.size, 8u);
        EXPECT_EQ(message.size % 4, 0u);
        if (message.size < 8 || at + message.size > length) {
            ADD_FAILURE() << "message " << message.id << " of size " << message.size << " overruns the stream";
            break;
        }
        message.body.assign(data + at + 8, data + at + message.size);
        messages.push_back(message);
        at += message.size;
    }
    EXPECT_EQ(at, length) << "trailing bytes after the last message";
    return messages;
}

template <typename T> inline T ReadAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    EXPECT_LE(offset + sizeof(T), bytes.size());
    if (offset + sizeof(T) > bytes.size())
        return T{};
    memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// One record of a "PSNP" body, as the viewer decodes it.
struct SnapshotRecord {
    uint32_t name_hash;
    uint32_t path_hash;
    uint32_t depth_word; // the depth in the most significant byte
    uint32_t type;
    bool has_values;
    double value;
    double previous_value;
    uint32_t previous_value_frame;
    uint32_t child_count;
};

struct DecodedSnapshot {
    uint32_t snapshot_count = 0;
    uint32_t property_frame = 0;
    std::vector<SnapshotRecord> records;
};

// Types the viewer knows carry two doubles; other records are 24 bytes.
inline DecodedSnapshot DecodeSnapshot(const RecordedMessage& message)
{
    DecodedSnapshot snapshot;
    EXPECT_EQ(message.id, "PSNP");
    const std::vector<uint8_t>& body = message.body;
    snapshot.snapshot_count = ReadAt<uint32_t>(body, 0);
    snapshot.property_frame = ReadAt<uint32_t>(body, 4);
    size_t at = 8;
    for (uint32_t i = 0; i < snapshot.snapshot_count && at < body.size(); i++) {
        SnapshotRecord record{};
        record.name_hash = ReadAt<uint32_t>(body, at);
        record.path_hash = ReadAt<uint32_t>(body, at + 4);
        record.depth_word = ReadAt<uint32_t>(body, at + 8);
        record.type = ReadAt<uint32_t>(body, at + 12);
        at += 16;
        record.has_values = record.type <= VTL_PROPERTY_F64;
        if (record.has_values) {
            record.value = ReadAt<double>(body, at);
            record.previous_value = ReadAt<double>(body, at + 8);
            at += 16;
        }
        record.previous_value_frame = ReadAt<uint32_t>(body, at);
        record.child_count = ReadAt<uint32_t>(body, at + 4);
        at += 8;
        snapshot.records.push_back(record);
    }
    EXPECT_EQ(snapshot.records.size(), snapshot.snapshot_count);
    EXPECT_EQ(at, body.size()) << "records and body length disagree";
    return snapshot;
}

// A global instance whose worker thread has been stopped right after
// creation: the test thread consumes the queue itself (Consume), so every
// step is deterministic. The log file is a temporary file the test reads
// back. Property records come from the fixture and outlive the instance.
class PausedInstance : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        Create();
        if (HasFatalFailure())
            return;
        vtlThread_Destroy(instance_->worker_thread); // the worker drains whatever it queued itself
        instance_->worker_thread = nullptr;
        log_ = tmpfile();
        ASSERT_NE(log_, nullptr);
        vtlCloseFile(instance_->log_file);
        instance_->log_file = log_; // closed by the instance
        log_read_ = 0;
    }

    void TearDown() override
    {
        if (instance_ != nullptr)
            Vantrel_DrainMessageQueue(instance_);
        InstanceTest::TearDown();
    }

    // One worker update's consumption of the queue.
    vtlError Consume() { return Vantrel_ConsumeMessageQueue(instance_); }

    // The messages recorded in the log file since the last call.
    std::vector<RecordedMessage> NewLogMessages()
    {
        fflush(log_);
        long end = ftell(log_);
        std::vector<uint8_t> bytes((size_t)(end - log_read_));
        fseek(log_, log_read_, SEEK_SET);
        size_t got = bytes.empty() ? 0 : fread(bytes.data(), 1, bytes.size(), log_);
        EXPECT_EQ(got, bytes.size());
        fseek(log_, 0, SEEK_END);
        log_read_ = end;
        return SplitMessages(bytes.data(), bytes.size());
    }

    // The "PSNP" messages among the messages recorded since the last call.
    std::vector<DecodedSnapshot> NewSnapshots()
    {
        std::vector<DecodedSnapshot> snapshots;
        for (const RecordedMessage& message : NewLogMessages())
            if (message.id == "PSNP")
                snapshots.push_back(DecodeSnapshot(message));
        return snapshots;
    }

    // A zeroed, unregistered property record owned by the fixture.
    vtlProperty* NewProperty(uint32_t type, const char* name, vtlProperty* parent = nullptr, uint32_t flags = 0)
    {
        properties_.emplace_back();
        vtlProperty* property = &properties_.back();
        memset(property, 0, sizeof(*property));
        property->type = type;
        property->name = name;
        property->description = "";
        property->parent = parent;
        property->flags = flags;
        return property;
    }

    FILE* log_ = nullptr;
    long log_read_ = 0;
    std::deque<vtlProperty> properties_; // outlive the instance
};

#endif
