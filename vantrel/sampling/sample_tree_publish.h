/*
 * Publishing closed sample trees on the worker thread: encoding as "SMPL"
 * (counted and coloured on the way), showing the tree to the sample-tree
 * handler, giving the samples back and sending.
 */
#ifndef VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H
#define VANTREL_SAMPLING_SAMPLE_TREE_PUBLISH_H

#include "vantrel/core/vantrel.h"

struct Vantrel;
struct Message;
struct Buffer;
struct ThreadProfiler;

/* The worker's handling of MsgID_SampleTree. */
vtlError Vantrel_SendSampleTreeMessage(Vantrel* instance, Message* message);
/* Encodes and sends a closed tree, shows it to the sample-tree handler and
   gives its samples back. */
vtlError Vantrel_PublishSampleTree(Vantrel* instance, SampleTreeMessage* sample_tree);
/* Appends the "SMPL" message for a SampleTreeMessage, reading its samples only. */
vtlError bin_SampleTree(Buffer* buffer, SampleTreeMessage* sample_tree);
/* The display colour of a name: every channel between 153 and 255. */
void SampleColour(uint32_t name_hash, uint8_t colour[3]);

#endif
