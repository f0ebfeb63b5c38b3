// vantrel demo: a small multi-threaded program that profiles itself.
//
// Threads doing recognisable nested work (a frame loop, a physics step with
// merged repeats, a recursive task, a long job watched while it runs, log
// lines) run against an instance on the default port, recording a log file.
// Once a second the demo prints what the sample-tree handler received: the
// top samples of each thread with total and self times and call counts. A
// command typed in the viewer's console line is printed ("console: <text>")
// and answered in the log.
//
//   vantrel_demo [--seconds N | --forever] [--port P] [--log-dir DIR] [--all-interfaces] [--merge-both]
//
// --merge-both turns both merge flags on for the merged samples and calls the
// recursive task's recursion three times per tree, so that a recording shows
// how recursion merged into reopened repeats is timed.
//
// The profiler listens on 127.0.0.1 only unless --all-interfaces is given:
// its stream shows the program's internals to whoever connects.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "demo_properties.h"
#include "vantrel/core/vantrel.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_running{true};

/* Added to the flags of the merged samples by --merge-both. */
uint32_t g_merge_flags = VTL_SAMPLE_FLAG_NONE;

void Stop(int) { g_running = false; }

/* Busy work standing in for real computation. */
void Spin(double microseconds)
{
    auto end = Clock::now() + std::chrono::duration<double, std::micro>(microseconds);
    while (Clock::now() < end) {
    }
}

const int kDefaultPort = 17815; // the profiler's and the viewer page's default

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- What the sample-tree handler saw, per thread and sample name ----

struct SampleStats {
    uint64_t total_us = 0;
    uint64_t self_us = 0;
    uint64_t calls = 0;
};

using SampleMap = std::map<std::string, SampleStats>;

struct ThreadStats {
    uint64_t trees = 0;
    uint64_t partial_trees = 0;
    SampleMap samples;
    // The latest tree is held back: a tree whose top-level sample has the
    // same name and start is a later, fuller copy of it (a partial tree
    // sent while the sample was still open), and replaces it.
    uint32_t pending_hash = 0;
    uint64_t pending_start = 0;
    SampleMap pending;
};

class Summary {
public:
    // Worker thread: names and samples are valid only during this call.
    static void Handler(void* context, vtlSampleTreeMessage* tree)
    {
        Summary* summary = (Summary*)context;
        std::lock_guard<std::mutex> lock(summary->mutex_);
        ThreadStats& thread = summary->threads_[_vtl_SampleTreeGetThreadName(tree)];
        vtlSample* top = _vtl_SampleTreeGetRootSample(tree);
        thread.trees++;
        if (!thread.pending.empty() && thread.pending_hash == _vtl_SampleGetNameHash(top) &&
            thread.pending_start == _vtl_SampleGetStart(top))
            thread.partial_trees++;
        else
            Commit(thread);
        thread.pending.clear();
        thread.pending_hash = _vtl_SampleGetNameHash(top);
        thread.pending_start = _vtl_SampleGetStart(top);
        Add(thread.pending, top);
    }

    /* Prints the last second's figures and starts a new second. */
    void Print(int second)
    {
        std::map<std::string, ThreadStats> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [name, thread] : threads_)
                Commit(thread);
            threads.swap(threads_);
        }
        uint64_t trees = 0, partial = 0;
        for (auto& [name, thread] : threads) {
            trees += thread.trees;
            partial += thread.partial_trees;
        }
        printf("[%3d s] %zu threads sent %llu trees (%llu partial) in the last second\n", second, threads.size(),
               (unsigned long long)trees, (unsigned long long)partial);
        for (auto& [name, thread] : threads) {
            if (thread.trees == 0)
                continue;
            printf("  %-14s %5llu trees\n", name.c_str(), (unsigned long long)thread.trees);
            std::vector<std::pair<std::string, SampleStats>> top(thread.samples.begin(), thread.samples.end());
            std::sort(top.begin(), top.end(),
                      [](const auto& a, const auto& b) { return a.second.total_us > b.second.total_us; });
            if (top.size() > 5)
                top.resize(5);
            for (auto& [sample, stats] : top)
                printf("    %-24s total %9.2f ms   self %9.2f ms   calls %7llu\n", sample.c_str(),
                       stats.total_us / 1000.0, stats.self_us / 1000.0, (unsigned long long)stats.calls);
        }
        fflush(stdout);
    }

