// How many samples a second the worker carries to the log file and to a
// connected viewer with nothing lost, at the default settings. Producer
// threads offer trees of 64 samples at a paced rate; the samples that reach
// the log file and a WebSocket client are counted from what they receive, and
// the worker's CPU time is divided by the samples it logged, as is that of the
// library's other threads, if any, of both together (what the library costs
// the machine) and of the benchmark's viewer; the time the host took from
// this machine's processors meanwhile is shown too.
// The cases with a sample-tree handler show the cost of building every tree
// in samples.
//
// Figures that matter are ratios within one run; the machine is shared.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

namespace {

constexpr int kSamplesPerTree = 64;
constexpr int kProducers = 4;
constexpr uint64_t kTreesPerProducer = 40000;    /* 10.24 M samples in all */
constexpr uint64_t kWarmTreesPerProducer = 4000; /* the first flood's, not counted */

uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* Samples of the "SMPL" messages in a stream of messages, but for the
   worker's own trees; *parsed ends the last whole message. */
uint64_t CountSamples(const uint8_t* data, size_t size, size_t* parsed = nullptr)
{
    uint64_t samples = 0;
    size_t at = 0;
    while (at + 8 <= size) {
        uint32_t message_size;
        memcpy(&message_size, data + at + 4, 4);
        if (message_size < 8 || at + message_size > size)
            break;
        if (memcmp(data + at, "SMPL", 4) == 0) {
            uint32_t name_length, nb_samples;
            memcpy(&name_length, data + at + 8, 4);
            memcpy(&nb_samples, data + at + 12 + name_length, 4);
            if (!(name_length == 7 && memcmp(data + at + 12, "Vantrel", 7) == 0))
                samples += nb_samples;
        }
        at += message_size;
    }
    if (parsed != nullptr)
        *parsed = at;
    return samples;
}

/* A WebSocket client on its own thread that counts the samples it receives. */
struct ViewerClient {
    int fd = -1;
    std::thread reader;
    std::atomic<uint64_t> samples{0};
    std::atomic<bool> stop{false};
    std::atomic<int> tid{-1}; /* the reading thread's, for its processor time */

