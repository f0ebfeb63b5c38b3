// The outbox while an instance records with a viewer connected: records are
// built one after the other where the log file takes them from, each one's
// frame header made in the tail of the record before it. The viewer and the
// recording must get the same messages, byte for byte and in order, across
// the points where a full batch goes to the file (OUTBOX_LOG_BATCH_BYTES) or
// to the viewer (SERVER_SEND_BATCH_BYTES), and past a message too large for
// the send batch, which goes to the viewer on its own. The sizes come from
// those constants, so the test keeps reaching each point when they change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/recording.h"
#include "vantrel/core/base/protocol.h"
#include "vantrel/util/outbox.h"
#include "vantrel/viewer/server.h"

namespace {

// The larger of the two batches, in samples of an "SMPL" message.
const uint32_t kBatchSamples = std::max(OUTBOX_LOG_BATCH_BYTES, SERVER_SEND_BATCH_BYTES) / SAMPLE_RECORD_SIZE;
// Trees between log lines (each sent at once, with the batch before it):
// more than a batch of them, so a batch fills between two lines.
const int kTreesPerLine = 12;
const int kTrees = 3 * kTreesPerLine;
// The tree larger than the send batch, after trees that left a part-filled
// batch: the batch goes first, then the tree alone.
const int kLargeTree = kTreesPerLine + kTreesPerLine / 2;

// Children of tree i: between a 64th and a quarter of a batch, so that a
// run of kTreesPerLine of them holds more than a batch and a batch fills
// part-way through a tree.
uint32_t Children(int i)
{
    if (i == kLargeTree)
        return SERVER_SEND_BATCH_BYTES / SAMPLE_RECORD_SIZE + 1;
    return (1 + (uint32_t)i % 16) * kBatchSamples / 64;
}

// A tree of one top-level sample with `children` children.
void Tree(uint32_t children)
{
    static uint32_t vtl_sample_hash_OutboxTop = 0, vtl_sample_hash_OutboxChild = 0;
    _vtl_BeginCPUSample("OutboxTop", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_OutboxTop);
    for (uint32_t i = 0; i < children; i++) {
        _vtl_BeginCPUSample("OutboxChild", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_OutboxChild);
        _vtl_EndCPUSample();
    }
    _vtl_EndCPUSample();
}

bool Ours(const RecordedMessage& message)
{
    if (message.id == "LOGM")
        return message.Text().compare(0, 6, "outbox") == 0;
    return message.id == "SMPL" && DecodeSampleTree(message).thread_name == "outbox test";
}

// Keeps the worker in the console-input handler from "CONIhold" until
// released, so that the update it is in takes every tree made meanwhile:
// more than a batch, whenever the worker would have woken otherwise.
class Hold {
public:
    static void Handler(const char*, void* context)
    {
        Hold* hold = (Hold*)context;
        std::unique_lock<std::mutex> lock(hold->mutex_);
        hold->entered_ = true;
        hold->changed_.notify_all();
        // Bounded, so a test that failed before Release still ends.
        hold->changed_.wait_for(lock, std::chrono::seconds(60), [hold] { return hold->released_; });
    }

    bool WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    ~Hold() { Release(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

class OutboxTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        _vtl_Settings()->log_directory = directory_.path().c_str();
        _vtl_Settings()->console_input_handler = Hold::Handler;
        _vtl_Settings()->console_input_context = &hold_;
    }

    // Makes the trees and lines, with the worker held in one update while
    // they are made when `held`, and compares what the viewer and the
    // recording got.
    void Run(bool held)
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
        RawClient viewer;
        ASSERT_TRUE(viewer.Handshake(_vtl_Settings()->port));
        ASSERT_EQ(viewer.ReceiveMessage("PING", 60000), std::string("PING\x08\x00\x00\x00", 8));
        _vtl_SetCurrentThreadName("outbox test");

        uint64_t samples = 0;
        for (int i = 0; i < kTrees; i++)
            samples += 1 + Children(i);
        // Both events of every sample fit in this thread's ring, so that
        // none waits for a worker that is held, and one update may take them all.
        ASSERT_LT(2 * samples + 2 * (uint64_t)kTrees,
                  (uint64_t)ThreadProfilers_RingEvents(instance_->thread_profilers));
        ASSERT_LT(kTrees + kTrees / kTreesPerLine, (int)_vtl_Settings()->max_messages_per_update);
        if (held) {
            ASSERT_TRUE(viewer.Send(ClientFrame("CONIhold")));
            ASSERT_TRUE(hold_.WaitUntilEntered()) << "the worker took the console message";
        }

        // The viewer reads while the trees are made and sent, as a real one
        // does: one that takes nothing for a while after a send timed out is
        // dropped. It only takes frames; they are decoded once the stream
        // has ended.
        std::vector<std::string> frames;
        std::thread reader([&] {
            const uint64_t deadline = NowMs() + 120000;
            while (NowMs() < deadline) {
                uint8_t first_byte = 0;
                std::string frame = viewer.ReceiveFrame(MillisecondsUntil(deadline), &first_byte);
                if ((first_byte & 0x0F) == 0x8 || frame.empty())
                    break; // closed, ended, or nothing came
                frames.push_back(std::move(frame));
            }
        });

        int expected = 0;
        for (int i = 0; i < kTrees; i++) {
            Tree(Children(i));
            expected++;
            if (i % kTreesPerLine == kTreesPerLine - 1) {
                _vtl_LogText(("outbox line " + std::to_string(i)).c_str());
                expected++;
            }
        }
        hold_.Release();

        bool consumed = WaitUntilQueueConsumed(instance_, 60000);
        Destroy(); // closes the viewer's connection: the reader stops
        reader.join();
        ASSERT_TRUE(consumed);
        std::vector<std::string> received;
        size_t largest = 0;
        for (const std::string& frame : frames) {
            if (Ours(ParseMessage(frame))) {
                received.push_back(frame);
                largest = std::max(largest, frame.size());
            }
        }
        ASSERT_EQ((int)received.size(), expected) << "the viewer got every tree and line";
        EXPECT_GE(largest, (size_t)SERVER_SEND_BATCH_BYTES) << "one tree is larger than the send batch";

        std::vector<std::string> files = directory_.Files();
        ASSERT_EQ(files.size(), 1u);
        std::vector<std::string> recorded;
        for (const RecordedMessage& record : ParseRecords(ReadFile(directory_.path() + "/" + files[0])))
            if (Ours(record))
                recorded.push_back(record.Bytes());
        ASSERT_EQ(recorded.size(), received.size());
        for (size_t i = 0; i < recorded.size(); i++)
            ASSERT_EQ(recorded[i], received[i]) << "message " << i;
    }

    TemporaryDirectory directory_;
    Hold hold_;
};

// One update takes all the trees, several batches of them: the batches for
// the file and for the viewer fill, and the large tree follows a part-filled
// send batch, whatever the machine's timing.
TEST_F(OutboxTest, OneUpdateAcrossFullBatchesGivesTheViewerAndTheRecordingTheSameMessages) { Run(true); }

// The worker takes the trees as they come, update after update.
TEST_F(OutboxTest, TheViewerAndTheRecordingGetTheSameMessagesInOrder)
{
    // Long pauses between updates, so that an update finds many trees.
    _vtl_Settings()->update_sleep_ms = 50;
    Run(false);
}

} // namespace
