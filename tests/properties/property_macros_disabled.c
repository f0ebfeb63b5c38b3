/* With VTL_ENABLED 0 every property macro compiles to nothing: the names used
   here are never declared, and no argument is evaluated. */
#define VTL_ENABLED 0
#include "vantrel/core/vantrel.h"

#include "properties/property_macros_c.h"

/* Puts the property macros through definitions, sets and adds while they are switched off, and
   returns a counter that any evaluated argument would have raised. Compiling is half of the test,
   since the names passed in do not exist. The other half is the result, which stays 0 only if
   every increment is dropped. */
VTL_DEFINE_PROPERTY_GROUP(c_off_group, "Off", NULL, "");
VTL_DEFINE_PROPERTY_U32(c_off_u32, "Off u32", 0, 0, &c_off_group, "");

int MacrosCDisabled_Run(void)
{
    int evaluations = 0;
    VTL_DEFINE_PROPERTY_GROUP(off_local_group, "Off local", NULL, "");
    /* The increment stands in the initial value here, so definitions are checked for evaluation as
       well as the sets and adds below. */
    VTL_DEFINE_PROPERTY_BOOL(off_bool, "b", ++evaluations, 0, &off_local_group, "");
    VTL_DEFINE_PROPERTY_S32(off_s32, "s32", ++evaluations, 0, NULL, "");
    VTL_DEFINE_PROPERTY_F32(off_f32, "f32", 0, 0, NULL, "");
    VTL_DEFINE_PROPERTY_S64(off_s64, "s64", 0, 0, NULL, "");
    VTL_DEFINE_PROPERTY_U64(off_u64, "u64", 0, 0, NULL, "");
    VTL_DEFINE_PROPERTY_F64(off_f64, "f64", 0, 0, NULL, "");
    VTL_PROPERTY_SET_BOOL(off_bool, ++evaluations);
    VTL_PROPERTY_SET_S32(off_s32, ++evaluations);
    /* This name comes from the file-scope definition, which vanished too. */
    VTL_PROPERTY_SET_U32(c_off_u32, ++evaluations);
    VTL_PROPERTY_SET_F32(off_f32, ++evaluations);
    VTL_PROPERTY_SET_S64(off_s64, ++evaluations);
    VTL_PROPERTY_SET_U64(off_u64, ++evaluations);
    VTL_PROPERTY_SET_F64(off_f64, ++evaluations);
    VTL_PROPERTY_ADD_S32(off_s32, ++evaluations);
    VTL_PROPERTY_ADD_U32(c_off_u32, ++evaluations);
    VTL_PROPERTY_ADD_F32(off_f32, ++evaluations);
    VTL_PROPERTY_ADD_S64(off_s64, ++evaluations);
    VTL_PROPERTY_ADD_U64(off_u64, ++evaluations);
    VTL_PROPERTY_ADD_F64(off_f64, ++evaluations);
    return evaluations;
}
