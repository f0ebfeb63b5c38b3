/*
 * Every exported function of the math library, written down independently
 * of its sources, with what the agreement checks need to know about each:
 * whether it takes or returns an angle (kAngle: its bits depend on the
 * unit) and whether it follows the 4-component dot or weighted sum of its
 * arithmetic path (kPath: its bits differ between the two paths).
 */
#ifndef BKV_FUNCTION_LIST_H
#define BKV_FUNCTION_LIST_H

// An X-macro table: a user defines a macro of two parameters, passes it as F, and gets one
// expansion per function, with the bare name to call, stringize or take the address of, and the
// flags. The flags are bits, so they combine: BKV_SLerp carries kPath | kAngle, which is 3.
// Expansions are joined by spaces alone, so F has to bring its own comma or semicolon. The text
// must stay valid C as well as C++, since link_check.c includes it. Adding or removing an entry
// changes the total of 132 that exports_test.cpp and link_check.c state as a literal.
enum BkvFunctionFlags { kNone = 0, kAngle = 1, kPath = 2 };

// A table laid out by hand, a few entries a line.
// clang-format off
#define BKV_FOR_EACH_FUNCTION(F)                                                                                   \
    F(BKV_ToRad, kAngle) F(BKV_ToDeg, kAngle) F(BKV_ToTurn, kAngle) F(BKV_SinF, kAngle) F(BKV_CosF, kAngle)         \
    F(BKV_TanF, kAngle) F(BKV_ACosF, kAngle) F(BKV_SqrtF, kNone) F(BKV_InvSqrtF, kNone) F(BKV_Lerp, kNone)           \
    F(BKV_Clamp, kNone)                                                                                             \
    F(BKV_V2, kNone) F(BKV_V3, kNone) F(BKV_V4, kNone) F(BKV_V4V, kNone)                                            \
    F(BKV_AddV2, kNone) F(BKV_AddV3, kNone) F(BKV_AddV4, kNone) F(BKV_SubV2, kNone) F(BKV_SubV3, kNone)              \
    F(BKV_SubV4, kNone) F(BKV_MulV2, kNone) F(BKV_MulV3, kNone) F(BKV_MulV4, kNone) F(BKV_DivV2, kNone)              \
    F(BKV_DivV3, kNone) F(BKV_DivV4, kNone) F(BKV_MulV2F, kNone) F(BKV_MulV3F, kNone) F(BKV_MulV4F, kNone)           \
    F(BKV_DivV2F, kNone) F(BKV_DivV3F, kNone) F(BKV_DivV4F, kNone) F(BKV_EqV2, kNone) F(BKV_EqV3, kNone)             \
    F(BKV_EqV4, kNone) F(BKV_DotV2, kNone) F(BKV_DotV3, kNone) F(BKV_DotV4, kPath) F(BKV_Cross, kNone)               \
    F(BKV_LenSqrV2, kNone) F(BKV_LenSqrV3, kNone) F(BKV_LenSqrV4, kPath) F(BKV_LenV2, kNone) F(BKV_LenV3, kNone)     \
    F(BKV_LenV4, kPath) F(BKV_NormV2, kNone) F(BKV_NormV3, kNone) F(BKV_NormV4, kPath) F(BKV_LerpV2, kNone)          \
    F(BKV_LerpV3, kNone) F(BKV_LerpV4, kNone) F(BKV_LinearCombineV4M4, kNone)                                       \
    F(BKV_M2, kNone) F(BKV_M3, kNone) F(BKV_M4, kNone) F(BKV_M2D, kNone) F(BKV_M3D, kNone) F(BKV_M4D, kNone)         \
    F(BKV_TransposeM2, kNone) F(BKV_TransposeM3, kNone) F(BKV_TransposeM4, kNone) F(BKV_AddM2, kNone)               \
    F(BKV_AddM3, kNone) F(BKV_AddM4, kNone) F(BKV_SubM2, kNone) F(BKV_SubM3, kNone) F(BKV_SubM4, kNone)              \
    F(BKV_MulM2, kNone) F(BKV_MulM3, kNone) F(BKV_MulM4, kNone) F(BKV_MulM2V2, kNone) F(BKV_MulM3V3, kNone)          \
    F(BKV_MulM4V4, kNone) F(BKV_MulM2F, kNone) F(BKV_MulM3F, kNone) F(BKV_MulM4F, kNone) F(BKV_DivM2F, kNone)        \
    F(BKV_DivM3F, kNone) F(BKV_DivM4F, kNone) F(BKV_DeterminantM2, kNone) F(BKV_DeterminantM3, kNone)               \
    F(BKV_DeterminantM4, kNone) F(BKV_InvGeneralM2, kNone) F(BKV_InvGeneralM3, kNone) F(BKV_InvGeneralM4, kNone)    \
    F(BKV_Orthographic_RH_NO, kNone) F(BKV_Orthographic_RH_ZO, kNone) F(BKV_Orthographic_LH_NO, kNone)              \
    F(BKV_Orthographic_LH_ZO, kNone) F(BKV_InvOrthographic, kNone)                                                  \
    F(BKV_Perspective_RH_NO, kAngle) F(BKV_Perspective_RH_ZO, kAngle) F(BKV_Perspective_LH_NO, kAngle)             \
    F(BKV_Perspective_LH_ZO, kAngle) F(BKV_InvPerspective_RH, kNone) F(BKV_InvPerspective_LH, kNone)               \
    F(BKV_Translate, kNone) F(BKV_InvTranslate, kNone) F(BKV_Rotate_RH, kAngle) F(BKV_Rotate_LH, kAngle)            \
    F(BKV_InvRotate, kNone) F(BKV_Scale, kNone) F(BKV_InvScale, kNone)                                              \
    F(_BKV_LookAt, kNone) F(BKV_LookAt_RH, kNone) F(BKV_LookAt_LH, kNone) F(BKV_InvLookAt, kNone)                   \
    F(BKV_Q, kNone) F(BKV_QV4, kNone) F(BKV_AddQ, kNone) F(BKV_SubQ, kNone) F(BKV_MulQ, kNone) F(BKV_MulQF, kNone)   \
    F(BKV_DivQF, kNone) F(BKV_DotQ, kPath) F(BKV_InvQ, kPath) F(BKV_NormQ, kPath)                                   \
    F(_BKV_MixQ, kPath) F(BKV_NLerp, kPath) F(BKV_SLerp, kPath | kAngle)                                            \
    F(BKV_QToM4, kPath) F(BKV_M4ToQ_RH, kNone) F(BKV_M4ToQ_LH, kNone) F(BKV_QFromAxisAngle_RH, kAngle)              \
    F(BKV_QFromAxisAngle_LH, kAngle) F(BKV_QFromNormPair, kPath) F(BKV_QFromVecPair, kPath)                         \
    F(BKV_RotateV2, kAngle) F(BKV_RotateV3Q, kNone) F(BKV_RotateV3AxisAngle_RH, kAngle)                             \
    F(BKV_RotateV3AxisAngle_LH, kAngle)
// clang-format on

#endif
