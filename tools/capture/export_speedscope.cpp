/*
 * speedscope export (see export_speedscope.h). Main thread.
 */
#include "tools/capture/export_speedscope.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/capture/json_writer.h"
#include "tools/capture/name_table.h"
#include "tools/capture/recording_scan.h"
#include "tools/capture/sample_layout.h"
#include "tools/capture/thread_lanes.h"

namespace {

/* The format's own marker: speedscope recognises its files by it. */
const char kSchema[] = "https://www.speedscope.app/file-format-schema.json";

struct Event {
    double at;
    // The low 31 bits index the file's frame list: frame 5 opens as 0x00000005 and closes as
    // 0x80000005.
    uint32_t frame; /* top bit: a close */
};
const uint32_t kClose = 0x80000000u;

// What the scan gathers before any output is written. `events` runs parallel to the lanes, one
// list under each lane's index; `spans` and `edges` are working space for the tree in hand.
struct SpeedscopeExport {
    NameTable names;
    FirstUseOrder<uint32_t> frames; /* of name hashes */
    ThreadLanes lanes;
    std::vector<std::vector<Event>> events; /* per lane */
    std::vector<SampleSpan> spans;
    std::vector<SampleEdge> edges;
};

void OnTree(void* context, const DecodedTree& tree)
{
    SpeedscopeExport* exporter = (SpeedscopeExport*)context;
    bool created;
    ThreadLane* lane = ThreadLanes_For(&exporter->lanes, tree, &created);
    // Keeps `events` as long as the lane list: the lookup below needs an entry at the new lane's
    // index.
    if (created)
        exporter->events.emplace_back();
    std::vector<Event>& events = exporter->events[lane->index];
    // A profile's events never go back in time: a tree that a full set of lanes forced to overlap the one before
    // it starts where that one ended.
    double floor = events.empty() ? 0 : events.back().at;
    SampleLayout_Spans(tree, &exporter->spans);
    SampleLayout_Edges(tree, exporter->spans, &exporter->edges);
    // Unlike in the Chrome export, ties are not moved apart: events form an ordered list here, so
    // opens and closes at one time still nest by position.
    for (const SampleEdge& edge : exporter->edges) {
        uint32_t frame = FirstUseOrder_Of(&exporter->frames, tree.samples[edge.sample].name_hash);
        // With the lane's last event at 120, edges at 100, 110 and 130 are written at 120, 120 and
        // 130: what lies before the floor collapses to zero length, and the order is kept.
        events.push_back(Event{std::max(edge.at, floor), edge.open ? frame : frame | kClose});
    }
}

void WriteProfile(JsonWriter* json, const ThreadLane& lane, const std::vector<Event>& events)
{
    JsonWriter_Raw(json, "\n{\"type\":\"evented\",\"name\":");
    JsonWriter_String(json, lane.name);
    JsonWriter_Raw(json, ",\"unit\":\"microseconds\",\"startValue\":");
    JsonWriter_Number(json, events.empty() ? 0 : events.front().at);
    JsonWriter_Raw(json, ",\"endValue\":");
    JsonWriter_Number(json, events.empty() ? 0 : events.back().at);
    JsonWriter_Raw(json, ",\"events\":[");
    for (size_t i = 0; i < events.size(); i++) {
        JsonWriter_Raw(json, i ? ",{\"type\":\"" : "{\"type\":\"");
        JsonWriter_Raw(json, events[i].frame & kClose ? "C" : "O");
        JsonWriter_Raw(json, "\",\"frame\":");
        JsonWriter_Unsigned(json, events[i].frame & ~kClose);
        JsonWriter_Raw(json, ",\"at\":");
        JsonWriter_Number(json, events[i].at);
        JsonWriter_Raw(json, "}");
    }
    JsonWriter_Raw(json, "]}");
}

} // namespace

CaptureStatus Export_SpeedscopeStream(const char* title, RbinReader* reader, FILE* out, ScanCounts* counts)
{
    SpeedscopeExport exporter;
    ScanHandlers handlers{&exporter, &exporter.names, nullptr, OnTree, nullptr};
    // The whole recording is scanned before writing, because the frame list precedes the profiles
    // in the output and a name may arrive after its first use. Memory therefore grows with the
    // number of samples.
    CaptureStatus status = Recording_Scan(reader, handlers, counts);
    // Any other status goes on: what was read is still exported, and the status is returned at the
    // end.
    if (status == CAPTURE_MISSING_INPUT)
        return status;
    JsonWriter json;
    if (!JsonWriter_Constructor(&json, out))
        return CAPTURE_FAILED;
    JsonWriter_Raw(&json, "{\"$schema\":");
    JsonWriter_String(&json, kSchema);
    JsonWriter_Raw(&json, ",\"exporter\":\"vantrel-capture\",\"name\":");
    const char* base = strrchr(title, '/');
    JsonWriter_String(&json, base ? base + 1 : title);
    JsonWriter_Raw(&json, ",\"activeProfileIndex\":0,\"shared\":{\"frames\":[");
    // Written in index order, since events refer to a frame by its position in this list.
    for (size_t i = 0; i < exporter.frames.values.size(); i++) {
        JsonWriter_Raw(&json, i ? ",\n{\"name\":" : "\n{\"name\":");
        JsonWriter_String(&json, NameTable_Display(exporter.names, exporter.frames.values[i]));
        JsonWriter_Raw(&json, "}");
    }
    JsonWriter_Raw(&json, "]},\"profiles\":[");
    bool first = true;
    for (size_t index : ThreadOrder_List(exporter.lanes.lanes)) {
        if (!first)
            JsonWriter_Raw(&json, ",");
        first = false;
        WriteProfile(&json, exporter.lanes.lanes[index], exporter.events[index]);
    }
    JsonWriter_Raw(&json, "\n]}\n");
    // The writes above go unchecked; the flush result decides the status, and has to be taken
    // before the destructor.
    bool written = JsonWriter_Flush(&json);
    JsonWriter_Destructor(&json);
    return written ? status : CAPTURE_UNWRITABLE_OUTPUT;
}
