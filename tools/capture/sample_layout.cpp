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

// Works in two passes and relies on each parent standing before its children in `samples`, as a
// child is placed from its parent's finished span.
void SampleLayout_Spans(const DecodedTree& tree, std::vector<SampleSpan>* spans)
{
    size_t count = tree.samples.size();
    spans->assign(count, SampleSpan{0, 0, false, 0, false});
    // Has to finish before any child is placed: one merged child changes the layout of its earlier
    // siblings too.
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        if (sample.parent != NO_PARENT && IsMerged(sample))
            (*spans)[sample.parent].lays_out_children = true;
    }
    for (size_t i = 0; i < count; i++) {
        const DecodedSample& sample = tree.samples[i];
        SampleSpan& span = (*spans)[i];
        if (sample.parent == NO_PARENT) {
            span.start = sample.start;
            span.end = sample.start + sample.length;
            span.as_total = IsMerged(sample);
        } else {
            SampleSpan& parent = (*spans)[sample.parent];
            span.as_total = parent.lays_out_children;
            // In a merged parent spanning 100 to 200, children of lengths 30 and 50 get 100 to 130
            // and 130 to 180. Otherwise a child recorded at 120 whose sibling ended at 125 starts
            // at 125.
            double start = span.as_total ? parent.cursor : std::max(sample.start, parent.cursor);
            // A child that would begin after its parent's end becomes a zero-length span at that
            // end.
            span.start = std::min(start, parent.end);
            span.end = std::min(span.start + sample.length, parent.end);
            parent.cursor = span.end;
        }
        span.cursor = span.start;
        // Passes the total layout down, so the whole subtree below a total is laid end to end.
        if (span.as_total)
            span.lays_out_children = true;
    }
}

// Expects parents before children with each subtree contiguous. For A holding B and C the edges
// are: A opens, B opens, B closes, C opens, C closes, A closes.
void SampleLayout_Edges(const DecodedTree& tree, const std::vector<SampleSpan>& spans, std::vector<SampleEdge>* edges)
{
    edges->clear();
    std::vector<uint32_t> open;
    for (uint32_t i = 0; i < tree.samples.size(); i++) {
        // Closes whatever is not an ancestor of the next sample; a sample without a parent closes
        // everything.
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
            // Rounding to whole nanoseconds can fall back to `previous` or below it, and then the
            // unrounded step is used.
            edge.at = moved > previous ? moved : previous + kTieStep;
        }
        previous = edge.at;
    }
    *last = previous;
}
