// The log file's name and header, that no recording is ever replaced or
// written under a name other than its own, and that the disk space it
// reserves ahead of its writes is bounded by the size limit and given back
// when recording ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/instance_fixture.h"
#include "support/recording.h"
#include "support/recording_builder.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/log_file.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/assembly/worker.h"

namespace {

// Checks recordings by reading back what is on disk after the code under test has run. The plain
// tests pass LogFile_Create a fixed time, so the expected names can be written out in full. The
// tests on LogFileInstanceTest go through a whole instance; those that measure disk space first
// stop its worker and write the records themselves, then compare the blocks a file occupies with
// its size. A probe of the file system decides whether the checks that need reserved space apply.
// The size limit test runs its instance in a forked child, because such a limit holds for a whole
// process, and judges the figures the child sends back.
struct tm ExampleTime()
{
    struct tm time = {};
    // tm_year counts from 1900 and tm_mon from 0, so the stored 124 and 2 come out as 2024-3 in
    // the file name.
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2; // March
    time.tm_mday = 7;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 0;
    return time;
}

TEST(LogFileTest, NameComesFromTheUtcTimeAndTheFileStartsWithItsHeader)
{
    TemporaryDirectory directory;
    struct tm time = ExampleTime();
    FILE* file = LogFile_Create(directory.path().c_str(), &time);
    ASSERT_NE(file, nullptr);
    vtlCloseFile(file);
    // Comparing the whole listing also shows that no second file was made. The numbers in the name
    // are not padded with zeros.
    EXPECT_EQ(directory.Files(), std::vector<std::string>{"vantrel-log-2024-3-7-9-5-0.rbin"});
    EXPECT_EQ(ReadFile(directory.path() + "/vantrel-log-2024-3-7-9-5-0.rbin"), "VTLBLOGF");
}

TEST(LogFileTest, SecondFileOfTheSameSecondGetsTheNextFreeName)
{
    TemporaryDirectory directory;
    struct tm time = ExampleTime();
    FILE* first = LogFile_Create(directory.path().c_str(), &time);
    ASSERT_NE(first, nullptr);
    // Four bytes after the header mark the first file, so replacing or truncating it would show in
    // its contents below.
    ASSERT_TRUE(vtlWriteFile(first, "LOGM", 4));
    // The first file is still open here, and the time is the same for all three, so only the
    // numbered suffix can tell the names apart.
    FILE* second = LogFile_Create(directory.path().c_str(), &time);
    FILE* third = LogFile_Create(directory.path().c_str(), &time);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    vtlCloseFile(first);
    vtlCloseFile(second);
    vtlCloseFile(third);
    const std::string base = directory.path() + "/vantrel-log-2024-3-7-9-5-0";
    EXPECT_EQ(ReadFile(base + ".rbin"), "VTLBLOGFLOGM") << "the first recording is kept";
    EXPECT_EQ(ReadFile(base + ".1.rbin"), "VTLBLOGF");
    EXPECT_EQ(ReadFile(base + ".2.rbin"), "VTLBLOGF");
}

TEST(LogFileTest, LinkPlantedUnderTheNameIsNotFollowed)
{
    TemporaryDirectory directory;
    const std::string target = directory.path() + "/precious";
    FILE* precious = fopen(target.c_str(), "w");
    fputs("keep me", precious);
    fclose(precious);
    const std::string base = directory.path() + "/vantrel-log-2024-3-7-9-5-0";
    // The link takes the recording's own name. Opening through it would put the header over "keep
    // me"; creation has to treat the name as taken and move on to ".1".
    ASSERT_EQ(symlink(target.c_str(), (base + ".rbin").c_str()), 0);

    struct tm time = ExampleTime();
    FILE* file = LogFile_Create(directory.path().c_str(), &time);
    ASSERT_NE(file, nullptr);
    vtlCloseFile(file);
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_EQ(ReadFile(base + ".1.rbin"), "VTLBLOGF");
}

TEST(LogFileTest, MissingDirectoryOrOverlongNameCreatesNothing)
{
    TemporaryDirectory directory;
    struct tm time = ExampleTime();
    EXPECT_EQ(LogFile_Create((directory.path() + "/missing").c_str(), &time), nullptr);

    // A directory whose path leaves no room for the file name: cutting the
    // name short would create a file elsewhere, so nothing is created.
    std::string deep = directory.path();
    // Each turn adds 101 characters, so a start of 20 gives 121, 222, 323, 424 and ends at 525.
    // The directories are made one level at a time, since mkdir does not create missing parents.
    while (deep.size() < 480) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    EXPECT_EQ(LogFile_Create(deep.c_str(), &time), nullptr);
    // A path cut short inside its last component would name an entry of the parent directory, so
    // that is where a stray file is looked for.
    std::string parent = deep.substr(0, deep.rfind('/'));
    DIR* listing = opendir(parent.c_str());
    int entries = 0;
    while (dirent* entry = readdir(listing))
        entries += entry->d_name[0] != '.';
    closedir(listing);
    EXPECT_EQ(entries, 1) << "only the deep directory itself";
}

// Whether the file system under directory reserves space past a file's end.
bool ReservesPastTheEnd(const std::string& directory)
{
    const std::string name = directory + "/reserve-probe";
    int descriptor = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (descriptor < 0)
        return false;
    // FALLOC_FL_KEEP_SIZE allocates blocks without moving the file's end. The call fails where the
    // file system has no support for it, and the tests then leave out the checks that expect
    // reserved space.
    bool reserved = fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    close(descriptor);
    // The probe must be gone before a test lists the directory, as the tests take the first file
    // listed for the recording.
    unlink(name.c_str());
    return reserved;
}

// Rounds up to whole blocks: 70000 with blocks of 4096 gives 73728, while 8192 stays 8192. The
// block size must not be zero.
uint64_t RoundUp(uint64_t size, uint64_t block) { return (size + block - 1) / block * block; }

// The disk space a file takes, whatever its size says.
uint64_t Occupied(const struct stat& status) { return (uint64_t)status.st_blocks * 512; }

class LogFileInstanceTest : public InstanceTest {
protected:
    // Stops the worker, so that this thread writes the log file and the file
    // holds still between looks.
    void StopWorker()
    {
        vtlThread_Destroy(instance_->worker_thread);
        // Cleared so that the later destruction of the instance does not find a pointer to a
        // thread already destroyed.
        instance_->worker_thread = nullptr;
    }
};

TEST_F(LogFileInstanceTest, InstanceRecordsToItsDirectoryAndRunsWithoutOne)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    Create();
    EXPECT_NE(instance_->log_file, nullptr);
    Destroy();
    ASSERT_EQ(directory.Files().size(), 1u);
    // Only the start of the name is compared, because the rest comes from the clock.
    EXPECT_EQ(directory.Files()[0].rfind("vantrel-log-", 0), 0u);

