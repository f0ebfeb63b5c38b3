/*
 * The instance's clock: platform ticks at creation and the factor that turns
 * ticks into microseconds. Sample opens and closes are stamped in ticks and
 * converted when the worker replays them.
 */
#ifndef VANTREL_CORE_BASE_TIMER_H
#define VANTREL_CORE_BASE_TIMER_H

#include "vantrel/platform/platform.h"

struct vtlTimer {
    uint64_t start_ticks;
    double us_per_tick;
};

void vtlTimer_Constructor(vtlTimer* timer);

/* Microseconds from the timer's construction to a tick reading. Signed
   conversions, which are one instruction each where unsigned ones branch:
   the same result for every reading after the construction. */
inline uint64_t vtlTimer_MicrosecondsAt(const vtlTimer* timer, uint64_t ticks)
{
    return (uint64_t)(int64_t)((double)(int64_t)(ticks - timer->start_ticks) * timer->us_per_tick);
}

/* Microseconds since the timer was constructed. */
inline uint64_t vtlTimer_Microseconds(const vtlTimer* timer)
{
    return vtlTimer_MicrosecondsAt(timer, vtlPlatform_Ticks());
}

#endif
