/*
 * Sample layout for the exports (see sample_layout.h). Any thread.
 */
#include "tools/capture/sample_layout.h"

#include <math.h>

#include <algorithm>

namespace {

/* Merged repeated calls; merged recursion keeps the time of its outermost call. */
bool IsMerged(const DecodedSample& sample) { return sample.calls > 1 && sample.max_recursion == 0; }

const double kTieStep = 0.001; /* microseconds: a nanosecond */

} // namespace

void SampleLayout_Spans(const DecodedTree& tree, std::vector<SampleSpan>* spans)
{
    size_t count = tree.samples.size();
    spans->assign(count, SampleSpan{0, 0, false});
    // Per sample: where its next child may start, and whether its children are laid end to end.
    std::vector<double> cursor(count, 0);
    std::vector<uint8_t> laid_out(count, 0);
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        if (sample.parent != NO_PARENT && IsMerged(sample))
            laid_out[sample.parent] = 1;
    }
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        SampleSpan& span = (*spans)[i];
        if (sample.parent == NO_PARENT) {
            span.start = sample.start;
            span.end = sample.start + sample.length;
            span.as_total = IsMerged(sample);
        } else {
            uint32_t parent = sample.parent;
            double high = (*spans)[parent].end;
            span.as_total = laid_out[parent] != 0;
            double start = span.as_total ? cursor[parent] : std::max(sample.start, cursor[parent]);
            span.start = std::min(start, high);
            span.end = std::min(span.start + sample.length, high);
            cursor[parent] = span.end;
        }
        cursor[i] = span.start;
        if (span.as_total)
            laid_out[i] = 1;
    }
}

void SampleLayout_Edges(const DecodedTree& tree, const std::vector<SampleSpan>& spans, std::vector<SampleEdge>* edges)
{
    edges->clear();
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i < tree.samples.size(); i++) {
        while (!open.empty() && open.back() != tree.samples[i].parent) {
            edges->push_back(SampleEdge{open.back(), false, spans[open.back()].end});
            open.pop_back();
        }
        edges->push_back(SampleEdge{i, true, spans[i].start});
        open.push_back(i);
    }
    while (!open.empty()) {
        edges->push_back(SampleEdge{open.back(), false, spans[open.back()].end});
        open.pop_back();
    }
}

void SampleLayout_Separate(std::vector<SampleEdge>* edges, double* last)
{
    double previous = *last;
    for (SampleEdge& edge : *edges) {
        if (edge.at <= previous) {
            // Whole nanoseconds print as such: 1000.003, not 1000.0030000000001.
            double moved = round((previous + kTieStep) * 1000) / 1000;
            edge.at = moved > previous ? moved : previous + kTieStep;
        }
        previous = edge.at;
    }
    *last = previous;
}
