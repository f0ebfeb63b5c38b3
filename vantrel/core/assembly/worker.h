/*
 * The worker thread: one per instance, doing all slow work so application
 * threads never touch the network or the log file.
 */
#ifndef VANTREL_CORE_ASSEMBLY_WORKER_H
#define VANTREL_CORE_ASSEMBLY_WORKER_H

#include "vantrel/core/vantrel.h"

struct vtlThread;

/* The worker's body: update the server, consume messages, sleep; drain on exit. */
vtlError Vantrel_ThreadMain(vtlThread* thread);
/* Ends the worker's pause now, if it pauses. */
void Vantrel_WakeWorker(Vantrel* instance);
/* One update's consumption of queued messages, up to max_messages_per_update
   viewer messages, and the send of what they left waiting for the viewer. */
vtlError Vantrel_ConsumeMessageQueue(Vantrel* instance);
/* Gives back the payloads of every still-queued message, and the trees in
   the threads' rings, without sending them. */
void Vantrel_DrainMessageQueue(Vantrel* instance);

#endif
