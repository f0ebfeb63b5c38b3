// _vtl_LogText end to end through a running instance: how text is cut into
// lines, the exact "LOGM" record, a full queue, many threads at once, and
// log lines reaching a connected viewer exactly as they are recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <stdlib.h>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_client.h"
#include "support/recording.h"

namespace {

// Logs text through a live instance and reads it back from the log file, and in one test from a
// viewer as well. SetUp sets the log directory but leaves Create to each test, so that a test can
// change settings first. Recorded waits for the queue to empty, destroys the instance and parses
// its single file, so it comes after all logging and receiving. Logm then drops the records that
// are not log lines.
class LogTextTest : public InstanceTest {
protected:
    void SetUp() override
    {
        InstanceTest::SetUp();
        _vtl_Settings()->log_directory = directory_.path().c_str();
    }

    /* Destroys the instance once everything queued is handled; the file's records. */
    std::vector<RecordedMessage> Recorded()
    {
        EXPECT_TRUE(WaitUntilQueueConsumed(instance_));
        // Destroyed before the file is read, so that nothing is still being written to it.
        Destroy();
        std::vector<std::string> files = directory_.Files();
        EXPECT_EQ(files.size(), 1u);
        // EXPECT_EQ does not stop the function, so this keeps files[0] from being read when there
        // is no file.
        if (files.size() != 1)
            return {};
        std::string file = ReadFile(directory_.path() + "/" + files[0]);
        EXPECT_EQ(file.substr(0, 8), "VTLBLOGF");
        return ParseRecords(file);
    }

    /* The "LOGM" records alone; the file holds the thread names' "SSMP" records too. */
    static std::vector<RecordedMessage> Logm(const std::vector<RecordedMessage>& records)
    {
        std::vector<RecordedMessage> logm;
        for (const RecordedMessage& record : records)
            if (record.id == "LOGM")
                logm.push_back(record);
        return logm;
    }

    TemporaryDirectory directory_;
};

TEST_F(LogTextTest, TextIsCutIntoLines)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // A newline ends a line and does not start another: "a\n" is one line and "\n\n" is two empty
    // ones. Longer lines are cut every 1019 characters, so 2500 gives 1019, 1019 and 462, while
    // exactly 1019 leaves no empty remainder.
    const Case cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"a\n", {"a"}},
        {"\n\n", {"", ""}},
        {std::string(1019, 'x'), {std::string(1019, 'x')}},
        {std::string(1020, 'y'), {std::string(1019, 'y'), "y"}},
        {std::string(2500, 'z') + "\nend",
         {std::string(1019, 'z'), std::string(1019, 'z'), std::string(462, 'z'), "end"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " characters");
        // A new directory for each case, so that it holds just the one file of this case's
        // instance.
        TemporaryDirectory directory;
        _vtl_Settings()->log_directory = directory.path().c_str();
        Create();
        _vtl_LogText(c.text.c_str());
        ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
        Destroy();
        ASSERT_EQ(directory.Files().size(), 1u);
        EXPECT_EQ(LoggedLines(ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0]))), c.lines);
    }
}

TEST_F(LogTextTest, LogmRecordIsExactWithoutViewerOrFrameReserve)
{
    Create();
    _vtl_LogText("abc");
    _vtl_LogText(nullptr); // nothing, and no crash
    std::vector<RecordedMessage> records = Logm(Recorded());
    ASSERT_EQ(records.size(), 1u);
    // 0x10 is the whole record: code 4, size 4, text length 4, text 3 and one zero byte of padding
    // make 16. The length field holds 3, without the padding. The literal is split before "abc"
    // because those letters are hex digits and would join the \x00 escape.
    EXPECT_EQ(records[0].Bytes(),
              std::string("LOGM\x10\x00\x00\x00\x03\x00\x00\x00"
                          "abc\x00",
                          16));
}

