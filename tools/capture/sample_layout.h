/*
 * Where each sample of a tree goes in a timeline export, so that every
 * reader nests the samples as they were recorded. A sample that merged
 * repeated calls starts at its first call and lasts the sum of its calls:
 * its time is no place on the clock. It is laid out as a total instead: the
 * children of a merged parent, or of a parent with a merged child, follow
 * one another from the parent's start, each as long as its total. Every
 * other sample keeps its time, moved only as far as needed to start after
 * its previous sibling and cut to end inside its parent.
 *
 * The exports then walk the tree as a sequence of opens and closes in
 * nesting order; `SampleLayout_Separate` makes its times strictly increasing,
 * on from the trees before it on the same track (a tie moves a nanosecond
 * on, below the microsecond the recording resolves), so that readers which
 * order events by time alone, and take equal times or zero lengths as they
 * please, still nest them exactly.
 * Pure functions; any thread.
 */
#ifndef VANTREL_TOOLS_CAPTURE_SAMPLE_LAYOUT_H
#define VANTREL_TOOLS_CAPTURE_SAMPLE_LAYOUT_H

#include <stdint.h>

#include <vector>

#include "tools/capture/message_decoder.h"

struct SampleSpan {
    double start;
    double end;
    bool as_total;          /* laid out as a total, not at the time of its calls */
    double cursor;          /* while laying out: where its next child may start */
    bool lays_out_children; /* its children are laid end to end */
};

/* One open or close of a sample, in nesting order. */
struct SampleEdge {
    uint32_t sample; /* index in the tree */
    bool open;
    double at;
};

/* The spans of every sample of `tree`, by index. */
void SampleLayout_Spans(const DecodedTree& tree, std::vector<SampleSpan>* spans);

/* The opens and closes of the tree's samples at their spans: each sample's open, its subtree, its close. */
void SampleLayout_Edges(const DecodedTree& tree, const std::vector<SampleSpan>& spans, std::vector<SampleEdge>* edges);

/* Makes the edge times strictly increasing, keeping their order: each is moved to a nanosecond after the one
   before it where it is not later already. `last` is the latest time given out on the same track (negative
   infinity at first), and is updated. */
void SampleLayout_Separate(std::vector<SampleEdge>* edges, double* last);

#endif
