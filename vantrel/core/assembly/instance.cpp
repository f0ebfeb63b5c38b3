/*
 * Creating and destroying the global instance. Both run on one application
 * thread; no other thread may call into the library during destruction.
 * Creation publishes the instance before starting the worker, because the
 * worker names itself and records its own samples through g_Vantrel.
 */
#include "vantrel/core/assembly/instance.h"

#include <new>
#include <stdlib.h>
#include <string.h>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/log_file.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/core/base/message_queue.h"
#include "vantrel/core/base/settings.h"
#include "vantrel/core/base/thread.h"
#include "vantrel/core/assembly/worker.h"
#include "vantrel/properties/property_registry.h"
#include "vantrel/properties/property_snapshot.h"
#include "vantrel/sampling/string_table.h"
#include "vantrel/sampling/thread_profiler.h"
#include "vantrel/util/object_allocator.h"
#include "vantrel/util/outbox.h"
#include "vantrel/viewer/console.h"
#include "vantrel/viewer/server.h"

Vantrel* g_Vantrel = nullptr;
vtlBool g_VantrelCreated = VTL_FALSE;

/* The instance this library created and has not yet destroyed: the only one
   _vtl_DestroyGlobalInstance takes down, whatever g_Vantrel holds by then. */
static Vantrel* g_createdInstance = nullptr;

static const uint32_t kSnapshotObjectSize = 64;

/* In the child of a fork, the instance is the parent's: its queue's memory
   is shared with the parent, and its worker, the worker's helpers and the
   viewer stayed there. The child forgets it, so that every call there does
   nothing, destroying it there returns at once, and the child may create an
   instance of its own. The child's copy of the instance's memory is left as
   it is: freeing it would take locks and close files the parent holds. */
static void ForgetInstanceInForkedChild()
{
    g_Vantrel = nullptr;
    g_VantrelCreated = VTL_FALSE;
    g_createdInstance = nullptr;
}

/* Sets the handler once in the process, before an instance is first
   created or installed: creation and installation run on one thread. */
static void ForgetInstancesInForkedChildren()
{
    static bool handler_set = false;
    if (!handler_set) {
        vtlPlatform_OnForkInChild(ForgetInstanceInForkedChild);
        handler_set = true;
    }
}

/* A whole number from first to last, or -1: the environment's values are
   outside input. */
static long EnvironmentNumber(const char* variable, long first, long last)
{
    const char* text = getenv(variable);
    if (text == nullptr || text[0] == 0)
        return -1;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    return *end == 0 && value >= first && value <= last ? value : -1;
}

/* VANTREL_PORT, when it names a port, instead of the settings' port: so a
   tool that starts the program can choose one. */
static uint16_t PortToServe(uint16_t port)
{
    long chosen = EnvironmentNumber(VANTREL_PORT_VARIABLE, 1, 65535);
    return chosen > 0 ? (uint16_t)chosen : port;
}

/* With VANTREL_WAIT_FOR_VIEWER=<seconds>, creation waits that long at most
   for a viewer's handshake, so a program can be profiled from its first
   sample; then it goes on whether or not one came. */
static void WaitForViewer(Vantrel* instance)
{
    long seconds = EnvironmentNumber(VANTREL_WAIT_FOR_VIEWER_VARIABLE, 1, 3600);
    if (seconds <= 0)
        return;
    const uint32_t start = vtlPlatform_Milliseconds();
    const uint32_t limit = (uint32_t)seconds * 1000;
    std::atomic<uint32_t>* served = &instance->viewer_served;
    for (;;) {
        const uint32_t waited = vtlPlatform_Milliseconds() - start;
        if (served->load(std::memory_order_acquire) != 0 || waited >= limit)
            return;
        const uint32_t left_ms = limit - waited;
        vtlPlatform_WaitOnWord(reinterpret_cast<uint32_t*>(served), 0, (left_ms < 100 ? left_ms : 100) * 1000);
    }
}

/* The outbox's viewer: the server. */
static vtlError QueueForViewer(void* context, void* data, uint32_t length, uint32_t timeout_ms)
{
    return Server_Queue(((Vantrel*)context)->server, data, length, timeout_ms);
}

static vtlError SendToViewer(void* context, void* data, uint32_t length, uint32_t timeout_ms)
{
    return Server_Send(((Vantrel*)context)->server, data, length, timeout_ms);
}

