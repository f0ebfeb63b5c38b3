/*
 * The recording summary (see info.h). Main thread.
 */
#include "tools/capture/info.h"

#include <inttypes.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/capture/name_table.h"
#include "tools/capture/recording_scan.h"
#include "tools/capture/thread_lanes.h"

namespace {

// Running totals for one sample name on one thread. Times are in microseconds until PrintSummary
// divides them by 1000. calls adds up the call counts the samples carry, so it can exceed the
// number of samples.
struct NameStats {
    uint64_t calls;
    double total;
    double self;
    double max;
};

struct ThreadSummary {
    std::string name;
    uint32_t rank;
    uint64_t trees;
    uint64_t samples;
    std::unordered_map<uint32_t, NameStats> by_name;
};

/* A property's latest state. It is kept as its name hash under its parent
   (an index in Summary::properties), never as a whole path, because names may
   arrive after the snapshot, and because a deep tree's paths would hold as
   many hashes as its depth, each. */
struct PropertySummary {
    // Turned into text only when the tree is printed, so a name that arrives late still shows.
    uint32_t name_hash;
    uint32_t parent; /* NO_PARENT for a top-level property */
    uint32_t depth;  /* 1 for a top-level property */
    uint32_t type;
    bool has_value;
    double value;
    uint32_t frame;
};

// Everything one scan gathers. Info_Print owns it, and the handlers below get it back through
// their untyped context pointer.
struct Summary {
    NameTable names;
    std::vector<ThreadSummary> threads;
    std::map<std::string, size_t> thread_index;
    // Starts at plus infinity, and last_end at minus infinity, so the first tree sets both through
    // min and max.
    double first_start;
    double last_end;
    uint64_t samples;
    std::vector<PropertySummary> properties;               /* in the order first seen */
    std::unordered_map<uint32_t, uint32_t> property_index; /* by path hash */
    std::vector<uint32_t> snapshot_index; /* scratch: each record of the snapshot being read, in properties */
    uint32_t last_frame;
    std::string last_log_line;
};

// Each line overwrites the one before, so the last one of the recording is what remains.
void OnLogLine(void* context, const std::string& text, double) { ((Summary*)context)->last_log_line = text; }

// Adds one tree to its thread's totals and to the whole recording's. It needs at least one sample,
// which Decode_SampleTree ensures by refusing a tree that declares none.
void OnTree(void* context, const DecodedTree& tree)
{
    Summary* summary = (Summary*)context;
    ThreadSummary& thread = ThreadOrder_Find(&summary->threads, &summary->thread_index, tree.thread_name);
    thread.trees++;
    thread.samples += tree.samples.size();
    summary->samples += tree.samples.size();
    // The root alone stands for the tree's time span: a root starting at 1000 with length 250
    // moves last_end to at least 1250.
    const DecodedSample& top = tree.samples[0];
    summary->first_start = std::min(summary->first_start, top.start);
    summary->last_end = std::max(summary->last_end, top.start + top.length);
    for (const DecodedSample& sample : tree.samples) {
        // A name seen for the first time starts from zeroed totals. A name nested in itself counts
        // at both levels: a 10 us sample holding a 4 us one of the same name adds 14 to total, but
        // only 6 + 4 = 10 to self.
        NameStats& stats = thread.by_name[sample.name_hash];
        stats.calls += sample.calls;
        stats.total += sample.length;
        stats.self += sample.self;
        stats.max = std::max(stats.max, sample.length);
    }
}

// Merges one snapshot into the latest known state, matching properties by path hash. A property
// absent from this snapshot keeps the value it had before.
void OnSnapshot(void* context, const DecodedSnapshot& snapshot, double)
{
    Summary* summary = (Summary*)context;
    summary->last_frame = snapshot.frame;
    // A record's parent comes before it, so its place is known by then.
    std::vector<uint32_t>& index = summary->snapshot_index;
    index.assign(snapshot.properties.size(), NO_PARENT);
    // Record 0 is the root that holds all others; it gets no entry, and its children become the
    // top level.
    for (uint32_t i = 1; i < snapshot.properties.size(); i++) {
        const DecodedProperty& property = snapshot.properties[i];
        // The index offered here is where push_back will place a new entry: with 5 properties
        // known, a new path gets 5. The emplace and the push_back must therefore stay paired.
        auto [slot, added] = summary->property_index.emplace(property.path_hash, (uint32_t)summary->properties.size());
        if (added) {
            PropertySummary fresh{};
            fresh.name_hash = property.name_hash;
            // Parents are translated from record numbers to places in properties. With record 1
            // under the root and record 2 under record 1, record 2 takes index[1]. A new entry
            // goes to the end, so its parent's place is always the smaller one and no chain of
            // parents can loop.
            fresh.parent = property.parent == 0 || property.parent == NO_PARENT ? NO_PARENT : index[property.parent];
            // Counted from the parent's entry, because the depth sent in the message wraps at 256.
            fresh.depth = fresh.parent == NO_PARENT ? 1 : summary->properties[fresh.parent].depth + 1;
            summary->properties.push_back(fresh);
        }
        // Set for known properties too, since later records of this snapshot may name this one as
        // their parent.
        index[i] = slot->second;
        // Taken only after the push_back above, which may move the vector's storage.
        PropertySummary& last = summary->properties[slot->second];
        last.type = property.type;
        last.has_value = property.has_value;
        last.value = property.value;
        last.frame = snapshot.frame;
    }
}

// Groups and unknown types carry no value and end at the dash, so the last branch sees integer
// types alone and prints them without a fraction.
void PrintValue(const PropertySummary& property)
{
    if (!property.has_value) {
        printf("-");
    } else if (property.type == PROPERTY_BOOL) {
        printf("%s", property.value != 0 ? "true" : "false");
    } else if (property.type == PROPERTY_F32 || property.type == PROPERTY_F64) {
        printf("%.6g", property.value);
    } else {
        printf("%.0f", property.value);
    }
}

/* Indentation stops growing here; deeper properties say their depth instead. */
const uint32_t kIndentedLevels = 16;

/* The properties as a tree, each under its parent, children in the order
   first seen: one line each, with its own name only, so the output grows
   with the number of properties, however deep the tree. Walked without
   recursion. */
void PrintProperties(const Summary& summary)
{
    printf("\nproperties: %zu (last values; last frame %u)\n", summary.properties.size(), summary.last_frame);
    const uint32_t count = (uint32_t)summary.properties.size();
    // Children as linked lists in first-seen order: first child, next sibling.
    std::vector<uint32_t> first_child(count, NO_PARENT), last_child(count, NO_PARENT), next_sibling(count, NO_PARENT);
    std::vector<uint32_t> roots;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t parent = summary.properties[i].parent;
        if (parent == NO_PARENT) {
            roots.push_back(i);
            continue;
        }
        // Appends in constant time through last_child. Children 3, 5 and 8 of property 1 give
        // first_child[1] = 3, next_sibling[3] = 5 and next_sibling[5] = 8.
        if (first_child[parent] == NO_PARENT)
            first_child[parent] = i;
        else
            next_sibling[last_child[parent]] = i;
        last_child[parent] = i;
    }
    // A stack taken from the back, so the roots go in reversed to come out in first-seen order.
    std::vector<uint32_t> pending(roots.rbegin(), roots.rend());
    std::string line;
    while (!pending.empty()) {
        uint32_t at = pending.back();
        pending.pop_back();
        const PropertySummary& property = summary.properties[at];
        std::vector<uint32_t>::size_type children_at = pending.size();
        for (uint32_t child = first_child[at]; child != NO_PARENT; child = next_sibling[child])
            pending.push_back(child);
        // Only the children just pushed are turned round; what waited before them stays put.
        // Children 3, 5, 8 become 8, 5, 3, so 3 and its whole subtree print before 5.
        std::reverse(pending.begin() + (std::ptrdiff_t)children_at, pending.end());

        // Depth 1 is indented by 2 spaces and depth 16 by 32; depth 17 keeps 32 and adds "[depth
        // 17]".
        line.assign(2 * std::min(property.depth, kIndentedLevels), ' ');
        if (property.depth > kIndentedLevels)
            line += "[depth " + std::to_string(property.depth) + "] ";
        line += Capture_Printable(NameTable_Display(summary.names, property.name_hash));
        printf("%-42s %-6s ", line.c_str(), PropertyType_Name(property.type).c_str());
        PrintValue(property);
        printf("\n");
    }
}

