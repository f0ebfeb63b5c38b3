// Makes a large, game-like recording with the library itself, for the viewer's browser tests and its benchmark:
// the samples go through the real begin and end calls, the worker and the log file, so the file is what a user's
// program would write. Per frame: a "Frame" tree on Main (7 samples, a merged DrawBatch ×8), a "PhysicsStep" tree
// on Physics (merged Integrate ×4 and Collide ×4), and one "WorkerFrame" tree of 20 jobs (61 samples) on each
// worker, its decompressions busy for 0.5 to 2.75 µs; the frame's time and draw count as properties, a log line every 500 frames. Every 1000th frame sleeps
// 20 ms, so the frame graph has slow frames to find. The threads are paced to a steady rate (three million samples
// a second by default) so that the worker and the disk keep up and no tree is dropped.
//
//   web_generate_recording --samples N --log-dir DIR [--rate SAMPLES_PER_SECOND]
//
// Prints "RECORDING <path> <bytes> <samples closed>" at the end; exit status 1 on failure.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "vantrel/core/vantrel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWorkers = 4;
constexpr int kJobsPerWorkerFrame = 20;
constexpr long kSamplesPerFrame = 7 + 3 + kWorkers * (1 + 3 * kJobsPerWorkerFrame);
constexpr int kSlowFrameEvery = 1000;
constexpr int kPaceEvery = 16; // frames between two waits for the schedule
const char* const kWorkerNames[kWorkers] = {"Worker 1", "Worker 2", "Worker 3", "Worker 4"};

VTL_DEFINE_PROPERTY_GROUP(generator_group, "Generator", NULL, "The generated program's frame loop");
VTL_DEFINE_PROPERTY_F64(generator_frame_us, "Frame time (us)", 0.0, 0, &generator_group, "Duration of the last frame");
VTL_DEFINE_PROPERTY_U32(generator_draws, "Draws", 0, 0, &generator_group, "Draw calls of the last frame");

std::atomic<long> g_closed{0};

/* Busy work of about `microseconds`, so that jobs take time the recording can show. */
void Spin(double microseconds)
{
    const Clock::time_point end = Clock::now() +
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(microseconds));
    while (Clock::now() < end) {
    }
}

/* Waits until frame `frame` is due: frames are spread evenly over time at the requested rate. */
void Pace(Clock::time_point start, long frame, double frame_seconds)
{
    if (frame % kPaceEvery == 0)
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame * frame_seconds)));
}