    const std::string missing = directory.path() + "/missing";
    _vtl_Settings()->log_directory = missing.c_str();
    Create();
    EXPECT_EQ(instance_->log_file, nullptr) << "no file, and creation still succeeds";
}

TEST_F(LogFileInstanceTest, InstancesCreatedInTheSameSecondKeepBothRecordings)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    for (int i = 0; i < 2; i++) {
        Create();
        _vtl_LogText(("recording " + std::to_string(i)).c_str());
        ASSERT_TRUE(WaitUntilQueueConsumed(instance_));
        Destroy();
    }
    std::vector<std::string> texts;
    for (const std::string& name : directory.Files())
        for (const std::string& line : LoggedLines(ParseRecords(ReadFile(directory.path() + "/" + name))))
            texts.push_back(line);
    // Sorted so that the result does not depend on the order in which the files are listed.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"recording 0", "recording 1"}));
}

TEST_F(LogFileInstanceTest, SpaceIsReservedAheadWhileRecordingAndGivenBackAtClose)
{
    TemporaryDirectory directory;
    const bool reserves = ReservesPastTheEnd(directory.path());
    _vtl_Settings()->log_directory = directory.path().c_str();
    Create();
    StopWorker();
    LogFileState* log = &instance_->log_state;
    ASSERT_NE(log->file, nullptr);
    const std::string name = directory.path() + "/" + directory.Files()[0];

    // Small records one by one, then many in one write, as the outbox gathers them.
    std::vector<std::string> texts;
    // Each text starts with its own number, so a record lost, repeated or out of place shows in
    // the comparison at the end.
    for (int i = 0; i < 300; i++)
        texts.push_back(std::to_string(i) + std::string(1000, 'r'));
    std::string batch;
    for (int i = 0; i < 300; i++) {
        const std::string record = recording::Log(texts[i]);
        if (i < 100)
            ASSERT_TRUE(vtlWriteFile(instance_->log_file, record.data(), (uint32_t)record.size()));
        else
            batch += record;
    }
    texts.push_back(std::string(70000, 'b'));
    batch += recording::Log(texts.back());
    ASSERT_TRUE(LogFileState_WriteRecords(log, (const uint8_t*)batch.data(), (uint32_t)batch.size()));
    struct stat recording = {};
    ASSERT_EQ(stat(name.c_str(), &recording), 0);
    // The equality also requires log->written to count the header and the records of both ways of
    // writing.
    EXPECT_EQ((uint64_t)recording.st_size, log->written) << "the reservation leaves the size alone";
    if (reserves) {
        EXPECT_GE(Occupied(recording), (uint64_t)LOG_FILE_RESERVE_BYTES) << "a chunk is reserved past the writes";
    }

    // With the worker stopped, this thread has to empty the queue before the instance goes. The
    // size compared after the close shows that neither step added to the file.
    Vantrel_DrainMessageQueue(instance_);
    Destroy();
    struct stat closed = {};
    ASSERT_EQ(stat(name.c_str(), &closed), 0);
    EXPECT_EQ(closed.st_size, recording.st_size);
    EXPECT_LE(Occupied(closed), RoundUp((uint64_t)closed.st_size, (uint64_t)closed.st_blksize))
        << "nothing stays reserved past the last record";
    const std::string file = ReadFile(name);
    EXPECT_EQ(LoggedLines(ParseRecords(file)), texts);
    if (!reserves)
        GTEST_SKIP() << "the file system here reserves no space past a file's end; only the close was checked";
}

