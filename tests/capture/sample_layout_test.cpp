/*
 * Where the exports put samples, and how they frame a pprof file: merged
 * samples and their siblings laid end to end as totals, every other sample
 * at its time within its parent; edges in nesting order whose times, once
 * separated, increase strictly across the trees of a track; the thread
 * order every output uses; and gzip's stored blocks read back whole.
 */
#include "tools/capture/sample_layout.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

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

} // namespace
