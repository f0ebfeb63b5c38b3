/*
 * Every public macro of vantrel.h, used as an application would: sample
 * macros around work, a property of each type defined at file scope and in
 * a function, values set and added. Included by the C and the C++ source
 * that the compile tests build under each language standard with every
 * warning an error, with the macros enabled and compiled away.
 */
#ifndef TESTS_SAMPLING_STANDARDS_EVERY_MACRO_H
#define TESTS_SAMPLING_STANDARDS_EVERY_MACRO_H

#include "vantrel/core/vantrel.h"

VTL_DEFINE_PROPERTY_GROUP(every_group, "Every macro", NULL, "One property of each type");
VTL_DEFINE_PROPERTY_BOOL(every_bool, "Bool", 1, 0, &every_group, "");
VTL_DEFINE_PROPERTY_S32(every_s32, "S32", -3, VTL_PROPERTY_FLAG_FRAME_RESET, &every_group, "");
VTL_DEFINE_PROPERTY_U32(every_u32, "U32", 3u, 0, &every_group, "");
VTL_DEFINE_PROPERTY_F32(every_f32, "F32", 1.5f, 0, &every_group, "");
VTL_DEFINE_PROPERTY_S64(every_s64, "S64", -5, 0, &every_group, "");
VTL_DEFINE_PROPERTY_U64(every_u64, "U64", 5u, 0, &every_group, "");
VTL_DEFINE_PROPERTY_F64(every_f64, "F64", 2.5, 0, NULL, "at the root");

static int EveryMacro_Samples(int count)
{
    int sum = 0;
    int i;
    VTL_BEGIN_CPU_SAMPLE(EveryFrame, VTL_SAMPLE_FLAG_TOP_LEVEL);
    for (i = 0; i < count; i++) {
        VTL_BEGIN_CPU_SAMPLE(EveryStep, VTL_SAMPLE_FLAG_MERGE_REPEATS | VTL_SAMPLE_FLAG_MERGE_RECURSION);
        sum += i;
        VTL_END_CPU_SAMPLE();
    }
    VTL_BEGIN_CPU_SAMPLE_NAMED("every named sample", VTL_SAMPLE_FLAG_SEND_ON_CLOSE);
    VTL_END_CPU_SAMPLE();
    VTL_END_CPU_SAMPLE();
    return sum;
}

static void EveryMacro_Properties(int value)
{
    (void)value; /* with the macros compiled away their arguments vanish too */
    VTL_DEFINE_PROPERTY_U32(every_local, "Local", 0, 0, &every_group, "defined in a function");
    VTL_PROPERTY_SET_BOOL(every_bool, value > 0);
    VTL_PROPERTY_SET_S32(every_s32, value);
    VTL_PROPERTY_SET_U32(every_u32, value);
    VTL_PROPERTY_SET_F32(every_f32, value > 0 ? 0.5f : 1.5f); /* an int times a float would warn in the caller */
    VTL_PROPERTY_SET_S64(every_s64, value);
    VTL_PROPERTY_SET_U64(every_u64, value);
    VTL_PROPERTY_SET_F64(every_f64, value * 0.25);
    VTL_PROPERTY_ADD_S32(every_s32, 1);
    VTL_PROPERTY_ADD_U32(every_u32, 1);
    VTL_PROPERTY_ADD_U32(every_local, 1);
    VTL_PROPERTY_ADD_F32(every_f32, 1.0f);
    VTL_PROPERTY_ADD_S64(every_s64, 1);
    VTL_PROPERTY_ADD_U64(every_u64, 1);
    VTL_PROPERTY_ADD_F64(every_f64, 1.0);
}

#endif