TEST_F(LogFileInstanceTest, SizeLimitBoundsTheReservationAndTheStopGivesItBack)
{
    TemporaryDirectory directory;
    const bool reserves = ReservesPastTheEnd(directory.path());
    // Below the default queue's 1 MiB, whose memory must not count as a file;
    // records large enough that the stop falls blocks short of the limit.
    const rlim_t limit = 1000000;
    const size_t record_size = recording::Log(std::string(30000, 's')).size();
    // What the child saw of its file, before it closed it.
    struct Seen {
        uint64_t occupied_recording; // after the first records
        uint64_t occupied_stopped;   // after the write the limit refused
        uint64_t size_stopped;
        uint64_t block;
        bool stopped;
    };
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // Output still buffered at the fork would be copied into the child and could appear twice.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        Vantrel* instance = CreateInstanceUnderFileSizeLimit(limit, directory.path().c_str());
        vtlThread_Destroy(instance->worker_thread);
        instance->worker_thread = nullptr;
        LogFileState* log = &instance->log_state;
        const std::string record = recording::Log(std::string(30000, 's'));
        Seen seen = {};
        struct stat status = {};
        // A hundred records come to about 3 MB, three times the limit. The 34th passes 1000000
        // bytes at the latest, so the loop runs out only if the limit is never noticed.
        for (int i = 0; i < 100 && !seen.stopped; i++) {
            seen.stopped = !vtlWriteFile(instance->log_file, record.data(), (uint32_t)record.size());
            // Four records are only about 120000 bytes, so a file that already occupies the full
            // limit here owes nearly all of it to the reservation.
            if (i == 3) {
                // The child reports trouble through its exit code, and _exit keeps it from running
                // the test program's own exit handlers.
                if (seen.stopped || fstat(fileno(log->file), &status) != 0)
                    _exit(3);
                seen.occupied_recording = Occupied(status);
            }
        }
        // Measured while the file is still open, so the space must have been given back by the
        // stop itself and not by the close.
        if (fstat(fileno(log->file), &status) != 0)
            _exit(3);
        seen.occupied_stopped = Occupied(status);
        seen.size_stopped = (uint64_t)status.st_size;
        seen.block = (uint64_t)status.st_blksize;
        if (write(report[1], &seen, sizeof(seen)) != (ssize_t)sizeof(seen))
            _exit(4);
        Vantrel_DrainMessageQueue(instance);
        _vtl_DestroyGlobalInstance(instance);
        _exit(0);
    }
    // While the parent held this end open, the read below would wait for ever if the child died
    // without writing.
    close(report[1]);
    Seen seen = {};
    const ssize_t got = read(report[0], &seen, sizeof(seen));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Checked after the child's status, so that a crash is reported as its signal and not as a
    // short read.
    ASSERT_EQ(got, (ssize_t)sizeof(seen));

    EXPECT_TRUE(seen.stopped) << "the limit stopped the recording";
    // The limit is no multiple of the usual block size: with 4096 the last block may reach
    // 1003520.
    EXPECT_LE(seen.occupied_recording, RoundUp(limit, seen.block)) << "no space is reserved past the limit";
    if (reserves) {
        EXPECT_GE(seen.occupied_recording, (uint64_t)limit) << "space is reserved up to the limit";
    }
    EXPECT_LE(seen.occupied_stopped, RoundUp(seen.size_stopped, seen.block))
        << "the stop gives back the space reserved past the last record";
    ASSERT_EQ(directory.Files().size(), 1u);
    const std::string file = ReadFile(directory.path() + "/" + directory.Files()[0]);
    EXPECT_EQ(file.size(), seen.size_stopped);
    EXPECT_LE(file.size(), limit);
    // Together with the check above, this places the end within one record of the limit: the file
    // fits, and one more record would not.
    EXPECT_GT(file.size() + record_size, limit) << "recording goes on up to the limit";
    // Starts with the eight bytes of the "VTLBLOGF" header. A record cut off at the end would
    // leave bytes that the sum does not reach.
    size_t whole = 8;
    for (const RecordedMessage& record : ParseRecords(file))
        whole += record.size;
    EXPECT_EQ(whole, file.size()) << "the file ends with a complete record";
    if (!reserves)
        GTEST_SKIP() << "the file system here reserves no space past a file's end; only the limit was checked";
}

} // namespace
