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
#include "vantrel/core/assembly/worker.h"

#include <stdio.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/assembly/instance.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/sampling/event_replay.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/viewer/log_message.h"
#include "vantrel/util/outbox.h"
#include "vantrel/viewer/server.h"

/* Dropped messages are reported at most this often. */
static const uint32_t kDropReportIntervalMs = 1000;

/* Trees one ring may publish before the next ring's turn, once the shared
   queue is done: a flooding thread does not starve the others. */
static const uint32_t kTreesPerTurn = 64;

/* Replays the thread's events published before end, oldest first, until
   max_trees trees are published, the limit is reached or a close is not yet
   due, and gives the events back in one store. True when it stopped at
   max_trees. */
static bool ConsumeRing(Vantrel* instance, ThreadProfiler* thread_profiler, Consumption* consumption,
                        uint32_t max_trees, uint32_t end)
{
    vtlProducerRing* ring = &thread_profiler->ring;
    const uint32_t first = vtlProducerRing_ReadIndex(ring);
    uint32_t read_index = first;
    uint32_t trees = 0;
    // A long stretch goes in turns; a tree it cuts is replayed rather than
    // encoded, which costs more but only once a turn.
    bool cut = false;
    if ((int32_t)(end - first) > (int32_t)VTL_RING_EVENTS_PER_TURN) {
        end = first + VTL_RING_EVENTS_PER_TURN;
        cut = true;
    }
    // An end that an earlier replay has passed leaves nothing to do.
    if ((int32_t)(end - first) > 0 && consumption->count < consumption->limit && consumption->error == VTL_ERROR_NONE) {
        uint32_t room = consumption->limit - consumption->count;
        consumption->error = ThreadProfiler_Replay(&instance->tree_publisher, thread_profiler, &read_index, end,
                                                   max_trees < room ? max_trees : room, &trees);
        consumption->count += trees;
    }
    if (read_index != first) {
        vtlProducerRing_GiveBack(ring, read_index);
        std::atomic<uint32_t>* progress = &instance->thread_profilers->worker_progress;
        progress->store(progress->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        consumption->consumed = true;
        if (thread_profiler != consumption->own)
            consumption->consumed_others = true;
    }
    if (ring->capacity != 0 && vtlProducerRing_NbWaiting(ring) >= ring->capacity / 8)
        consumption->ring_backlog = true;
    return trees >= max_trees || (cut && read_index == end);
}

/* A record's ring is the worker's to read while the record is in use (live
   or ended): a thread still registering (or whose registration failed) may
   have queued its name under it already. */
static bool IsInUse(const ThreadProfiler* thread_profiler)
{
    return thread_profiler->state.load(std::memory_order_acquire) != VTL_RECORD_FREE;
}

/* The shared queue in order. Before a message of a thread, that thread's
   trees closed before it; the rings' remaining due trees afterwards. A
   message whose handling failed is dropped all the same; the rest waits
   for the next update. */
static void ConsumeMessages(Vantrel* instance, Consumption* consumption)
{
    // The rings are read up to where they were published before the queue
    // is emptied: a tree published by then may use a name that another
    // thread queued just before it filled the shared hash cell, and that
    // name must reach the string table before the tree reaches a handler.
    ThreadProfilers* thread_profilers = instance->thread_profilers;
    const uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
    uint32_t published[VTL_MAX_THREAD_PROFILERS];
    for (uint32_t i = 0; i < nb_profilers; i++)
        published[i] = vtlProducerRing_WriteIndex(&thread_profilers->profilers[i].ring);

    while (consumption->count < consumption->limit && consumption->error == VTL_ERROR_NONE) {
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance->message_queue);
        if (message == nullptr)
            break;
        ThreadProfiler* thread_profiler =
            message->producer != nullptr ? ThreadProfiler_OfMessageProducer(message->producer) : nullptr;
        if (thread_profiler != nullptr && IsInUse(thread_profiler)) {
            // Every turn of it: the thread's trees closed before its message go first.
            const uint32_t end = vtlProducerRing_WriteIndex(&thread_profiler->ring);
            while (ConsumeRing(instance, thread_profiler, consumption, UINT32_MAX, end) &&
                   consumption->count < consumption->limit && consumption->error == VTL_ERROR_NONE) {
            }
            if (consumption->count == consumption->limit)
                return;
        }

        vtlError error = VTL_ERROR_NONE;
        switch (message->id.load()) {
        case MsgID_AddToStringTable:
            error = StringTable_AddQueuedName(instance->string_table, instance->outbox, instance->log_file != nullptr,
                                              message);
            break;
        case MsgID_LogText:
            error = Vantrel_SendLogTextMessage(instance->outbox, message);
            consumption->count++;
            break;
        case MsgID_PropertySnapshot:
            error = PropertySnapshot_Send(instance->outbox, instance->properties.snapshot_allocator, message);
            break;
        default:
            break; // unassigned ids are consumed without effect
        }
        vtlMessageQueue_ConsumeNextMessage(instance->message_queue, message);
        consumption->consumed = true;
        consumption->consumed_others = true;
        if (error != VTL_ERROR_NONE)
            consumption->error = error;
    }

    bool more = true;
    while (more && consumption->count < consumption->limit && consumption->error == VTL_ERROR_NONE) {
        more = false;
        for (uint32_t i = 0; i < nb_profilers; i++) {
            ThreadProfiler* thread_profiler = &thread_profilers->profilers[i];
            if (IsInUse(thread_profiler))
                more |= ConsumeRing(instance, thread_profiler, consumption, kTreesPerTurn, published[i]);
        }
    }
}

