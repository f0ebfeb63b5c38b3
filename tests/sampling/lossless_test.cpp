// Nothing the program made is lost: every case below runs real threads
// against a running instance and destroys it at once, and each tree the
// threads closed must arrive whole in three places: the sample-tree handler
// (or, without one, the trees go straight from their events to their
// message), the recording, and a viewer connected all along, which then gets
// a close frame. The program's last log line must reach the recording and
// the viewer too.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/instance_fixture.h"
#include "support/raw_client.h"
#include "support/recording.h"
#include "vantrel/core/assembly/instance.h"

namespace {

/* What a tree is seen as: its thread, its number of samples and the calls they hold. */
struct TreeShape {
    std::string thread;
    uint32_t nb_samples;
    uint64_t nb_calls;
    bool operator<(const TreeShape& other) const
    {
        return std::tie(thread, nb_samples, nb_calls) < std::tie(other.thread, other.nb_samples, other.nb_calls);
    }
    bool operator==(const TreeShape& other) const
    {
        return thread == other.thread && nb_samples == other.nb_samples && nb_calls == other.nb_calls;
    }
};

std::ostream& operator<<(std::ostream& out, const TreeShape& shape)
{
    return out << shape.thread << ":" << shape.nb_samples << "/" << shape.nb_calls;
}

/* The shapes, counted. */
typedef std::map<TreeShape, size_t> Shapes;

std::string Describe(const Shapes& shapes)
{
    std::string text;
    size_t shown = 0;
    for (const auto& [shape, count] : shapes) {
        if (shown++ == 12) {
            text += " ...";
            break;
        }
        std::ostringstream line;
        line << " " << shape << " x" << count;
        text += line.str();
    }
    return text.empty() ? " (none)" : text;
}

/* The worker's own trees are left out; they come and go with its updates. */
bool IsWorkers(const std::string& thread) { return thread == "Vantrel"; }

const char* kLastLine = "the program's last line";

/* While set, the sample-tree handler holds the worker: what the threads
   make meanwhile all waits in their rings when the instance is destroyed. */
std::atomic<bool> g_worker_held{false};

/* One case: the program's threads and the trees they are to deliver. */
struct LosslessCase {
    const char* name;
    /* Runs the program's work; every thread it starts has ended when it returns. */
    std::function<void()> run;
    /* The trees expected. */
    std::function<Shapes()> expected;
    uint32_t cycles = 1;                 /* instances created and destroyed one after another */
    const char* expected_line = nullptr; /* a line the recording must hold, if any */
};

/* A thread named name that closes trees top-level trees, each holding one child. */
void SmallTrees(const std::string& name, int trees)
{
    _vtl_SetCurrentThreadName(name.c_str());
    static uint32_t tree_hash, leaf_hash;
    for (int i = 0; i < trees; i++) {
        _vtl_BeginCPUSample("Tree", VTL_SAMPLE_FLAG_NONE, &tree_hash);
        _vtl_BeginCPUSample("Leaf", VTL_SAMPLE_FLAG_NONE, &leaf_hash);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();
    }
}

LosslessCase Threads(const char* name, int nb_threads, int trees, uint32_t cycles = 1)
{
    LosslessCase lossless_case;
    lossless_case.name = name;
    lossless_case.cycles = cycles;
    lossless_case.run = [nb_threads, trees] {
        std::vector<std::thread> threads;
        for (int t = 0; t < nb_threads; t++)
            threads.emplace_back([t, trees] { SmallTrees("T" + std::to_string(t), trees); });
        for (std::thread& thread : threads)
            thread.join();
    };
    lossless_case.expected = [nb_threads, trees] {
        Shapes shapes;
        for (int t = 0; t < nb_threads; t++)
            shapes[{"T" + std::to_string(t), 2, 2}] = (size_t)trees;
        return shapes;
    };
    return lossless_case;
}

/* As Threads, with the worker held by the handler while the threads run,
   so that all their trees wait to be consumed at destroy. */
LosslessCase ThreadsWhileTheWorkerIsHeld(const char* name, int nb_threads, int trees)
{
    LosslessCase lossless_case = Threads(name, nb_threads, trees);
    lossless_case.run = [run = lossless_case.run] {
        g_worker_held = true;
        run();
        g_worker_held = false;
    };
    return lossless_case;
}

/* nb_threads threads named F0, F1, ..., each closing one frame: a
   top-level sample holding nb_calls calls of one child, merged into one
   sample or not. */
LosslessCase Frames(const char* name, int nb_threads, uint32_t nb_calls, bool merged)
{
    LosslessCase lossless_case;
    lossless_case.name = name;
    lossless_case.run = [nb_threads, nb_calls, merged] {
        std::vector<std::thread> threads;
        for (int t = 0; t < nb_threads; t++)
            threads.emplace_back([t, nb_calls, merged] {
                _vtl_SetCurrentThreadName(("F" + std::to_string(t)).c_str());
                static uint32_t frame_hash, call_hash;
                _vtl_BeginCPUSample("Frame", VTL_SAMPLE_FLAG_NONE, &frame_hash);
                const uint32_t flags = merged ? VTL_SAMPLE_FLAG_MERGE_REPEATS : VTL_SAMPLE_FLAG_NONE;
                for (uint32_t i = 0; i < nb_calls; i++) {
                    _vtl_BeginCPUSample("Call", flags, &call_hash);
                    _vtl_EndCPUSample();
                }
                _vtl_EndCPUSample();
            });
        for (std::thread& thread : threads)
            thread.join();
    };
    lossless_case.expected = [nb_threads, nb_calls, merged] {
        Shapes shapes;
        for (int t = 0; t < nb_threads; t++)
            shapes[{"F" + std::to_string(t), merged ? 2u : nb_calls + 1, (uint64_t)nb_calls + 1}] = 1;
        return shapes;
    };
    return lossless_case;
}

/* Every block the library holds while a case runs. */
CountingAllocator g_allocator;

/* The library's heap and the process's resident and virtual memory, in kB. */
struct Memory {
    long library = 0, resident = 0, virtual_size = 0;
};

Memory ProcessMemory()
{
    Memory memory;
    memory.library = (long)(g_allocator.live_bytes.load() / 1024);
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && fgets(line, sizeof(line), status) != nullptr) {
        sscanf(line, "VmRSS: %ld", &memory.resident);
        sscanf(line, "VmSize: %ld", &memory.virtual_size);
    }
    if (status != nullptr)
        fclose(status);
    return memory;
}