void PrintSummary(const char* path, const Summary& summary, const ScanCounts& counts)
{
    printf("recording: %s\n", path);
    // Without samples the two bounds are still infinite and must not be printed.
    if (summary.samples > 0)
        printf("time span: %.3f ms to %.3f ms (%.3f ms)\n", summary.first_start / 1000, summary.last_end / 1000,
               (summary.last_end - summary.first_start) / 1000);
    else
        printf("time span: no samples\n");
    printf("messages: %" PRIu64 " SMPL (%" PRIu64 " partial), %" PRIu64 " SSMP, %" PRIu64 " LOGM, %" PRIu64 " PSNP",
           counts.trees, counts.partial_trees, counts.names, counts.log_lines, counts.snapshots);
    if (counts.unknown)
        printf(", %" PRIu64 " of unknown kinds", counts.unknown);
    if (counts.malformed)
        printf(", %" PRIu64 " malformed", counts.malformed);
    printf("\n");
    printf("threads: %zu\n", summary.threads.size());
    // One order serves both the thread list and the tables below it.
    std::vector<size_t> order = ThreadOrder_List(summary.threads);
    for (size_t index : order) {
        const ThreadSummary& thread = summary.threads[index];
        printf("  %-24s %8" PRIu64 " trees %10" PRIu64 " samples\n", Capture_Printable(thread.name).c_str(),
               thread.trees, thread.samples);
    }

    for (size_t index : order) {
        const ThreadSummary& thread = summary.threads[index];
        // Copied out of the hash map, which cannot be sorted in place.
        std::vector<std::pair<uint32_t, NameStats>> top(thread.by_name.begin(), thread.by_name.end());
        std::sort(top.begin(), top.end(), [](const auto& a, const auto& b) {
            // Equal self times fall back to the hash, so the order doesn't depend on how the map
            // iterates.
            return a.second.self != b.second.self ? a.second.self > b.second.self : a.first < b.first;
        });
        if (top.size() > INFO_TOP_NAMES)
            top.resize(INFO_TOP_NAMES);
        // The size after the cut: a thread with 7 names says "top 7".
        printf("\nthread %s: top %zu names by self time\n", Capture_Printable(thread.name).c_str(), top.size());
        printf("  %-32s %10s %12s %12s %12s\n", "name", "calls", "total ms", "self ms", "max ms");
        for (const auto& [hash, stats] : top) {
            std::string name = Capture_Printable(NameTable_Display(summary.names, hash));
            printf("  %-32s %10" PRIu64 " %12.3f %12.3f %12.3f\n", name.c_str(), stats.calls, stats.total / 1000,
                   stats.self / 1000, stats.max / 1000);
        }
    }

    PrintProperties(summary);
    if (!summary.last_log_line.empty())
        printf("\nlast log line: %s\n", Capture_Printable(summary.last_log_line).c_str());
}

} // namespace

