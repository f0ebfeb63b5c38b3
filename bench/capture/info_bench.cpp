/*
 * How long `vantrel-capture info` takes on deep property trees: one snapshot
 * holding a chain of N nested properties (a 100,000-level chain is a 4 MB
 * file), summarised with its output thrown away. The property part of the
 * summary must grow with the number of properties, not with their depth.
 */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/recording_builder.h"
#include "tools/capture/info.h"

namespace {

/* A recording of one snapshot: a chain of depth properties under the root, the last a u32, each named. */
const std::string& ChainRecording(uint32_t depth)
{
    static std::map<uint32_t, std::string> paths;
    std::string& path = paths[depth];
    if (!path.empty())
        return path;
    std::vector<recording::Property> chain = {{0, 0, 0, 0, 1}};
    std::vector<std::string> messages;
    for (uint32_t level = 1; level <= depth; level++) {
        bool last = level == depth;
        chain.push_back({1000 + level, 7 * level, last ? 3u : 0u, 7, last ? 0u : 1u});
        messages.push_back(recording::Name(1000 + level, "level" + std::to_string(level)));
    }
    messages.push_back(recording::Snapshot(1, chain));
    std::string file = recording::File(messages);
    char pattern[] = "/tmp/vantrel-info-bench-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0 || write(fd, file.data(), file.size()) != (ssize_t)file.size()) {
        fprintf(stderr, "info_bench: cannot write %s\n", pattern);
        exit(EXIT_FAILURE);
    }
    close(fd);
    path = pattern;
    return path;
}

void BM_InfoOnADeepChain(benchmark::State& state)
{
    const std::string& input = ChainRecording((uint32_t)state.range(0));
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    for (auto _ : state) {
        if (Info_Print(input.c_str()) != CAPTURE_OK)
            state.SkipWithError("info failed");
        fflush(stdout);
    }
    dup2(saved, 1);
    close(saved);
    close(null);
    state.counters["properties"] = (double)state.range(0);
}
BENCHMARK(BM_InfoOnADeepChain)->Arg(2500)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void RemoveRecordings()
{
    for (uint32_t depth : {2500u, 10000u, 100000u})
        unlink(ChainRecording(depth).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveRecordings();
    return 0;
}
