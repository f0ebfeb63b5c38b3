/*
 * The instance timer. Constructed once per instance on the creating thread.
 */
#include "vantrel/core/base/timer.h"

void vtlTimer_Constructor(vtlTimer* timer)
{
    vtlTickRatio ratio = vtlPlatform_TickRatio();
    timer->us_per_tick = (double)ratio.numerator / ((double)ratio.denominator * 1000.0);
    timer->start_ticks = vtlPlatform_Ticks();
}
