/*
 * Shared helpers of the sampling tests: a free loopback port, memory hooks
 * that fail on demand and count outstanding blocks, a capture of every tree
 * the worker publishes (copied inside the sample-tree handler, the only
 * place the samples are valid), and a fixture that creates an instance
 * around each test and restores the settings afterwards.
 */
#ifndef TESTS_SAMPLING_SAMPLING_FIXTURE_H
#define TESTS_SAMPLING_SAMPLING_FIXTURE_H

#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/alloc_hooks.h"
#include "support/instance_fixture.h"

#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/sampling/event_replay.h"
#include "vantrel/sampling/thread_profiler.h"

namespace sampling_test {

struct CapturedSample {
    uint32_t name_hash = 0;
    uint32_t unique_id = 0;
    uint32_t call_count = 0;
    uint64_t us_start = 0;
    uint64_t us_length = 0;
    uint64_t us_self = 0;
    uint32_t max_recursion_depth = 0;
    uint8_t colour[3] = {};
    std::string name;
    std::vector<CapturedSample> children;
};

struct CapturedTree {
    std::string thread_name;
    uint32_t partial_tree = 0;
    CapturedSample root;
};

inline uint32_t Hash(const char* name) { return _vtl_HashString32(name, (int32_t)strlen(name), 0); }

/* The trees the handler was shown, in the order published, each as a Tree
   (which has a thread_name); filled on the worker thread, read on any. */
template <typename Tree> class PublishedTrees {
public:
    void Add(Tree tree)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        trees_.push_back(std::move(tree));
        changed_.notify_all();
    }

    /* The trees of one thread so far. */
    std::vector<Tree> TreesOf(const std::string& thread_name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return Filter(thread_name);
    }

    /* The thread name of every tree so far, in the order published. */
    std::vector<std::string> ThreadNames()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        for (const Tree& tree : trees_)
            names.push_back(tree.thread_name);
        return names;
    }

    /* Waits up to seconds for count trees of a thread; fails the test otherwise. The deadline is for a
       sanitizer build on a loaded machine: a tree that comes returns at once. */
    std::vector<Tree> WaitFor(const std::string& thread_name, size_t count, int seconds = 60)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Counted, not copied: the handler waits for this lock, and thousands of trees copied at each one
        // published kept the worker from publishing in time.
        bool arrived =
            changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return Count(thread_name) >= count; });
        EXPECT_TRUE(arrived) << "waited " << seconds << " s for " << count << " trees of thread " << thread_name
                             << ", got " << Count(thread_name);
        return Filter(thread_name);
    }

private:
    size_t Count(const std::string& thread_name) const
    {
        size_t count = 0;
        for (const Tree& tree : trees_)
            count += tree.thread_name == thread_name ? 1 : 0;
        return count;
    }

    std::vector<Tree> Filter(const std::string& thread_name)
    {
        std::vector<Tree> result;
        for (const Tree& tree : trees_)
            if (tree.thread_name == thread_name)
                result.push_back(tree);
        return result;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Tree> trees_;
};

/* Collects every published tree as nested copies. */
class TreeCapture : public PublishedTrees<CapturedTree> {
public:
    static void Handler(void* context, vtlSampleTreeMessage* tree)
    {
        CapturedTree copy;
        copy.thread_name = _vtl_SampleTreeGetThreadName(tree);
        copy.partial_tree = tree->partial_tree;
        copy.root = Copy(_vtl_SampleTreeGetRootSample(tree));
        ((TreeCapture*)context)->Add(std::move(copy));
    }

private:
    static CapturedSample Copy(vtlSample* sample)
    {
        CapturedSample copy;
        copy.name_hash = _vtl_SampleGetNameHash(sample);
        copy.unique_id = sample->unique_id;
        copy.call_count = _vtl_SampleGetCallCount(sample);
        copy.us_start = _vtl_SampleGetStart(sample);
        copy.us_length = _vtl_SampleGetTime(sample);
        copy.us_self = _vtl_SampleGetSelfTime(sample);
        copy.max_recursion_depth = sample->max_recursion_depth;
        _vtl_SampleGetColour(sample, &copy.colour[0], &copy.colour[1], &copy.colour[2]);
        copy.name = _vtl_SampleGetName(sample);
        vtlSampleIterator iterator;
        _vtl_IterateChildren(&iterator, sample);
        while (_vtl_IterateNext(&iterator))
            copy.children.push_back(Copy(iterator.sample));
        return copy;
    }
};

/* The instance's clock, as the samples read it. */
inline uint64_t Now() { return Vantrel_Microseconds(g_Vantrel); }

/* Busy for us microseconds of the instance's clock. */
inline void Spin(uint64_t us)
{
    uint64_t start = Now();
    while (Now() - start < us) {
    }
}

/* Waits up to 10 s for a condition polled every millisecond. */
template <typename Condition> inline bool WaitUntil(Condition condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/* The calling thread's record (registering it), or null. */
inline ThreadProfiler* CurrentThreadProfiler()
{
    ThreadProfiler* thread_profiler = nullptr;
    if (g_Vantrel == nullptr ||
        ThreadProfilers_GetCurrentThreadProfiler(g_Vantrel->thread_profilers, &thread_profiler) != VTL_ERROR_NONE)
        return nullptr;
    return thread_profiler;
}

inline SampleTree* CurrentCpuTree() { return CurrentThreadProfiler()->sample_tree; }

/* Runs body on a new thread with the given OS name and waits for it. */
template <typename Body> inline void OnNamedThread(const char* os_name, Body body)
{
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), os_name);
        body();
    });
    thread.join();
}

/* An instance around each test, with counting hooks and a tree capture;
   settings changed by a test are restored afterwards. */
class SamplingInstanceTest : public ::InstanceTest {
protected:
    void SetUp() override
    {
        ::InstanceTest::SetUp();
        hooks_.emplace(&allocator_);
        vtlSettings* settings = _vtl_Settings();
        settings->update_sleep_ms = 1;
        settings->sample_tree_handler = TreeCapture::Handler;
        settings->sample_tree_context = &capture_;
        Configure(settings);
        Create();
    }

    void TearDown() override
    {
        allocator_.fail_at = 0;
        if (instance_ != nullptr)
            DestroyAndCount();
        hooks_.reset();
        ::InstanceTest::TearDown();
    }

    /* Destroys the instance and checks that it gave back every block. */
    void DestroyAndCount()
    {
        Destroy();
        EXPECT_EQ(allocator_.live_blocks.load(), 0) << "blocks left after the instance was destroyed";
    }

    /* Tests change the settings here before the instance is created. */
    virtual void Configure(vtlSettings* settings) { (void)settings; }

    CountingAllocator allocator_;
    std::optional<ScopedAllocHooks> hooks_;
    TreeCapture capture_;
};

} // namespace sampling_test

#endif
