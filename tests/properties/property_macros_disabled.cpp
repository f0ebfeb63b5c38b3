// The C++ side of the disabled macros: the same uses compile to nothing.
#define VTL_ENABLED 0
#include "vantrel/core/vantrel.h"

VTL_DEFINE_PROPERTY_GROUP(cpp_off_group, "Off", NULL, "");

int MacrosCppDisabled_Run()
{
    int evaluations = 0;
    VTL_DEFINE_PROPERTY_U32(cpp_off_u32, "u32", ++evaluations, 0, &cpp_off_group, "");
    VTL_PROPERTY_SET_BOOL(cpp_off_bool, ++evaluations);
    VTL_PROPERTY_SET_U32(cpp_off_u32, ++evaluations);
    VTL_PROPERTY_ADD_U32(cpp_off_u32, ++evaluations);
    VTL_PROPERTY_ADD_F64(cpp_off_f64, ++evaluations);
    VTL_PROPERTY_SET_S64(cpp_off_s64, ++evaluations);
    return evaluations;
}
