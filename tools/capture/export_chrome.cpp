/*
 * Chrome trace-event export (see export_chrome.h). Main thread.
 *
 * Trace viewers require the complete events of one tid to nest, and tell
 * functions apart by name and args together. So each sample goes where
 * sample_layout.h puts it (merged samples as totals, ties moved apart by
 * nanoseconds), and carries its name alone: no args. What a viewer need not
 * read sits beside the standard fields, where viewers ignore it: "calls"
 * for merged calls, "first_call_ts" for a sample laid out as a total, and
 * "partial" for a copy sent while its top-level sample was open.
 */
#include "tools/capture/export_chrome.h"

#include <math.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/capture/json_writer.h"
#include "tools/capture/name_table.h"
#include "tools/capture/sample_layout.h"
#include "tools/capture/thread_lanes.h"

namespace {

const uint32_t kProcessId = 1;

struct ChromeExport {
    JsonWriter json;
    NameTable names;
    double first_time; /* start of the first sample, for what precedes every tree */
    bool wrote_event;
    ThreadLanes lanes; /* tid 0 is the process-wide track of the counters and log lines */
    std::unordered_map<uint32_t, double> counter_values;
    std::vector<SampleSpan> spans;
    std::vector<SampleEdge> edges;
    std::vector<double> opened; /* per sample: the times of its open and close edges */
    std::vector<double> closed;
};

void BeginEvent(ChromeExport* exporter)
{
    JsonWriter_Raw(&exporter->json, exporter->wrote_event ? ",\n{" : "\n{");
    exporter->wrote_event = true;
}

/* The common tail of an event: ,"pid":1,"tid":N */
void ProcessAndThread(ChromeExport* exporter, uint32_t tid)
{
    JsonWriter_Raw(&exporter->json, ",\"pid\":");
    JsonWriter_Unsigned(&exporter->json, kProcessId);
    JsonWriter_Raw(&exporter->json, ",\"tid\":");
    JsonWriter_Unsigned(&exporter->json, tid);
}

void Metadata(ChromeExport* exporter, const char* kind, uint32_t tid, const char* key, const std::string* text,
              uint64_t number)
{
    BeginEvent(exporter);
    JsonWriter_Raw(&exporter->json, "\"name\":\"");
    JsonWriter_Raw(&exporter->json, kind);
    JsonWriter_Raw(&exporter->json, "\",\"ph\":\"M\"");
    ProcessAndThread(exporter, tid);
    JsonWriter_Raw(&exporter->json, ",\"args\":{\"");
    JsonWriter_Raw(&exporter->json, key);
    JsonWriter_Raw(&exporter->json, "\":");
    if (text)
        JsonWriter_String(&exporter->json, *text);
    else
        JsonWriter_Unsigned(&exporter->json, number);
    JsonWriter_Raw(&exporter->json, "}}");
}

double EventTime(const ChromeExport* exporter, double stream_time)
{
    if (stream_time >= 0)
        return stream_time;
    return exporter->first_time;
}

void OnTree(void* context, const DecodedTree& tree)
{
    ChromeExport* exporter = (ChromeExport*)context;
    bool created;
    ThreadLane* lane = ThreadLanes_For(&exporter->lanes, tree, &created);
    // Viewers list threads by tid (speedscope by its text) or by sort index: numbers of seven digits that start
    // with the rank list a main thread first and the profiler's own worker thread last either way.
    uint32_t tid = (lane->rank + 1) * 1000000 + lane->index + 1;
    if (created) {
        Metadata(exporter, "thread_name", tid, "name", &lane->name, 0);
        Metadata(exporter, "thread_sort_index", tid, "sort_index", nullptr, tid);
    }
    SampleLayout_Spans(tree, &exporter->spans);
    SampleLayout_Edges(tree, exporter->spans, &exporter->edges);
    SampleLayout_Separate(&exporter->edges, &lane->last_event);
    size_t count = tree.samples.size();
    exporter->opened.resize(count);
    exporter->closed.resize(count);
    for (const SampleEdge& edge : exporter->edges)
        (edge.open ? exporter->opened : exporter->closed)[edge.sample] = edge.at;
    JsonWriter* json = &exporter->json;
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        double start = exporter->opened[i];
        BeginEvent(exporter);
        JsonWriter_Raw(json, "\"name\":");
        if (const std::string* name = NameTable_Find(exporter->names, sample.name_hash))
            JsonWriter_String(json, *name);
        else
            JsonWriter_String(json, NameTable_Display(exporter->names, sample.name_hash));
        JsonWriter_Raw(json, ",\"ph\":\"X\",\"ts\":");
        JsonWriter_Number(json, start);
        JsonWriter_Raw(json, ",\"dur\":");
        // In whole nanoseconds where the times are (the difference of two such doubles is not always one itself).
        double length = exporter->closed[i] - start;
        double in_nanoseconds = round(length * 1000) / 1000;
        JsonWriter_Number(json, fabs(in_nanoseconds - length) < 1e-7 ? in_nanoseconds : length);
        ProcessAndThread(exporter, tid);
        if (sample.calls > 1) {
            JsonWriter_Raw(json, ",\"calls\":");
            JsonWriter_Unsigned(json, sample.calls);
        }
        if (exporter->spans[i].as_total) {
            JsonWriter_Raw(json, ",\"first_call_ts\":");
            JsonWriter_Number(json, sample.start);
        }
        if (tree.partial)
            JsonWriter_Raw(json, ",\"partial\":true");
        JsonWriter_Raw(json, "}");
    }
}

