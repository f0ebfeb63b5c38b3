/*
 * vtlIoThread. The helper sleeps on the posted count while it has nothing
 * to do; the worker sleeps on the done count only when it has to wait, and
 * the helper wakes it only then, so a batch costs one wake-up, the post's.
 */
#include "vantrel/core/base/io_thread.h"

#include "vantrel/core/base/error.h"
#include "vantrel/core/base/memory.h"
#include "vantrel/platform/platform.h"

/* Backstops for a missed wake-up: the helper's and the worker's longest sleep. */
static const uint32_t kHelperSleepUs = 100000;
static const uint32_t kPosterSleepUs = 1000;

static uint32_t* Word(std::atomic<uint32_t>* word) { return reinterpret_cast<uint32_t*>(word); }

static vtlError IoThreadMain(vtlThread* thread)
{
    vtlIoThread* io_thread = (vtlIoThread*)thread->param;
    vtlPlatform_SetThreadName(io_thread->name);
    for (;;) {
        const uint32_t done = io_thread->done.load(std::memory_order_relaxed);
        const uint32_t posted = io_thread->posted.load(std::memory_order_acquire);
        if (done == posted) {
            // Exit is asked only with no job in hand.
            if (vtlThread_ExitRequested(thread))
                return VTL_ERROR_NONE;
            vtlPlatform_WaitOnWord(Word(&io_thread->posted), posted, kHelperSleepUs);
            continue;
        }
        const vtlIoJobSlot slot = io_thread->slots[done % VTL_IO_THREAD_DEPTH];
        slot.job(slot.context);
        // Sequentially consistent with the worker's own flag and look at
        // the count: either it sees the job done or this sees it waiting.
        io_thread->done.store(done + 1, std::memory_order_seq_cst);
        if (io_thread->poster_waiting.load(std::memory_order_seq_cst) != 0)
            vtlPlatform_WakeWord(Word(&io_thread->done));
    }
}

static vtlError vtlIoThread_Constructor(vtlIoThread* io_thread, const char* name)
{
    io_thread->name = name;
    for (vtlIoJobSlot& slot : io_thread->slots)
        slot = {nullptr, nullptr};
    io_thread->posted.store(0);
    io_thread->done.store(0);
    io_thread->poster_waiting.store(0);
    return vtlThread_Create(&io_thread->thread, IoThreadMain, io_thread);
}

static void vtlIoThread_Destructor(vtlIoThread* io_thread)
{
    if (io_thread->thread == nullptr)
        return;
    vtlIoThread_Wait(io_thread);
    vtlThread_RequestExit(io_thread->thread);
    vtlPlatform_WakeWord(Word(&io_thread->posted));
    vtlThread_Destroy(io_thread->thread);
    io_thread->thread = nullptr;
}

vtlError vtlIoThread_Create(vtlIoThread** io_thread, const char* name)
{
    return vtlCreateRecord(io_thread, vtlIoThread_Constructor, vtlIoThread_Destructor, name);
}

void vtlIoThread_Destroy(vtlIoThread* io_thread)
{
    if (io_thread == nullptr)
        return;
    vtlIoThread_Destructor(io_thread);
    vtlFree(io_thread);
}

uint32_t vtlIoThread_Reserve(vtlIoThread* io_thread)
{
    const uint32_t posted = io_thread->posted.load(std::memory_order_relaxed);
    vtlIoThread_WaitFor(io_thread, posted - VTL_IO_THREAD_DEPTH + 1);
    return posted;
}

void vtlIoThread_Post(vtlIoThread* io_thread, vtlIoJob job, void* context)
{
    const uint32_t posted = io_thread->posted.load(std::memory_order_relaxed);
    VTL_ASSERT(posted - vtlIoThread_Done(io_thread) < VTL_IO_THREAD_DEPTH);
    io_thread->slots[posted % VTL_IO_THREAD_DEPTH] = {job, context};
    io_thread->posted.store(posted + 1, std::memory_order_release);
    vtlPlatform_WakeWord(Word(&io_thread->posted));
}

void vtlIoThread_WaitFor(vtlIoThread* io_thread, uint32_t count)
{
    // Counts wrap: a job is done when the done count has reached past it.
    while ((int32_t)(io_thread->done.load(std::memory_order_acquire) - count) < 0) {
        io_thread->poster_waiting.store(1, std::memory_order_seq_cst);
        const uint32_t done = io_thread->done.load(std::memory_order_seq_cst);
        if ((int32_t)(done - count) < 0)
            vtlPlatform_WaitOnWord(Word(&io_thread->done), done, kPosterSleepUs);
        io_thread->poster_waiting.store(0, std::memory_order_relaxed);
    }
}
