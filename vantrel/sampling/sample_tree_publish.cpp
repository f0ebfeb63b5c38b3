/*
 * Placeholder until publishing lands: trees are given back unsent.
 */
#include "vantrel/sampling/sample_tree_publish.h"

#include "vantrel/core/message_queue.h"
#include "vantrel/sampling/cpu_sample.h"

vtlError Vantrel_SendSampleTreeMessage(Vantrel* instance, Message* message)
{
    (void)instance;
    SampleTreeMessage* tree = (SampleTreeMessage*)message->payload();
    FreeSamples(tree->root_sample, tree->allocator);
    return VTL_ERROR_NONE;
}
