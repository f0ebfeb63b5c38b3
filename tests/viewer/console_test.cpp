// Console messages from a viewer to a running instance: "CONI" reaches the
// application's handler and the log, oversized input leaves one warning
// line, and "GSMP" is answered only for names the string table holds.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/raw_client.h"
#include "support/recording.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/buffer.h"

namespace {

// Plays a viewer that sends console and name requests to a live instance, and checks the effects
// on three sides: the handler, the log file and the reply. SetUp installs a handler that appends
// each text to inputs_, then creates the instance and connects. Tests send frames and wait with
// WaitForInputs, since delivery is asynchronous. Logged comes last, because it destroys the
// instance to read the file.
class ConsoleTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        _vtl_Settings()->log_directory = directory_.path().c_str();
        // A lambda without captures converts to a plain function pointer, so the fixture has to
        // arrive through context.
        _vtl_Settings()->console_input_handler = [](const char* text, void* context) {
            ConsoleTest* self = (ConsoleTest*)context;
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->inputs_.push_back(text);
        };
        _vtl_Settings()->console_input_context = this;
        Create();
        ASSERT_TRUE(viewer_.Handshake(_vtl_Settings()->port));
    }

    std::vector<std::string> Inputs()
    {
        // Copies the list under the lock, as the handler may append while the test is polling.
        std::lock_guard<std::mutex> lock(mutex_);
        return inputs_;
    }

    bool WaitForInputs(size_t count)
    {
        // Polls about once a millisecond, 3000 times at most, and stops early once enough inputs
        // are there.
        for (int i = 0; i < 3000 && Inputs().size() < count; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Inputs().size() >= count;
    }

    std::vector<std::string> Logged()
    {
        // Waits first, because lines still queued when the instance is destroyed would be missing
        // from the file.
        EXPECT_TRUE(WaitUntilQueueConsumed(instance_));
        Destroy();
        return LoggedLines(ParseRecords(ReadFile(directory_.path() + "/" + directory_.Files().at(0))));
    }

    TemporaryDirectory directory_;
    RawClient viewer_;
    std::mutex mutex_;
    std::vector<std::string> inputs_;
};

TEST_F(ConsoleTest, ConsoleInputReachesTheHandlerAndTheLog)
{
    ASSERT_TRUE(viewer_.Send(ClientFrame("CONIshow stats")));
    ASSERT_TRUE(WaitForInputs(1));
    EXPECT_EQ(Inputs(), std::vector<std::string>{"show stats"});
    EXPECT_EQ(Logged(), (std::vector<std::string>{"Console message received...", "show stats"}));
}

TEST_F(ConsoleTest, OversizedInputIsDroppedWithOneWarningLine)
{
    const std::string longest = std::string(1018, 'a'); // 1022 bytes with the code: delivered
    // With the 4-byte code, 1019 characters make 1023 bytes, one more than the longest that is
    // delivered. The last frame shows that input still works after both drops.
    ASSERT_TRUE(viewer_.Send(ClientFrame("CONI" + std::string(1019, 'b')) + ClientFrame("CONI" + longest) +
                             ClientFrame("CONI" + std::string(70000, 'c'), 0x82) + ClientFrame("CONIlast")));
    ASSERT_TRUE(WaitForInputs(2));
    EXPECT_EQ(Inputs(), (std::vector<std::string>{longest, "last"}));
    const char* warning = "Ignoring console input bigger than internal receive buffer (1024 bytes)";
    EXPECT_EQ(Logged(),
              (std::vector<std::string>{warning, "Console message received...", longest, warning,
                                        "Console message received...", "last"}));
}

TEST_F(ConsoleTest, NameRequestForAnUnknownHashGetsNoReply)
{
    // An unregistered number, no number at all, and text that is not a number.
    ASSERT_TRUE(viewer_.Send(ClientFrame("GSMP12345") + ClientFrame("GSMP") + ClientFrame("GSMPnot digits")));
    EXPECT_EQ(viewer_.ReceiveMessage("SSMP", 300), "");
    ASSERT_TRUE(viewer_.Send(ClientFrame("CONIstill here")));
    EXPECT_TRUE(WaitForInputs(1)) << "the viewer stays connected";
}

TEST_F(ConsoleTest, NameRequestIsAnsweredWithTheRegisteredName)
{
    _vtl_SetCurrentThreadName("ConsoleTestThread"); // registers the name
    // The name reaches the string table through the queue, so a request sent earlier could go
    // unanswered.
    ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
    uint32_t hash = _vtl_HashString32("ConsoleTestThread", 17, 0);
    ASSERT_TRUE(viewer_.Send(ClientFrame("GSMP" + std::to_string(hash))));
    std::string reply = viewer_.ReceiveMessage("SSMP", 1000);
    // 0x24 is 36: code 4, size 4, hash 4, name length 4, name 17 and 3 zero bytes that round 33 up
    // to a multiple of 4. The explicit count of 8 keeps the zeros inside the literal.
    std::string expected("SSMP\x24\x00\x00\x00", 8);
    expected.append((const char*)&hash, 4);
    expected += std::string("\x11\x00\x00\x00", 4) + "ConsoleTestThread" + std::string(3, '\0');
    EXPECT_EQ(reply, expected);
}

} // namespace
