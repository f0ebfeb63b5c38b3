/*
 * The worker loop and its message dispatch. Runs on the worker thread only:
 * the one consumer of the message queue and the one user of the server, the
 * string table and the log file while the instance runs. Handlers give the
 * pooled payloads of their messages back themselves.
 */
#include "vantrel/core/worker.h"

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"
#include "vantrel/core/settings.h"
#include "vantrel/core/thread.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/sampling/cpu_sample.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/viewer/sending.h"
#include "vantrel/viewer/server.h"

uint32_t vtl_sample_hash_Wakeup = 0;
uint32_t vtl_sample_hash_ServerUpdate = 0;
uint32_t vtl_sample_hash_ConsumeMessageQueue = 0;
uint32_t vtl_sample_hash_SendSampleTreeMessage = 0;
uint32_t vtl_sample_hash_bin_SampleTree = 0;
uint32_t vtl_sample_hash_Server_Send = 0;

vtlError Vantrel_ConsumeMessageQueue(Vantrel* instance)
{
    uint32_t count = 0;
    const uint32_t limit = g_Settings.max_messages_per_update;
    while (count < limit) {
        Message* message = vtlMessageQueue_PeekNextMessage(instance->message_queue);
        if (message == nullptr)
            return VTL_ERROR_NONE;

        vtlError error = VTL_ERROR_NONE;
        switch (message->id.load()) {
        case MsgID_AddToStringTable:
            error = Vantrel_AddToStringTable(instance, message);
            break;
        case MsgID_LogText:
            error = Vantrel_SendLogTextMessage(instance, message);
            count++;
            break;
        case MsgID_SampleTree:
            error = Vantrel_SendSampleTreeMessage(instance, message);
            count++;
            break;
        case MsgID_PropertySnapshot:
            error = Vantrel_SendPropertySnapshotMessage(instance, message);
            break;
        default:
            break; // unassigned ids are consumed without effect
        }

        // A message whose handling failed is dropped all the same; the rest
        // of the queue waits for the next update.
        vtlMessageQueue_ConsumeNextMessage(instance->message_queue, message);
        if (error != VTL_ERROR_NONE)
            return error;
    }
    return VTL_ERROR_NONE;
}

void Vantrel_DrainMessageQueue(Vantrel* instance)
{
    for (;;) {
        Message* message = vtlMessageQueue_PeekNextMessage(instance->message_queue);
        if (message == nullptr)
            return;
        switch (message->id.load()) {
        case MsgID_SampleTree: {
            SampleTreeMessage* tree = (SampleTreeMessage*)message->payload();
            FreeSamples(tree->root_sample, tree->allocator);
            break;
        }
        case MsgID_PropertySnapshot:
            FreePropertySnapshots(((PropertySnapshotMessage*)message->payload())->snapshots);
            break;
        default:
            break;
        }
        vtlMessageQueue_ConsumeNextMessage(instance->message_queue, message);
    }
}

vtlError Vantrel_ThreadMain(vtlThread* thread)
{
    Vantrel* instance = (Vantrel*)thread->param;
    VTL_ASSERT(instance != nullptr);

    vtl_sample_hash_Wakeup = 0;
    vtl_sample_hash_ServerUpdate = 0;
    vtl_sample_hash_ConsumeMessageQueue = 0;
    vtl_sample_hash_SendSampleTreeMessage = 0;
    vtl_sample_hash_bin_SampleTree = 0;
    vtl_sample_hash_Server_Send = 0;

    // Naming registers the worker as a profiled thread, which its own samples need.
    _vtl_SetCurrentThreadName("Vantrel");

    while (!vtlThread_ExitRequested(thread)) {
        _vtl_BeginCPUSample("Wakeup", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_Wakeup);
        _vtl_BeginCPUSample("ServerUpdate", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_ServerUpdate);
        Server_Update(instance->server);
        _vtl_EndCPUSample();

        _vtl_BeginCPUSample("ConsumeMessageQueue", VTL_SAMPLE_FLAG_NONE, &vtl_sample_hash_ConsumeMessageQueue);
        Vantrel_ConsumeMessageQueue(instance);
        _vtl_EndCPUSample();
        _vtl_EndCPUSample();

        vtlPlatform_SleepMicroseconds(g_Settings.update_sleep_ms * 1000);
    }

    Vantrel_DrainMessageQueue(instance);
    return VTL_ERROR_NONE;
}
