/*
 * The worker loop and its message dispatch. Runs on the worker thread only:
 * the one consumer of the message queue and the one user of the server, the
 * string table and the log file while the instance runs. Handlers give the
 * pooled payloads of their messages back themselves.
 *
 * The worker never loses data without a word: messages the queue had no
 * room for are counted by the queue and reported as a log line at most once
 * a second, and a recording that stops (full disk, size limit) or never
 * started says why in a log line.
 */
#include "vantrel/core/worker.h"

#include <stdio.h>
#include <string.h>

#include "vantrel/core/error.h"
#include "vantrel/core/instance.h"
#include "vantrel/core/message_queue.h"
#include "vantrel/core/outbox.h"
#include "vantrel/core/settings.h"
#include "vantrel/core/thread.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/sampling/cpu_sample.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/viewer/log_text.h"
#include "vantrel/viewer/server.h"

/* Dropped messages are reported at most this often. */
static const uint32_t kDropReportIntervalMs = 1000;

/* One update's consumption; *limit_reached tells whether it stopped at
   max_messages_per_update with messages possibly still waiting. */
static vtlError ConsumeMessages(Vantrel* instance, bool* limit_reached)
{
    uint32_t count = 0;
    const uint32_t limit = g_Settings.max_messages_per_update;
    *limit_reached = false;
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
    *limit_reached = limit != 0;
    return VTL_ERROR_NONE;
}

vtlError Vantrel_ConsumeMessageQueue(Vantrel* instance)
{
    bool limit_reached;
    vtlError error = ConsumeMessages(instance, &limit_reached);
    vtlError flushed = Outbox_Flush(instance);
    return error != VTL_ERROR_NONE ? error : flushed;
}

/* Logs what was lost since the last report: messages the queue had no room
   for (at most once a second, or when forced at the end) and the end of the
   recording. The lines go straight to the viewer and the log file, since
   the queue may be full. */
static void Vantrel_ReportLosses(Vantrel* instance, uint32_t* last_drop_report_ms, bool force)
{
    uint32_t now = vtlPlatform_Milliseconds();
    if (force || now - *last_drop_report_ms >= kDropReportIntervalMs) {
        uint32_t dropped = instance->message_queue->dropped_messages.exchange(0, std::memory_order_relaxed);
        if (dropped != 0) {
            char line[64];
            int length = snprintf(line, sizeof(line), "%u messages dropped: queue full", dropped);
            Vantrel_SendLogLine(instance, line, (uint32_t)length);
            *last_drop_report_ms = now;
        }
    }
    LogFileState* log = &instance->log_state;
    if (log->note_pending) {
        log->note_pending = VTL_FALSE;
        Vantrel_SendLogLine(instance, log->note, (uint32_t)strnlen(log->note, sizeof(log->note)));
    }
}

void Vantrel_DrainMessageQueue(Vantrel* instance)
{
    for (;;) {
        Message* message = vtlMessageQueue_PeekNextMessage(instance->message_queue);
        if (message == nullptr)
            return;
        switch (message->id.load()) {
        case MsgID_SampleTree:
            SampleTreeMessage_GiveBack((SampleTreeMessage*)message->payload());
            break;
        case MsgID_PropertySnapshot:
            FreePropertySnapshots(instance->snapshot_allocator,
                                  ((PropertySnapshotMessage*)message->payload())->snapshots);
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

    // Naming registers the worker as a profiled thread, which its own samples need.
    _vtl_SetCurrentThreadName("Vantrel");

    // Why there is no recording goes out as the stream's first log line.
    LogFileState* log = &instance->log_state;
    if (log->note_pending) {
        log->note_pending = VTL_FALSE;
        _vtl_LogText(log->note);
    }

    uint32_t last_drop_report_ms = vtlPlatform_Milliseconds();
    vtlBool viewer_was_connected = VTL_FALSE;
    while (!vtlThread_ExitRequested(thread)) {
        _vtl_BeginCPUSample("Wakeup", VTL_SAMPLE_FLAG_NONE, &instance->worker_sample_hashes.wakeup);
        _vtl_BeginCPUSample("ServerUpdate", VTL_SAMPLE_FLAG_NONE, &instance->worker_sample_hashes.server_update);
        Server_Update(instance->server);
        // A viewer that connects later is told, too, that there is no
        // recording (or no longer one).
        vtlBool viewer_connected = Server_IsClientConnected(instance->server);
        if (viewer_connected && !viewer_was_connected && log->note[0] != 0 && !log->note_pending)
            Vantrel_SendLogLine(instance, log->note, (uint32_t)strnlen(log->note, sizeof(log->note)));
        viewer_was_connected = Server_IsClientConnected(instance->server);
        _vtl_EndCPUSample();

        _vtl_BeginCPUSample("ConsumeMessageQueue", VTL_SAMPLE_FLAG_NONE,
                            &instance->worker_sample_hashes.consume_message_queue);
        bool limit_reached = false;
        vtlMessageQueue* queue = instance->message_queue;
        const uint32_t read_before = queue->read_pos.load(std::memory_order_relaxed);
        ConsumeMessages(instance, &limit_reached);
        const bool consumed = queue->read_pos.load(std::memory_order_relaxed) != read_before;
        Vantrel_ReportLosses(instance, &last_drop_report_ms, false);
        Outbox_Flush(instance);
        if (log->file != nullptr)
            LogFile_Flush(log);
        _vtl_EndCPUSample();
        // The worker pauses unless a backlog waits: after a full batch, or
        // when an eighth of the queue is still taken after an update that
        // consumed, it goes on at once, so a burst never waits out the pause
        // while the queue fills. A trickle of messages still waits, and a
        // worker that consumes nothing (max_messages_per_update 0) never
        // spins, so neither costs processor time in between.
        bool backlog = consumed && vtlMessageQueue_BytesWaiting(queue) >= queue->size / 8;
        bool pause = !limit_reached && !backlog;
        _vtl_EndCPUSample();

        if (pause)
            vtlPlatform_SleepMicroseconds(g_Settings.update_sleep_ms * 1000);
    }

    Vantrel_ReportLosses(instance, &last_drop_report_ms, true);
    Outbox_Flush(instance);
    Vantrel_DrainMessageQueue(instance);
    return VTL_ERROR_NONE;
}
