/*
 * The x86-64 time-stamp counter as the platform files use it: whether the
 * processor's runs at one rate on every core and in every power state, and
 * the tick ratio for its rate. Included by the platform files only, on
 * x86-64; no state of its own.
 */
#ifndef VANTREL_PLATFORM_TSC_H
#define VANTREL_PLATFORM_TSC_H

#include <cpuid.h>

#include "vantrel/platform/platform.h"

/* The invariant-TSC bit: CPUID leaf 0x80000007, EDX bit 8. */
static inline bool vtlPlatform_TscIsInvariant()
{
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) || eax < 0x80000007u)
        return false;
    __get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx);
    return (edx & (1u << 8));
}

/* The ratio for a counter of hz ticks a second, ns = ticks x 1e8 / (Hz / 10)
   (10 Hz resolution, room up to 42 GHz), and the counter chosen as the tick
   source; a rate outside that range (0: none known) leaves the monotonic
   clock in nanoseconds, 1/1. */
static inline vtlTickRatio vtlPlatform_ChooseTscTicks(uint64_t hz)
{
    if (hz < 10000000ull || hz / 10 > 0xFFFFFFFFull)
        return vtlTickRatio{1, 1};
    __atomic_store_n(&g_ticksUseTsc, true, __ATOMIC_RELEASE);
    return vtlTickRatio{100000000u, (uint32_t)(hz / 10)};
}

#endif