    void Connect(uint16_t port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (int attempt = 0; connect(fd, (sockaddr*)&address, sizeof(address)) != 0; attempt++) {
            if (attempt == 200)
                abort();
            usleep(10000);
        }
        std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (send(fd, request.data(), request.size(), 0) != (ssize_t)request.size())
            abort();
        timeval timeout = {0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        reader = std::thread([this] { Read(); });
    }

    void Read()
    {
        tid = (int)gettid();
        // Room for what the reader keeps, touched once, so that the flood's
        // first megabytes do not wait on its page faults.
        std::vector<uint8_t> pending(16u << 20);
        pending.clear();
        std::vector<uint8_t> chunk(1 << 20);
        bool upgraded = false;
        size_t at = 0;
        while (!stop.load()) {
            ssize_t received = recv(fd, chunk.data(), chunk.size(), 0);
            if (received == 0)
                break;
            if (received < 0)
                continue;
            pending.insert(pending.end(), chunk.begin(), chunk.begin() + received);
            if (!upgraded) {
                static const char kEnd[] = "\r\n\r\n";
                auto end = std::search(pending.begin(), pending.end(), kEnd, kEnd + 4);
                if (end == pending.end())
                    continue;
                at = (size_t)(end - pending.begin()) + 4;
                upgraded = true;
            }
            // Whole frames only; each frame carries one message.
            for (;;) {
                if (pending.size() - at < 2)
                    break;
                uint64_t length = pending[at + 1] & 0x7f;
                size_t header = 2;
                if (length == 126) {
                    if (pending.size() - at < 4)
                        break;
                    length = ((uint64_t)pending[at + 2] << 8) | pending[at + 3];
                    header = 4;
                } else if (length == 127) {
                    if (pending.size() - at < 10)
                        break;
                    length = 0;
                    for (int i = 0; i < 8; i++)
                        length = (length << 8) | pending[at + 2 + i];
                    header = 10;
                }
                if (pending.size() - at < header + length)
                    break;
                if ((pending[at] & 0x0f) == 2)
                    samples.fetch_add(CountSamples(pending.data() + at + header, length));
                at += header + length;
            }
            if (at > (1u << 22)) {
                pending.erase(pending.begin(), pending.begin() + at);
                at = 0;
            }
        }
    }

    void Close()
    {
        stop.store(true);
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }
};

/* Counts the producer's trees, when a handler is set; the worker's own are left out. */
std::atomic<uint64_t> g_handled_trees{0};
uint32_t g_tree_hash = 0;

void CountTree(void*, vtlSampleTreeMessage* tree)
{
    if (_vtl_SampleGetNameHash(_vtl_SampleTreeGetRootSample(tree)) == g_tree_hash)
        g_handled_trees.fetch_add(1, std::memory_order_relaxed);
}

/* The ids of the process's threads whose names start with prefix, or are
   exactly it when whole. */
std::vector<int> ThreadIdsNamed(const char* wanted, bool whole)
{
    DIR* dir = opendir("/proc/self/task");
    std::vector<int> found;
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
        char name[32] = {};
        if (FILE* file = fopen(path.c_str(), "r")) {
            if (fgets(name, sizeof(name), file) != nullptr && (!whole || strcspn(name, "\n") == strlen(wanted)) &&
                strncmp(name, wanted, strlen(wanted)) == 0)
                found.push_back(atoi(entry->d_name));
            fclose(file);
        }
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

/* The id of the library's thread of that name, or -1. */
int ThreadIdNamed(const char* wanted)
{
    std::vector<int> found = ThreadIdsNamed(wanted, true);
    return found.empty() ? -1 : found[0];
}

/* Milliseconds the host took from this machine's processors, all of them
   together: a virtual machine's processor that the host runs something
   else on stops every thread on it, the worker's and its helpers' too. */
uint64_t HostStealMs()
{
    unsigned long long fields[8] = {};
    if (FILE* file = fopen("/proc/stat", "r")) {
        if (fscanf(file, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                   &fields[4], &fields[5], &fields[6], &fields[7]) != 8)
            fields[7] = 0;
        fclose(file);
    }
    return fields[7] * 1000u / (uint64_t)sysconf(_SC_CLK_TCK);
}

/* Nanoseconds a thread has run, and has waited to run on a processor
   another thread held, from the scheduler's own counts. */
struct ThreadTimes {
    uint64_t run_ns = 0;
    uint64_t wait_ns = 0;

    ThreadTimes operator-(const ThreadTimes& start) const { return {run_ns - start.run_ns, wait_ns - start.wait_ns}; }
    ThreadTimes operator+(const ThreadTimes& other) const { return {run_ns + other.run_ns, wait_ns + other.wait_ns}; }
};

ThreadTimes TimesOfThread(int tid)
{
    ThreadTimes times;
    if (tid < 0)
        return times;
    std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    unsigned long long run = 0, wait = 0;
    if (FILE* file = fopen(path.c_str(), "r")) {
        if (fscanf(file, "%llu %llu", &run, &wait) == 2)
            times = {run, wait};
        fclose(file);
    }
    return times;
}

std::string LogFileIn(const std::string& directory)
{
    DIR* dir = opendir(directory.c_str());
    std::string found;
    while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.')
            found = directory + "/" + entry->d_name;
    }
    if (dir != nullptr)
        closedir(dir);
    return found;
}

/* Counts the samples of a growing log file as the worker writes it. */
struct LogCounter {
    FILE* file = nullptr;
    std::vector<uint8_t> pending;
    bool past_header = false;
    uint64_t samples = 0;

    uint64_t Poll()
    {
        uint8_t chunk[1 << 16];
        size_t got;
        while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
            pending.insert(pending.end(), chunk, chunk + got);
        clearerr(file);
        if (!past_header) {
            if (pending.size() < 8)
                return samples;
            pending.erase(pending.begin(), pending.begin() + 8);
            past_header = true;
        }
        size_t parsed = 0;
        samples += CountSamples(pending.data(), pending.size(), &parsed);
        pending.erase(pending.begin(), pending.begin() + parsed);
        return samples;
    }
};

/* Waits, up to 5 s, until count() reaches expected or has not grown for
   200 ms: a tree lost to a full ring never arrives. */
template <typename Count> uint64_t WaitForSamples(uint64_t expected, Count count)
{
    uint64_t deadline = NowNs() + 5000000000u;
    uint64_t seen = count(), seen_at = NowNs();
    while (seen < expected && NowNs() < deadline && NowNs() - seen_at < 200000000u) {
        usleep(10000);
        uint64_t now_seen = count();
        if (now_seen != seen) {
            seen = now_seen;
            seen_at = NowNs();
        }
    }
    return seen;
}

/* The producer threads, made once for both floods. Threads made at the
   start of a flood are placed by the scheduler on whatever core looks idle
   at that moment, often the one whose worker has just paused; the two then
   share it for tens of milliseconds until the load is balanced, and the
   rings fill. A program's threads outlive its bursts, so these do too: they
   spin between floods, keeping their cores. */
struct Producers {
    std::vector<std::thread> threads;
    std::atomic<uint32_t> generation{0}; /* one more for every flood */
    std::atomic<uint64_t> start_ns{0};
    std::atomic<uint64_t> trees{0};
    std::atomic<int> finished{0};
    std::atomic<uint64_t> last_end_ns{0};
    std::atomic<bool> quit{false};

