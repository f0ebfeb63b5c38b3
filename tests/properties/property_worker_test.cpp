// Snapshots with the worker running: every snapshot is handled and given
// back, and a log file, when the build opens one, records each property's
// name before the snapshots that use it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "support/instance_fixture.h"
#include "support/paused_instance.h"
#include "vantrel/util/object_allocator.h"

// Runs snapshots through a live worker thread, so the tests can only wait for results.
// PublishFrames sets a property, takes a snapshot and resets the frame, once per frame;
// WaitForWorker then polls the pool until no record is in use. The log test must call
// UseLogDirectory before Create, and Destroy before it reads the file.
class PropertyWorker : public InstanceTest {
protected:
    void TearDown() override
    {
        InstanceTest::TearDown();
        // The path is empty unless the test asked for a log directory. Files are removed first,
        // because rmdir only deletes an empty directory.
        if (!directory_.empty()) {
            for (const std::string& file : LogFiles())
                remove(file.c_str());
            rmdir(directory_.c_str());
        }
    }

    // Waits until the worker has given every snapshot back; fails after 10 s.
    void WaitForWorker()
    {
        // Only the publishing thread takes records, so once it has stopped, a count of zero is
        // final. The steady clock keeps the limit unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ObjectAllocator_NbInUse(instance_->properties.snapshot_allocator) != 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(ObjectAllocator_NbInUse(instance_->properties.snapshot_allocator), 0)
            << "the worker left snapshots unhandled for 10 s";
    }

    void UseLogDirectory()
    {
        // mkdtemp replaces the X's in place, so this must be a writable array. The setting then
        // points into directory_, which must not change while the setting is in use.
        char pattern[] = "/tmp/vantrel-properties-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        _vtl_Settings()->log_directory = directory_.c_str();
    }

    std::vector<std::string> LogFiles()
    {
        std::vector<std::string> files;
        if (DIR* dir = opendir(directory_.c_str())) {
            while (dirent* entry = readdir(dir))
                if (strstr(entry->d_name, ".rbin") != nullptr)
                    files.push_back(directory_ + "/" + entry->d_name);
            closedir(dir);
        }
        return files;
    }

    // Registers a new property and publishes one snapshot per frame, the
    // value alternating between 0 and 1.
    vtlProperty* PublishFrames(uint32_t type, const char* name, uint32_t frames)
    {
        // The deque never moves its elements when it grows at the end, so pointers to earlier
        // properties stay valid.
        vtlProperty* property = &properties_.emplace_back();
        property->type = type;
        property->name = name;
        for (uint32_t frame = 0; frame < frames; frame++) {
            __atomic_store_n(&property->value.U32, frame & 1, __ATOMIC_RELAXED);
            _vtl_PropertySetValue(property);
            // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used
            // in a function that returns one.
            EXPECT_EQ(_vtl_PropertySnapshotAll(), VTL_ERROR_NONE);
            _vtl_PropertyFrameResetAll();
        }
        return property;
    }

    std::string directory_;
    std::deque<vtlProperty> properties_; // outlive the instance
};

TEST_F(PropertyWorker, TheWorkerHandlesEverySnapshot)
{
    Create();
    PublishFrames(VTL_PROPERTY_U32, "Counter", 20);
    WaitForWorker();
    // Each record ever allocated is free again, so none was lost between the two threads.
    EXPECT_EQ(ObjectAllocator_NbFree(instance_->properties.snapshot_allocator),
              instance_->properties.snapshot_allocator->nb_allocated.load());
}

TEST_F(PropertyWorker, TheLogFileRecordsNamesBeforeTheSnapshotsThatUseThem)
{
    UseLogDirectory();
    Create();
    PublishFrames(VTL_PROPERTY_BOOL, "Logged flag", 3);
    WaitForWorker();
    Destroy(); // closes the file
    std::vector<std::string> files = LogFiles();
    ASSERT_EQ(files.size(), 1u) << "the instance should have recorded one log file";

    FILE* file = fopen(files[0].c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    // fread returns 0 at the end of the file, and a short last chunk adds only the bytes it got.
    for (size_t got; (got = fread(chunk, 1, sizeof(chunk), file)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(std::string((const char*)bytes.data(), 8), "VTLBLOGF");

    const uint32_t flag_hash = _vtl_HashString32("Logged flag", 11, 0);
    bool name_seen = false;
    std::vector<DecodedSnapshot> snapshots;
    // The 8-byte signature is not a framed message, so splitting starts behind it.
    for (const RecordedMessage& message : SplitMessages(bytes.data() + 8, bytes.size() - 8)) {
        if (message.id == "SSMP" && ReadAt<uint32_t>(message.body, 0) == flag_hash) {
            EXPECT_TRUE(snapshots.empty()) << "the name follows a snapshot that uses it";
            name_seen = true;
        } else if (message.id == "PSNP") {
            snapshots.push_back(DecodeSnapshot(message));
        }
    }
    EXPECT_TRUE(name_seen);
    ASSERT_EQ(snapshots.size(), 3u);
    for (uint32_t frame = 0; frame < 3; frame++) {
        EXPECT_EQ(snapshots[frame].frame, frame);
        ASSERT_EQ(snapshots[frame].properties.size(), 2u);
        // Frames 0, 1 and 2 carry 0, 1 and 0, and record 1 is the flag, after the root.
        EXPECT_EQ(snapshots[frame].properties[1].value, (double)(frame & 1));
    }
}