/* Waits until every record of an ended thread has gone back. */
bool EndedRecordsGoneBack()
{
    ThreadProfilers* registry = g_Vantrel->thread_profilers;
    uint64_t deadline = NowMs() + 20000;
    for (;;) {
        bool ended = false;
        for (uint32_t i = 0; i < registry->nb_profilers.load(); i++)
            ended |= registry->profilers[i].state.load() == VTL_RECORD_ENDED;
        if (!ended)
            return true;
        if (NowMs() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/* Runs body on a thread with the given stack size and waits for its end. */
void OnThreadWithStack(size_t stack_size, const std::function<void()>& body)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack_size);
    pthread_t thread;
    auto* copy = new std::function<void()>(body);
    auto start = [](void* argument) -> void* {
        auto* function = (std::function<void()>*)argument;
        (*function)();
        delete function;
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, start, copy), 0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

/* The rings mapped now: one per record in use. */
uint32_t MappedRings()
{
    ThreadProfilers* registry = g_Vantrel->thread_profilers;
    uint32_t mapped = 0;
    for (uint32_t i = 0; i < registry->nb_profilers.load(); i++)
        mapped += registry->profilers[i].ring.events != nullptr ? 1 : 0;
    return mapped;
}

/* What the library holds after the threads ended is what it held before
   them, once their records have gone back: no more rings mapped, and its
   heap within a tenth, give or take what grows with the stream rather than
   with threads (the worker's message buffers, about 1 MiB each at most).
   The process's own sizes are recorded, not checked: the C library keeps
   the arenas and stacks it made for threads, and an emulator its code. */
void ExpectMemoryBack(const Memory& before, uint32_t rings_before)
{
    ASSERT_TRUE(EndedRecordsGoneBack());
    const Memory after = ProcessMemory();
    EXPECT_LE(MappedRings(), rings_before) << "every ended thread's ring is unmapped";
    const long buffers_kB = 2048;
    EXPECT_LE(after.library, before.library + before.library / 10 + buffers_kB)
        << "the library held " << before.library << " kB before, " << after.library << " kB after";
    ::testing::Test::RecordProperty("resident_kB_before", (int)before.resident);
    ::testing::Test::RecordProperty("resident_kB_after", (int)after.resident);
    ::testing::Test::RecordProperty("virtual_kB_before", (int)before.virtual_size);
    ::testing::Test::RecordProperty("virtual_kB_after", (int)after.virtual_size);
}

/* 400 threads one after another, each with another stack size. */
LosslessCase ThreadsInSequence()
{
    LosslessCase lossless_case;
    lossless_case.name = "FourHundredThreadsInSequence";
    lossless_case.run = [] {
        // The first threads are what stays: the worker's buffers grown to
        // the stream, and the C library's cache of stacks.
        const int first = 64;
        auto run = [](int t) {
            OnThreadWithStack((size_t)(256 + 16 * (t % 64)) << 10, [t] { SmallTrees("Q" + std::to_string(t), 50); });
        };
        for (int t = 0; t < first; t++)
            run(t);
        ASSERT_TRUE(EndedRecordsGoneBack());
        const Memory before = ProcessMemory();
        const uint32_t rings = MappedRings();
        for (int t = first; t < 400; t++)
            run(t);
        ExpectMemoryBack(before, rings);
    };
    lossless_case.expected = [] {
        Shapes shapes;
        for (int t = 0; t < 400; t++)
            shapes[{"Q" + std::to_string(t), 2, 2}] = 50;
        return shapes;
    };
    return lossless_case;
}

/* 3 waves of 64 threads alive at once. */
LosslessCase ThreadsInWaves()
{
    LosslessCase lossless_case;
    lossless_case.name = "ThreeWavesOfSixtyFourThreads";
    lossless_case.run = [] {
        Memory before;
        uint32_t rings = 0;
        for (int wave = 0; wave < 3; wave++) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 64; t++)
                threads.emplace_back(
                    [wave, t] { SmallTrees("W" + std::to_string(wave) + "." + std::to_string(t), 50); });
            for (std::thread& thread : threads)
                thread.join();
            // The first wave's records and rings are what the next waves reuse.
            if (wave == 0) {
                ASSERT_TRUE(EndedRecordsGoneBack());
                before = ProcessMemory();
                rings = MappedRings();
            }
        }
        ExpectMemoryBack(before, rings);
    };
    lossless_case.expected = [] {
        Shapes shapes;
        for (int wave = 0; wave < 3; wave++)
            for (int t = 0; t < 64; t++)
                shapes[{"W" + std::to_string(wave) + "." + std::to_string(t), 2, 2}] = 50;
        return shapes;
    };
    return lossless_case;
}

