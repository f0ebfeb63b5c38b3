/*
 * The instance's clock: platform ticks at creation and the factor that turns
 * ticks into microseconds. Read on every sample open and close.
 */
#ifndef VANTREL_CORE_TIMER_H
#define VANTREL_CORE_TIMER_H

#include "vantrel/platform/platform.h"

struct vtlTimer {
    uint64_t start_ticks;
    double us_per_tick;
};

void vtlTimer_Constructor(vtlTimer* timer);

/* Microseconds since the timer was constructed. */
inline uint64_t vtlTimer_Microseconds(const vtlTimer* timer)
{
    return (uint64_t)((double)(vtlPlatform_Ticks() - timer->start_ticks) * timer->us_per_tick);
}

#endif
