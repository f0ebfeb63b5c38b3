/*
 * The instance: all profiler state hangs off one Vantrel record, reached
 * through g_Vantrel by every exported operation. Created and destroyed by
 * one application thread; see instance.cpp for the order of the steps.
 */
#ifndef VANTREL_CORE_ASSEMBLY_INSTANCE_H
#define VANTREL_CORE_ASSEMBLY_INSTANCE_H

#include <atomic>
#include <stdio.h>

#include "vantrel/core/base/log_file.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/timer.h"
#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"
#include "vantrel/properties/property_registry.h"
#include "vantrel/sampling/sample_tree_publish.h"
#include "vantrel/viewer/console.h"

struct Outbox;
struct Server;
struct vtlThread;
struct StringTable;
struct ThreadProfilers;
struct ObjectAllocator;

/* The worker's own name-hash cells, one per self-profiling sample. They
   belong to the instance, so every instance's string table and log file
   receive the worker's sample names, not only the first instance's. */
struct WorkerSampleHashes {
    uint32_t wakeup;
    uint32_t server_update;
    uint32_t consume_message_queue;
    uint32_t consume_to_the_end;
    uint32_t server_send;
};

struct Vantrel {
    /* Read by every sample open and close, and written by nobody once the
       instance runs: fenced off, so that the worker's writes to its own
       fields never take the line away from the application's cores. */
    uint8_t fence_before_hot[VTL_CACHE_LINE_FENCE];
    vtlTimer timer;
    ThreadProfilers* thread_profilers;
    vtlMessageQueue* message_queue;
    uint8_t fence_after_hot[VTL_CACHE_LINE_FENCE];

    Server* server;
    vtlThread* worker_thread;
    StringTable* string_table;
    FILE* log_file;         /* null when not logging */
    LogFileState log_state; /* the writer behind log_file (worker thread) */
    Outbox* outbox;         /* every message the worker builds goes through it; its viewer is the server */
    PropertyTree properties;
    Console console; /* the server's receive handler's record */
    WorkerSampleHashes worker_sample_hashes;
    TreePublisher tree_publisher; /* the worker's publishing of sample trees */
    uint32_t process_id;          /* of the process that created it: a forked child's copy is never used */
    /* 1 once the worker has served a viewer; the creating thread may wait
       on it (VANTREL_WAIT_FOR_VIEWER). */
    std::atomic<uint32_t> viewer_served;
};

/* The environment variables read at creation: the port used instead of the
   settings' one, and how many seconds creation waits at most for a
   viewer's handshake before it goes on. */
#define VANTREL_PORT_VARIABLE            "VANTREL_PORT"
#define VANTREL_WAIT_FOR_VIEWER_VARIABLE "VANTREL_WAIT_FOR_VIEWER"

extern Vantrel* g_Vantrel;
extern vtlBool g_VantrelCreated;

/* Builds the instance in order; a failing step returns its code and leaves
   what was built for Vantrel_Destructor. */
vtlError Vantrel_Constructor(Vantrel* instance);
/* Takes down whatever was built, in order, skipping what never was. */
void Vantrel_Destructor(Vantrel* instance);

/* Microseconds since the instance was created. */
inline uint64_t Vantrel_Microseconds(const Vantrel* instance) { return vtlTimer_Microseconds(&instance->timer); }

#endif