Consumption Vantrel_ConsumeAll(Vantrel* instance, const ThreadProfiler* own)
{
    Consumption consumption = {0, g_Settings.max_messages_per_update, false, false, nullptr, false, VTL_ERROR_NONE};
    consumption.own = own;
    ConsumeMessages(instance, &consumption);
    return consumption;
}

/* Logs what one thread lost since the last report, in a line per cause
   that names it; true when there was anything. */
static bool ReportThreadLosses(Vantrel* instance, ThreadProfiler* thread_profiler)
{
    const uint32_t refused = vtlProducerRing_TakeRefused(&thread_profiler->ring);
    const uint32_t interrupted = vtlProducerRing_TakeInterrupted(&thread_profiler->ring);
    // Set by the thread as it ended, before the record was marked ended.
    const uint32_t ended_open =
        thread_profiler->state.load(std::memory_order_acquire) == VTL_RECORD_ENDED ? thread_profiler->nb_ended_open : 0;
    thread_profiler->nb_ended_open -= ended_open;
    if (refused == 0 && interrupted == 0 && ended_open == 0)
        return false;
    ThreadProfiler_RefreshPublishedName(thread_profiler);
    const int name_length = (int)(VTL_THREAD_NAME_SIZE - 1);
    const char* name = thread_profiler->published_name;
    char line[VTL_THREAD_NAME_SIZE + 64];
    if (refused != 0) {
        int length = snprintf(line, sizeof(line), "%.*s: %u %s dropped: its ring was full", name_length, name, refused,
                              refused == 1 ? "tree" : "trees");
        Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
    }
    if (interrupted != 0) {
        int length = snprintf(line, sizeof(line), "%.*s: %u sample %s refused: a signal handler interrupted one",
                              name_length, name, interrupted, interrupted == 1 ? "call" : "calls");
        Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
    }
    if (ended_open != 0) {
        int length =
            snprintf(line, sizeof(line), "%.*s: 1 tree dropped: the thread ended inside it", name_length, name);
        Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
    }
    return true;
}

static void ReportLossesOfEnded(void* instance, ThreadProfiler* thread_profiler)
{
    ReportThreadLosses((Vantrel*)instance, thread_profiler);
}

/* Logs what was lost since the last report, at most once a second or when
   forced at the end: messages the queue had no room for, in one line, and
   the trees each thread's ring had no room for, in a line per thread that
   names it. The lines go straight to the viewer and the log file, since the
   queue may be full. */
