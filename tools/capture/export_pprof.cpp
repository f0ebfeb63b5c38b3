/*
 * pprof export (see export_pprof.h). Main thread.
 */
#include "tools/capture/export_pprof.h"

#include <math.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "tools/capture/name_table.h"
#include "tools/capture/recording_scan.h"
#include "tools/capture/thread_lanes.h"

namespace {

const uint32_t kNoNode = 0xFFFFFFFFu;

/* A path's levels at depths whose lowest set bit is at least this share one location of inlined lines (see
   EncodeProfile); a power of two. */
const uint32_t kSharedSpan = 64;

uint32_t LowestBit(uint32_t depth) { return depth & (0u - depth); }

/* One call path of a thread: its last name, the path it extends, and what the samples at it added up to. `jump`
   is the path LowestBit(depth) levels up (kNoNode above the top), so that a path's levels are reached in
   logarithmic steps. */
struct PathNode {
    uint32_t parent;
    uint32_t jump;
    uint32_t depth; /* 1 for a top-level sample */
    uint32_t name_hash;
    uint64_t calls;
    double total;
    double self;
};

struct ThreadPaths {
    std::string name;
    uint32_t rank;
    std::vector<PathNode> nodes;
    std::unordered_map<uint64_t, uint32_t> children; /* (parent + 1) << 32 | name hash -> node */
};

struct PprofExport {
    NameTable names;
    std::vector<ThreadPaths> threads;
    std::map<std::string, size_t> thread_index;
    std::vector<uint32_t> level_nodes; /* per level of the tree being read: its path node */
    double first_start;
    double last_end;
};

void OnTree(void* context, const DecodedTree& tree)
{
    PprofExport* exporter = (PprofExport*)context;
    ThreadPaths& thread = ThreadOrder_Find(&exporter->threads, &exporter->thread_index, tree.thread_name);
    const DecodedSample& top = tree.samples[0];
    exporter->first_start = std::min(exporter->first_start, top.start);
    exporter->last_end = std::max(exporter->last_end, top.start + top.length);
    std::vector<uint32_t>& levels = exporter->level_nodes;
    for (const DecodedSample& sample : tree.samples) {
        levels.resize(sample.level);
        uint32_t parent = levels.empty() ? kNoNode : levels.back();
        uint64_t key = ((uint64_t)(parent + 1) << 32) | sample.name_hash;
        auto [child, fresh] = thread.children.emplace(key, (uint32_t)thread.nodes.size());
        if (fresh) {
            uint32_t depth = (uint32_t)levels.size() + 1;
            uint32_t above = depth - LowestBit(depth);
            uint32_t jump = above == 0 ? kNoNode : levels[above - 1];
            thread.nodes.push_back(PathNode{parent, jump, depth, sample.name_hash, 0, 0, 0});
        }
        PathNode& node = thread.nodes[child->second];
        node.calls += sample.calls;
        node.total += sample.length;
        node.self += sample.self;
        levels.push_back(child->second);
    }
}

/* Protobuf wire encoding: varints, and length-delimited fields built in a string of their own. */
void Varint(std::string* out, uint64_t value)
{
    while (value >= 0x80) {
        out->push_back((char)(value | 0x80));
        value >>= 7;
    }
    out->push_back((char)value);
}

void VarintField(std::string* out, uint32_t field, uint64_t value)
{
    Varint(out, (uint64_t)field << 3);
    Varint(out, value);
}

void BytesField(std::string* out, uint32_t field, const std::string& bytes)
{
    Varint(out, ((uint64_t)field << 3) | 2);
    Varint(out, bytes.size());
    out->append(bytes);
}

void PackedField(std::string* out, uint32_t field, const std::vector<uint64_t>& values)
{
    std::string packed;
    for (uint64_t value : values)
        Varint(&packed, value);
    BytesField(out, field, packed);
}

std::string ValueType(int64_t type, int64_t unit)
{
    std::string message;
    VarintField(&message, 1, (uint64_t)type);
    VarintField(&message, 2, (uint64_t)unit);
    return message;
}

uint64_t Nanoseconds(double microseconds) { return (uint64_t)llround(std::max(microseconds, 0.0) * 1000); }

std::string EncodeProfile(const PprofExport& exporter)
{
    // Profile fields: 1 sample_type, 2 sample, 4 location, 5 function, 6 string_table, 10 duration_nanos,
    // 11 period_type, 12 period, 14 default_sample_type.
    // The string table starts with the empty string, as the format wants.
    FirstUseOrder<std::string> strings;
    auto string_index = [&](const std::string& text) { return (int64_t)FirstUseOrder_Of(&strings, text); };
    string_index("");
    std::string profile;
    int64_t nanoseconds = string_index("nanoseconds");
    BytesField(&profile, 1, ValueType(string_index("calls"), string_index("count")));
    BytesField(&profile, 1, ValueType(string_index("total"), nanoseconds));
    int64_t self = string_index("self");
    BytesField(&profile, 1, ValueType(self, nanoseconds));

    // One function and one location per name, numbered from 1 in order of first use.
    FirstUseOrder<uint32_t> functions; /* of name hashes */
    auto location_id = [&](uint32_t name_hash) { return (uint64_t)FirstUseOrder_Of(&functions, name_hash) + 1; };
    std::vector<size_t> order = ThreadOrder_List(exporter.threads);
    for (size_t index : order)
        for (const PathNode& node : exporter.threads[index].nodes)
            location_id(node.name_hash);
    const std::vector<uint32_t>& hashes = functions.values;

    // A sample lists every level of its path, so a path per level of a deep tree would make the file grow with
    // the square of its depth. Levels below the nearest depth that is a multiple of kSharedSpan keep a location
    // per name; from there up, the path climbs in Fenwick-tree steps (depth d covers the LowestBit(d) levels
    // ending at d), each step one location whose lines are those levels' functions, innermost first, as the format
    // writes inlined calls. Tools that expand inlined lines see every level; a file grows with depth times its
    // logarithm. Paths shallower than kSharedSpan are written as before, one location per level.
    struct SharedLocation {
        const ThreadPaths* thread;
        uint32_t node;
    };
    std::vector<SharedLocation> shared;
    int64_t thread_key = string_index("thread");
    for (size_t index : order) {
        const ThreadPaths& thread = exporter.threads[index];
        std::string label;
        VarintField(&label, 1, (uint64_t)thread_key);
        VarintField(&label, 2, (uint64_t)string_index(thread.name));
        std::vector<uint64_t> shared_of(thread.nodes.size(), 0);
        for (uint32_t path = 0; path < (uint32_t)thread.nodes.size(); path++) {
            const PathNode& node = thread.nodes[path];
            std::vector<uint64_t> locations;
            for (uint32_t at = path; at != kNoNode;) {
                const PathNode& level = thread.nodes[at];
                if (LowestBit(level.depth) < kSharedSpan) {
                    locations.push_back(location_id(level.name_hash));
                    at = level.parent;
                    continue;
                }
                if (shared_of[at] == 0) {
                    shared_of[at] = hashes.size() + shared.size() + 1;
                    shared.push_back(SharedLocation{&thread, at});
                }
                locations.push_back(shared_of[at]);
                at = level.jump;
            }
            std::string sample;
            PackedField(&sample, 1, locations);
            PackedField(&sample, 2, {node.calls, Nanoseconds(node.total), Nanoseconds(node.self)});
            BytesField(&sample, 3, label);
            BytesField(&profile, 2, sample);
        }
    }
    for (size_t i = 0; i < hashes.size(); i++) {
        std::string line;
        VarintField(&line, 1, i + 1);
        std::string location;
        VarintField(&location, 1, i + 1);
        BytesField(&location, 4, line);
        BytesField(&profile, 4, location);
    }
    for (size_t i = 0; i < shared.size(); i++) {
        std::string location;
        VarintField(&location, 1, hashes.size() + i + 1);
        const std::vector<PathNode>& nodes = shared[i].thread->nodes;
        uint32_t at = shared[i].node;
        for (uint32_t left = LowestBit(nodes[at].depth); left > 0; left--, at = nodes[at].parent) {
            std::string line;
            VarintField(&line, 1, location_id(nodes[at].name_hash));
            BytesField(&location, 4, line);
        }
        BytesField(&profile, 4, location);
    }
    for (size_t i = 0; i < hashes.size(); i++) {
        int64_t name = string_index(NameTable_Display(exporter.names, hashes[i]));
        std::string function;
        VarintField(&function, 1, i + 1);
        VarintField(&function, 2, (uint64_t)name);
        VarintField(&function, 3, (uint64_t)name);
        BytesField(&profile, 5, function);
    }
    int64_t cpu = string_index("cpu");
    for (const std::string& text : strings.values)
        BytesField(&profile, 6, text);
    if (exporter.last_end > exporter.first_start)
        VarintField(&profile, 10, Nanoseconds(exporter.last_end - exporter.first_start));
    BytesField(&profile, 11, ValueType(cpu, nanoseconds));
    VarintField(&profile, 12, 1000); // the times resolve microseconds
    VarintField(&profile, 14, (uint64_t)self);
    return profile;
}

uint32_t Crc32(const std::string& data)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data)
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void Little32(std::string* out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out->push_back((char)(value >> (8 * i)));
}

} // namespace

