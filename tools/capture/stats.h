/*
 * `vantrel-capture stats [--csv|--json] IN.rbin`: per thread and sample
 * name, the samples, calls, total and self time, and the mean, median, 99th
 * percentile and maximum of one sample, in microseconds. A sample that
 * merged repeated calls is one sample holding their sum (its calls are
 * counted); a sample inside a sample of the same name is part of that one's
 * time, so it adds its calls and self time but is no sample of its own.
 * Threads come in the order every output lists them (thread_lanes.h),
 * names by total time. Also the collection that `diff` compares. Keeps
 * every sample's length (8 bytes each) for the percentiles. Main thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_STATS_H
#define VANTREL_TOOLS_CAPTURE_STATS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "tools/capture/capture_status.h"
#include "tools/capture/name_table.h"

struct NameStatistics {
    uint32_t name_hash;
    std::string name; /* or "#" and the hash when the recording never named it */
    uint64_t samples;
    uint64_t calls;
    double total;
    double self;
    double mean; /* total / samples */
    double median;
    double p99; /* nearest rank */
    double max;
};

struct ThreadStatistics {
    std::string name;
    std::vector<NameStatistics> names; /* by total time, most first */
};

enum StatsFormat {
    STATS_TEXT = 0,
    STATS_CSV,
    STATS_JSON,
};

/* Reads a recording (reporting its problems on stderr) into per-thread statistics; the status of reading it. */
CaptureStatus Stats_Collect(const char* input_path, std::vector<ThreadStatistics>* threads);

/* The sub-command. Returns the exit status. */
CaptureStatus Stats_Print(const char* input_path, StatsFormat format);

#endif
