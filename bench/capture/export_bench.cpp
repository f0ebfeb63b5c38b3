/*
 * How fast vantrel-capture exports a large recording, and that its memory
 * stays flat. Builds a demo-like recording of about 200 MB once (four
 * threads of nested samples, a property snapshot per frame, a log line now
 * and then), then times the Chrome export to /dev/null (the tool's own cost)
 * and to a file in the temporary folder, and the plain decoding pass. Peak
 * memory is reported as the growth of the resident set over the run.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/recording_builder.h"
#include "tools/capture/export_chrome.h"
#include "tools/capture/recording_scan.h"

namespace {

// The target size, 200 * 1,048,576 = 209,715,200 bytes. It is tested before each frame is built,
// so the file ends at or just past it, by less than one frame's messages.
const uint64_t kRecordingBytes = 200ull << 20;

// Linux gives ru_maxrss in KiB as a high-water mark that never falls. The difference of two
// readings is therefore zero unless the work between them pushed past every earlier peak of the
// process, including those of cases run before.
long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Empty until RecordingPath has created the file; main reads it to know whether there is anything
// to delete.
std::string g_recording_path;

/* The recording, written once per process. */
const std::string& RecordingPath()
{
    std::string& path = g_recording_path;
    if (!path.empty())
        return path;
    // mkstemp replaces the X's in this array, so the path can be copied from it only after the
    // call.
    char pattern[] = "/tmp/vantrel-capture-bench-XXXXXX";
    int fd = mkstemp(pattern);
    path = pattern;
    FILE* file = fdopen(fd, "wb");
    // The position in this list sets the hash used below: entry i is named under 1000 + i, so
    // "RecursiveTask" at index 10 is 1010 in the Tasks tree.
    std::vector<std::string> names = {
        "Frame",     "Update",      "AI",         "Animation", "Render",        "Cull",
        "DrawBatch", "PhysicsStep", "Integrate",  "Collide",   "RecursiveTask", "Subdivide",
        "LoadAsset", "Read",        "Decompress", "Demo",      "Frames",        "Frame time (ms)"};
    std::string header = "VTLBLOGF";
    for (uint32_t i = 0; i < names.size(); i++)
        header += recording::Name(1000 + i, names[i]);
    fwrite(header.data(), 1, header.size(), file);
    uint64_t written = header.size();
    double now = 0;
    for (uint32_t frame = 0; written < kRecordingBytes; frame++) {
        std::string chunk;
        // Samples are listed parent first, and the last number of each row matches its count of
        // children: 1000 holds 1001 and 1004, and 1001 holds 1002 and 1003.
        chunk += recording::Tree("Main",
                                 {{1000, now, 6000, 20, 1, 2},
                                  {1001, now, 1000, 10, 1, 2},
                                  {1002, now, 400, 400, 1, 0},
                                  {1003, now + 400, 600, 600, 1, 0},
                                  {1004, now + 1000, 5000, 10, 1, 2},
                                  {1005, now + 1000, 300, 300, 1, 0},
                                  {1006, now + 1300, 800, 800, 8, 0}});
        chunk += recording::Tree(
            "Physics",
            {{1007, now + 100, 1600, 5, 1, 2}, {1008, now + 100, 600, 600, 4, 0}, {1009, now + 250, 1000, 1000, 4, 0}});
        chunk += recording::Tree("Tasks", {{1010, now + 200, 2500, 2, 1, 1}, {1011, now + 200, 2498, 2498, 63, 0}});
        // Two values change with the frame: 1016 carries the frame number, and 1017 cycles through
        // 6, 7 and 8.
        chunk += recording::Snapshot(
            frame,
            {{0, 0, 0, 0, 1}, {1015, 7, 0, 0, 2}, {1016, 8, 6, (double)frame, 0}, {1017, 9, 7, 6.0 + frame % 3, 0}});
        if (frame % 3 == 0)
            chunk += recording::Tree("Loader",
                                     {{1012, now + 300, 1000, 3, 1, 2},
                                      {1013, now + 300, 300, 300, 1, 0},
                                      {1014, now + 600, 700, 700, 1, 0}});
        if (frame % 60 == 0)
            chunk += recording::Log("frame " + std::to_string(frame));
        fwrite(chunk.data(), 1, chunk.size(), file);
        written += chunk.size();
        // The longest tree ends 6000 after now, so successive frames never overlap in time.
        now += 16667;
    }
    // Closing flushes the buffered tail, which has to happen before a case opens the file by its
    // path.
    fclose(file);
    return path;
}

void ExportTo(benchmark::State& state, const char* output)
{
    const std::string& input = RecordingPath();
    // Read after RecordingPath, so memory used to build the recording is already in the baseline
    // and not counted as growth.
    long before = PeakResidentKiB();
    uint64_t bytes = 0, trees = 0;
    for (auto _ : state) {
        FILE* in = fopen(input.c_str(), "rb");
        // Mode "wb" truncates, so each iteration writes a fresh export instead of adding to the
        // last.
        FILE* out = fopen(output, "wb");
        RbinReader reader;
        RbinReader_Open(&reader, in);
        ScanCounts counts;
        CaptureStatus status = Export_ChromeStream("bench", &reader, out, &counts);
        bytes += reader.file_size;
        // Assigned, not summed like bytes: every iteration exports the same recording, so the
        // counter is trees per export.
        trees = counts.trees;
        if (status != CAPTURE_OK)
            state.SkipWithError("the export failed");
        fclose(in);
        fclose(out);
    }
    // The rate is in bytes of recording read, not of JSON written, which keeps it comparable with
    // BM_DecodeOnly.
    state.SetBytesProcessed((int64_t)bytes);
    state.counters["trees"] = (double)trees;
    state.counters["recording_MB"] = (double)kRecordingBytes / (1 << 20);
    state.counters["peak_rss_growth_MiB"] = (double)(PeakResidentKiB() - before) / 1024;
}

void BM_ExportChromeToDevNull(benchmark::State& state) { ExportTo(state, "/dev/null"); }
// A fixed count of three stops the library from choosing its own number of passes over so large a
// file.
BENCHMARK(BM_ExportChromeToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ExportChromeToFile(benchmark::State& state)
{
    std::string output = RecordingPath() + ".json";
    ExportTo(state, output.c_str());
    unlink(output.c_str());
}
BENCHMARK(BM_ExportChromeToFile)->Unit(benchmark::kMillisecond)->Iterations(3);

/* Decoding alone: the pass that info makes. */
void BM_DecodeOnly(benchmark::State& state)
{
    const std::string& input = RecordingPath();
    uint64_t bytes = 0;
    for (auto _ : state) {
        FILE* in = fopen(input.c_str(), "rb");
        RbinReader reader;
        RbinReader_Open(&reader, in);
        ScanCounts counts;
        // Empty handlers leave only the decoding and counting, a baseline to set the export times
        // against.
        Recording_Scan(&reader, ScanHandlers{}, &counts);
        bytes += reader.file_size;
        benchmark::DoNotOptimize(counts.trees);
        fclose(in);
    }
    state.SetBytesProcessed((int64_t)bytes);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Tests the global instead of calling RecordingPath, which would build the whole recording
    // just to delete it when a filter selected no case.
    if (!g_recording_path.empty())
        unlink(g_recording_path.c_str());
    return 0;
}