/* A thread that ends with a sample open, then new threads. */
LosslessCase ThreadEndingInsideATree()
{
    LosslessCase lossless_case;
    lossless_case.name = "AThreadEndsWithASampleOpen";
    lossless_case.expected_line = "Open: 1 tree dropped: the thread ended inside it";
    lossless_case.run = [] {
        std::thread([] {
            SmallTrees("Open", 5);
            static uint32_t unclosed_hash, child_hash;
            _vtl_BeginCPUSample("Unclosed", VTL_SAMPLE_FLAG_NONE, &unclosed_hash);
            _vtl_BeginCPUSample("Child", VTL_SAMPLE_FLAG_NONE, &child_hash);
            _vtl_EndCPUSample();
        }).join();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([t] { SmallTrees("After" + std::to_string(t), 10); });
        for (std::thread& thread : threads)
            thread.join();
    };
    lossless_case.expected = [] {
        Shapes shapes;
        shapes[{"Open", 2, 2}] = 5;
        for (int t = 0; t < 4; t++)
            shapes[{"After" + std::to_string(t), 2, 2}] = 10;
        return shapes;
    };
    return lossless_case;
}

/* What one instance delivered, in the three places. */
struct Delivered {
    Shapes handler, recording, viewer;
    bool recording_last_line = false, viewer_last_line = false, viewer_closed = false;
    std::string recorded_lines; /* every line the recording holds, for the failure message */
};

