/*
 * Chrome trace-event export (see export_chrome.h). Main thread.
 *
 * Trace viewers require the complete events of one tid to nest: a child
 * inside its parent, siblings one after another. Merged samples break that
 * (a merged sample starts at its first call and lasts the sum of its calls,
 * so it may overlap a sibling or outlast its parent). Such an event is moved
 * and cut to the first place where it fits, and its recorded start and
 * length are kept beside it as "recorded_ts" and "recorded_dur" (fields that
 * viewers ignore; args would make speedscope see a new function).
 */
#include "tools/capture/export_chrome.h"

#include <errno.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/capture/json_writer.h"
#include "tools/capture/name_table.h"

namespace {

const uint32_t kProcessId = 1;
/* Lanes per thread name at most: a damaged file whose times run backwards must not make one per tree. */
const size_t kMaxLanes = 16;

/* One tid of a thread name. Trees of one thread follow each other; trees that
   overlap (threads that share a name) go to a further lane instead. */
struct Lane {
    uint32_t tid;
    double end; /* of the last top-level event */
};

struct ChromeExport {
    JsonWriter json;
    NameTable names;
    double first_time; /* start of the first sample, for what precedes every tree */
    bool wrote_event;
    uint64_t events;
    std::map<std::string, std::vector<Lane>> lanes; /* per thread name */
    uint32_t tids;
    std::unordered_map<uint32_t, double> counter_values;
    std::vector<double> event_end;
    std::vector<double> child_cursor; /* per sample: where its next child may start */
};

void BeginEvent(ChromeExport* exporter)
{
    JsonWriter_Raw(&exporter->json, exporter->wrote_event ? ",\n{" : "\n{");
    exporter->wrote_event = true;
    exporter->events++;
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

/* The lane for a tree whose top-level sample starts at `start`, made (and named) on first use. */
Lane* LaneFor(ChromeExport* exporter, const std::string& thread_name, double start)
{
    std::vector<Lane>& lanes = exporter->lanes[thread_name];
    Lane* earliest = nullptr;
    for (Lane& lane : lanes) {
        if (lane.end <= start)
            return &lane;
        if (!earliest || lane.end < earliest->end)
            earliest = &lane;
    }
    if (lanes.size() >= kMaxLanes)
        return earliest; // overlapping then, but bounded
    // tid 0 is the process-wide track of the counters and log lines.
    uint32_t tid = ++exporter->tids;
    std::string name = thread_name;
    if (!lanes.empty())
        name += " #" + std::to_string(lanes.size() + 1);
    Metadata(exporter, "thread_name", tid, "name", &name, 0);
    Metadata(exporter, "thread_sort_index", tid, "sort_index", nullptr, tid);
    lanes.push_back(Lane{tid, 0});
    return &lanes.back();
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
    Lane* lane = LaneFor(exporter, tree.thread_name, tree.samples[0].start);
    uint32_t tid = lane->tid;
    size_t count = tree.samples.size();
    exporter->event_end.resize(count);
    exporter->child_cursor.resize(count);
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        double lower, upper;
        if (sample.parent == NO_PARENT) {
            lower = 0;
            upper = -1;
        } else {
            lower = exporter->child_cursor[sample.parent];
            upper = exporter->event_end[sample.parent];
        }
        double start = sample.start > lower ? sample.start : lower;
        double end = start + sample.length;
        if (upper >= 0) {
            if (start > upper)
                start = upper;
            if (end > upper)
                end = upper;
        }
        exporter->event_end[i] = end;
        exporter->child_cursor[i] = start;
        if (sample.parent == NO_PARENT)
            lane->end = end;
        else
            exporter->child_cursor[sample.parent] = end;

        JsonWriter* json = &exporter->json;
        BeginEvent(exporter);
        JsonWriter_Raw(json, "\"name\":");
        if (const std::string* name = NameTable_Find(exporter->names, sample.name_hash))
            JsonWriter_String(json, *name);
        else
            JsonWriter_String(json, NameTable_Display(exporter->names, sample.name_hash));
        JsonWriter_Raw(json, ",\"ph\":\"X\",\"ts\":");
        JsonWriter_Number(json, start);
        JsonWriter_Raw(json, ",\"dur\":");
        JsonWriter_Number(json, end - start);
        ProcessAndThread(exporter, tid);
        if (start != sample.start || end - start != sample.length) {
            JsonWriter_Raw(json, ",\"recorded_ts\":");
            JsonWriter_Number(json, sample.start);
            JsonWriter_Raw(json, ",\"recorded_dur\":");
            JsonWriter_Number(json, sample.length);
        }
        // Some viewers (speedscope) tell functions apart by name and args together, so
        // args appear only where they say something: merged calls, a partial copy.
        if (sample.calls > 1 || tree.partial) {
            JsonWriter_Raw(json, ",\"args\":{");
            if (sample.calls > 1) {
                JsonWriter_Raw(json, "\"calls\":");
                JsonWriter_Unsigned(json, sample.calls);
            }
            if (tree.partial)
                JsonWriter_Raw(json, sample.calls > 1 ? ",\"partial\":true" : "\"partial\":true");
            JsonWriter_Raw(json, "}");
        }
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

/* First pass: every name, and the start of the first tree. */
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

ChromeExportResult Export_ChromeStream(RbinReader* reader, FILE* out)
{
    ChromeExportResult result{};
    ChromeExport exporter{};
    if (!JsonWriter_Constructor(&exporter.json, out)) {
        result.status = CAPTURE_FAILED;
        return result;
    }
    CollectNames(reader, &exporter);
    if (!RbinReader_Rewind(reader)) {
        JsonWriter_Destructor(&exporter.json);
        result.status = CAPTURE_MISSING_INPUT;
        return result;
    }
    JsonWriter_Raw(&exporter.json, "{\"traceEvents\":[");
    std::string process = "vantrel";
    Metadata(&exporter, "process_name", 0, "name", &process, 0);
    ScanHandlers handlers{&exporter, nullptr, OnLogLine, OnTree, OnSnapshot};
    result.status = Recording_Scan(reader, handlers, &result.counts);
    JsonWriter_Raw(&exporter.json,
                   "\n],\"displayTimeUnit\":\"ms\",\"otherData\":{\"producer\":\"vantrel-capture\"}}\n");
    if (!JsonWriter_Flush(&exporter.json) || fflush(out) != 0 || ferror(out))
        result.status = CAPTURE_UNWRITABLE_OUTPUT;
    result.events = exporter.events;
    JsonWriter_Destructor(&exporter.json);
    return result;
}

/* Removes a half-written output; never a device or anything else that is not a plain file. */
static void RemoveOutput(const char* path)
{
    struct stat status;
    if (stat(path, &status) == 0 && S_ISREG(status.st_mode))
        unlink(path);
}

static bool SameFile(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
        first.st_ino == second.st_ino;
}

CaptureStatus Export_Chrome(const char* input_path, const char* output_path)
{
    FILE* in;
    RbinReader reader;
    CaptureStatus opened = Recording_Open(input_path, &in, &reader);
    if (opened != CAPTURE_OK)
        return opened;
    if (SameFile(input_path, output_path)) {
        Capture_Error("the output %s is the recording itself; name another file", output_path);
        fclose(in);
        return CAPTURE_USAGE;
    }
    FILE* out = fopen(output_path, "wb");
    if (!out) {
        Capture_Error("cannot write %s: %s", output_path, strerror(errno));
        fclose(in);
        return CAPTURE_UNWRITABLE_OUTPUT;
    }
    ChromeExportResult result = Export_ChromeStream(&reader, out);
    fclose(in);
    if (fclose(out) != 0)
        result.status = CAPTURE_UNWRITABLE_OUTPUT;
    if (result.status == CAPTURE_UNWRITABLE_OUTPUT) {
        // A JSON file cut anywhere is of no use to any viewer: leave none.
        Capture_Error("cannot write %s: %s; nothing was kept", output_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
        return result.status;
    }
    if (result.status == CAPTURE_MISSING_INPUT) {
        Capture_Error("cannot read %s: %s", input_path, strerror(errno ? errno : EIO));
        RemoveOutput(output_path);
        return result.status;
    }
    Recording_ReportProblems(input_path, reader, result.counts);
    return result.status;
}
