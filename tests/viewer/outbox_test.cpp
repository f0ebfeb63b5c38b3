// The outbox while an instance records with a viewer connected: records are
// built one after the other where the log file takes them from, each one's
// frame header made in the tail of the record before it. The viewer and the
// recording must get the same messages, byte for byte and in order, across
// the points where a full batch goes to the file or to the viewer, and past
// a message too large for the send batch.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/recording.h"

namespace {

class OutboxTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        _vtl_Settings()->log_directory = directory_.path().c_str();
    }

    TemporaryDirectory directory_;
};

// A tree of one top-level sample with `children` children.
void Tree(int children)
{
    static uint32_t vtl_sample_hash_OutboxTop = 0, vtl_sample_hash_OutboxChild = 0;
    _vtl_BeginCPUSample("OutboxTop", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_OutboxTop);
    for (int i = 0; i < children; i++) {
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

TEST_F(OutboxTest, TheViewerAndTheRecordingGetTheSameMessagesInOrder)
{
    // Long pauses between updates, so that one update finds more trees than
    // a send batch holds.
    _vtl_Settings()->update_sleep_ms = 50;
    Create();
    RawClient viewer;
    ASSERT_TRUE(viewer.Handshake(_vtl_Settings()->port));
    ASSERT_EQ(viewer.ReceiveMessage("PING", 60000), std::string("PING\x08\x00\x00\x00", 8));
    _vtl_SetCurrentThreadName("outbox test");

    // The viewer reads while the trees are made, as a real one does: one
    // that takes nothing for a while after a send timed out is dropped, and
    // making 8 MiB of trees in a sanitizer build at load takes long enough.
    // It only takes frames; they are decoded once the stream has ended.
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

    // About 8 MiB of records: several full batches for the file and for the
    // viewer, and one tree of about 1.4 MiB, larger than a send batch, that
    // goes to the viewer on its own. A log line is sent at once, with the
    // batch before it, so lines come only now and then.
    int expected = 0;
    for (int i = 0; i < 120; i++) {
        Tree(i == 60 ? 25000 : 20 * (1 + i % 97));
        expected++;
        if (i % 30 == 29) {
            _vtl_LogText(("outbox line " + std::to_string(i)).c_str());
            expected++;
        }
    }

    bool consumed = WaitUntilQueueConsumed(instance_, 60000);
    Destroy(); // closes the viewer's connection: the reader stops
    reader.join();
    ASSERT_TRUE(consumed);
    std::vector<std::string> received;
    for (const std::string& frame : frames)
        if (Ours(ParseMessage(frame)))
            received.push_back(frame);
    ASSERT_EQ((int)received.size(), expected) << "the viewer got every tree and line";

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

} // namespace
