/*
 * vtlThread. StartFunc is the entry point of every thread the library
 * starts; the record outlives the thread and is released by its owner.
 */
#include "vantrel/core/base/thread.h"

#include <new>

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"

static void* StartFunc(void* argument)
{
    vtlThread* thread = (vtlThread*)argument;
    VTL_ASSERT(thread != nullptr);
    thread->error = thread->callback(thread);
    return nullptr;
}

vtlError vtlThread_Constructor(vtlThread* thread, vtlThreadCallback callback, void* param)
{
    thread->callback = callback;
    thread->param = param;
    thread->error = VTL_ERROR_NONE;
    thread->request_exit.store(0);
    if (!vtlPlatform_ThreadCreate(&thread->handle, StartFunc, thread)) {
        // The starter's own handle makes the record invalid on this thread,
        // so the destructor will not try to join a thread that never ran.
        thread->handle = vtlPlatform_ThreadSelf();
        return VTL_ERROR_THREAD_CREATE_FAILED;
    }
    return VTL_ERROR_NONE;
}

vtlBool vtlThread_Valid(vtlThread* thread)
{
    return vtlPlatform_ThreadEqual(thread->handle, vtlPlatform_ThreadSelf()) ? VTL_FALSE : VTL_TRUE;
}

void vtlThread_Join(vtlThread* thread)
{
    VTL_ASSERT(vtlThread_Valid(thread));
    vtlPlatform_ThreadJoin(thread->handle);
}

void vtlThread_Destructor(vtlThread* thread)
{
    if (!vtlThread_Valid(thread))
        return;
    thread->request_exit.store(1);
    vtlThread_Join(thread);
}

vtlError vtlThread_Create(vtlThread** thread, vtlThreadCallback callback, void* param)
{
    return vtlCreateRecord(thread, vtlThread_Constructor, vtlThread_Destructor, callback, param);
}

void vtlThread_Destroy(vtlThread* thread)
{
    if (thread == nullptr)
        return;
    vtlThread_Destructor(thread);
    vtlFree(thread);
}
