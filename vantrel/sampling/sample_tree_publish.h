/*
 * Publishing closed sample trees on the worker thread: counting, colouring,
 * encoding as "SMPL", showing the tree to the sample-tree handler, giving
 * the samples back and sending.
 */
#ifndef VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H
#define VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Message;
struct Buffer;
struct Sample;

/* The worker's handling of MsgID_SampleTree. */
vtlError Vantrel_SendSampleTreeMessage(Vantrel* instance, Message* message);
/* Appends the "SMPL" message for a SampleTreeMessage; colours its samples. */
vtlError bin_SampleTree(Buffer* buffer, SampleTreeMessage* sample_tree);
/* Adds the samples of sample's subtree to *nb_samples and sets their colours, in pre-order. */
void PostProcessSamples(Sample* sample, uint32_t* nb_samples);
/* Appends the 56-byte records of sample (child count included) and of its descendants, in pre-order. */
vtlError bin_Sample(Buffer* buffer, Sample* sample, uint8_t depth);
/* The display colour of a name: every channel between 153 and 255. */
void SampleColour(uint32_t name_hash, uint8_t colour[3]);

#endif