    Producers(double ns_per_tree, uint32_t* hash_tree, uint32_t* hash_leaf)
    {
        for (int p = 0; p < kProducers; p++) {
            threads.emplace_back([=, this] {
                uint32_t seen = 0;
                for (;;) {
                    uint32_t flood;
                    while ((flood = generation.load()) == seen) {
                        if (quit.load())
                            return;
                    }
                    seen = flood;
                    // Every producer keeps the one schedule, or the late
                    // ones would catch up at full speed: a burst, not the
                    // offered rate.
                    const uint64_t start = start_ns.load(), count = trees.load();
                    for (uint64_t tree = 0; tree < count; tree++) {
                        while ((double)(NowNs() - start) < (double)tree * ns_per_tree) {
                        }
                        _vtl_BeginCPUSample("ThroughputTree", VTL_SAMPLE_FLAG_NONE, hash_tree);
                        for (int i = 1; i < kSamplesPerTree; i++) {
                            _vtl_BeginCPUSample("ThroughputLeaf", VTL_SAMPLE_FLAG_NONE, hash_leaf);
                            _vtl_EndCPUSample();
                        }
                        _vtl_EndCPUSample();
                    }
                    uint64_t end = NowNs(), latest = last_end_ns.load();
                    while (end > latest && !last_end_ns.compare_exchange_weak(latest, end)) {
                    }
                    finished++;
                }
            });
        }
    }

    /* Runs a flood of trees_per_producer trees on every producer; its length in nanoseconds. */
    uint64_t Offer(uint64_t trees_per_producer)
    {
        trees = trees_per_producer;
        finished = 0;
        last_end_ns = 0;
        const uint64_t start = NowNs();
        start_ns = start;
        generation++;
        while (finished.load() < kProducers)
            usleep(100);
        return last_end_ns.load() - start;
    }