void MainThread(long frames, Clock::time_point start, double frame_seconds)
{
    _vtl_SetCurrentThreadName("Main");
    for (long frame = 0; frame < frames; frame++) {
        Pace(start, frame, frame_seconds);
        auto began = Clock::now();
        VTL_BEGIN_CPU_SAMPLE(Frame, 0);
        VTL_BEGIN_CPU_SAMPLE(Update, 0);
        VTL_BEGIN_CPU_SAMPLE(AI, 0);
        VTL_END_CPU_SAMPLE();
        VTL_BEGIN_CPU_SAMPLE(Animation, 0);
        if (frame % kSlowFrameEvery == kSlowFrameEvery / 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        VTL_END_CPU_SAMPLE();
        VTL_END_CPU_SAMPLE();
        VTL_BEGIN_CPU_SAMPLE(Render, 0);
        VTL_BEGIN_CPU_SAMPLE(Cull, 0);
        VTL_END_CPU_SAMPLE();
        for (int draw = 0; draw < 8; draw++) {
            VTL_BEGIN_CPU_SAMPLE(DrawBatch, VTL_SAMPLE_FLAG_MERGE_REPEATS);
            VTL_END_CPU_SAMPLE();
        }
        VTL_END_CPU_SAMPLE();
        VTL_END_CPU_SAMPLE();
        g_closed += 7;
        VTL_PROPERTY_SET_F64(generator_frame_us,
                             std::chrono::duration<double, std::micro>(Clock::now() - began).count());
        VTL_PROPERTY_SET_U32(generator_draws, 8 + frame % 24);
        _vtl_PropertySnapshotAll();
        _vtl_PropertyFrameResetAll();
        if (frame % 500 == 0) {
            char line[64];
            snprintf(line, sizeof(line), "generator: frame %ld", frame);
            _vtl_LogText(line);
        }
    }
}

void PhysicsThread(long frames, Clock::time_point start, double frame_seconds)
{
    _vtl_SetCurrentThreadName("Physics");
    for (long frame = 0; frame < frames; frame++) {
        Pace(start, frame, frame_seconds);
        VTL_BEGIN_CPU_SAMPLE(PhysicsStep, 0);
        for (int step = 0; step < 4; step++) {
            VTL_BEGIN_CPU_SAMPLE(Integrate, VTL_SAMPLE_FLAG_MERGE_REPEATS);
            VTL_END_CPU_SAMPLE();
            VTL_BEGIN_CPU_SAMPLE(Collide, VTL_SAMPLE_FLAG_MERGE_REPEATS);
            VTL_END_CPU_SAMPLE();
        }
        VTL_END_CPU_SAMPLE();
        g_closed += 3;
    }
}

void WorkerThread(const char* name, long frames, Clock::time_point start, double frame_seconds)
{
    _vtl_SetCurrentThreadName(name);
    for (long frame = 0; frame < frames; frame++) {
        Pace(start, frame, frame_seconds);
        VTL_BEGIN_CPU_SAMPLE(WorkerFrame, 0);
        for (int job = 0; job < kJobsPerWorkerFrame; job++) {
            VTL_BEGIN_CPU_SAMPLE(Job, 0);
            VTL_BEGIN_CPU_SAMPLE(Read, 0);
            VTL_END_CPU_SAMPLE();
            VTL_BEGIN_CPU_SAMPLE(Decompress, 0);
            Spin(0.5 + 0.75 * (job % 4));
            VTL_END_CPU_SAMPLE();
            VTL_END_CPU_SAMPLE();
        }
        VTL_END_CPU_SAMPLE();
        g_closed += 1 + 3 * kJobsPerWorkerFrame;
    }
}

/* The one .rbin file the instance wrote into `directory`, or "". */
std::string FindRecording(const std::string& directory)
{
    std::string found;
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr)
        return found;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".rbin") == 0)
            found = directory + "/" + name;
    }
    closedir(folder);
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    long samples = 0;
    double rate = 3e6;
    std::string directory;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--samples")
            samples = atol(argv[i + 1]);
        else if (arg == "--rate")
            rate = atof(argv[i + 1]);
        else if (arg == "--log-dir")
            directory = argv[i + 1];
    }
    if (samples <= 0 || rate <= 0 || directory.empty() || argc % 2 != 1) {
        fprintf(stderr, "usage: %s --samples N --log-dir DIR [--rate SAMPLES_PER_SECOND]\n", argv[0]);
        return 2;
    }
    if (!FindRecording(directory).empty()) {
        fprintf(stderr, "generator: %s already holds a recording; give an empty folder\n", directory.c_str());
        return 1;
    }
    vtlSettings* settings = _vtl_Settings();
    settings->localhost_only = VTL_TRUE;
    settings->log_directory = directory.c_str();
    Vantrel* vantrel = nullptr;
    if (TestPort_CreateInstance(&vantrel) != VTL_ERROR_NONE) {
        fprintf(stderr, "generator: the profiler did not start: %s\n", vtl_GetLastErrorMessage());
        return 1;
    }
    const long frames = (samples + kSamplesPerFrame - 1) / kSamplesPerFrame;
    const double frame_seconds = kSamplesPerFrame / rate;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> threads;
    threads.emplace_back(MainThread, frames, start, frame_seconds);
    threads.emplace_back(PhysicsThread, frames, start, frame_seconds);
    for (const char* name : kWorkerNames)
        threads.emplace_back(WorkerThread, name, frames, start, frame_seconds);
    for (std::thread& thread : threads)
        thread.join();
    _vtl_DestroyGlobalInstance(vantrel);

    std::string path = FindRecording(directory);
    struct stat status;
    if (path.empty() || stat(path.c_str(), &status) != 0) {
        fprintf(stderr, "generator: no recording in %s\n", directory.c_str());
        return 1;
    }
    printf("RECORDING %s %lld %ld\n", path.c_str(), (long long)status.st_size, g_closed.load());
    return 0;
}