std::string Gzip_Store(const std::string& data)
{
    // Header: magic, deflate, no flags, no time, no extra flags, unknown system.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    size_t at = 0;
    do {
        size_t length = std::min(data.size() - at, (size_t)65535);
        bool last = at + length == data.size();
        out.push_back(last ? 1 : 0); // BFINAL, BTYPE 00: stored
        out.push_back((char)(length & 0xFF));
        out.push_back((char)(length >> 8));
        out.push_back((char)(~length & 0xFF));
        out.push_back((char)((~length >> 8) & 0xFF));
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    Little32(&out, Crc32(data));
    Little32(&out, (uint32_t)data.size());
    return out;
}

CaptureStatus Export_PprofStream(const char*, RbinReader* reader, FILE* out, ScanCounts* counts)
{
    PprofExport exporter;
    exporter.first_start = INFINITY;
    exporter.last_end = -INFINITY;
    ScanHandlers handlers{&exporter, &exporter.names, nullptr, OnTree, nullptr};
    CaptureStatus status = Recording_Scan(reader, handlers, counts);
    if (status == CAPTURE_MISSING_INPUT)
        return status;
    std::string gzipped = Gzip_Store(EncodeProfile(exporter));
    bool written = fwrite(gzipped.data(), 1, gzipped.size(), out) == gzipped.size() && fflush(out) == 0;
    return written ? status : CAPTURE_UNWRITABLE_OUTPUT;
}
