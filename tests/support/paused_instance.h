// An instance whose worker thread is stopped so that the test thread is the
// only consumer of its queue, with the viewer messages it records read back
// (message_reader.h). For the property, string-table and name-hashing tests.
#ifndef VANTREL_TESTS_SUPPORT_PAUSED_INSTANCE_H
#define VANTREL_TESTS_SUPPORT_PAUSED_INSTANCE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "support/consume.h"
#include "support/instance_fixture.h"
#include "support/message_reader.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/core/assembly/worker.h"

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
    vtlError Consume() { return ConsumeMessageQueue(instance_); }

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
