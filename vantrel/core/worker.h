/*
 * The worker thread: one per instance, doing all slow work so application
 * threads never touch the network or the log file.
 */
#ifndef VANTREL_CORE_WORKER_H
#define VANTREL_CORE_WORKER_H

#include "vantrel/core/vantrel.h"

struct vtlThread;

/* The worker's own name-hash cells, one per self-profiling sample. A cell
   keeps its hash for the life of the process, so each worker clears them
   when it starts: every instance's string table and log file then receive
   the worker's sample names, not only the first instance's. */
extern uint32_t vtl_sample_hash_Wakeup;
extern uint32_t vtl_sample_hash_ServerUpdate;
extern uint32_t vtl_sample_hash_ConsumeMessageQueue;
extern uint32_t vtl_sample_hash_SendSampleTreeMessage;
extern uint32_t vtl_sample_hash_bin_SampleTree;
extern uint32_t vtl_sample_hash_Server_Send;

/* The worker's body: update the server, consume messages, sleep; drain on exit. */
vtlError Vantrel_ThreadMain(vtlThread* thread);
/* One update's consumption of queued messages, up to max_messages_per_update
   viewer messages. */
vtlError Vantrel_ConsumeMessageQueue(Vantrel* instance);
/* Gives back the payloads of every still-queued message without sending them. */
void Vantrel_DrainMessageQueue(Vantrel* instance);

#endif
