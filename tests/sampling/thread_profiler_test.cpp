// Thread registration and naming on real threads: one record per thread,
// default names from the instance's counter, OS names, renaming, the limit
// of 256 threads and the thread sampler.
#include <gtest/gtest.h>

#include "sampling_fixture.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/util/name_hash.h"

using namespace sampling_test;

namespace {

class ThreadProfilerTest : public SamplingInstanceTest {
protected:
    uint32_t NbProfilers() { return g_Vantrel->thread_profilers->nb_profilers.load(); }

    /* The names queued for the string table so far, oldest first. Nothing
       is consumed while max_messages_per_update is 0, so the test thread
       can walk the queue between its read and write positions. */
    std::vector<std::pair<uint32_t, std::string>> QueuedNames()
    {
        std::vector<std::pair<uint32_t, std::string>> names;
        vtlMessageQueue* queue = g_Vantrel->message_queue;
        for (uint32_t position = queue->read_pos.load(); position != queue->write_pos.load();) {
            vtlMessage* message = (vtlMessage*)(queue->data->ptr + (position & (queue->size - 1)));
            // A message the worker is still writing (its own names) ends the
            // walk: its size is not yet to be read.
            uint32_t id = message->id.load();
            if (id == 0)
                break;
            if (id == MsgID_AddToStringTable) {
                StringTableMessage* payload = (StringTableMessage*)message->payload();
                names.emplace_back(payload->name_hash, std::string(payload->name, payload->length));
                EXPECT_EQ(payload->name[payload->length], 0);
            }
            position += vtlMessageQueue_Span(message->payload_size);
        }
        return names;
    }
};

class QuietThreadProfilerTest : public ThreadProfilerTest {
    void Configure(vtlSettings* settings) override { settings->max_messages_per_update = 0; }
};

TEST_F(ThreadProfilerTest, ASecondCallOnAThreadReturnsTheSameRecord)
{
    // The worker registers itself when it starts; on a slow machine (qemu)
    // that can fall between the two counts below.
    ASSERT_TRUE(WaitUntil([&] { return NbProfilers() == 1; })); // the worker
    ThreadProfiler* first = CurrentThreadProfiler();
    uint32_t registered = NbProfilers();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CurrentThreadProfiler(), first);
    EXPECT_EQ(NbProfilers(), registered);
    EXPECT_TRUE(vtlPlatform_ThreadEqual(first->thread_handle, pthread_self()));
    EXPECT_NE(first->sample_tree, nullptr);
}

TEST_F(ThreadProfilerTest, ThreadsRegisteringAtOnceGetDifferentRecords)
{
    ASSERT_TRUE(WaitUntil([&] { return NbProfilers() == 1; })); // the worker
    std::atomic<int> ready{0};
    std::atomic<int> registered{0};
    ThreadProfiler* records[2] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; i++) {
        threads.emplace_back([&, i] {
            ready++;
            while (ready.load() < 2) {
            }
            records[i] = CurrentThreadProfiler();
            // Alive until both have registered: a thread that has ended
            // leaves its handle to the next one, which then takes its record.
            registered++;
            while (registered.load() < 2) {
                std::this_thread::yield();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_NE(records[0], nullptr);
    ASSERT_NE(records[1], nullptr);
    EXPECT_NE(records[0], records[1]);
    EXPECT_EQ(NbProfilers(), 3u);
}

TEST_F(ThreadProfilerTest, ThreadsWithoutAnOsNameGetCountedDefaultNames)
{
    // Each thread stays alive until all have registered: a finished
    // thread's handle is often reused by the next thread, which would then
    // take over its record and name.
    std::vector<std::string> names;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 17; i++) {
        std::atomic<bool> registered{false};
        threads.emplace_back([&] {
            pthread_setname_np(pthread_self(), "");
            names.push_back(CurrentThreadProfiler()->name);
            registered = true;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
        });
        while (!registered.load())
            std::this_thread::yield();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names[0], "Thread0");
    EXPECT_EQ(names[9], "Thread9");
    EXPECT_EQ(names[10], "ThreadA");
    EXPECT_EQ(names[15], "ThreadF");
    EXPECT_EQ(names[16], "Thread10");
}

// A thread's record goes back when the thread ends, once the worker has
// consumed what it left, and the next new thread takes it under its own
// name: the records in use never outnumber the threads alive.
TEST_F(ThreadProfilerTest, AFinishedThreadsRecordGoesToTheNextThread)
{
    ThreadProfiler* first = nullptr;
    OnNamedThread("first", [&] {
        first = CurrentThreadProfiler();
        _vtl_BeginCPUSample("Last", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
    });
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return first->state.load() == VTL_RECORD_FREE; }));
    EXPECT_EQ(first->ring.events, nullptr) << "its ring is freed";
    const uint32_t registered = NbProfilers();
    OnNamedThread("second", [&] {
        EXPECT_EQ(CurrentThreadProfiler(), first);
        EXPECT_STREQ(CurrentThreadProfiler()->name, "second");
    });
    EXPECT_EQ(NbProfilers(), registered);
    EXPECT_EQ(capture_.WaitFor("first", 1).size(), 1u) << "the ended thread's last tree arrived";
}