private:
    static std::string NameOf(vtlSample* sample)
    {
        const char* name = _vtl_SampleGetName(sample);
        if (strcmp(name, "null") != 0)
            return name;
        char hash[16];
        snprintf(hash, sizeof(hash), "#%08x", _vtl_SampleGetNameHash(sample));
        return hash; // the name has not reached the string table
    }

    static void Add(SampleMap& samples, vtlSample* sample)
    {
        SampleStats& stats = samples[NameOf(sample)];
        stats.total_us += _vtl_SampleGetTime(sample);
        stats.self_us += _vtl_SampleGetSelfTime(sample);
        stats.calls += _vtl_SampleGetCallCount(sample);
        vtlSampleIterator children;
        _vtl_IterateChildren(&children, sample);
        while (_vtl_IterateNext(&children))
            Add(samples, children.sample);
    }

    static void Commit(ThreadStats& thread)
    {
        for (auto& [name, stats] : thread.pending) {
            SampleStats& total = thread.samples[name];
            total.total_us += stats.total_us;
            total.self_us += stats.self_us;
            total.calls += stats.calls;
        }
        thread.pending.clear();
    }

    std::mutex mutex_;
    std::map<std::string, ThreadStats> threads_;
};

// ---- The instrumented work ----

void Physics()
{
    _vtl_SetCurrentThreadName("Physics");
    while (g_running) {
        {
            VTL_SCOPED_CPU_SAMPLE(PhysicsStep, VTL_SAMPLE_FLAG_NONE);
            // Substeps merge into one sample each, with a call count.
            for (int substep = 0; substep < 4; substep++) {
                {
                    VTL_SCOPED_CPU_SAMPLE(Integrate, VTL_SAMPLE_FLAG_MERGE_REPEATS | g_merge_flags);
                    Spin(150);
                }
                {
                    VTL_SCOPED_CPU_SAMPLE(Collide, VTL_SAMPLE_FLAG_MERGE_REPEATS | g_merge_flags);
                    Spin(250);
                }
            }
        }
        SleepMs(8);
    }
}

void Subdivide(int depth)
{
    // Direct recursion is counted on one sample instead of nesting.
    VTL_SCOPED_CPU_SAMPLE(Subdivide, VTL_SAMPLE_FLAG_MERGE_RECURSION | g_merge_flags);
    Spin(40);
    if (depth > 0) {
        Subdivide(depth - 1);
        Subdivide(depth - 1);
    }
}

void Tasks()
{
    _vtl_SetCurrentThreadName("Tasks");
    int job = 0;
    while (g_running) {
        {
            VTL_SCOPED_CPU_SAMPLE(RecursiveTask, VTL_SAMPLE_FLAG_NONE);
            // With both merge flags the three recursions merge into one
            // reopened Subdivide, timed call by call.
            int recursions = g_merge_flags != VTL_SAMPLE_FLAG_NONE ? 3 : 1;
            for (int recursion = 0; recursion < recursions; recursion++)
                Subdivide(5);
        }
        // A long job published as a partial tree each time a chunk closes,
        // so that a viewer can watch it before it ends.
        if (++job % 20 == 0) {
            VTL_SCOPED_CPU_SAMPLE(LongJob, VTL_SAMPLE_FLAG_NONE);
            for (int chunk = 0; chunk < 3 && g_running; chunk++) {
                VTL_SCOPED_CPU_SAMPLE(Chunk, VTL_SAMPLE_FLAG_SEND_ON_CLOSE);
                Spin(2000);
            }
        }
        SleepMs(5);
    }
}

void Loader()
{
    _vtl_SetCurrentThreadName("Loader");
    int file = 0;
    while (g_running) {
        {
            VTL_SCOPED_CPU_SAMPLE(LoadAsset, VTL_SAMPLE_FLAG_NONE);
            {
                VTL_SCOPED_CPU_SAMPLE(Read, VTL_SAMPLE_FLAG_NONE);
                Spin(300);
            }
            {
                VTL_SCOPED_CPU_SAMPLE(Decompress, VTL_SAMPLE_FLAG_NONE);
                Spin(700);
            }
            char line[64];
            snprintf(line, sizeof(line), "loaded asset %d", file++);
            _vtl_LogText(line);
        }
        SleepMs(50);
    }
}

