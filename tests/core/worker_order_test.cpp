// The order in which the worker records one thread's messages: its names
// and log lines go through the shared queue, its closed trees through the
// thread's own ring, and the worker interleaves the two as the thread made
// them, without waiting for other threads' messages it does not need.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/paused_instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"

namespace {

uint32_t Hash(const char* name) { return _vtl_HashString32(name, (int32_t)strlen(name), 0); }

class WorkerOrderTest : public PausedInstance {
protected:
    // One update's records of the names in `names`, as "LOGM text",
    // "SSMP name" or "SMPL name of the top-level sample".
    std::vector<std::string> ConsumeAndDescribe(const std::vector<std::string>& names)
    {
        // The consuming thread's own samples nest under this one, so that
        // they are not published during the update.
        static uint32_t vtl_sample_hash_Consuming = 0;
        _vtl_BeginCPUSample("Consuming", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Consuming);
        EXPECT_EQ(Consume(), VTL_ERROR_NONE);
        _vtl_EndCPUSample();
        std::vector<std::string> described;
        auto wanted = [&](const std::string& name) {
            for (const std::string& candidate : names)
                if (candidate == name)
                    return true;
            return false;
        };
        for (const RecordedMessage& message : NewLogMessages()) {
            if (message.id == "LOGM" && wanted(message.Text())) {
                described.push_back("LOGM " + message.Text());
            } else if (message.id == "SSMP") {
                NameMessage name = DecodeSampleName(message);
                if (wanted(name.name))
                    described.push_back("SSMP " + name.name);
            } else if (message.id == "SMPL") {
                DecodedTree tree = DecodeSampleTree(message);
                for (const std::string& name : names)
                    if (!tree.samples.empty() && tree.samples[0].name_hash == Hash(name.c_str()))
                        described.push_back("SMPL " + name);
            }
        }
        return described;
    }

    static void Tree(const char* name)
    {
        _vtl_BeginCPUSample(name, VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
    }
};

TEST_F(WorkerOrderTest, AThreadsLinesNamesAndTreesAreRecordedInTheOrderItMadeThem)
{
    _vtl_LogText("first");
    Tree("Alpha");
    _vtl_LogText("second");
    Tree("Beta");
    Tree("Alpha");
    _vtl_LogText("third");
    EXPECT_EQ(ConsumeAndDescribe({"first", "second", "third", "Alpha", "Beta"}),
              (std::vector<std::string>{"LOGM first", "SSMP Alpha", "SMPL Alpha", "LOGM second", "SSMP Beta",
                                        "SMPL Beta", "SMPL Alpha", "LOGM third"}));
}

TEST_F(WorkerOrderTest, ATreeWaitsOnlyForTheMessagesItsThreadQueuedBeforeIt)
{
    static uint32_t vtl_sample_hash_Known = 0;
    _vtl_BeginCPUSample("Known", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Known);
    _vtl_EndCPUSample();
    ConsumeAndDescribe({});

    // Another producer's reservation, not yet committed, holds up every
    // later message of the shared queue.
    vtlMessage* held = vtlMessageQueue_AllocMessage(instance_->message_queue, 8, nullptr);
    ASSERT_NE(held, nullptr);
    _vtl_BeginCPUSample("Known", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Known); // name already recorded
    _vtl_EndCPUSample();
    Tree("New"); // its name is queued behind the reservation
    EXPECT_EQ(ConsumeAndDescribe({"Known", "New"}), (std::vector<std::string>{"SMPL Known"}));
    EXPECT_EQ(ConsumeAndDescribe({"Known", "New"}), (std::vector<std::string>{}));

    vtlMessageQueue_CommitMessage(held, 5); // an id without a handler
    EXPECT_EQ(ConsumeAndDescribe({"Known", "New"}), (std::vector<std::string>{"SSMP New", "SMPL New"}));
}

TEST_F(WorkerOrderTest, TreesFromTheRingsCountTowardTheUpdatesLimit)
{
    Tree("Warm");
    ConsumeAndDescribe({});
    // The ring now starts with the tree of the last update's "Consuming".
    _vtl_Settings()->max_messages_per_update = 3;
    for (int i = 0; i < 3; i++)
        Tree("Warm");
    _vtl_LogText("after");
    const std::vector<std::string> names = {"Warm", "after", "Consuming"};
    EXPECT_EQ(ConsumeAndDescribe(names), (std::vector<std::string>{"SMPL Consuming", "SMPL Warm", "SMPL Warm"}));
    EXPECT_EQ(ConsumeAndDescribe(names), (std::vector<std::string>{"SMPL Warm", "LOGM after", "SMPL Consuming"}));
}

TEST_F(WorkerOrderTest, AThreadThatFloodsItsRingDoesNotHoldBackTheOthers)
{
    // With a filled cell the flood queues no names: its trees wait in its
    // ring alone, behind nothing of the shared queue.
    static uint32_t vtl_sample_hash_Flood = 0;
    for (int i = 0; i < 201; i++) {
        _vtl_BeginCPUSample("Flood", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Flood);
        _vtl_EndCPUSample();
        if (i == 0)
            ConsumeAndDescribe({});
    }
    std::thread other([] { Tree("Other"); });
    other.join();
    _vtl_Settings()->max_messages_per_update = 100;
    std::vector<std::string> first = ConsumeAndDescribe({"Other"});
    EXPECT_EQ(first, (std::vector<std::string>{"SSMP Other", "SMPL Other"}))
        << "the other thread's tree waits behind at most one turn of the flood";
}

} // namespace
