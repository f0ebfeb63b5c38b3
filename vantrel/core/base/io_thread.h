/*
 * vtlIoThread: a helper thread that makes the worker's slow system calls
 * (writing a batch to the log file, sending one to the viewer) while the
 * worker goes on encoding the next batches in other buffers. Jobs run one
 * at a time, in the order they were posted, and up to VTL_IO_THREAD_DEPTH
 * wait in the helper's hands, so that a job that is slow for a moment
 * (the viewer reading late, the page cache allocating) does not hold the
 * worker. Only the worker posts and waits; what a job wrote is the
 * worker's to read once it is done.
 */
#ifndef VANTREL_CORE_BASE_IO_THREAD_H
#define VANTREL_CORE_BASE_IO_THREAD_H

#include <atomic>

#include "vantrel/core/base/thread.h"
#include "vantrel/core/vantrel.h"

/* Jobs a helper holds at most: each holds a batch buffer of the worker's. */
#define VTL_IO_THREAD_DEPTH 4u

typedef void (*vtlIoJob)(void* context);

struct vtlIoJobSlot {
    vtlIoJob job;
    void* context;
};

struct vtlIoThread {
    vtlThread* thread;
    const char* name; /* the thread's name for the system, static text */
    vtlIoJobSlot slots[VTL_IO_THREAD_DEPTH];
    std::atomic<uint32_t> posted;         /* jobs posted, modulo 2^32; the worker's */
    std::atomic<uint32_t> done;           /* jobs run, modulo 2^32; the helper's */
    std::atomic<uint32_t> poster_waiting; /* the worker sleeps until a job is done */
};

/* Starts a helper named name (static text, at most 15 characters); on
   failure nothing stays allocated and *io_thread is null. */
vtlError vtlIoThread_Create(vtlIoThread** io_thread, const char* name);
/* Waits for the jobs in hand, ends the thread and releases the record;
   null is ignored. */
void vtlIoThread_Destroy(vtlIoThread* io_thread);
/* The number of the next job, once there is room for it: the job
   VTL_IO_THREAD_DEPTH before it is done, and so is every job before that. */
uint32_t vtlIoThread_Reserve(vtlIoThread* io_thread);
/* Hands job(context) to the helper as the job vtlIoThread_Reserve numbered. */
void vtlIoThread_Post(vtlIoThread* io_thread, vtlIoJob job, void* context);
/* Returns once the jobs numbered before count are done. */
void vtlIoThread_WaitFor(vtlIoThread* io_thread, uint32_t count);
/* Returns once every job posted is done. */
inline void vtlIoThread_Wait(vtlIoThread* io_thread)
{
    vtlIoThread_WaitFor(io_thread, io_thread->posted.load(std::memory_order_relaxed));
}
/* Jobs done, with what they wrote visible. */
inline uint32_t vtlIoThread_Done(const vtlIoThread* io_thread)
{
    return io_thread->done.load(std::memory_order_acquire);
}
/* True when every job posted is done, with what they wrote visible. */
inline bool vtlIoThread_Idle(const vtlIoThread* io_thread)
{
    return vtlIoThread_Done(io_thread) == io_thread->posted.load(std::memory_order_relaxed);
}

#endif
