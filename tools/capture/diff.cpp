/*
 * Comparing two recordings (see diff.h). Main thread.
 */
#include "tools/capture/diff.h"

#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "tools/capture/stats.h"
#include "tools/capture/thread_lanes.h"

namespace {

// Reads two recordings into per-thread statistics, pairs their names by thread name and name hash,
// and prints one row for each name of the new recording, then a verdict. The lookup map and the
// Comparison rows hold pointers into the two statistics vectors, so neither vector may change
// until the table is printed. Names found only in the base recording get no row. The result is
// CAPTURE_FAILED as soon as one name got slower, so a script can act on the exit status.
const double kResolutionUs = 1.0;

struct Comparison {
    std::string thread;
    const NameStatistics* base;
    const NameStatistics* now;
    bool slower;
};

/* The change from `before` to `after` in percent; infinite growth from zero. */
double Change(double before, double after)
{
    // Keeps the division away from zero: 0 to 5 gives infinity, which passes any finite threshold,
    // while 0 to 0 counts as no change.
    if (before == 0)
        return after == 0 ? 0 : INFINITY;
    return (after - before) / before * 100;
}

} // namespace

CaptureStatus Diff_Run(const char* base_path, const char* new_path, double threshold_percent)
{
    std::vector<ThreadStatistics> base, now;
    // A cut-short or partly damaged recording is compared on what it holds, since a build's recording may end in
    // the middle of a message.
    CaptureStatus status = Stats_Collect(base_path, &base);
    if (CaptureStatus_Unreadable(status))
        return status;
    status = Stats_Collect(new_path, &now);
    if (CaptureStatus_Unreadable(status))
        return status;

    std::map<std::pair<std::string, uint32_t>, const NameStatistics*> before;
    for (const ThreadStatistics& thread : base)
        for (const NameStatistics& row : thread.names)
            before[{thread.name, row.name_hash}] = &row;
    std::vector<Comparison> rows;
    for (const ThreadStatistics& thread : now) {
        // Rows of this thread are still printed, but they cannot make the comparison fail.
        bool judged = thread.name != THREAD_ORDER_PROFILER;
        for (const NameStatistics& row : thread.names) {
            auto found = before.find({thread.name, row.name_hash});
            const NameStatistics* old = found == before.end() ? nullptr : found->second;
            // Mean and median must both pass the threshold, so a few outliers that lift only the
            // mean do not count. The mean must also grow by more than kResolutionUs: at a
            // threshold of 10, a mean going from 2 to 2.5 is +25 % but only 0.5 µs more, so it is
            // not slower.
            bool slower = judged && old && old->samples >= DIFF_MIN_SAMPLES && row.samples >= DIFF_MIN_SAMPLES &&
                Change(old->mean, row.mean) > threshold_percent &&
                Change(old->median, row.median) > threshold_percent && row.mean - old->mean > kResolutionUs;
            rows.push_back(Comparison{thread.name, old, &row, slower});
        }
    }

    size_t slower = 0;
    printf("per sample, in microseconds; a name is slower when its mean and median grew by over %.4g %%\n",
           threshold_percent);
    printf("%-20s %-32s %12s %12s %9s %12s %12s %9s\n", "thread", "name", "base mean", "new mean", "change", "base p99",
           "new p99", "change");
    for (const Comparison& row : rows) {
        printf("%-20s %-32s ", Capture_Printable(row.thread).c_str(), Capture_Printable(row.now->name).c_str());
        if (!row.base) {
            printf("%12s %12.3f %9s %12s %12.0f %9s  new\n", "-", row.now->mean, "", "-", row.now->p99, "");
            continue;
        }
        printf("%12.3f %12.3f %+8.1f%% %12.0f %12.0f %+8.1f%%%s\n", row.base->mean, row.now->mean,
               Change(row.base->mean, row.now->mean), row.base->p99, row.now->p99, Change(row.base->p99, row.now->p99),
               row.slower ? "  SLOWER" : "");
        if (row.slower)
            slower++;
    }
    if (slower)
        printf("\n%zu name%s got slower by over %.4g %%\n", slower, slower == 1 ? "" : "s", threshold_percent);
    else
        printf("\nno name got slower by over %.4g %%\n", threshold_percent);
    fflush(stdout);
    return slower ? CAPTURE_FAILED : CAPTURE_OK;
}