static void Vantrel_ReportLosses(Vantrel* instance, uint32_t* last_drop_report_ms, bool force)
{
    uint32_t now = vtlPlatform_Milliseconds();
    if (force || now - *last_drop_report_ms >= kDropReportIntervalMs) {
        char line[VTL_THREAD_NAME_SIZE + 64];
        bool reported = false;
        uint32_t dropped = instance->message_queue->dropped_messages.exchange(0, std::memory_order_relaxed);
        if (dropped != 0) {
            int length = snprintf(line, sizeof(line), "%u messages dropped: queue full", dropped);
            Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
            reported = true;
        }
        ThreadProfilers* thread_profilers = instance->thread_profilers;
        uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
        for (uint32_t i = 0; i < nb_profilers; i++) {
            ThreadProfiler* thread_profiler = &thread_profilers->profilers[i];
            if (IsInUse(thread_profiler))
                reported |= ReportThreadLosses(instance, thread_profiler);
        }
        char names[VTL_REFUSED_NAMES_KEPT][VTL_THREAD_NAME_SIZE];
        vtlBool for_memory[VTL_REFUSED_NAMES_KEPT];
        uint32_t refused_threads = ThreadProfilers_TakeRefusedThreads(thread_profilers, names, for_memory);
        for (uint32_t i = 0; i < refused_threads && i < VTL_REFUSED_NAMES_KEPT; i++) {
            int length = for_memory[i]
                ? snprintf(line, sizeof(line), "%.*s: not profiled: no memory for its ring",
                           (int)(VTL_THREAD_NAME_SIZE - 1), names[i])
                : snprintf(line, sizeof(line), "%.*s: not profiled: %u threads are profiled at once already",
                           (int)(VTL_THREAD_NAME_SIZE - 1), names[i], VTL_MAX_THREAD_PROFILERS);
            Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
        }
        if (refused_threads > VTL_REFUSED_NAMES_KEPT) {
            int length =
                snprintf(line, sizeof(line), "%u more threads not profiled", refused_threads - VTL_REFUSED_NAMES_KEPT);
            Outbox_SendLogLine(instance->outbox, line, (uint32_t)length);
        }
        if (reported || refused_threads != 0)
            *last_drop_report_ms = now;
    }
    LogFileState* log = &instance->log_state;
    if (log->note_pending) {
        log->note_pending = VTL_FALSE;
        Outbox_SendLogLine(instance->outbox, log->note, (uint32_t)strnlen(log->note, sizeof(log->note)));
    }
}

/* The shortest pause a fast ring makes the worker take. */
static const uint32_t kMinPauseUs = 100;

/* The pause before the next update: update_sleep_ms, or less (down to
   kMinPauseUs) when a ring fills fast enough that a whole pause would take
   more than a quarter of it, so that a thread that writes millions of events
   a second, and a pause that oversleeps, do not fill its ring. The rate is
   each ring's since the last pause. A worker that consumes nothing pauses
   in full. */
static uint32_t PauseMicroseconds(Vantrel* instance, uint64_t* paced_us)
{
    uint32_t pause_us = g_Settings.update_sleep_ms * 1000;
    if (g_Settings.max_messages_per_update == 0 || pause_us <= kMinPauseUs)
        return pause_us;
    uint64_t now_us = Vantrel_Microseconds(instance);
    uint64_t elapsed_us = now_us - *paced_us;
    *paced_us = now_us;
    ThreadProfilers* thread_profilers = instance->thread_profilers;
    // The worker's own samples are written while it is awake.
    ThreadProfiler* own = nullptr;
    ThreadProfilers_GetCurrentThreadProfiler(thread_profilers, &own);
    uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb_profilers; i++) {
        if (&thread_profilers->profilers[i] == own || !IsInUse(&thread_profilers->profilers[i]))
            continue;
        vtlProducerRing* ring = &thread_profilers->profilers[i].ring;
        uint32_t written = vtlProducerRing_WriteIndex(ring);
        uint32_t delta = written - ring->write_index_paced;
        ring->write_index_paced = written;
        if (delta == 0 || ring->capacity == 0)
            continue;
        uint64_t quarter_us = (uint64_t)(ring->capacity / 4) * elapsed_us / delta;
        if (quarter_us < pause_us)
            pause_us = quarter_us > kMinPauseUs ? (uint32_t)quarter_us : kMinPauseUs;
    }
    return pause_us;
}

/* Pauses for pause_us, unless a ring is half full or the worker is to end,
   or until a thread whose ring fills to half, or the instance's end, wakes
   it. */
