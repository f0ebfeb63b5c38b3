// A tree without a sample-tree handler goes from its thread's events straight
// to its "SMPL" message when nothing in it merges or sends on close. That
// message must be, byte for byte, the one the samples give: each case writes
// the same events, with the same ticks, once with a handler (which needs the
// samples) and once without, and compares what the log files recorded.
#include <ctype.h>
#include <math.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sampling_fixture.h"
#include "support/message_reader.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/timer.h"
#include "vantrel/sampling/sample_tree_publish.h"

using namespace sampling_test;

namespace {

/* One event: an open (with its name and flags) or a close, at a time in
   microseconds after the instance started. */
struct Event {
    bool open;
    const char* name;
    uint32_t flags;
    double us;
};
Event Open(const char* name, double us, uint32_t flags = VTL_SAMPLE_FLAG_NONE) { return {true, name, flags, us}; }
Event Close(double us) { return {false, nullptr, 0, us}; }

struct TreeCase {
    const char* title;
    std::vector<Event> events;
    size_t nb_trees;
    size_t nb_samples; /* in all the trees */
};

void PrintTo(const TreeCase& tree_case, std::ostream* out) { *out << tree_case.title; }

std::vector<Event> Nested(int depth)
{
    std::vector<Event> events;
    for (int i = 0; i < depth; i++)
        events.push_back(Open(i % 2 ? "Odd" : "Even", 10.0 + i));
    for (int i = depth - 1; i >= 0; i--)
        events.push_back(Close(1000.0 - i * 3.5));
    return events;
}

const TreeCase kCases[] = {
    {"one sample", {Open("A", 10.4), Close(25.9)}, 1, 1},
    {"siblings and nesting, ids from the child index",
     {Open("A", 1), Open("B", 2), Open("C", 3), Close(4), Close(5), Open("B", 6), Close(9.5), Open("D", 10), Close(12),
      Close(20)},
     1,
     5},
    {"a close earlier than its open floors the length at zero",
     {Open("A", 100), Open("B", 110), Close(105), Close(120)},
     1,
     2},
    {"children longer than their parent floor its self time at zero",
     {Open("A", 0), Open("B", 5), Close(20), Close(12)},
     1,
     2},
    {"two trees in a row: the top-level id restarts",
     {Open("A", 1), Open("B", 2), Close(3), Close(4), Open("A", 5), Open("C", 6), Close(7), Close(8)},
     2,
     4},
    {"the deepest tree encoded from its events", Nested((int)VTL_EVENT_TREE_MAX_DEPTH), 1, VTL_EVENT_TREE_MAX_DEPTH},
    {"one level deeper is replayed into samples", Nested((int)VTL_EVENT_TREE_MAX_DEPTH + 1), 1,
     VTL_EVENT_TREE_MAX_DEPTH + 1},
    {"samples and gaps longer than an event's tick count, and a first event far from the start",
     {Open("A", 5e6), Open("B", 5e6 + 1), Close(5.3e6), Open("C", 6.5e6), Close(6.5e6 + 2), Close(9e6), Open("D", 40e6),
      Close(40e6 + 0.5)},
     2,
     4},
    {"merged repeats are still merged",
     {Open("A", 1), Open("B", 2, VTL_SAMPLE_FLAG_MERGE_REPEATS), Close(3), Open("B", 4, VTL_SAMPLE_FLAG_MERGE_REPEATS),
      Close(6), Close(7)},
     1,
     2},
};

class EventTreeTest : public ::InstanceTest, public ::testing::WithParamInterface<TreeCase> {
protected:
    void SetUp() override
    {
        ::InstanceTest::SetUp();
        char pattern[] = "/tmp/vantrel-event-tree-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override
    {
        ::InstanceTest::TearDown();
        std::string command = "rm -rf '" + directory_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    static void CountTree(void* context, vtlSampleTreeMessage* tree)
    {
        if (strcmp(_vtl_SampleTreeGetThreadName(tree), "events") == 0)
            ++*(std::atomic<int>*)context;
    }

    /* The "SMPL" messages of the events' thread that one instance logged. */
    std::vector<std::string> LoggedTrees(bool handler, const TreeCase& tree_case, const std::string& directory)
    {
        std::atomic<size_t> nb_trees{tree_case.nb_trees};
        return LoggedTrees(
            handler,
            [&](ThreadProfiler* thread_profiler, const vtlTimer& timer) {
                vtlProducerRing* ring = &thread_profiler->ring;
                for (const Event& event : tree_case.events) {
                    if (event.open)
                        vtlProducerRing_Open(ring, TicksAt(timer, event.us), Hash(event.name), event.flags);
                    else
                        vtlProducerRing_Close(ring, TicksAt(timer, event.us));
                }
            },
            nb_trees, directory);
    }

    static uint64_t TicksAt(const vtlTimer& timer, double us)
    {
        return timer.start_ticks + (uint64_t)(us / timer.us_per_tick);
    }

    /* The same, of the nb_trees trees (which write() may tell only as it
       goes) that write() writes to the thread's ring. */
    std::vector<std::string> LoggedTrees(bool handler,
                                         const std::function<void(ThreadProfiler*, const vtlTimer&)>& write,
                                         const std::atomic<size_t>& nb_trees, const std::string& directory)
    {
        vtlSettings* settings = _vtl_Settings();
        *settings = saved_;
        settings->localhost_only = VTL_TRUE;
        settings->update_sleep_ms = 1;
        settings->log_directory = directory.c_str();
        if (queue_size_ != 0)
            settings->message_queue_size = queue_size_;
        std::atomic<int> handled{0};
        if (handler) {
            settings->sample_tree_handler = CountTree;
            settings->sample_tree_context = &handled;
        }
        Create();
        if (instance_ == nullptr)
            return {};
        if (g_Vantrel->log_file == nullptr) {
            no_log_file_ = true;
            Destroy();
            return {};
        }
        // The thread stays until its trees are logged: a thread that ends
        // takes its unread events with it.
        std::atomic<bool> done{false};
        std::thread thread([&] {
            _vtl_SetCurrentThreadName("events");
            ThreadProfiler* thread_profiler = CurrentThreadProfiler();
            ASSERT_NE(thread_profiler, nullptr);
            write(thread_profiler, g_Vantrel->timer);
            while (!done.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });

        std::vector<std::string> trees;
        bool logged = WaitUntil([&] {
            trees.clear();
            std::string path = LogFileIn(directory);
            if (path.empty())
                return false;
            std::ifstream file(path, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            for (const RecordedMessage& message : ParseRecords(bytes)) {
                if (message.id == "SMPL" && DecodeSampleTree(message).thread_name == "events")
                    trees.push_back(message.Bytes());
            }
            return trees.size() >= nb_trees;
        });
        EXPECT_TRUE(logged) << "waited 10 s for " << nb_trees.load() << " trees in the log, got " << trees.size();
        done = true;
        thread.join();
        Destroy();
        if (handler) {
            EXPECT_EQ((size_t)handled.load(), nb_trees.load()) << "the handler saw every tree";
        }
        return trees;
    }

    static std::string LogFileIn(const std::string& directory)
    {
        std::string path;
        if (DIR* dir = opendir(directory.c_str())) {
            while (dirent* entry = readdir(dir))
                if (strncmp(entry->d_name, "vantrel-log-", 12) == 0)
                    path = directory + "/" + entry->d_name;
            closedir(dir);
        }
        return path;
    }

    std::string directory_;
    bool no_log_file_ = false;
    uint32_t queue_size_ = 0; /* the settings' when 0 */
};

TEST_P(EventTreeTest, TheMessageFromEventsIsTheMessageFromSamples)
{
    const TreeCase& tree_case = GetParam();
    const std::string with_samples = directory_ + "/samples", from_events = directory_ + "/events";
    ASSERT_EQ(mkdir(with_samples.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(from_events.c_str(), 0700), 0);
    std::vector<std::string> expected = LoggedTrees(true, tree_case, with_samples);
    ASSERT_FALSE(no_log_file_) << "the instance opened no log file";
    std::vector<std::string> encoded = LoggedTrees(false, tree_case, from_events);
    ASSERT_EQ(expected.size(), tree_case.nb_trees);
    size_t nb_samples = 0;
    for (const std::string& tree : expected)
        nb_samples += DecodeSampleTree(ParseMessage(tree)).samples.size();
    EXPECT_EQ(nb_samples, tree_case.nb_samples);
    EXPECT_EQ(encoded, expected);

    // Where nothing merged, the samples in pre-order are the opens in order,
    // and each starts at its open's time, floored to the microsecond (the
    // ticks given for it may round down by one).
    std::vector<double> opens;
    for (const Event& event : tree_case.events)
        if (event.open)
            opens.push_back(event.us);
    if (opens.size() != nb_samples)
        return;
    size_t next = 0;
    for (const std::string& tree : encoded)
        for (const DecodedSample& sample : DecodeSampleTree(ParseMessage(tree)).samples) {
            EXPECT_GE(sample.start, floor(opens[next]) - 1) << "sample " << next;
            EXPECT_LE(sample.start, floor(opens[next])) << "sample " << next;
            next++;
        }
}

// A tree its thread lost opens of is skipped unencoded, and its events
// still count towards the ticks of the trees after it.
TEST_F(EventTreeTest, ATreeDroppedForWantOfRoomStillCarriesTheTicksOn)
{
    queue_size_ = 65536; // the smallest ring, which fills fast
    std::atomic<size_t> nb_trees{SIZE_MAX};
    std::vector<std::string> trees = LoggedTrees(
        false,
        [&](ThreadProfiler* thread_profiler, const vtlTimer& timer) {
            // The thread's closes after a message it has not committed yet
            // are not due, so the worker replays nothing while the ring
            // fills, to 4 or 5 events of room (an open at depth d needs
            // 2 (d + 2)).
            vtlProducerRing* ring = &thread_profiler->ring;
            vtlMessage* held = vtlMessageQueue_AllocMessage(g_Vantrel->message_queue, 8, &ring->messages);
            ASSERT_NE(held, nullptr);
            size_t fillers = 0;
            for (; ring->capacity - (ring->written - ring->read_index.load()) > 5; fillers++) {
                // At one time: no tick base after the first.
                vtlProducerRing_Open(ring, TicksAt(timer, 5), Hash("Filler"), VTL_SAMPLE_FLAG_NONE);
                vtlProducerRing_Close(ring, TicksAt(timer, 5));
            }
            nb_trees = fillers + 1;
            // Lost inside, and long: its close needs a tick base.
            vtlProducerRing_Open(ring, TicksAt(timer, 10), Hash("Lossy"), VTL_SAMPLE_FLAG_NONE);
            vtlProducerRing_Open(ring, TicksAt(timer, 20), Hash("Lost"), VTL_SAMPLE_FLAG_NONE);
            vtlProducerRing_Close(ring, TicksAt(timer, 30));
            vtlProducerRing_Close(ring, TicksAt(timer, 60000));
            EXPECT_TRUE(ProducerEvent_IsDropped(vtlProducerRing_Event(ring, ring->written - 1)));
            vtlMessageQueue_CommitMessage(held, 1000); // an id consumed without effect
            while (vtlProducerRing_NbWaiting(ring) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            vtlProducerRing_Open(ring, TicksAt(timer, 100000), Hash("Next"), VTL_SAMPLE_FLAG_NONE);
            vtlProducerRing_Close(ring, TicksAt(timer, 100010));
        },
        nb_trees, directory_);
    ASSERT_FALSE(no_log_file_) << "the instance opened no log file";
    ASSERT_FALSE(trees.empty());
    const DecodedTree last = DecodeSampleTree(ParseMessage(trees.back()));
    ASSERT_EQ(last.samples.size(), 1u);
    EXPECT_EQ(last.samples[0].name_hash, Hash("Next")) << "the lossy tree is not logged";
    EXPECT_GE(last.samples[0].start, 99999.0);
    EXPECT_LE(last.samples[0].start, 100000.0);
}

INSTANTIATE_TEST_SUITE_P(Shapes, EventTreeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             std::string name;
                             for (const char* c = info.param.title; *c != 0; c++)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

} // namespace