// Returns the scan's status even after printing a summary, so a script can tell a damaged
// recording from a whole one.
CaptureStatus Info_Print(const char* input_path)
{
    RbinReader reader;
    CaptureStatus opened = Recording_Open(input_path, &reader);
    if (opened != CAPTURE_OK)
        return opened;
    Summary summary{};
    summary.first_start = INFINITY;
    summary.last_end = -INFINITY;
    ScanCounts counts;
    // The handlers point into summary, which therefore has to outlive the scan.
    ScanHandlers handlers{&summary, &summary.names, OnLogLine, OnTree, OnSnapshot};
    CaptureStatus status = Recording_Scan(&reader, handlers, &counts);
    fclose(reader.file);
    // Only this status suppresses the summary; after any other, what was read is still shown.
    if (status == CAPTURE_MISSING_INPUT) {
        Recording_ReportProblems(input_path, reader, counts);
        return status;
    }
    PrintSummary(input_path, summary, counts);
    if (reader.end == RBIN_END_TRUNCATED)
        printf("\nnote: the recording is cut short: it ends inside the message at byte %" PRIu64
               " (a program that is still running, or one that stopped without closing its log, leaves such a "
               "file); everything before it is shown\n",
               reader.offset);
    // Pushes the summary out before the problems are reported, so the two keep their order.
    fflush(stdout);
    Recording_ReportProblems(input_path, reader, counts);
    return status;
}