static void Pause(Vantrel* instance, vtlThread* thread, uint32_t pause_us)
{
    ThreadProfilers* thread_profilers = instance->thread_profilers;
    std::atomic<uint32_t>* asleep = &thread_profilers->worker_asleep;
    // A worker that consumes nothing is not woken by full rings, which it
    // would not empty.
    const uint32_t mode = g_Settings.max_messages_per_update != 0 ? VTL_WORKER_PAUSED : VTL_WORKER_PAUSED_DEAF;
    // Sequentially consistent, as is the exit request and the look at the
    // flag that follows it: either that sees the flag or this the request.
    // A filling thread looks at the flag again until it has woken a pause.
    asleep->store(mode, std::memory_order_seq_cst);
    bool half_full = vtlThread_ExitRequested(thread);
    uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb_profilers && !half_full && mode == VTL_WORKER_PAUSED; i++) {
        const vtlProducerRing* ring = &thread_profilers->profilers[i].ring;
        half_full = IsInUse(&thread_profilers->profilers[i]) && ring->capacity != 0 &&
            vtlProducerRing_NbWaiting(ring) >= ring->capacity / 2;
    }
    if (!half_full)
        vtlPlatform_WaitOnWord(reinterpret_cast<uint32_t*>(asleep), mode, pause_us);
    asleep->store(VTL_WORKER_AWAKE, std::memory_order_relaxed);
}

void Vantrel_WakeWorker(Vantrel* instance)
{
    std::atomic<uint32_t>* asleep = &instance->thread_profilers->worker_asleep;
    if (asleep->exchange(VTL_WORKER_AWAKE, std::memory_order_seq_cst) != VTL_WORKER_AWAKE)
        vtlPlatform_WakeWord(reinterpret_cast<uint32_t*>(asleep));
}

/* At the instance's end, everything committed by then is consumed: the
   queue and every published event of every thread, in updates as the loop
   makes them, until an update finds nothing to consume. Only what is held
   back stays (a close due after a message never committed), and a worker
   that consumes nothing (max_messages_per_update 0) consumes nothing here
   either. The worker's own trees do not count: publishing makes more. A viewer that stops reading holds this up for one send time-out
   at most: it is dropped then, and the rest goes to the log file alone. */
static void ConsumeToTheEnd(Vantrel* instance)
{
    Server* server = instance->server;
    ThreadProfiler* own = nullptr;
    ThreadProfilers_GetCurrentThreadProfiler(instance->thread_profilers, &own);
    for (;;) {
        // One tree of the worker's own a round, as in an update: with a
        // tree for each tree it publishes, it would make its own trees
        // faster than its turns on its own ring take them, and drop them.
        _vtl_BeginCPUSample("ConsumeToTheEnd", VTL_SAMPLE_FLAG_NONE,
                            &instance->worker_sample_hashes.consume_to_the_end);
        Consumption consumption = Vantrel_ConsumeAll(instance, own);
        Outbox_Flush(instance->outbox);
        _vtl_EndCPUSample();
        // A viewer that has taken nothing for a whole send time-out is
        // not waited for again.
        if (server->viewer_stalled)
            Server_DisconnectClient(server);
        if (!consumption.consumed_others)
            break;
    }
}

/* Drops the events still in the threads' rings, unreplayed. */
static void DrainRings(Vantrel* instance)
{
    ThreadProfilers* thread_profilers = instance->thread_profilers;
    uint32_t nb_profilers = thread_profilers->nb_profilers.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < nb_profilers; i++) {
        vtlProducerRing* ring = &thread_profilers->profilers[i].ring;
        vtlProducerRing_GiveBack(ring, vtlProducerRing_WriteIndex(ring));
    }
}

void Vantrel_DrainMessageQueue(Vantrel* instance)
{
    for (;;) {
        vtlMessage* message = vtlMessageQueue_PeekNextMessage(instance->message_queue);
        if (message == nullptr)
            break;
        switch (message->id.load()) {
        case MsgID_PropertySnapshot:
            FreePropertySnapshots(instance->properties.snapshot_allocator,
                                  ((PropertySnapshotMessage*)message->payload())->snapshots);
            break;
        default:
            break;
        }
        vtlMessageQueue_ConsumeNextMessage(instance->message_queue, message);
    }
    DrainRings(instance);
}

