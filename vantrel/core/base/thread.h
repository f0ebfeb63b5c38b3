/*
 * vtlThread: the small thread wrapper behind the worker thread and the
 * thread-sampler thread. Its owner allocates the record, starts it with the
 * constructor and ends it with the destructor, which requests exit and joins
 * unless called on the thread itself.
 */
#ifndef VANTREL_CORE_BASE_THREAD_H
#define VANTREL_CORE_BASE_THREAD_H

#include <atomic>

#include "vantrel/core/vantrel.h"
#include "vantrel/platform/platform.h"

struct vtlThread;
typedef vtlError (*vtlThreadCallback)(vtlThread* thread);

struct vtlThread {
    vtlThreadHandle handle;             /* the running thread; the starter's own handle after a failed start */
    vtlThreadCallback callback;         /* the thread's body */
    void* param;                        /* the body's argument */
    vtlError error;                     /* the body's result once it returned */
    std::atomic<uint32_t> request_exit; /* 1 once the owner asked the thread to end */
};

/* Starts the thread; VTL_ERROR_THREAD_CREATE_FAILED when the platform refuses. */
vtlError vtlThread_Constructor(vtlThread* thread, vtlThreadCallback callback, void* param);
/* Requests exit and joins, unless the record is not valid on the calling thread. */
void vtlThread_Destructor(vtlThread* thread);
/* True when the record's thread is not the calling thread. */
vtlBool vtlThread_Valid(vtlThread* thread);
void vtlThread_Join(vtlThread* thread);
/* Asks the thread to end, without waiting for it. */
inline void vtlThread_RequestExit(vtlThread* thread) { thread->request_exit.store(1); }
/* The body's view of its exit request. */
inline vtlBool vtlThread_ExitRequested(vtlThread* thread) { return thread->request_exit.load() != 0; }

/* Allocates a record and starts it; on failure nothing stays allocated. */
vtlError vtlThread_Create(vtlThread** thread, vtlThreadCallback callback, void* param);
/* Destructor, then releases the record; null is ignored. */
void vtlThread_Destroy(vtlThread* thread);

#endif