TEST_F(ThreadProfilerTest, AThreadKeepsTheNameTheOsGivesIt)
{
    // Linux hands a thread that never named itself its creator's name, so
    // any thread has one; this one names itself before its first call.
    OnNamedThread("physics-worker", [&] {
        ThreadProfiler* record = CurrentThreadProfiler();
        EXPECT_STREQ(record->name, "physics-worker");
    });
}

TEST_F(QuietThreadProfilerTest, RegistrationQueuesTheThreadName)
{
    OnNamedThread("registered", [&] { CurrentThreadProfiler(); });
    bool found = false;
    for (auto& [hash, name] : QueuedNames())
        found |= name == "registered" && hash == Hash("registered");
    EXPECT_TRUE(found);
}

TEST_F(QuietThreadProfilerTest, RenamingStoresHashesAndQueuesTheFirst63Characters)
{
    std::string long_name(100, 'n');
    for (int i = 0; i < 100; i++)
        long_name[i] = (char)('a' + i % 26);
    std::string stored = long_name.substr(0, 63);
    OnNamedThread("before", [&] {
        _vtl_SetCurrentThreadName(long_name.c_str());
        ThreadProfiler* record = CurrentThreadProfiler();
        EXPECT_EQ(std::string(record->name), stored);
        char os_name[16];
        pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
        EXPECT_EQ(std::string(os_name), stored.substr(0, 15)); // the kernel keeps 15 characters
    });
    // The worker queues names of its own meanwhile; look for this one.
    bool found = false;
    for (auto& [hash, name] : QueuedNames())
        found |= name == stored && hash == _vtl_HashString32(stored.data(), 63, 0);
    EXPECT_TRUE(found);
}

TEST_F(ThreadProfilerTest, RenamingToNullStoresTheEmptyName)
{
    OnNamedThread("named", [&] {
        _vtl_SetCurrentThreadName(nullptr);
        EXPECT_STREQ(CurrentThreadProfiler()->name, "");
    });
}

TEST(ThreadProfilerNoInstance, RenamingWithoutAnInstanceDoesNothing)
{
    ASSERT_EQ(_vtl_GetGlobalInstance(), nullptr);
    OnNamedThread("untouched", [] {
        _vtl_SetCurrentThreadName("renamed");
        char os_name[16];
        pthread_getname_np(pthread_self(), os_name, sizeof(os_name));
        EXPECT_STREQ(os_name, "untouched");
    });
}

TEST_F(ThreadProfilerTest, The257thThreadIsIgnoredWhileTheOthersKeepWorking)
{
    // Distinct threads must stay alive: a finished thread's handle may be
    // reused by the next one, which then takes over its record.
    std::string me = CurrentThreadProfiler()->name;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> registered{0};
    std::vector<std::thread> threads;
    ASSERT_TRUE(WaitUntil([&] { return NbProfilers() == 2; })); // this thread and the worker
    const int missing = (int)(VTL_MAX_THREAD_PROFILERS - NbProfilers());
    for (int i = 0; i < missing; i++) {
        threads.emplace_back([&] {
            EXPECT_NE(CurrentThreadProfiler(), nullptr);
            registered++;
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [&] { return release; });
        });
    }
    EXPECT_TRUE(WaitUntil([&] { return registered.load() == missing; }));
    EXPECT_EQ(NbProfilers(), VTL_MAX_THREAD_PROFILERS);

    std::thread extra([&] {
        ThreadProfiler* record = reinterpret_cast<ThreadProfiler*>(1);
        EXPECT_EQ(ThreadProfilers_GetCurrentThreadProfiler(g_Vantrel->thread_profilers, &record),
                  VTL_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(record, nullptr);
        _vtl_BeginCPUSample("Dropped", VTL_SAMPLE_FLAG_NONE, nullptr);
        _vtl_EndCPUSample();
        _vtl_SetCurrentThreadName("extra");
    });
    extra.join();
    EXPECT_EQ(NbProfilers(), VTL_MAX_THREAD_PROFILERS);

    _vtl_BeginCPUSample("StillWorks", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 1);
    EXPECT_EQ(trees.size(), 1u);
    if (!trees.empty()) {
        EXPECT_EQ(trees[0].root.name_hash, Hash("StillWorks"));
    }
    EXPECT_TRUE(capture_.TreesOf("extra").empty());

    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(ThreadProfilerTest, RegistrationThatCannotBuildTheTreeIsRetriedOnTheNextCall)
{
    ASSERT_TRUE(WaitUntil([&] { return NbProfilers() == 1; })); // the worker
    OnNamedThread("retrying", [&] {
        uint32_t registered = NbProfilers();
        allocator_.FailNthOnThisThread(1);
        EXPECT_EQ(CurrentThreadProfiler(), nullptr);
        EXPECT_EQ(NbProfilers(), registered);
        allocator_.fail_at = 0;
        ThreadProfiler* record = CurrentThreadProfiler();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, "retrying");
        EXPECT_EQ(NbProfilers(), registered + 1);
    });
}