static vtlError FlushForViewer(void* context)
{
    Vantrel* instance = (Vantrel*)context;
    if (!Server_IsClientConnected(instance->server))
        return VTL_ERROR_NONE;
    _vtl_BeginCPUSample("Server_Send", VTL_SAMPLE_FLAG_MERGE_REPEATS, &instance->worker_sample_hashes.server_send);
    vtlError result = Server_Flush(instance->server);
    _vtl_EndCPUSample();
    return result;
}

/* Opens the instance's recording when the settings name a log directory. */
static void OpenLogFile(Vantrel* instance)
{
    instance->log_file = LogFileState_Open(&instance->log_state, g_Settings.log_directory);
}

/* Closes the recording, and the stream that stands in its place if one does. */
static void CloseLogFile(Vantrel* instance)
{
    FILE* stand_in = instance->log_file != instance->log_state.file ? instance->log_file : nullptr;
    LogFileState_Close(&instance->log_state);
    instance->log_file = nullptr;
    vtlCloseFile(stand_in);
}

vtlError Vantrel_Constructor(Vantrel* instance)
{
    instance->server = nullptr;
    instance->message_queue = nullptr;
    instance->worker_thread = nullptr;
    instance->string_table = nullptr;
    instance->log_file = nullptr;
    memset(&instance->log_state, 0, sizeof(instance->log_state));
    instance->outbox = nullptr;
    instance->console = {nullptr, nullptr, &g_Settings};
    instance->thread_profilers = nullptr;
    instance->properties.snapshot_allocator = nullptr;
    instance->properties.frame = 0;
    instance->properties.queue = nullptr;
    instance->properties.queue_name = QueueAddToStringTable;
    memset(&instance->worker_sample_hashes, 0, sizeof(instance->worker_sample_hashes));
    instance->process_id = vtlPlatform_ProcessId();
    instance->viewer_served.store(0, std::memory_order_relaxed);

    vtlMutex_Constructor(&instance->properties.mutex);

    // The root is registered from the start and never hashed, reset or sent
    // to the string table.
    memset(&instance->properties.root, 0, sizeof(instance->properties.root));
    instance->properties.root.registered = VTL_TRUE;
    instance->properties.root.type = VTL_PROPERTY_GROUP;
    instance->properties.root.name = "Root Property";
    instance->properties.root.description = "";

    vtlTimer_Constructor(&instance->timer);

    const vtlSettings& settings = g_Settings;
    VTL_TRY(
        Server_Create(PortToServe(settings.port), settings.reuse_address, settings.localhost_only, &instance->server));
    instance->server->receive_handler = Console_ReceiveMessage;
    instance->server->receive_context = &instance->console;
    VTL_TRY(Outbox_Create(&instance->outbox, &instance->log_file, &instance->log_state));
    instance->outbox->viewer = {instance, QueueForViewer, SendToViewer, FlushForViewer};

    VTL_TRY(vtlMessageQueue_Create(&instance->message_queue, settings.message_queue_size));
    instance->properties.queue = instance->message_queue;
    VTL_TRY(StringTable_Create(&instance->string_table));
    instance->console = {instance->string_table, instance->outbox, &g_Settings};

    // A log file that cannot be opened is not an error; the worker says why.
    OpenLogFile(instance);

    VTL_TRY(vtlCreateRecord(&instance->thread_profilers, ThreadProfilers_Constructor, ThreadProfilers_Destructor,
                            instance->message_queue));
    instance->tree_publisher = {instance->outbox, &instance->timer, instance->thread_profilers, 0, 0};
    // A thread's ring is allocated at its first call; a process that cannot
    // hold one would profile nothing, so creation fails instead, as any
    // allocation of its own that fails does.
    const uint32_t ring_bytes =
        ThreadProfilers_RingEvents(instance->thread_profilers) * (uint32_t)sizeof(ProducerEvent);
    void* ring = vtlPlatform_AllocPages(ring_bytes);
    if (ring == nullptr)
        return vtlMakeError(VTL_ERROR_OUT_OF_MEMORY, "no memory for a thread's ring of sample events");
    vtlPlatform_FreePages(ring, ring_bytes);

    instance->properties.snapshot_allocator = vtlAllocRecord<ObjectAllocator>();
    if (instance->properties.snapshot_allocator == nullptr)
        return VTL_ERROR_OUT_OF_MEMORY;
    new (instance->properties.snapshot_allocator) ObjectAllocator;
    ObjectAllocator_Constructor(instance->properties.snapshot_allocator, kSnapshotObjectSize,
                                PropertySnapshot_Constructor, PropertySnapshot_Destructor);

    ForgetInstancesInForkedChildren();
    g_Vantrel = instance;
    g_VantrelCreated = VTL_TRUE;
    g_createdInstance = instance;

    VTL_TRY(vtlThread_Create(&instance->worker_thread, Vantrel_ThreadMain, instance));
    WaitForViewer(instance);
    return VTL_ERROR_NONE;
}

