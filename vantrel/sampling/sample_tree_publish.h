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
/* Appends the "SMPL" message for a SampleTreeMessage. */
vtlError bin_SampleTree(Buffer* buffer, SampleTreeMessage* sample_tree);

#endif
