/*
 * Per-name statistics of a recording (see stats.h). Main thread.
 */
#include "tools/capture/stats.h"

#include <errno.h>
#include <inttypes.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "tools/capture/json_writer.h"
#include "tools/capture/recording_scan.h"
#include "tools/capture/thread_lanes.h"

namespace {

// `calls` and `self` add up every sample of the name, while `lengths` leaves out nested ones, so
// its size can be smaller than the number of samples seen.
struct NameSums {
    uint64_t calls;
    double self;
    std::vector<double> lengths; /* of each sample of the name that is not inside another of it */
};

struct ThreadSums {
    std::string name;
    uint32_t rank;
    std::unordered_map<uint32_t, NameSums> by_name;
};

// Everything one scan gathers; it reaches OnTree as the handler context. Threads are found by
// index and not by pointer, because the vector may move its elements as it grows.
struct Collection {
    NameTable names;
    std::vector<ThreadSums> threads; /* in order of first appearance */
    std::map<std::string, size_t> thread_index;
    std::vector<uint32_t> open_names; /* per level of the tree being read: the name open there */
};

// Walks the samples in tree order, parents first, keeping the names of the current sample's
// ancestors in `open`. For A holding B holding another A, the name A gets the calls and self time
// of both samples but just the outer length, so its total does not count the inner time twice.
void OnTree(void* context, const DecodedTree& tree)
{
    Collection* collection = (Collection*)context;
    ThreadSums& thread = ThreadOrder_Find(&collection->threads, &collection->thread_index, tree.thread_name);
    std::vector<uint32_t>& open = collection->open_names;
    for (const DecodedSample& sample : tree.samples) {
        // Cuts the path back to the ancestors of this sample: at level 2 two names stay, at level
        // 0 none, which also clears what the previous tree left. It relies on levels rising by at
        // most one from a sample to the next.
        open.resize(sample.level);
        NameSums& sums = thread.by_name[sample.name_hash];
        sums.calls += sample.calls;
        sums.self += sample.self;
        if (std::find(open.begin(), open.end(), sample.name_hash) == open.end())
            sums.lengths.push_back(sample.length);
        open.push_back(sample.name_hash);
    }
}

// Needs ascending input and returns a value that was really measured, never an average of two. For
// ten lengths, 0.5 gives rank 5 and so the fifth smallest, and 0.99 gives 9.9, rounded up to rank
// 10, the largest. The median of 10 and 20 is 10.
double NearestRank(const std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    size_t rank = (size_t)ceil(fraction * (double)sorted.size());
    // Ranks count from 1. The clamp keeps the index inside the vector even for a fraction of 0 or
    // a product that rounds past the size.
    return sorted[std::min(std::max(rank, (size_t)1), sorted.size()) - 1];
}

// Runs after the whole scan, so a name that arrived later than the trees using it is still shown.
// It sorts the lengths inside the collection, leaving them reordered.
std::vector<ThreadStatistics> Summarise(Collection* collection)
{
    std::vector<ThreadStatistics> threads;
    for (size_t index : ThreadOrder_List(collection->threads)) {
        ThreadSums& sums = collection->threads[index];
        ThreadStatistics thread{sums.name, {}};
        for (auto& [hash, name] : sums.by_name) {
            // One sort serves the median, the 99th percentile and the maximum, which is the last
            // element.
            std::sort(name.lengths.begin(), name.lengths.end());
            NameStatistics row{};
            row.name_hash = hash;
            row.name = NameTable_Display(collection->names, hash);
            row.samples = name.lengths.size();
            row.calls = name.calls;
            for (double length : name.lengths)
                row.total += length;
            row.self = name.self;
            row.mean = row.samples ? row.total / (double)row.samples : 0;
            row.median = NearestRank(name.lengths, 0.5);
            row.p99 = NearestRank(name.lengths, 0.99);
            row.max = name.lengths.empty() ? 0 : name.lengths.back();
            thread.names.push_back(row);
        }
        // Equal totals fall back to the name, because the unordered map yields its entries in no
        // fixed order.
        std::sort(thread.names.begin(), thread.names.end(), [](const NameStatistics& a, const NameStatistics& b) {
            return a.total != b.total ? a.total > b.total : a.name < b.name;
        });
        threads.push_back(thread);
    }
    return threads;
}

/* A CSV field: quoted when it holds a separator, a quote or a line break, with quotes doubled. */
std::string CsvField(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    // The text a,"b" becomes "a,""b""" with the outer quotes included.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Column widths are minimums: a name longer than 32 characters is printed whole and pushes its row
// to the right.
void PrintText(const std::vector<ThreadStatistics>& threads)
{
    printf("times in microseconds; mean, median, p99 and max are per sample (a merged sample holds all its calls)\n");
    for (const ThreadStatistics& thread : threads) {
        printf("\nthread %s\n", Capture_Printable(thread.name).c_str());
        printf("  %-32s %9s %10s %14s %14s %12s %12s %12s %12s\n", "name", "samples", "calls", "total", "self", "mean",
               "median", "p99", "max");
        for (const NameStatistics& row : thread.names)
            printf("  %-32s %9" PRIu64 " %10" PRIu64 " %14.0f %14.0f %12.3f %12.0f %12.0f %12.0f\n",
                   Capture_Printable(row.name).c_str(), row.samples, row.calls, row.total, row.self, row.mean,
                   row.median, row.p99, row.max);
    }
}

// Names keep their exact characters here, with CSV quoting alone, where the text output passes
// them through Capture_Printable.
void PrintCsv(const std::vector<ThreadStatistics>& threads)
{
    printf("thread,name,samples,calls,total_us,self_us,mean_us,median_us,p99_us,max_us\n");
    for (const ThreadStatistics& thread : threads) {
        for (const NameStatistics& row : thread.names)
            printf("%s,%s,%" PRIu64 ",%" PRIu64 ",%.0f,%.0f,%.3f,%.0f,%.0f,%.0f\n", CsvField(thread.name).c_str(),
                   CsvField(row.name).c_str(), row.samples, row.calls, row.total, row.self, row.mean, row.median,
                   row.p99, row.max);
    }
}

// Writes the document piece by piece to stdout. False means that the writer could not be set up or
// that its flush failed.
bool PrintJson(const std::vector<ThreadStatistics>& threads)
{
    JsonWriter json;
    if (!JsonWriter_Constructor(&json, stdout))
        return false;
    JsonWriter_Raw(&json, "{\"unit\":\"microseconds\",\"per\":\"sample\",\"threads\":[");
    for (size_t t = 0; t < threads.size(); t++) {
        // The comma goes in front of each element but the first, so none trails before the closing
        // bracket; the names below do the same.
        JsonWriter_Raw(&json, t ? ",\n{\"name\":" : "\n{\"name\":");
        JsonWriter_String(&json, threads[t].name);
        JsonWriter_Raw(&json, ",\"names\":[");
        for (size_t n = 0; n < threads[t].names.size(); n++) {
            const NameStatistics& row = threads[t].names[n];
            JsonWriter_Raw(&json, n ? ",\n {\"name\":" : "\n {\"name\":");
            JsonWriter_String(&json, row.name);
            // The keys are fixed words that need no escaping, so they are written raw. Counts
            // become doubles, exact up to 2^53.
            const std::pair<const char*, double> values[] = {
                {"samples", (double)row.samples},
                {"calls", (double)row.calls},
                {"total", row.total},
                {"self", row.self},
                {"mean", row.mean},
                {"median", row.median},
                {"p99", row.p99},
                {"max", row.max},
            };
            for (const auto& [key, value] : values) {
                JsonWriter_Raw(&json, ",\"");
                JsonWriter_Raw(&json, key);
                JsonWriter_Raw(&json, "\":");
                JsonWriter_Number(&json, value);
            }
            JsonWriter_Raw(&json, "}");
        }
        JsonWriter_Raw(&json, "]}");
    }
    JsonWriter_Raw(&json, "\n]}\n");
    // The result has to be taken before the destructor ends the writer.
    bool written = JsonWriter_Flush(&json);
    JsonWriter_Destructor(&json);
    return written;
}

} // namespace

// When the recording cannot be opened, `threads` stays as it was and there is no file to close.
// After a scan it is filled even if problems were met, so a damaged recording yields statistics of
// what was read.
CaptureStatus Stats_Collect(const char* input_path, std::vector<ThreadStatistics>* threads)
{
    RbinReader reader;
    CaptureStatus opened = Recording_Open(input_path, &reader);
    if (opened != CAPTURE_OK)
        return opened;
    Collection collection;
    ScanCounts counts;
    // Log lines and snapshots have null handlers: they are decoded and counted but go nowhere.
    ScanHandlers handlers{&collection, &collection.names, nullptr, OnTree, nullptr};
    CaptureStatus status = Recording_Scan(&reader, handlers, &counts);
    // The report needs just the positions and the end reason kept in `reader`, so the file can be
    // closed first.
    fclose(reader.file);
    Recording_ReportProblems(input_path, reader, counts);
    *threads = Summarise(&collection);
    return status;
}

CaptureStatus Stats_Print(const char* input_path, StatsFormat format)
{
    std::vector<ThreadStatistics> threads;
    CaptureStatus status = Stats_Collect(input_path, &threads);
    // Stops before anything is printed, so an unreadable input leaves stdout empty.
    if (CaptureStatus_Unreadable(status))
        return status;
    bool written = true;
    if (format == STATS_JSON)
        written = PrintJson(threads);
    else if (format == STATS_CSV)
        PrintCsv(threads);
    else
        PrintText(threads);
    // Output is buffered, so a full disk or closed pipe may show only at the flush; ferror also
    // catches a write that failed earlier. EIO stands in when errno holds no reason.
    if (!written || fflush(stdout) != 0 || ferror(stdout)) {
        Capture_Error("cannot write the statistics: %s", strerror(errno ? errno : EIO));
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    // Problems met while reading still decide the exit status, although the statistics were
    // printed.
    return status;
}