TEST_F(LogTextTest, FullQueueDropsTheRestWithoutBlocking)
{
    _vtl_Settings()->message_queue_size = 65536;
    _vtl_Settings()->max_messages_per_update = 0; // the worker consumes nothing
    Create();
    std::string text;
    // 65536 bytes leave about 16 for each of 4000 lines, message overhead included, so the space
    // runs out before the text does.
    for (int i = 0; i < 4000; i++)
        text += "line " + std::to_string(i) + "\n";
    auto start = std::chrono::steady_clock::now();
    _vtl_LogText(text.c_str());
    _vtl_LogText("one more");
    auto elapsed = std::chrono::steady_clock::now() - start;
    // A generous limit that still tells dropping from waiting, since a call that waited for space
    // would never return here.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    vtlMessageQueue* queue = instance_->message_queue;
    // The distance between the positions is the number of bytes in use; above 65496, fewer than 40
    // are free.
    EXPECT_GT(queue->write_pos.load() - queue->read_pos.load(), 65536u - 40u) << "the queue is full";
    Destroy(); // the queued lines are dropped, not sent
}

TEST_F(LogTextTest, ManyThreadsLogAtOnceAndEveryLineArrivesWhole)
{
    const int threads = 8, lines = 300;
    Create();
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; t++)
        loggers.emplace_back([t] {
            for (int i = 0; i < lines; i++)
                _vtl_LogText(("thread " + std::to_string(t) + " line " + std::to_string(i) + "\n").c_str());
        });
    // All loggers must finish before Recorded destroys the instance they log to.
    for (std::thread& logger : loggers)
        logger.join();

    // The line number expected next from each thread. Lines of different threads may mix freely.
    std::vector<int> next(threads, 0);
    int count = 0;
    for (const std::string& line : LoggedLines(Recorded())) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        // Checked before t is used as an index into next.
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[t]++) << "each thread's lines in its order";
        // sscanf ignores whatever follows the second number, so rebuilding the line is what
        // catches trailing bytes of another one.
        EXPECT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(i));
        count++;
    }
    // Catches lines lost at the end of a thread's output, which the order check cannot notice.
    EXPECT_EQ(count, threads * lines);
}

// A server that listens beyond loopback without an access token says so in
// one line of the stream; one with a token, or on loopback, says nothing. The
// token itself appears nowhere in the recording.
TEST_F(LogTextTest, ListeningBeyondLoopbackWithoutATokenIsSaidOnce)
{
    struct Case {
        vtlBool localhost_only;
        const char* token; // VANTREL_TOKEN, or null for none
        size_t lines;
    };
    const Case cases[] = {{VTL_FALSE, nullptr, 1}, {VTL_FALSE, "tok-3141", 0}, {VTL_TRUE, nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("localhost_only ") + std::to_string(c.localhost_only) + ", token " +
                     (c.token != nullptr ? c.token : "none"));
        if (c.token != nullptr)
            setenv("VANTREL_TOKEN", c.token, 1);
        else
            unsetenv("VANTREL_TOKEN");
        _vtl_Settings()->localhost_only = c.localhost_only;
        TemporaryDirectory directory;
        _vtl_Settings()->log_directory = directory.path().c_str();
        Create();
        unsetenv("VANTREL_TOKEN");
        // A few updates: the line, if any, comes with the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(WaitUntilQueueConsumed(instance_));
        Destroy();
        std::vector<std::string> files = directory.Files();
        ASSERT_EQ(files.size(), 1u);
        std::string file = ReadFile(directory.path() + "/" + files[0]);
        size_t said = 0;
        for (const RecordedMessage& record : Logm(ParseRecords(file)))
            said += record.Text().find("without an access token") != std::string::npos ? 1 : 0;
        EXPECT_EQ(said, c.lines);
        EXPECT_EQ(file.find("tok-3141"), std::string::npos) << "the token is never written";
    }
    _vtl_Settings()->localhost_only = VTL_TRUE;
}

TEST_F(LogTextTest, ConnectedViewerGetsTheRecordedMessage)
{
    Create();
    RawClient viewer;
    ASSERT_TRUE(viewer.Handshake(_vtl_Settings()->port));
    // The worker's own sample trees may come first.
    ASSERT_EQ(viewer.ReceiveMessage("PING"), std::string("PING\x08\x00\x00\x00", 8)) << "served from the first update";
    _vtl_LogText("to the viewer");
    // Received before Recorded is called, because that destroys the instance and with it the
    // connection.
    std::string message = viewer.ReceiveMessage("LOGM");
    std::vector<RecordedMessage> records = Logm(Recorded());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(message, records[0].Bytes());
    EXPECT_EQ(records[0].Text(), "to the viewer");
}

} // namespace