vtlError Vantrel_ThreadMain(vtlThread* thread)
{
    Vantrel* instance = (Vantrel*)thread->param;
    VTL_ASSERT(instance != nullptr);

    // Naming registers the worker as a profiled thread, which its own samples need.
    _vtl_SetCurrentThreadName("Vantrel");
    ThreadProfiler* own = nullptr;
    if (ThreadProfilers_GetCurrentThreadProfiler(instance->thread_profilers, &own) == VTL_ERROR_NONE && own != nullptr)
        vtlProducerRing_MakeWorkersOwn(&own->ring);

    // Why there is no recording goes out as the stream's first log line.
    LogFileState* log = &instance->log_state;
    if (log->note_pending) {
        log->note_pending = VTL_FALSE;
        _vtl_LogText(log->note);
    }

    uint32_t last_drop_report_ms = vtlPlatform_Milliseconds();
    uint64_t paced_us = Vantrel_Microseconds(instance);
    vtlBool viewer_was_connected = VTL_FALSE;
    while (!vtlThread_ExitRequested(thread)) {
        _vtl_BeginCPUSample("Wakeup", VTL_SAMPLE_FLAG_NONE, &instance->worker_sample_hashes.wakeup);
        _vtl_BeginCPUSample("ServerUpdate", VTL_SAMPLE_FLAG_NONE, &instance->worker_sample_hashes.server_update);
        Server_Update(instance->server);
        // A viewer that connects later is told, too, that there is no
        // recording (or no longer one).
        vtlBool viewer_connected = Server_IsClientConnected(instance->server);
        // Creation may be waiting for the first viewer.
        if (viewer_connected && instance->viewer_served.load(std::memory_order_relaxed) == 0) {
            instance->viewer_served.store(1, std::memory_order_release);
            vtlPlatform_WakeWord(reinterpret_cast<uint32_t*>(&instance->viewer_served));
        }
        if (viewer_connected && !viewer_was_connected) {
            if (log->note[0] != 0 && !log->note_pending)
                Outbox_SendLogLine(instance->outbox, log->note, (uint32_t)strnlen(log->note, sizeof(log->note)));
            viewer_was_connected = Server_IsClientConnected(instance->server);
        } else if (!viewer_connected) {
            viewer_was_connected = VTL_FALSE;
        }
        _vtl_EndCPUSample();

        _vtl_BeginCPUSample("ConsumeMessageQueue", VTL_SAMPLE_FLAG_NONE,
                            &instance->worker_sample_hashes.consume_message_queue);
        vtlMessageQueue* queue = instance->message_queue;
        Consumption consumption = Vantrel_ConsumeAll(instance, nullptr);
        ThreadProfilers_GiveBackEnded(instance->thread_profilers, ReportLossesOfEnded, instance);
        Vantrel_ReportLosses(instance, &last_drop_report_ms, false);
        Outbox_Flush(instance->outbox);
        _vtl_EndCPUSample();
        // The worker pauses unless a backlog waits: after a full batch, or
        // when an eighth of the queue or of a thread's ring is still taken
        // after an update that consumed, it goes on at once, so a burst
        // never waits out the pause while the queue fills. A trickle of
        // messages still waits, and a worker that consumes nothing
        // (max_messages_per_update 0) never spins, so neither costs
        // processor time in between.
        bool limit_reached = consumption.limit != 0 && consumption.count >= consumption.limit;
        bool backlog = consumption.consumed &&
            (consumption.ring_backlog || vtlMessageQueue_BytesWaiting(queue) >= queue->size / 8);
        bool pause = !limit_reached && !backlog;
        _vtl_EndCPUSample();

        if (pause)
            Pause(instance, thread, PauseMicroseconds(instance, &paced_us));
    }

    ConsumeToTheEnd(instance);
    Vantrel_ReportLosses(instance, &last_drop_report_ms, true);
    Outbox_Flush(instance->outbox);
    Server_CloseViewer(instance->server);
    // What is left was never committed, or the worker consumes nothing.
    Vantrel_DrainMessageQueue(instance);
    return VTL_ERROR_NONE;
}
