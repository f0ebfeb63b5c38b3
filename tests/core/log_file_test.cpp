// The log file's name and header, and that no recording is ever replaced or
// written under a name other than its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "support/instance_fixture.h"
#include "support/recording.h"
#include "vantrel/core/log_file.h"

namespace {

struct tm ExampleTime()
{
    struct tm time = {};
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
    EXPECT_EQ(directory.Files(), std::vector<std::string>{"vantrel-log-2024-3-7-9-5-0.rbin"});
    EXPECT_EQ(ReadFile(directory.path() + "/vantrel-log-2024-3-7-9-5-0.rbin"), "VTLBLOGF");
}

TEST(LogFileTest, SecondFileOfTheSameSecondGetsTheNextFreeName)
{
    TemporaryDirectory directory;
    struct tm time = ExampleTime();
    FILE* first = LogFile_Create(directory.path().c_str(), &time);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(vtlWriteFile(first, "LOGM", 4));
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
    while (deep.size() < 480) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    EXPECT_EQ(LogFile_Create(deep.c_str(), &time), nullptr);
    std::string parent = deep.substr(0, deep.rfind('/'));
    DIR* listing = opendir(parent.c_str());
    int entries = 0;
    while (dirent* entry = readdir(listing))
        entries += entry->d_name[0] != '.';
    closedir(listing);
    EXPECT_EQ(entries, 1) << "only the deep directory itself";
}

class LogFileInstanceTest : public InstanceTest { };

TEST_F(LogFileInstanceTest, InstanceRecordsToItsDirectoryAndRunsWithoutOne)
{
    TemporaryDirectory directory;
    _vtl_Settings()->log_directory = directory.path().c_str();
    Create();
    EXPECT_NE(instance_->log_file, nullptr);
    Destroy();
    ASSERT_EQ(directory.Files().size(), 1u);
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
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"recording 0", "recording 1"}));
}

} // namespace
