// Helpers of the property and string-table suites: memory hooks that fail on
// demand, an instance whose worker thread is stopped so that the test thread
// is the only consumer of its queue, and a reader of recorded viewer messages.
#ifndef TESTS_PROPERTIES_TEST_SUPPORT_H
#define TESTS_PROPERTIES_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "vantrel/core/instance.h"
#include "vantrel/core/thread.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/core/worker.h"

// Installs memory hooks that pass through to the C library until told to
// fail; restores the previous hooks when it goes.
class FailingMemory {
public:
    FailingMemory()
    {
        vtlSettings* settings = _vtl_Settings();
        saved_alloc_ = settings->alloc_fn;
        saved_realloc_ = settings->realloc_fn;
        saved_free_ = settings->free_fn;
        saved_context_ = settings->alloc_context;
        settings->alloc_fn = Alloc;
        settings->realloc_fn = Realloc;
        settings->free_fn = Free;
        settings->alloc_context = this;
    }
    ~FailingMemory()
    {
        vtlSettings* settings = _vtl_Settings();
        settings->alloc_fn = saved_alloc_;
        settings->realloc_fn = saved_realloc_;
        settings->free_fn = saved_free_;
        settings->alloc_context = saved_context_;
    }

    std::atomic<bool> fail_alloc{false};
    std::atomic<bool> fail_realloc{false};
    std::atomic<int> alloc_budget{-1}; // allocations still granted before they fail; -1: no limit
    std::atomic<int> failed{0};        // calls refused so far

private:
    static void* Alloc(void* context, uint32_t size)
    {
        FailingMemory* self = (FailingMemory*)context;
        int budget = self->alloc_budget.load();
        while (budget > 0 && !self->alloc_budget.compare_exchange_weak(budget, budget - 1)) {
        }
        if (self->fail_alloc || budget == 0) {
            self->failed++;
            return nullptr;
        }
        return malloc(size);
    }
    static void* Realloc(void* context, void* block, uint32_t size)
    {
        FailingMemory* self = (FailingMemory*)context;
        if (self->fail_realloc) {
            self->failed++;
            return nullptr;
        }
        return realloc(block, size);
    }
    static void Free(void*, void* block) { free(block); }

    vtlMallocFn saved_alloc_;
    vtlReallocFn saved_realloc_;
    vtlFreeFn saved_free_;
    void* saved_context_;
};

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

// Settings every instance of these suites uses: a port picked by the system,
// loopback only, no thread sampler.
inline void UseTestSettings(vtlSettings* settings)
{
    settings->port = 0;
    settings->localhost_only = VTL_TRUE;
    settings->reuse_address = VTL_TRUE;
    settings->enable_thread_sampler = VTL_FALSE;
}

// A global instance whose worker thread has been stopped right after
// creation: the test thread consumes the queue itself (Consume), so every
// step is deterministic. The log file is a temporary file the test reads
// back. Property records come from the fixture and outlive the instance.
class PausedInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_settings_ = *_vtl_Settings();
        UseTestSettings(_vtl_Settings());
        ConfigureSettings(_vtl_Settings());
        ASSERT_EQ(_vtl_CreateGlobalInstance(&instance_), VTL_ERROR_NONE) << vtl_GetLastErrorMessage();
        vtlThread_Destroy(instance_->worker_thread); // the worker drains whatever it queued itself
        instance_->worker_thread = nullptr;
        log_ = tmpfile();
        ASSERT_NE(log_, nullptr);
        if (instance_->log_file != nullptr)
            vtlCloseFile(instance_->log_file);
        instance_->log_file = log_; // closed by the instance
        log_read_ = 0;
    }

    void TearDown() override
    {
        if (instance_ != nullptr) {
            Vantrel_DrainMessageQueue(instance_);
            _vtl_DestroyGlobalInstance(instance_);
        }
        *_vtl_Settings() = saved_settings_;
    }

    virtual void ConfigureSettings(vtlSettings*) {}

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

    Vantrel* instance_ = nullptr;
    FILE* log_ = nullptr;
    long log_read_ = 0;
    std::deque<vtlProperty> properties_;
    vtlSettings saved_settings_;
};

#endif