/* One frame of the main loop; returns its length in milliseconds. */
double Frame(int frame)
{
    auto start = Clock::now();
    VTL_SCOPED_CPU_SAMPLE(Frame, VTL_SAMPLE_FLAG_NONE);
    {
        VTL_SCOPED_CPU_SAMPLE(Update, VTL_SAMPLE_FLAG_NONE);
        {
            VTL_SCOPED_CPU_SAMPLE(AI, VTL_SAMPLE_FLAG_NONE);
            Spin(400);
        }
        {
            VTL_SCOPED_CPU_SAMPLE(Animation, VTL_SAMPLE_FLAG_NONE);
            Spin(600);
        }
        // A hitch now and then (the first half a second in), so that there is
        // a slow frame to find: the frame graph shows it and "Slow frames"
        // counts it.
        if (frame % 240 == 30) {
            VTL_SCOPED_CPU_SAMPLE(StreamLevel, VTL_SAMPLE_FLAG_NONE);
            Spin(20000);
        }
    }
    {
        VTL_SCOPED_CPU_SAMPLE(Render, VTL_SAMPLE_FLAG_NONE);
        {
            VTL_SCOPED_CPU_SAMPLE(Cull, VTL_SAMPLE_FLAG_NONE);
            Spin(300);
        }
        for (int batch = 0; batch < 8; batch++) {
            VTL_SCOPED_CPU_SAMPLE(DrawBatch, VTL_SAMPLE_FLAG_MERGE_REPEATS | g_merge_flags);
            Spin(100);
        }
    }
    if (frame % 60 == 0) {
        char line[64];
        snprintf(line, sizeof(line), "frame %d", frame);
        _vtl_LogText(line);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/* Worker thread: a command typed in the viewer's console line, printed so that whoever runs
   the demo (the browser test too) sees it arrive. */
void ConsoleInput(const char* text, void*)
{
    printf("console: %s\n", text);
    fflush(stdout);
    char line[1100];
    snprintf(line, sizeof(line), "demo: received the console command \"%s\"", text);
    _vtl_LogText(line);
}

void Usage(const char* program)
{
    fprintf(stderr,
            "usage: %s [--seconds N | --forever] [--port P] [--log-dir DIR] [--all-interfaces] [--merge-both]\n",
            program);
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    bool forever = false;
    int port = kDefaultPort;
    std::string log_dir = "vantrel-demo-logs";
    bool all_interfaces = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--forever") {
            forever = true;
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = atoi(argv[++i]);
        } else if (arg == "--port" && i + 1 < argc) {
            port = atoi(argv[++i]);
        } else if (arg == "--all-interfaces") {
            all_interfaces = true;
        } else if (arg == "--merge-both") {
            g_merge_flags = VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION;
        } else if (arg == "--log-dir" && i + 1 < argc) {
            log_dir = argv[++i];
        } else {
            Usage(argv[0]);
            return 2;
        }
    }
    if (seconds <= 0 || port <= 0 || port > 65535) {
        Usage(argv[0]);
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directory(log_dir, made);
    if (made) {
        fprintf(stderr, "vantrel demo: cannot create the log folder %s: %s\n", log_dir.c_str(), made.message().c_str());
        return 1;
    }

    Summary summary;
    vtlSettings* settings = _vtl_Settings();
    settings->port = (uint16_t)port;
    settings->localhost_only = all_interfaces ? VTL_FALSE : VTL_TRUE;
    // A demo restarted after Ctrl-C must listen again at once, although the
    // connection of the viewer it dropped lingers for a minute in TIME_WAIT.
    settings->reuse_address = VTL_TRUE;
    settings->log_directory = log_dir.c_str();
    settings->sample_tree_handler = Summary::Handler;
    settings->sample_tree_context = &summary;
    settings->console_input_handler = ConsoleInput;
    Vantrel* vantrel = nullptr;
    vtlError error = _vtl_CreateGlobalInstance(&vantrel);
    if (error != VTL_ERROR_NONE) {
        fprintf(stderr, "vantrel demo: the profiler did not start (error %u: %s)\n", error, vtl_GetLastErrorMessage());
        return 1;
    }
    signal(SIGINT, Stop);
    signal(SIGTERM, Stop);

    printf("vantrel demo: profiling 4 threads; the profiler listens on port %d%s.\n", port,
           all_interfaces ? " on every interface" : " of 127.0.0.1");
    // The page connects to the default port by itself; any other port goes in its address.
    if (port == kDefaultPort)
        printf("  Watch it live: open web/index.html from this repository in a browser.\n");
    else
        printf("  Watch it live: open web/index.html?port=%d from this repository in a browser.\n", port);
    printf(
        "  Commands typed in the viewer's console line reach the demo: it prints them here and answers in the log.\n");
    printf("  Recording to %s/vantrel-log-<date and time>.rbin\n", log_dir.c_str());
    if (forever)
        printf("  Running until Ctrl-C.\n\n");
    else
        printf("  Running for %d s (--seconds N for longer, --forever until Ctrl-C).\n\n", seconds);
    fflush(stdout);

    _vtl_SetCurrentThreadName("Main");
    std::vector<std::thread> threads;
    threads.emplace_back(Physics);
    threads.emplace_back(Tasks);
    threads.emplace_back(Loader);

    auto start = Clock::now();
    auto next_print = start + std::chrono::seconds(1);
    int frame = 0, second = 0;
    while (g_running) {
        double frame_ms = Frame(frame++);
        DemoProperties_Frame(frame_ms);
        _vtl_MarkFrame();
        std::this_thread::sleep_until(Clock::now() + std::chrono::microseconds(16667 - 3000));
        if (Clock::now() >= next_print) {
            summary.Print(++second);
            next_print += std::chrono::seconds(1);
            if (!forever && second >= seconds)
                g_running = false;
        }
    }

    for (std::thread& thread : threads)
        thread.join();
    _vtl_DestroyGlobalInstance(vantrel);
    printf("vantrel demo: done; the recording is in %s/\n", log_dir.c_str());
    return 0;
}
