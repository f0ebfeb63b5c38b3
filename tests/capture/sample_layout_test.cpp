/*
 * Where the exports put samples, and how they frame a pprof file: merged
 * samples and their siblings laid end to end as totals, every other sample
 * at its time within its parent; edges in nesting order whose times, once
 * separated, increase strictly across the trees of a track; the thread
 * order every output uses; gzip's stored blocks read back whole; and a
 * pprof file of a deep tree, which stays small and lists every level.
 */
#include "tools/capture/sample_layout.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/recording_builder.h"
#include "tools/capture/export_pprof.h"
#include "tools/capture/thread_lanes.h"

namespace {

/* A sample under `parent` (NO_PARENT for the top-level one) at `level`. */
DecodedSample Sample(uint32_t name, double start, double length, uint32_t calls, uint32_t parent, uint32_t level)
{
    DecodedSample sample{};
    sample.name_hash = name;
    sample.start = start;
    sample.length = length;
    sample.calls = calls;
    sample.parent = parent;
    sample.level = level;
    return sample;
}

TEST(SampleLayout, MergedSamplesAndTheirSiblingsAreTotalsEndToEnd)
{
    // Frame [1000, 2000] { Trace x10 (900, first call at 1003) { WorldHit x200 (850), Shade x10 (40) },
    // Present (50 at 1940) }, then a plain Update [2000, 2100] { Read [2010, 2030], Parse [2040, 2200] }.
    DecodedTree tree;
    tree.samples = {Sample(1, 1000, 1000, 1, NO_PARENT, 0), Sample(2, 1003, 900, 10, 0, 1),
                    Sample(3, 1004, 850, 200, 1, 2), Sample(4, 1020, 40, 10, 1, 2), Sample(5, 1940, 50, 1, 0, 1)};
    std::vector<SampleSpan> spans;
    SampleLayout_Spans(tree, &spans);
    const struct {
        double start, end;
        bool as_total;
    } expected[] = {
        {1000, 2000, false}, {1000, 1900, true}, {1000, 1850, true}, {1850, 1890, true}, {1900, 1950, true}};
    for (size_t i = 0; i < spans.size(); i++) {
        EXPECT_EQ(spans[i].start, expected[i].start) << i;
        EXPECT_EQ(spans[i].end, expected[i].end) << i;
        EXPECT_EQ(spans[i].as_total, expected[i].as_total) << i;
    }

    DecodedTree plain;
    plain.samples = {Sample(6, 2000, 100, 1, NO_PARENT, 0), Sample(7, 2010, 20, 1, 0, 1),
                     Sample(8, 2040, 160, 1, 0, 1)};
    SampleLayout_Spans(plain, &spans);
    EXPECT_EQ(spans[1].start, 2010);
    EXPECT_FALSE(spans[1].as_total);
    EXPECT_EQ(spans[2].end, 2100) << "cut to end inside its parent";
}

TEST(SampleLayout, EdgesNestAndSeparatedTimesIncreaseAcrossTrees)
{
    // Zero-length samples at one microsecond: A { B, C { D } }, then a second tree E at the same time.
    DecodedTree tree;
    tree.samples = {Sample(1, 100, 0, 1, NO_PARENT, 0), Sample(2, 100, 0, 1, 0, 1), Sample(3, 100, 0, 1, 0, 1),
                    Sample(4, 100, 0, 1, 2, 2)};
    std::vector<SampleSpan> spans;
    std::vector<SampleEdge> edges;
    SampleLayout_Spans(tree, &spans);
    SampleLayout_Edges(tree, spans, &edges);
    std::string order;
    for (const SampleEdge& edge : edges)
        order += (edge.open ? "+" : "-") + std::string(1, (char)('A' + edge.sample));
    EXPECT_EQ(order, "+A+B-B+C+D-D-C-A");
    double last = -INFINITY;
    SampleLayout_Separate(&edges, &last);
    for (size_t i = 0; i < edges.size(); i++) {
        EXPECT_EQ(edges[i].at, 100 + 0.001 * (double)i) << "whole nanoseconds, in order: edge " << i;
    }
    DecodedTree next;
    next.samples = {Sample(5, 100, 0, 1, NO_PARENT, 0)};
    SampleLayout_Spans(next, &spans);
    SampleLayout_Edges(next, spans, &edges);
    SampleLayout_Separate(&edges, &last);
    EXPECT_EQ(edges[0].at, 100.008);
    EXPECT_EQ(edges[1].at, 100.009);
    EXPECT_EQ(last, 100.009);
}

TEST(ThreadOrder, MainFirstTheProfilersOwnLast)
{
    const struct {
        const char* name;
        uint32_t rank;
    } cases[] = {{"Main", 0},      {"main thread", 0}, {"MAIN_THREAD", 0}, {"main-thread", 0},
                 {"Mainframe", 1}, {"main_", 1},       {"Worker 2", 1},    {"", 1},
                 {"Vantrel", 2},   {"vantrel", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(ThreadOrder_Rank(c.name), c.rank) << c.name;
}

/* Reads gzip's stored blocks back: the data, or "" when the framing is wrong. */
std::string Unstore(const std::string& gzip)
{
    if (gzip.size() < 18 || gzip.compare(0, 4, std::string("\x1f\x8b\x08\x00", 4)) != 0)
        return "";
    std::string data;
    size_t at = 10;
    for (;;) {
        unsigned char header = (unsigned char)gzip[at];
        size_t length = (unsigned char)gzip[at + 1] | (size_t)(unsigned char)gzip[at + 2] << 8;
        size_t check = (unsigned char)gzip[at + 3] | (size_t)(unsigned char)gzip[at + 4] << 8;
        if ((header & 6) != 0 || (length ^ check) != 0xFFFF)
            return "";
        data.append(gzip, at + 5, length);
        at += 5 + length;
        if (header & 1)
            break;
    }
    return at + 8 == gzip.size() ? data : "";
}

TEST(Gzip, StoredBlocksHoldTheDataWholeWithItsCheck)
{
    for (size_t size : {0, 9, 65535, 65536, 200000}) {
        std::string data(size, '\0');
        for (size_t i = 0; i < size; i++)
            data[i] = (char)(i * 7919 % 251);
        if (size == 9)
            data = "123456789";
        std::string gzip = Gzip_Store(data);
        EXPECT_EQ(Unstore(gzip), data) << size;
        uint32_t size_field = 0;
        for (int i = 0; i < 4; i++)
            size_field |= (uint32_t)(unsigned char)gzip[gzip.size() - 4 + i] << (8 * i);
        EXPECT_EQ(size_field, (uint32_t)size);
        if (size == 9) {
            uint32_t crc = 0;
            for (int i = 0; i < 4; i++)
                crc |= (uint32_t)(unsigned char)gzip[gzip.size() - 8 + i] << (8 * i);
            EXPECT_EQ(crc, 0xCBF43926u) << "the CRC-32 check value";
        }
    }
}

/* The fields of a protobuf message: field number -> varint values, and field number -> length-delimited bytes. */
struct Fields {
    std::multimap<uint32_t, uint64_t> varints;
    std::multimap<uint32_t, std::string> bytes;
};

bool ReadVarint(const std::string& data, size_t* at, uint64_t* value)
{
    *value = 0;
    for (int shift = 0; *at < data.size() && shift < 64; shift += 7) {
        unsigned char byte = (unsigned char)data[(*at)++];
        *value |= (uint64_t)(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

Fields ReadFields(const std::string& data)
{
    Fields fields;
    size_t at = 0;
    uint64_t key = 0, value = 0;
    while (at < data.size() && ReadVarint(data, &at, &key)) {
        if ((key & 7) == 0 && ReadVarint(data, &at, &value)) {
            fields.varints.emplace((uint32_t)(key >> 3), value);
        } else if ((key & 7) == 2 && ReadVarint(data, &at, &value) && value <= data.size() - at) {
            fields.bytes.emplace((uint32_t)(key >> 3), data.substr(at, (size_t)value));
            at += (size_t)value;
        } else {
            ADD_FAILURE() << "unexpected wire type " << (key & 7);
            break;
        }
    }
    return fields;
}

std::vector<uint64_t> Packed(const std::string& data)
{
    std::vector<uint64_t> values;
    size_t at = 0;
    uint64_t value = 0;
    while (at < data.size() && ReadVarint(data, &at, &value))
        values.push_back(value);
    return values;
}

/* One tree `depth` levels deep of one thread, names cycling through seven, each level 1 us of self time. */
std::string DeepRecording(uint32_t depth)
{
    std::vector<std::string> messages;
    for (uint32_t name = 1; name <= 7; name++)
        messages.push_back(recording::Name(name, "Level" + std::to_string(name)));
    std::vector<recording::vtlSample> samples;
    for (uint32_t level = 0; level < depth; level++)
        samples.push_back({1 + level % 7, (double)level, (double)(depth - level), 1, 1, level + 1 < depth ? 1u : 0u});
    messages.push_back(recording::Tree("Main", samples));
    return recording::File(messages);
}

std::string ExportPprof(const std::string& recording)
{
    FILE* in = tmpfile();
    FILE* out = tmpfile();
    EXPECT_TRUE(in != nullptr && out != nullptr);
    if (in == nullptr || out == nullptr)
        return "";
    fwrite(recording.data(), 1, recording.size(), in);
    fflush(in);
    rewind(in);
    RbinReader reader{};
    EXPECT_EQ(RbinReader_Open(&reader, in), RBIN_OPEN_OK);
    ScanCounts counts{};
    EXPECT_EQ(Export_PprofStream("deep", &reader, out, &counts), CAPTURE_OK);
    std::string gzip((size_t)ftell(out), '\0');
    rewind(out);
    EXPECT_EQ(fread(&gzip[0], 1, gzip.size(), out), gzip.size());
    fclose(in);
    fclose(out);
    return Unstore(gzip);
}

TEST(Pprof, ADeepTreeStaysSmallAndEveryPathListsEveryLevel)
{
    // A sample per path, each listing its whole path, grows with the square of the depth: at 10,000 levels that
    // alone is 50 million location ids, at 150,000 the export would not finish.
    for (uint32_t depth : {100u, 10000u, 150000u}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        std::string profile = ExportPprof(DeepRecording(depth));
        ASSERT_LT(profile.size(), (size_t)depth * 400) << "bytes of a profile of one path per level";
        Fields fields = ReadFields(profile);
        std::vector<std::string> strings;
        for (auto [field, text] : fields.bytes) {
            if (field == 6)
                strings.push_back(text);
        }
        std::map<uint64_t, std::string> function_name;
        for (auto [field, bytes] : fields.bytes) {
            if (field != 5)
                continue;
            Fields function = ReadFields(bytes);
            function_name[function.varints.find(1)->second] = strings.at(function.varints.find(2)->second);
        }
        // A location's lines, innermost first, expand to the names of the levels it stands for.
        std::map<uint64_t, std::vector<std::string>> location_names;
        for (auto [field, bytes] : fields.bytes) {
            if (field != 4)
                continue;
            Fields location = ReadFields(bytes);
            std::vector<std::string>& names = location_names[location.varints.find(1)->second];
            auto [first, last] = location.bytes.equal_range(4);
            for (auto line = first; line != last; ++line)
                names.push_back(function_name.at(ReadFields(line->second).varints.find(1)->second));
        }
        std::vector<bool> seen(depth, false);
        for (auto [field, bytes] : fields.bytes) {
            if (field != 2)
                continue;
            Fields sample = ReadFields(bytes);
            // Expanding every path would itself take the square of the depth: each path's length and leaf are
            // checked, and the deepest path level by level.
            std::vector<uint64_t> locations = Packed(sample.bytes.find(1)->second);
            ASSERT_FALSE(locations.empty());
            size_t length = 0;
            for (uint64_t location : locations)
                length += location_names.at(location).size();
            ASSERT_GE(length, 1u);
            ASSERT_LE(length, depth);
            ASSERT_FALSE(seen[length - 1]) << "one sample per path";
            seen[length - 1] = true;
            ASSERT_EQ(location_names.at(locations[0]).at(0), "Level" + std::to_string(1 + (length - 1) % 7));
            if (length == depth) {
                size_t level = depth;
                for (uint64_t location : locations) {
                    for (const std::string& name : location_names.at(location)) {
                        level--;
                        ASSERT_EQ(name, "Level" + std::to_string(1 + level % 7)) << "level " << level;
                    }
                }
            }
            std::vector<uint64_t> values = Packed(sample.bytes.find(2)->second);
            ASSERT_EQ(values.size(), 3u);
            EXPECT_EQ(values[0], 1u) << "calls";
            EXPECT_EQ(values[1], (uint64_t)(depth - (length - 1)) * 1000) << "total";
            EXPECT_EQ(values[2], 1000u) << "self";
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), true), (long)depth);
    }
}

} // namespace