class LosslessTest : public InstanceTest, public ::testing::WithParamInterface<std::tuple<LosslessCase, bool>> {
protected:
    static void Count(Shapes* shapes, vtlSample* sample, uint32_t* nb_samples, uint64_t* nb_calls)
    {
        (*nb_samples)++;
        *nb_calls += _vtl_SampleGetCallCount(sample);
        vtlSampleIterator iterator;
        _vtl_IterateChildren(&iterator, sample);
        while (_vtl_IterateNext(&iterator))
            Count(shapes, iterator.sample, nb_samples, nb_calls);
    }

    static void Handle(void* context, vtlSampleTreeMessage* tree)
    {
        LosslessTest* test = (LosslessTest*)context;
        while (g_worker_held.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::string thread = _vtl_SampleTreeGetThreadName(tree);
        if (IsWorkers(thread))
            return;
        uint32_t nb_samples = 0;
        uint64_t nb_calls = 0;
        Count(&test->delivered_.handler, _vtl_SampleTreeGetRootSample(tree), &nb_samples, &nb_calls);
        test->delivered_.handler[{thread, nb_samples, nb_calls}]++;
    }

    static void Add(Shapes* shapes, const DecodedTree& tree)
    {
        if (IsWorkers(tree.thread_name) || tree.partial)
            return;
        uint64_t nb_calls = 0;
        for (const DecodedSample& sample : tree.samples)
            nb_calls += sample.calls;
        (*shapes)[{tree.thread_name, (uint32_t)tree.samples.size(), nb_calls}]++;
    }

    /* Runs one instance's life; what arrived is in delivered_. */
    void RunOnce(const LosslessCase& lossless_case, bool handler)
    {
        delivered_ = Delivered();
        TemporaryDirectory directory;
        _vtl_Settings()->log_directory = directory.path().c_str();
        if (handler) {
            _vtl_Settings()->sample_tree_handler = Handle;
            _vtl_Settings()->sample_tree_context = this;
        }
        ScopedAllocHooks hooks(&g_allocator);
        Create();
        ASSERT_NE(instance_, nullptr);

        RawClient client;
        ASSERT_TRUE(client.Handshake(_vtl_Settings()->port));
        // The viewer is served once a first message comes: the worker's own
        // tree of the update that took it.
        ASSERT_FALSE(client.ReceiveFrame(5000).empty()) << "the viewer was never served";
        // The reader only takes the bytes, in large reads, as a viewer that
        // keeps up does (a sanitizer makes every system call and all
        // decoding slow), until the server closes; the frames are split and
        // decoded afterwards. Each read keeps its own block: one growing
        // string would copy what it holds at every doubling, hundreds of
        // megabytes under a sanitizer, long enough to stall the viewer.
        std::vector<std::string> blocks;
        std::thread reader([&] {
            uint64_t end = NowMs() + 300000;
            while (NowMs() < end) {
                TestPollEntry entry = {client.fd(), POLLIN, 0};
                if (TestSocket_Poll(&entry, 1, MillisecondsUntil(end)) <= 0)
                    break;
                std::string block(1 << 20, '\0');
                ssize_t got = recv(client.fd(), &block[0], block.size(), 0);
                if (got <= 0)
                    break;
                block.resize((size_t)got);
                blocks.push_back(std::move(block));
            }
        });

        lossless_case.run();
        _vtl_LogText(kLastLine);
        Destroy();
        reader.join();
        std::string stream;
        for (const std::string& block : blocks)
            stream += block;
        std::vector<std::string> frames;
        for (size_t at = 0; at + 2 <= stream.size();) {
            const uint8_t first_byte = (uint8_t)stream[at];
            uint64_t length = (uint8_t)stream[at + 1] & 0x7F;
            size_t header = 2;
            if (length >= 126) {
                const size_t extended = length == 126 ? 2 : 8;
                if (at + 2 + extended > stream.size())
                    break;
                length = 0;
                for (size_t i = 0; i < extended; i++)
                    length = length << 8 | (uint8_t)stream[at + 2 + i];
                header += extended;
            }
            if (at + header + length > stream.size())
                break; // cut short: the frames before it count
            if ((first_byte & 0x0F) == 0x8)
                delivered_.viewer_closed = true;
            else if (length >= 8)
                frames.push_back(stream.substr(at + header, (size_t)length));
            at += header + (size_t)length;
        }
        for (const std::string& frame : frames) {
            RecordedMessage message = ParseMessage(frame);
            if (message.id == "SMPL")
                Add(&delivered_.viewer, DecodeSampleTree(message));
            else if (message.id == "LOGM" && message.Text() == kLastLine)
                delivered_.viewer_last_line = true;
        }

        ASSERT_EQ(directory.Files().size(), 1u);
        for (const RecordedMessage& record : ParseRecords(ReadFile(directory.path() + "/" + directory.Files()[0]))) {
            if (record.id == "SMPL")
                Add(&delivered_.recording, DecodeSampleTree(record));
            else if (record.id == "LOGM" && record.Text() == kLastLine)
                delivered_.recording_last_line = true;
            if (record.id == "LOGM")
                delivered_.recorded_lines += "\n  " + record.Text();
        }
        *_vtl_Settings() = saved_;
        _vtl_Settings()->localhost_only = VTL_TRUE;
    }

    Delivered delivered_;
};

TEST_P(LosslessTest, EveryTreeArrivesWholeEverywhere)
{
    const LosslessCase& lossless_case = std::get<0>(GetParam());
    const bool handler = std::get<1>(GetParam());
    for (uint32_t cycle = 0; cycle < lossless_case.cycles; cycle++) {
        RunOnce(lossless_case, handler);
        if (HasFatalFailure())
            return;
        const Shapes expected = lossless_case.expected();
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (handler) {
            EXPECT_EQ(delivered_.handler, expected)
                << "handler:" << Describe(delivered_.handler) << "\nexpected:" << Describe(expected);
        }
        EXPECT_EQ(delivered_.recording, expected)
            << "recording:" << Describe(delivered_.recording) << "\nexpected:" << Describe(expected)
            << "\nlines:" << delivered_.recorded_lines;
        EXPECT_EQ(delivered_.viewer, expected)
            << "viewer:" << Describe(delivered_.viewer) << "\nexpected:" << Describe(expected);
        EXPECT_TRUE(delivered_.recording_last_line);
        EXPECT_TRUE(delivered_.viewer_last_line);
        EXPECT_TRUE(delivered_.viewer_closed) << "the viewer gets a close frame";
        // The worker's own trees are not compared, but it loses none: at
        // destroy it publishes one of its own a round, not one a tree.
        EXPECT_EQ(delivered_.recorded_lines.find("\n  Vantrel: "), std::string::npos) << delivered_.recorded_lines;
        if (lossless_case.expected_line != nullptr) {
            EXPECT_NE(delivered_.recorded_lines.find(std::string("\n  ") + lossless_case.expected_line),
                      std::string::npos)
                << delivered_.recorded_lines;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LosslessTest,
    ::testing::Combine(::testing::Values(Threads("OneTreeOneThread", 1, 1), Threads("HundredTreesOneThread", 1, 100),
                                         Threads("TenThousandTreesOneThread", 1, 10000),
                                         Threads("OneTreeSixteenThreads", 16, 1),
                                         Threads("HundredTreesSixteenThreads", 16, 100),
                                         Threads("TenThousandTreesSixteenThreads", 16, 10000),
                                         Threads("CyclesOfFourThreads", 4, 200, 10),
                                         Frames("TwoMillionMergedCalls", 1, 2000000, true),
                                         Frames("ThreeHundredThousandChildren", 1, 300000, false),
                                         Frames("EightThreadsOfAMillionMergedCalls", 8, 1000000, true),
                                         Frames("EightThreadsOfThreeHundredThousandChildren", 8, 300000, false),
                                         ThreadsInSequence(), ThreadsInWaves(), ThreadEndingInsideATree()),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<LosslessCase, bool>>& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Handler" : "_NoHandler");
    });

// Only a handler can hold the worker.
INSTANTIATE_TEST_SUITE_P(Backlog, LosslessTest,
                         ::testing::Combine(::testing::Values(ThreadsWhileTheWorkerIsHeld(
                                                "TenThousandTreesSixteenThreadsWaitingAtDestroy", 16, 10000)),
                                            ::testing::Values(true)),
                         [](const ::testing::TestParamInfo<std::tuple<LosslessCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_Handler";
                         });

#if !defined(_WIN32) // Windows delivers no signal to a chosen thread
// A signal handler that samples, every 10 us, while its thread makes
// nested pairs: every tree of the thread still arrives, with the handler's
// samples inside it or between trees, and the thread's later trees too.
class LosslessSignalTest : public LosslessTest { };

void SampleInHandler(int)
{
    static uint32_t hash;
    _vtl_BeginCPUSample("Signal", VTL_SAMPLE_FLAG_NONE, &hash);
    _vtl_EndCPUSample();
}

TEST_F(LosslessSignalTest, AHandlerThatSamplesNeverBreaksItsThread)
{
    struct sigaction action = {};
    action.sa_handler = SampleInHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction saved;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);
    const int trees = 20000, after = 1000;
    LosslessCase signalled;
    signalled.name = "Signalled";
    signalled.run = [] {
        std::atomic<bool> signalling{true};
        std::atomic<bool> ready{false};
        pthread_t target;
        std::thread sampler([&] {
            // Registered first: a thread's first call takes a lock and memory.
            _vtl_SetCurrentThreadName("S");
            target = pthread_self();
            ready = true;
            SmallTrees("S", trees);
            signalling = false;
            SmallTrees("S", after); // after the signals: the ring is still in step
        });
        while (!ready.load())
            std::this_thread::yield();
        while (signalling.load()) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(10));
        }
        sampler.join();
    };
    RunOnce(signalled, true);
    sigaction(SIGUSR1, &saved, nullptr);
    auto count = [](const Shapes& shapes) {
        size_t thread_trees = 0;
        for (const auto& [shape, number] : shapes)
            if (shape.thread == "S" && shape.nb_samples >= 2)
                thread_trees += number;
        return thread_trees;
    };
    EXPECT_EQ(count(delivered_.handler), (size_t)(trees + after)) << Describe(delivered_.handler);
    EXPECT_EQ(count(delivered_.recording), (size_t)(trees + after)) << Describe(delivered_.recording);
    EXPECT_EQ(count(delivered_.viewer), (size_t)(trees + after)) << Describe(delivered_.viewer);
    EXPECT_TRUE(delivered_.viewer_closed);
}
#endif

} // namespace
