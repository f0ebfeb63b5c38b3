/*
 * Placeholder until the CPU sample calls land.
 */
#include "vantrel/sampling/cpu_sample.h"

#include "vantrel/core/instance.h"

VTL_API void _vtl_BeginCPUSample(const char* name, uint32_t flags, uint32_t* cached_hash)
{
    (void)name;
    (void)flags;
    (void)cached_hash;
}

VTL_API void _vtl_EndCPUSample(void) {}

VTL_API vtlError _vtl_MarkFrame(void) { return g_Vantrel == nullptr ? VTL_ERROR_NO_INSTANCE : VTL_ERROR_NONE; }
