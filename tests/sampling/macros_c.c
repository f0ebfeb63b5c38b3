/* The sample macros compiled as C, against the public header alone. */
#include "vantrel/core/vantrel.h"

/* Gives the C++ tests plain C functions that open and close balanced samples, one pair nested and
   one repeated in a loop. */
void MacrosC_Nested(void);
void MacrosC_Repeats(int count);

void MacrosC_Nested(void)
{
    VTL_BEGIN_CPU_SAMPLE(CFrame, VTL_SAMPLE_FLAG_NONE);
    VTL_BEGIN_CPU_SAMPLE_NAMED("C update", VTL_SAMPLE_FLAG_NONE);
    VTL_END_CPU_SAMPLE();
    VTL_END_CPU_SAMPLE();
}

void MacrosC_Repeats(int count)
{
    VTL_BEGIN_CPU_SAMPLE(CLoop, VTL_SAMPLE_FLAG_NONE);
    for (int i = 0; i < count; i++) {
        /* Three passes leave one CStep child with call_count 3. */
        VTL_BEGIN_CPU_SAMPLE(CStep, VTL_SAMPLE_FLAG_MERGE_REPEATS);
        VTL_END_CPU_SAMPLE();
    }
    VTL_END_CPU_SAMPLE();
}