void Vantrel_Destructor(Vantrel* instance)
{
    // The worker consumes what was committed before it ends, and drains
    // the rest, so no sample tree or snapshot is left in the queue after
    // this. A viewer that does not read holds it up for one send time-out
    // at most.
    if (instance->worker_thread != nullptr) {
        // A worker in its pause ends now, not when the pause is over.
        vtlThread_RequestExit(instance->worker_thread);
        Vantrel_WakeWorker(instance);
    }
    vtlThread_Destroy(instance->worker_thread);
    instance->worker_thread = nullptr;

    if (instance->thread_profilers != nullptr) {
        ThreadProfilers_Destructor(instance->thread_profilers);
        vtlFree(instance->thread_profilers);
        instance->thread_profilers = nullptr;
    }

    if (instance->properties.snapshot_allocator != nullptr) {
        ObjectAllocator_Destructor(instance->properties.snapshot_allocator);
        vtlFree(instance->properties.snapshot_allocator);
        instance->properties.snapshot_allocator = nullptr;
    }

    // The application's property records outlive the instance; unlinked,
    // they register again with the next one.
    PropertyTree_UnlinkAll(&instance->properties);

    // An instance installed with _vtl_SetGlobalInstance since stays installed.
    if (g_createdInstance == instance) {
        if (g_Vantrel == instance)
            g_Vantrel = nullptr;
        g_VantrelCreated = VTL_FALSE;
        g_createdInstance = nullptr;
    }

    CloseLogFile(instance);

    StringTable_Destroy(instance->string_table);
    instance->string_table = nullptr;

    vtlMessageQueue_Destroy(instance->message_queue);
    instance->message_queue = nullptr;

    Outbox_Destroy(instance->outbox);
    instance->outbox = nullptr;
    if (instance->server != nullptr) {
        Server_Destructor(instance->server);
        vtlFree(instance->server);
        instance->server = nullptr;
    }

    // The last-error key is not deleted here but by _vtl_DestroyGlobalInstance:
    // after a failed creation the creating thread must still be able to read
    // why it failed.

    vtlMutex_Destructor(&instance->properties.mutex);
}

VTL_API vtlError _vtl_CreateGlobalInstance(Vantrel** vantrel)
{
    VTL_ASSERT(vantrel != nullptr);
    vtlSettings_ApplyDefaults();
    // A second instance would take the global pointer from the running one,
    // whose destruction would then clear it under the second: refused.
    if (g_createdInstance != nullptr) {
        *vantrel = nullptr;
        return vtlMakeError(VTL_ERROR_INSTANCE_EXISTS, "An instance created by this library already exists");
    }

    return vtlCreateRecord(vantrel, Vantrel_Constructor, Vantrel_Destructor);
}

VTL_API void _vtl_DestroyGlobalInstance(Vantrel* vantrel)
{
    // Nothing else is this library's to destroy: an instance installed with
    // _vtl_SetGlobalInstance, one already destroyed, or a stray pointer.
    if (vantrel == nullptr || vantrel != g_createdInstance)
        return;
    Vantrel_Destructor(vantrel);
    vtlFree(vantrel);
    LastErrorBuffer_DeleteKey();
}

VTL_API void _vtl_SetGlobalInstance(Vantrel* vantrel)
{
    vtlSettings_ApplyDefaults();
    // A forked child's copy of its parent's instance is never installed.
    if (vantrel != nullptr && vantrel->process_id != vtlPlatform_ProcessId())
        return;
    ForgetInstancesInForkedChildren();
    g_Vantrel = vantrel;
}

VTL_API Vantrel* _vtl_GetGlobalInstance(void) { return g_Vantrel; }
