/* The property macros used from C: one property of every type under a group,
   defined at file scope and at function scope. */
#include "vantrel/core/vantrel.h"

#include "properties/property_macros_c.h"

VTL_DEFINE_PROPERTY_GROUP(c_group, "C group", NULL, "Defined in C");
VTL_DEFINE_PROPERTY_BOOL(c_bool, "C bool", 1, 0, &c_group, "A flag");
VTL_DEFINE_PROPERTY_S32(c_s32, "C s32", -5, 0, &c_group, "Signed 32");
VTL_DEFINE_PROPERTY_U32(c_u32, "C u32", 7, VTL_PROPERTY_FLAG_FRAME_RESET, &c_group, "Per frame");
VTL_DEFINE_PROPERTY_F32(c_f32, "C f32", 0.5f, 0, &c_group, "Float 32");

vtlProperty* MacrosC_Group(void) { return &c_group; }

vtlProperty* MacrosC_Bool(void) { return &c_bool; }

void MacrosC_Update(void)
{
    VTL_DEFINE_PROPERTY_S64(c_s64, "C s64", -1, 0, &c_group, "Signed 64");
    VTL_DEFINE_PROPERTY_U64(c_u64, "C u64", 0, 0, &c_group, "Unsigned 64");
    VTL_DEFINE_PROPERTY_F64(c_f64, "C f64", 2.0, 0, &c_group, "Float 64");

    VTL_PROPERTY_SET_BOOL(c_bool, 0);
    VTL_PROPERTY_ADD_S32(c_s32, -2);
    VTL_PROPERTY_ADD_U32(c_u32, 3);
    VTL_PROPERTY_ADD_F32(c_f32, 0.25f);
    VTL_PROPERTY_SET_S64(c_s64, -9000000000LL);
    VTL_PROPERTY_ADD_U64(c_u64, 5);
    VTL_PROPERTY_SET_F64(c_f64, 3.5);
}
