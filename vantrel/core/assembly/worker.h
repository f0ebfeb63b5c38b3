/*
 * The worker thread: one per instance, doing all slow work so application
 * threads never touch the network or the log file.
 */
#ifndef VANTREL_CORE_ASSEMBLY_WORKER_H
#define VANTREL_CORE_ASSEMBLY_WORKER_H

#include "vantrel/core/vantrel.h"

struct vtlThread;
struct ThreadProfiler;

/* One update's consumption: the shared queue and the threads' rings, up to
   max_messages_per_update viewer messages. */
struct Consumption {
    uint32_t count;            /* viewer messages handled */
    uint32_t limit;            /* max_messages_per_update, read once */
    bool consumed;             /* something was consumed */
    bool consumed_others;      /* something was consumed that the worker's own samples did not make */
    const ThreadProfiler* own; /* the worker's record, or null */
    bool ring_backlog;         /* a ring was left an eighth full or more */
    vtlError error;            /* the first handling that failed */
};

/* The worker's body: update the server, consume messages, sleep; drain on exit. */
vtlError Vantrel_ThreadMain(vtlThread* thread);
/* Ends the worker's pause now, if it pauses. */
void Vantrel_WakeWorker(Vantrel* instance);
/* One update's consumption of the queue and the rings, before the update's
   Outbox_Flush; own is the worker's record (its trees do not count as
   consumed_others), or null. */
Consumption Vantrel_ConsumeAll(Vantrel* instance, const ThreadProfiler* own);
/* Gives back the payloads of every still-queued message, and the trees in
   the threads' rings, without sending them. */
void Vantrel_DrainMessageQueue(Vantrel* instance);

#endif
