// How many samples a second the worker carries to the log file and to a
// connected viewer with nothing lost, at the default settings. Producer
// threads offer trees of 64 samples at a paced rate; afterwards the samples that
// reached the log file and a WebSocket client are counted from what they
// received, and the worker's CPU time is divided by the samples it carried.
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
constexpr uint64_t kTreesPerProducer = 40000; /* 10.24 M samples in all */

uint64_t NowNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* Samples of the "SMPL" messages in a stream of messages, but for the
   worker's own trees. */
uint64_t CountSamples(const uint8_t* data, size_t size)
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
    return samples;
}

/* A WebSocket client on its own thread that counts the samples it receives. */
struct ViewerClient {
    int fd = -1;
    std::thread reader;
    std::atomic<uint64_t> samples{0};
    std::atomic<bool> stop{false};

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
        std::vector<uint8_t> pending;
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

struct WorkerCount {
    std::atomic<uint64_t> trees{0};
    std::atomic<bool> have_clock{false};
    clockid_t worker_clock;
};

uint32_t g_tree_hash = 0;

/* Counts the producer's trees; the worker's own are left out. */
void CountTree(void* context, SampleTreeMessage* tree)
{
    WorkerCount* count = (WorkerCount*)context;
    if (!count->have_clock.load(std::memory_order_relaxed)) {
        pthread_getcpuclockid(pthread_self(), &count->worker_clock);
        count->have_clock.store(true);
    }
    if (_vtl_SampleGetNameHash(_vtl_SampleTreeGetRootSample(tree)) == g_tree_hash)
        count->trees.fetch_add(1, std::memory_order_relaxed);
}

uint64_t ThreadCpuNs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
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

uint64_t LogFileSamples(const std::string& path)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return 0;
    std::vector<uint8_t> data;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    fclose(file);
    return data.size() > 8 ? CountSamples(data.data() + 8, data.size() - 8) : 0;
}

// state.range(0): offered millions of samples a second, from all producers;
// state.range(1): 1 with a viewer connected.
void BM_WorkerThroughput(benchmark::State& state)
{
    char directory[] = "/tmp/vtl-throughput-XXXXXX";
    if (mkdtemp(directory) == nullptr)
        abort();
    WorkerCount count;
    vtlSettings* settings = _vtl_Settings();
    vtlSettings defaults = *settings;
    settings->localhost_only = VTL_TRUE;
    settings->log_directory = directory;
    settings->sample_tree_handler = CountTree;
    settings->sample_tree_context = &count;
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

    static uint32_t hash_tree = 0, hash_leaf = 0;
    // Name both before timing, so that no name message joins the flood.
    _vtl_BeginCPUSample("ThroughputTree", VTL_SAMPLE_FLAG_NONE, &hash_tree);
    _vtl_BeginCPUSample("ThroughputLeaf", VTL_SAMPLE_FLAG_NONE, &hash_leaf);
    _vtl_EndCPUSample();
    _vtl_EndCPUSample();
    g_tree_hash = hash_tree;
    const uint64_t warm_trees = 1, warm_samples = 2;
    while (count.trees.load() < warm_trees || !count.have_clock.load())
        usleep(1000);

    // Each producer offers its share of the rate; one thread alone cannot
    // offer the higher rates, its own pairs cost too much.
    const int producers = kProducers;
    const double ns_per_tree = kSamplesPerTree * 1000.0 * producers / (double)state.range(0);
    const uint64_t trees_per_producer = kTreesPerProducer;
    uint64_t worker_cpu_start = ThreadCpuNs(count.worker_clock);
    uint64_t start = NowNs();
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; p++) {
            threads.emplace_back([&] {
                for (uint64_t tree = 0; tree < trees_per_producer; tree++) {
                    while ((double)(NowNs() - start) < (double)tree * ns_per_tree) {
                    }
                    _vtl_BeginCPUSample("ThroughputTree", VTL_SAMPLE_FLAG_NONE, &hash_tree);
                    for (int i = 1; i < kSamplesPerTree; i++) {
                        _vtl_BeginCPUSample("ThroughputLeaf", VTL_SAMPLE_FLAG_NONE, &hash_leaf);
                        _vtl_EndCPUSample();
                    }
                    _vtl_EndCPUSample();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    const uint64_t trees = trees_per_producer * producers;
    uint64_t offered_ns = NowNs() - start;
    // Whatever is still queued is carried before the count; a tree lost
    // to a full queue never arrives, so the wait is bounded.
    uint64_t deadline = NowNs() + 5000000000u;
    while (count.trees.load() < warm_trees + trees && NowNs() < deadline)
        usleep(1000);
    uint64_t worker_cpu_ns = ThreadCpuNs(count.worker_clock) - worker_cpu_start;
    uint64_t handled = count.trees.load() - warm_trees;
    if (state.range(1) != 0) {
        uint64_t expected = warm_samples + trees * kSamplesPerTree;
        deadline = NowNs() + 5000000000u;
        while (viewer.samples.load() < expected && NowNs() < deadline)
            usleep(1000);
    }
    _vtl_DestroyGlobalInstance(instance);
    viewer.Close();
    *settings = defaults;

    std::string log_path = LogFileIn(directory);
    uint64_t offered = trees * kSamplesPerTree;
    // The log and the viewer also carry the warm-up tree.
    uint64_t logged = LogFileSamples(log_path) - warm_samples;
    remove(log_path.c_str());
    rmdir(directory);

    state.counters["offered_Msamples_per_s"] = (double)offered * 1000.0 / (double)offered_ns;
    state.counters["handled_fraction"] = (double)handled * kSamplesPerTree / (double)offered;
    state.counters["logged_samples"] = (double)logged;
    state.counters["logged_over_offered"] = (double)logged / (double)offered;
    if (state.range(1) != 0)
        state.counters["viewer_over_offered"] = (double)(viewer.samples.load() - warm_samples) / (double)offered;
    state.counters["worker_cpu_ns_per_sample"] = (double)worker_cpu_ns / (double)(handled * kSamplesPerTree + 1);
}

BENCHMARK(BM_WorkerThroughput)
    ->ArgsProduct({{5, 10, 20, 30}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