TEST_F(ThreadProfilerTest, TheThreadSamplerRunsWhenEnabled)
{
    EXPECT_NE(g_Vantrel->thread_profilers->sampler_thread, nullptr);
}

class NoSamplerTest : public ThreadProfilerTest {
    void Configure(vtlSettings* settings) override { settings->enable_thread_sampler = VTL_FALSE; }
};

TEST_F(NoSamplerTest, NoSamplerThreadWhenDisabled) { EXPECT_EQ(g_Vantrel->thread_profilers->sampler_thread, nullptr); }

TEST_F(ThreadProfilerTest, DefaultNamesStartAgainAtThread0InANewInstance)
{
    std::string name;
    OnNamedThread("", [&] { name = CurrentThreadProfiler()->name; });
    EXPECT_EQ(name, "Thread0");
    DestroyAndCount();
    Create();
    OnNamedThread("", [&] { name = CurrentThreadProfiler()->name; });
    EXPECT_EQ(name, "Thread0");
}

} // namespace

namespace {

TEST_F(ThreadProfilerTest, AThreadFindsItsRecordInTheNewInstanceAfterARecreate)
{
    std::string me = CurrentThreadProfiler()->name;
    _vtl_BeginCPUSample("Before", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    capture_.WaitFor(me, 1);
    DestroyAndCount();
    Create();
    ThreadProfiler* record = CurrentThreadProfiler();
    ThreadProfilers* registry = g_Vantrel->thread_profilers;
    EXPECT_GE(record, &registry->profilers[0]);
    EXPECT_LT(record, &registry->profilers[VTL_MAX_THREAD_PROFILERS]);
    _vtl_BeginCPUSample("After", VTL_SAMPLE_FLAG_NONE, nullptr);
    _vtl_EndCPUSample();
    std::vector<CapturedTree> trees = capture_.WaitFor(me, 2);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[1].root.name_hash, Hash("After"));
}

} // namespace

/* A thread renaming itself between trees, while the worker publishes the
   trees it made: every tree carries one of the names whole, never a mix of
   two. Under the thread sanitizer this also shows that the worker's read of
   the name and the thread's rewrite of it do not race. */
TEST_F(ThreadProfilerTest, RenamesBetweenTreesNeverPublishATornName)
{
    struct NamePair {
        const char* first;
        const char* second;
    };
    static const NamePair pairs[] = {
        {"renamer-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         "renamer-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"},
        {"renamer-short", "renamer-a-name-much-longer-than-the-short-one-of-this-pair"},
    };
    const int renames = 2000;
    for (const NamePair& pair : pairs) {
        SCOPED_TRACE(pair.first);
        std::atomic<bool> done{false};
        std::thread renamer([&] {
            for (int i = 0; i < renames; i++) {
                _vtl_SetCurrentThreadName((i & 1) != 0 ? pair.second : pair.first);
                _vtl_BeginCPUSample("renamed tree", 0, nullptr);
                _vtl_EndCPUSample();
            }
            // A tree carries the name its thread has when the worker replays it, so
            // an optimised loop can end before any replay sees the first name: each
            // name once more, held until a tree has carried it.
            for (const char* name : {pair.first, pair.second}) {
                _vtl_SetCurrentThreadName(name);
                _vtl_BeginCPUSample("renamed tree", 0, nullptr);
                _vtl_EndCPUSample();
                capture_.WaitFor(name, 1);
            }
            done = true;
        });
        // The worker publishes the trees while the thread still renames
        // itself; which of the two names each batch of trees carries depends
        // on how far the thread has got, so only the last one is sure to come.
        renamer.join();
        ASSERT_TRUE(done.load());
        EXPECT_FALSE(capture_.WaitFor(pair.second, 1).empty());
    }
    // Every tree of the renaming threads carries one of the four names.
    size_t renamed_trees = 0;
    for (const std::string& name : capture_.ThreadNames()) {
        if (name.compare(0, 8, "renamer-") != 0)
            continue;
        renamed_trees++;
        bool whole = false;
        for (const NamePair& pair : pairs)
            whole |= name == pair.first || name == pair.second;
        EXPECT_TRUE(whole) << "a tree carried the torn name " << name;
    }
    EXPECT_GT(renamed_trees, 2u);
}