void OnLogLine(void* context, const std::string& text, double stream_time)
{
    ChromeExport* exporter = (ChromeExport*)context;
    JsonWriter* json = &exporter->json;
    BeginEvent(exporter);
    JsonWriter_Raw(json, "\"name\":");
    JsonWriter_String(json, text);
    JsonWriter_Raw(json, ",\"cat\":\"log\",\"ph\":\"i\",\"s\":\"g\",\"ts\":");
    JsonWriter_Number(json, EventTime(exporter, stream_time));
    ProcessAndThread(exporter, 0);
    JsonWriter_Raw(json, "}");
}

void OnSnapshot(void* context, const DecodedSnapshot& snapshot, double stream_time)
{
    ChromeExport* exporter = (ChromeExport*)context;
    JsonWriter* json = &exporter->json;
    for (uint32_t i = 0; i < snapshot.properties.size(); i++) {
        const DecodedProperty& property = snapshot.properties[i];
        if (!property.has_value || !isfinite(property.value))
            continue;
        // Counters are steps: a value is written only when it changes.
        auto [last, added] = exporter->counter_values.emplace(property.path_hash, property.value);
        if (!added) {
            if (last->second == property.value)
                continue;
            last->second = property.value;
        }
        BeginEvent(exporter);
        JsonWriter_Raw(json, "\"name\":");
        JsonWriter_String(json, NameTable_PropertyPath(exporter->names, snapshot, i));
        JsonWriter_Raw(json, ",\"ph\":\"C\",\"ts\":");
        JsonWriter_Number(json, EventTime(exporter, stream_time));
        ProcessAndThread(exporter, 0);
        JsonWriter_Raw(json, ",\"args\":{\"value\":");
        JsonWriter_Number(json, property.value);
        JsonWriter_Raw(json, "}}");
    }
}

/* First pass: every name, and the start of the first tree in the file. Not a Recording_Scan: that would decode
   every tree twice, and its first tree is the first released, not the first recorded. */
void CollectNames(RbinReader* reader, ChromeExport* exporter)
{
    NameMessage name;
    DecodedTree tree;
    std::string error;
    bool have_time = false;
    RbinMessage message;
    while (RbinReader_Next(reader, &message)) {
        if (memcmp(message.id, "SSMP", 4) == 0) {
            if (Decode_Name(message.bytes, message.size, &name, &error))
                NameTable_Add(&exporter->names, name.hash, name.name);
        } else if (!have_time && memcmp(message.id, "SMPL", 4) == 0) {
            if (Decode_SampleTree(message.bytes, message.size, &tree, &error)) {
                exporter->first_time = tree.samples[0].start;
                have_time = true;
            }
        }
    }
}

} // namespace

CaptureStatus Export_ChromeStream(const char*, RbinReader* reader, FILE* out, ScanCounts* counts)
{
    *counts = ScanCounts{};
    ChromeExport exporter{};
    if (!JsonWriter_Constructor(&exporter.json, out))
        return CAPTURE_FAILED;
    CollectNames(reader, &exporter);
    if (!RbinReader_Rewind(reader)) {
        JsonWriter_Destructor(&exporter.json);
        return CAPTURE_MISSING_INPUT;
    }
    JsonWriter_Raw(&exporter.json, "{\"traceEvents\":[");
    std::string process = "vantrel";
    Metadata(&exporter, "process_name", 0, "name", &process, 0);
    ScanHandlers handlers{&exporter, nullptr, OnLogLine, OnTree, OnSnapshot};
    CaptureStatus status = Recording_Scan(reader, handlers, counts);
    JsonWriter_Raw(&exporter.json,
                   "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"producer\":\"vantrel-capture\"}}\n");
    if (!JsonWriter_Flush(&exporter.json) || fflush(out) != 0 || ferror(out))
        status = CAPTURE_UNWRITABLE_OUTPUT;
    JsonWriter_Destructor(&exporter.json);
    return status;
}
