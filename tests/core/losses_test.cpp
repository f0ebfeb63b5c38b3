// Nothing is lost without a word, with a running instance: messages the
// queue had no room for are reported as a log line, the worker does not
// sleep while a full batch shows more is waiting, a recording cut by the
// file-size limit stays valid and the process survives it, a full disk
// stops the recording and says so, and a log directory that cannot be used
// is named in a log line that a viewer connecting later still gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/instance_fixture.h"
#include "support/raw_client.h"
#include "support/recording.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/log_file.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/assembly/worker.h"

namespace {

class LossesTest : public InstanceTest { };

TEST_F(LossesTest, MessagesTheQueueCouldNotTakeAreCountedAndLogged)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    _vtl_Settings()->message_queue_size = 65536;
    _vtl_Settings()->update_sleep_ms = 50; // the queue fills long before the worker wakes
    Create();
    const int attempts = 2000; // about 1 KB each: far more than 64 KB
    const std::string text(1000, 'x');
    for (int i = 0; i < attempts; i++)
        _vtl_LogText(text.c_str());
    ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // the next report is due
    Destroy();

    const std::vector<std::string> lines =
        LoggedLines(ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0])));
    const std::regex report("^(\\d+) messages dropped: queue full$");
    int recorded = 0, reported = 0, reports = 0;
    for (const std::string& line : lines) {
        std::smatch match;
        if (line == text)
            recorded++;
        else if (std::regex_match(line, match, report)) {
            reported += std::stoi(match[1]);
            reports++;
        }
    }
    EXPECT_GT(recorded, 0);
    EXPECT_LT(recorded, attempts);
    EXPECT_GE(reports, 1);
    // The worker's own sample trees may have been refused as well.
    EXPECT_GE(reported, attempts - recorded);
}

// A tree its thread's ring had no room for is reported apart from the
// queue's losses, in a line that names the thread.
TEST_F(LossesTest, TreesARingCouldNotTakeAreReportedForTheirThread)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    _vtl_Settings()->message_queue_size = 65536;  // rings of 32768 events
    _vtl_Settings()->max_messages_per_update = 0; // the worker consumes nothing, so the ring fills
    Create();
    const int attempts = 20000; // two events each: more than the ring holds
    std::thread([&] {
        _vtl_SetCurrentThreadName("Main");
        static uint32_t hash;
        for (int i = 0; i < attempts; i++) {
            _vtl_BeginCPUSample("Tree", VTL_SAMPLE_FLAG_NONE, &hash);
            _vtl_EndCPUSample();
        }
    }).join();
    Destroy();

    const std::regex ring("^Main: (\\d+) trees? dropped: its ring was full$");
    const std::regex queue("^(\\d+) messages dropped: queue full$");
    int reported = 0;
    for (const std::string& line : LoggedLines(ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0])))) {
        std::smatch match;
        if (std::regex_match(line, match, ring))
            reported += std::stoi(match[1]);
        EXPECT_FALSE(std::regex_match(line, queue)) << "the queue lost nothing: " << line;
    }
    // The ring holds 16384 pairs, less the room an open keeps for its close
    // and a few tick bases.
    EXPECT_GE(reported, attempts - 16384) << "every tree past the ring's room is counted";
    EXPECT_LE(reported, attempts - 16370) << "and counted once";
}

TEST_F(LossesTest, AFullBatchIsFollowedAtOnceByTheNext)
{
    _vtl_Settings()->max_messages_per_update = 1;
    _vtl_Settings()->update_sleep_ms = 200;
    Create();
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the worker is asleep now
    for (int i = 0; i < 50; i++)
        _vtl_LogText("line");
    uint64_t start = NowMs();
    // Sleeping after each one-message batch would take 50 x 200 ms.
    ASSERT_TRUE(WaitUntilQueueConsumed(instance_, 5000));
    EXPECT_LT(NowMs() - start, 2000u);
}

TEST_F(LossesTest, FileSizeLimitEndsTheRecordingWithAWholeRecordAndNoSignal)
{
    TemporaryDirectory directory;
    // Below the default queue's 1 MiB, whose memory must not count as a file.
    const rlim_t limit = 100000;
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Vantrel* instance = CreateInstanceUnderFileSizeLimit(limit, directory.path().c_str());
        const std::string text(300, 'y');
        for (int i = 0; i < 500; i++) {
            _vtl_LogText(text.c_str());
            if (i % 50 == 0 && !WaitUntilQueueConsumed(instance))
                _exit(3);
        }
        if (!WaitUntilQueueConsumed(instance))
            _exit(3);
        _vtl_DestroyGlobalInstance(instance);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    ASSERT_EQ(directory.Files().size(), 1u);
    const std::string file = ReadFile(directory.path() + "/" + directory.Files()[0]);
    EXPECT_LE(file.size(), limit);
    EXPECT_GT(file.size(), limit - 400) << "recording goes on up to the limit";
    size_t whole = 8;
    for (const RecordedMessage& record : ParseRecords(file))
        whole += record.size;
    EXPECT_EQ(whole, file.size()) << "the file ends with a complete record";
}

TEST_F(LossesTest, FullDiskStopsTheRecordingAndSaysWhy)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    Create();
    // The worker stops, so that this thread writes; the file's descriptor
    // now leads to a device that is always full.
    vtlThread_Destroy(instance_->worker_thread);
    instance_->worker_thread = nullptr;
    LogFileState* log = &instance_->log_state;
    ASSERT_NE(log->file, nullptr);
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(dup2(full, fileno(log->file)), 0);
    close(full);

    const char record[12] = {'L', 'O', 'G', 'M', 12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(vtlWriteFile(instance_->log_file, record, sizeof(record))) << "the write fails";
    EXPECT_TRUE(log->stopped);
    EXPECT_TRUE(log->note_pending);
    EXPECT_STREQ(log->note, "recording stopped: the disk is full; the file ends with the last complete record");
    EXPECT_FALSE(vtlWriteFile(instance_->log_file, record, sizeof(record))) << "nothing more is written";
    Vantrel_DrainMessageQueue(instance_);
}

TEST_F(LossesTest, LogDirectoryThatCannotBeUsedIsNamedToEveryViewer)
{
    TemporaryDirectory directory;
    const std::string missing = directory.path() + "/missing";
    _vtl_Settings()->log_directory = missing.c_str();
    Create();
    EXPECT_EQ(instance_->log_file, nullptr) << "creation succeeds without a file";
    const std::string expected = "not recording: no log file can be created in the log directory: "
                                 "the directory does not exist";
    for (int viewer = 0; viewer < 2; viewer++) {
        RawClient client;
        ASSERT_TRUE(client.Handshake(_vtl_Settings()->port));
        std::string message = client.ReceiveMessage("LOGM", 3000);
        ASSERT_GE(message.size(), 12u);
        EXPECT_EQ(ParseMessage(message).Text(), expected);
        client.Send(ClientFrame("", 0x88));
        client.WaitForClose(1000);
    }
}

} // namespace