    void Stop()
    {
        quit = true;
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }
    ~Producers()
    {
        if (!threads.empty())
            Stop();
    }
};

// state.range(0): offered millions of samples a second, from all producers;
// state.range(1): 1 with a viewer connected; state.range(2): 1 with a
// sample-tree handler, which the worker shows every tree in samples.
void BM_WorkerThroughput(benchmark::State& state)
{
    char directory[] = "/tmp/vtl-throughput-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        abort();
    vtlSettings* settings = _vtl_Settings();
    vtlSettings defaults = *settings;
    settings->localhost_only = VTL_TRUE;
    settings->log_directory = directory;
    const bool handler = state.range(2) != 0;
    if (handler)
        settings->sample_tree_handler = CountTree;
    Vantrel* instance = nullptr;
    if (TestPort_CreateInstance(&instance) != VTL_ERROR_NONE) {
        fprintf(stderr, "throughput benchmark: cannot create the instance: %s\n", vtl_GetLastErrorMessage());
        exit(1);
    }
    const uint16_t port = settings->port;
    ViewerClient viewer;
    if (state.range(1) != 0) {
        viewer.Connect(port);
        usleep(200000); // the handshake is served by the worker's next updates
    }
    // The worker names itself and opens the log file once it runs.
    std::string log_path;
    LogCounter log;
    int worker = -1;
    for (int attempt = 0; attempt < 500 && (log.file == nullptr || worker < 0); attempt++) {
        usleep(10000);
        log_path = LogFileIn(directory);
        if (log.file == nullptr && !log_path.empty())
            log.file = fopen(log_path.c_str(), "rb");
        worker = ThreadIdNamed("Vantrel");
    }
    if (log.file == nullptr || worker < 0) {
        fprintf(stderr, "throughput benchmark: no log file or no worker thread\n");
        exit(1);
    }

    static uint32_t hash_tree = 0, hash_leaf = 0;
    // Name both before timing, so that no name message joins the flood.
    _vtl_BeginCPUSample("ThroughputTree", VTL_SAMPLE_FLAG_NONE, &hash_tree);
    _vtl_BeginCPUSample("ThroughputLeaf", VTL_SAMPLE_FLAG_NONE, &hash_leaf);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    g_tree_hash = hash_tree;
    if (WaitForSamples(2, [&] { return log.Poll(); }) < 2) {
        fprintf(stderr, "throughput benchmark: the first tree never reached the log file\n");
        exit(1);
    }

    // Each producer offers its share of the rate; one thread alone cannot
    // offer the higher rates, its own pairs cost too much.
    Producers producers(kSamplesPerTree * 1000.0 * kProducers / (double)state.range(0), &hash_tree, &hash_leaf);
    const bool viewing = state.range(1) != 0;
    auto viewed = [&] { return viewer.samples.load(); };

    // A first, shorter flood at the same rate, not counted: a new
    // connection's buffers grow with its first megabytes, as they have by
    // the time a viewer watches a running program.
    const uint64_t warm_offered = kWarmTreesPerProducer * kProducers * kSamplesPerTree;
    producers.Offer(kWarmTreesPerProducer);
    const uint64_t logged_before = WaitForSamples(2 + warm_offered, [&] { return log.Poll(); });
    const uint64_t viewed_before = viewing ? WaitForSamples(2 + warm_offered, viewed) : 0;
    const uint64_t handled_before = g_handled_trees.load();

    const uint64_t offered = kTreesPerProducer * kProducers * kSamplesPerTree;
    // The library's threads but the worker, the application's own "Vantrel" ones apart.
    std::vector<int> helpers = ThreadIdsNamed("Vantrel ", false);
    auto helpers_times = [&] {
        ThreadTimes sum;
        for (int helper : helpers)
            sum = sum + TimesOfThread(helper);
        return sum;
    };
    const int reader = viewing ? viewer.tid.load() : -1;
    const ThreadTimes worker_start = TimesOfThread(worker), helpers_start = helpers_times();
    const ThreadTimes reader_start = TimesOfThread(reader);
    uint64_t steal_start = HostStealMs();
    uint64_t offered_ns = 0;
    for (auto _ : state)
        offered_ns = producers.Offer(kTreesPerProducer);
    // Whatever is still queued is carried before the count.
    uint64_t logged = WaitForSamples(logged_before + offered, [&] { return log.Poll(); }) - logged_before;
    const ThreadTimes worker_times = TimesOfThread(worker) - worker_start;
    const ThreadTimes helper_times = helpers_times() - helpers_start;
    const ThreadTimes reader_times = TimesOfThread(reader) - reader_start;
    uint64_t steal_ms = HostStealMs() - steal_start;
    uint64_t viewer_samples = viewing ? WaitForSamples(viewed_before + offered, viewed) - viewed_before : 0;
    uint64_t handled = (g_handled_trees.load() - handled_before) * kSamplesPerTree;
    producers.Stop();
    _vtl_DestroyGlobalInstance(instance);
    viewer.Close();
    *settings = defaults;
    fclose(log.file);
    remove(log_path.c_str());
    rmdir(directory);

    state.counters["offered_Msamples_per_s"] = (double)offered * 1000.0 / (double)offered_ns;
    state.counters["logged_samples"] = (double)logged;
    state.counters["logged_over_offered"] = (double)logged / (double)offered;
    if (handler)
        state.counters["handled_over_offered"] = (double)handled / (double)offered;
    if (viewing)
        state.counters["viewer_over_offered"] = (double)viewer_samples / (double)offered;
    state.counters["worker_cpu_ns_per_sample"] = (double)worker_times.run_ns / (double)(logged + 1);
    state.counters["helpers_cpu_ns_per_sample"] = (double)helper_times.run_ns / (double)(logged + 1);
    // What the library costs the machine, whichever of its threads spent it.
    state.counters["total_cpu_ns_per_sample"] =
        (double)(worker_times.run_ns + helper_times.run_ns) / (double)(logged + 1);
    if (viewing)
        state.counters["reader_cpu_ns_per_sample"] = (double)reader_times.run_ns / (double)(logged + 1);
    // Time spent ready to run while another thread held the processor: a
    // helper woken onto the worker's core, or the worker onto a helper's.
    state.counters["worker_waited_ms"] = (double)worker_times.wait_ns / 1e6;
    state.counters["helpers_waited_ms"] = (double)helper_times.wait_ns / 1e6;
    if (viewing)
        state.counters["reader_waited_ms"] = (double)reader_times.wait_ns / 1e6;
    state.counters["host_steal_ms"] = (double)steal_ms;
}

BENCHMARK(BM_WorkerThroughput)
    ->ArgsProduct({{5, 10, 20, 30, 45}, {0, 1}, {0}})
    ->ArgsProduct({{10, 20}, {0, 1}, {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
