/*
 * The exported functions of the shared libraries: each one calls the
 * formula of the same name in namespace bkv_inline (bkv/formulas/), which
 * is inlined into it, so the libraries and callers of bkv_inline.h compile
 * the same code. Nothing else is exported (exports.map.in).
 *
 * The scalar libraries on x86-64 are built twice over, for processors with
 * FMA3 and for baseline x86-64, and the dynamic linker binds each function
 * to the clone that the processor can run, once, at load time: a call then
 * costs what any call into a shared library costs, and the fused steps are
 * single instructions instead of calls of the C library's fmaf. Fused
 * multiply-adds are exactly rounded either way, so both clones give the
 * same bits.
 */
#include "bkv/abi.h"
#include "bkv/bkv_inline.h"

#if !BKV_SIMD && defined(__x86_64__)
#define BKV_EXPORT BKV_API __attribute__((target_clones("fma", "default")))
#else
#define BKV_EXPORT BKV_API
#endif

/* ---- Angles, trigonometry and scalars */
BKV_EXPORT float BKV_ToRad(float angle) { return bkv_inline::BKV_ToRad(angle); }
BKV_EXPORT float BKV_ToDeg(float angle) { return bkv_inline::BKV_ToDeg(angle); }
BKV_EXPORT float BKV_ToTurn(float angle) { return bkv_inline::BKV_ToTurn(angle); }
BKV_EXPORT float BKV_SinF(float angle) { return bkv_inline::BKV_SinF(angle); }
BKV_EXPORT float BKV_CosF(float angle) { return bkv_inline::BKV_CosF(angle); }
BKV_EXPORT float BKV_TanF(float angle) { return bkv_inline::BKV_TanF(angle); }
BKV_EXPORT float BKV_ACosF(float x) { return bkv_inline::BKV_ACosF(x); }

BKV_EXPORT float BKV_SqrtF(float x) { return bkv_inline::BKV_SqrtF(x); }
BKV_EXPORT float BKV_InvSqrtF(float x) { return bkv_inline::BKV_InvSqrtF(x); }
BKV_EXPORT float BKV_Lerp(float a, float t, float b) { return bkv_inline::BKV_Lerp(a, t, b); }
BKV_EXPORT float BKV_Clamp(float lo, float v, float hi) { return bkv_inline::BKV_Clamp(lo, v, hi); }

/* ---- Vectors */
BKV_EXPORT BKV_Vec2 BKV_V2(float x, float y) { return bkv_inline::BKV_V2(x, y); }
BKV_EXPORT BKV_Vec3 BKV_V3(float x, float y, float z) { return bkv_inline::BKV_V3(x, y, z); }
BKV_EXPORT BKV_Vec4 BKV_V4(float x, float y, float z, float w) { return bkv_inline::BKV_V4(x, y, z, w); }
BKV_EXPORT BKV_Vec4 BKV_V4V(BKV_Vec3 xyz, float w) { return bkv_inline::BKV_V4V(xyz, w); }
BKV_EXPORT BKV_Vec2 BKV_AddV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_AddV2(a, b); }
BKV_EXPORT BKV_Vec3 BKV_AddV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_AddV3(a, b); }
BKV_EXPORT BKV_Vec4 BKV_AddV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_AddV4(a, b); }
BKV_EXPORT BKV_Vec2 BKV_SubV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_SubV2(a, b); }
BKV_EXPORT BKV_Vec3 BKV_SubV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_SubV3(a, b); }
BKV_EXPORT BKV_Vec4 BKV_SubV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_SubV4(a, b); }
BKV_EXPORT BKV_Vec2 BKV_MulV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_MulV2(a, b); }
BKV_EXPORT BKV_Vec3 BKV_MulV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_MulV3(a, b); }
BKV_EXPORT BKV_Vec4 BKV_MulV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_MulV4(a, b); }
BKV_EXPORT BKV_Vec2 BKV_DivV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_DivV2(a, b); }
BKV_EXPORT BKV_Vec3 BKV_DivV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_DivV3(a, b); }
BKV_EXPORT BKV_Vec4 BKV_DivV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_DivV4(a, b); }
BKV_EXPORT BKV_Vec2 BKV_MulV2F(BKV_Vec2 a, float s) { return bkv_inline::BKV_MulV2F(a, s); }
BKV_EXPORT BKV_Vec3 BKV_MulV3F(BKV_Vec3 a, float s) { return bkv_inline::BKV_MulV3F(a, s); }
BKV_EXPORT BKV_Vec4 BKV_MulV4F(BKV_Vec4 a, float s) { return bkv_inline::BKV_MulV4F(a, s); }
BKV_EXPORT BKV_Vec2 BKV_DivV2F(BKV_Vec2 a, float s) { return bkv_inline::BKV_DivV2F(a, s); }
BKV_EXPORT BKV_Vec3 BKV_DivV3F(BKV_Vec3 a, float s) { return bkv_inline::BKV_DivV3F(a, s); }
BKV_EXPORT BKV_Vec4 BKV_DivV4F(BKV_Vec4 a, float s) { return bkv_inline::BKV_DivV4F(a, s); }
BKV_EXPORT int BKV_EqV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_EqV2(a, b); }
BKV_EXPORT int BKV_EqV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_EqV3(a, b); }
BKV_EXPORT int BKV_EqV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_EqV4(a, b); }
BKV_EXPORT float BKV_DotV2(BKV_Vec2 a, BKV_Vec2 b) { return bkv_inline::BKV_DotV2(a, b); }
BKV_EXPORT float BKV_DotV3(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_DotV3(a, b); }
BKV_EXPORT float BKV_DotV4(BKV_Vec4 a, BKV_Vec4 b) { return bkv_inline::BKV_DotV4(a, b); }
BKV_EXPORT BKV_Vec3 BKV_Cross(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_Cross(a, b); }
BKV_EXPORT float BKV_LenSqrV2(BKV_Vec2 a) { return bkv_inline::BKV_LenSqrV2(a); }
BKV_EXPORT float BKV_LenSqrV3(BKV_Vec3 a) { return bkv_inline::BKV_LenSqrV3(a); }
BKV_EXPORT float BKV_LenSqrV4(BKV_Vec4 a) { return bkv_inline::BKV_LenSqrV4(a); }
BKV_EXPORT float BKV_LenV2(BKV_Vec2 a) { return bkv_inline::BKV_LenV2(a); }
BKV_EXPORT float BKV_LenV3(BKV_Vec3 a) { return bkv_inline::BKV_LenV3(a); }
BKV_EXPORT float BKV_LenV4(BKV_Vec4 a) { return bkv_inline::BKV_LenV4(a); }
BKV_EXPORT BKV_Vec2 BKV_NormV2(BKV_Vec2 a) { return bkv_inline::BKV_NormV2(a); }
BKV_EXPORT BKV_Vec3 BKV_NormV3(BKV_Vec3 a) { return bkv_inline::BKV_NormV3(a); }
BKV_EXPORT BKV_Vec4 BKV_NormV4(BKV_Vec4 a) { return bkv_inline::BKV_NormV4(a); }
BKV_EXPORT BKV_Vec2 BKV_LerpV2(BKV_Vec2 a, float t, BKV_Vec2 b) { return bkv_inline::BKV_LerpV2(a, t, b); }
BKV_EXPORT BKV_Vec3 BKV_LerpV3(BKV_Vec3 a, float t, BKV_Vec3 b) { return bkv_inline::BKV_LerpV3(a, t, b); }
BKV_EXPORT BKV_Vec4 BKV_LerpV4(BKV_Vec4 a, float t, BKV_Vec4 b) { return bkv_inline::BKV_LerpV4(a, t, b); }
BKV_EXPORT BKV_Vec4 BKV_LinearCombineV4M4(BKV_Vec4 v, BKV_Mat4 m) { return bkv_inline::BKV_LinearCombineV4M4(v, m); }

/* ---- Matrices */
BKV_EXPORT BKV_Mat2 BKV_M2(void) { return bkv_inline::BKV_M2(); }
BKV_EXPORT BKV_Mat3 BKV_M3(void) { return bkv_inline::BKV_M3(); }
BKV_EXPORT BKV_Mat4 BKV_M4(void) { return bkv_inline::BKV_M4(); }
BKV_EXPORT BKV_Mat2 BKV_M2D(float d) { return bkv_inline::BKV_M2D(d); }
BKV_EXPORT BKV_Mat3 BKV_M3D(float d) { return bkv_inline::BKV_M3D(d); }
BKV_EXPORT BKV_Mat4 BKV_M4D(float d) { return bkv_inline::BKV_M4D(d); }
BKV_EXPORT BKV_Mat2 BKV_TransposeM2(BKV_Mat2 m) { return bkv_inline::BKV_TransposeM2(m); }
BKV_EXPORT BKV_Mat3 BKV_TransposeM3(BKV_Mat3 a) { return bkv_inline::BKV_TransposeM3(a); }
BKV_EXPORT BKV_Mat4 BKV_TransposeM4(BKV_Mat4 a) { return bkv_inline::BKV_TransposeM4(a); }
BKV_EXPORT BKV_Mat2 BKV_AddM2(BKV_Mat2 a, BKV_Mat2 b) { return bkv_inline::BKV_AddM2(a, b); }
BKV_EXPORT BKV_Mat3 BKV_AddM3(BKV_Mat3 a, BKV_Mat3 b) { return bkv_inline::BKV_AddM3(a, b); }
BKV_EXPORT BKV_Mat4 BKV_AddM4(BKV_Mat4 a, BKV_Mat4 b) { return bkv_inline::BKV_AddM4(a, b); }
BKV_EXPORT BKV_Mat2 BKV_SubM2(BKV_Mat2 a, BKV_Mat2 b) { return bkv_inline::BKV_SubM2(a, b); }
BKV_EXPORT BKV_Mat3 BKV_SubM3(BKV_Mat3 a, BKV_Mat3 b) { return bkv_inline::BKV_SubM3(a, b); }
BKV_EXPORT BKV_Mat4 BKV_SubM4(BKV_Mat4 a, BKV_Mat4 b) { return bkv_inline::BKV_SubM4(a, b); }
BKV_EXPORT BKV_Mat2 BKV_MulM2F(BKV_Mat2 a, float s) { return bkv_inline::BKV_MulM2F(a, s); }
BKV_EXPORT BKV_Mat3 BKV_MulM3F(BKV_Mat3 a, float s) { return bkv_inline::BKV_MulM3F(a, s); }
BKV_EXPORT BKV_Mat4 BKV_MulM4F(BKV_Mat4 a, float s) { return bkv_inline::BKV_MulM4F(a, s); }
BKV_EXPORT BKV_Mat2 BKV_DivM2F(BKV_Mat2 a, float s) { return bkv_inline::BKV_DivM2F(a, s); }
BKV_EXPORT BKV_Mat3 BKV_DivM3F(BKV_Mat3 a, float s) { return bkv_inline::BKV_DivM3F(a, s); }
BKV_EXPORT BKV_Mat4 BKV_DivM4F(BKV_Mat4 a, float s) { return bkv_inline::BKV_DivM4F(a, s); }
BKV_EXPORT BKV_Vec2 BKV_MulM2V2(BKV_Mat2 a, BKV_Vec2 v) { return bkv_inline::BKV_MulM2V2(a, v); }
BKV_EXPORT BKV_Vec3 BKV_MulM3V3(BKV_Mat3 a, BKV_Vec3 v) { return bkv_inline::BKV_MulM3V3(a, v); }
BKV_EXPORT BKV_Vec4 BKV_MulM4V4(BKV_Mat4 a, BKV_Vec4 v) { return bkv_inline::BKV_MulM4V4(a, v); }
BKV_EXPORT BKV_Mat2 BKV_MulM2(BKV_Mat2 a, BKV_Mat2 b) { return bkv_inline::BKV_MulM2(a, b); }
BKV_EXPORT BKV_Mat3 BKV_MulM3(BKV_Mat3 a, BKV_Mat3 b) { return bkv_inline::BKV_MulM3(a, b); }
BKV_EXPORT BKV_Mat4 BKV_MulM4(BKV_Mat4 a, BKV_Mat4 b) { return bkv_inline::BKV_MulM4(a, b); }
BKV_EXPORT float BKV_DeterminantM2(BKV_Mat2 a) { return bkv_inline::BKV_DeterminantM2(a); }
BKV_EXPORT BKV_Mat2 BKV_InvGeneralM2(BKV_Mat2 m) { return bkv_inline::BKV_InvGeneralM2(m); }
BKV_EXPORT float BKV_DeterminantM3(BKV_Mat3 a) { return bkv_inline::BKV_DeterminantM3(a); }
BKV_EXPORT BKV_Mat3 BKV_InvGeneralM3(BKV_Mat3 a) { return bkv_inline::BKV_InvGeneralM3(a); }
BKV_EXPORT float BKV_DeterminantM4(BKV_Mat4 a) { return bkv_inline::BKV_DeterminantM4(a); }
BKV_EXPORT BKV_Mat4 BKV_InvGeneralM4(BKV_Mat4 m) { return bkv_inline::BKV_InvGeneralM4(m); }

/* ---- Projection, transform and view builders */
BKV_EXPORT BKV_Mat4 BKV_Orthographic_RH_NO(float l, float r, float b, float t, float n, float f) { return bkv_inline::BKV_Orthographic_RH_NO(l, r, b, t, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Orthographic_RH_ZO(float l, float r, float b, float t, float n, float f) { return bkv_inline::BKV_Orthographic_RH_ZO(l, r, b, t, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Orthographic_LH_NO(float l, float r, float b, float t, float n, float f) { return bkv_inline::BKV_Orthographic_LH_NO(l, r, b, t, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Orthographic_LH_ZO(float l, float r, float b, float t, float n, float f) { return bkv_inline::BKV_Orthographic_LH_ZO(l, r, b, t, n, f); }
BKV_EXPORT BKV_Mat4 BKV_InvOrthographic(BKV_Mat4 o) { return bkv_inline::BKV_InvOrthographic(o); }
BKV_EXPORT BKV_Mat4 BKV_Perspective_RH_NO(float fov, float aspect, float n, float f) { return bkv_inline::BKV_Perspective_RH_NO(fov, aspect, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Perspective_RH_ZO(float fov, float aspect, float n, float f) { return bkv_inline::BKV_Perspective_RH_ZO(fov, aspect, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Perspective_LH_NO(float fov, float aspect, float n, float f) { return bkv_inline::BKV_Perspective_LH_NO(fov, aspect, n, f); }
BKV_EXPORT BKV_Mat4 BKV_Perspective_LH_ZO(float fov, float aspect, float n, float f) { return bkv_inline::BKV_Perspective_LH_ZO(fov, aspect, n, f); }
BKV_EXPORT BKV_Mat4 BKV_InvPerspective_RH(BKV_Mat4 p) { return bkv_inline::BKV_InvPerspective_RH(p); }
BKV_EXPORT BKV_Mat4 BKV_InvPerspective_LH(BKV_Mat4 p) { return bkv_inline::BKV_InvPerspective_LH(p); }
BKV_EXPORT BKV_Mat4 BKV_Translate(BKV_Vec3 translation) { return bkv_inline::BKV_Translate(translation); }
BKV_EXPORT BKV_Mat4 BKV_InvTranslate(BKV_Mat4 t) { return bkv_inline::BKV_InvTranslate(t); }
BKV_EXPORT BKV_Mat4 BKV_Rotate_RH(float angle, BKV_Vec3 axis) { return bkv_inline::BKV_Rotate_RH(angle, axis); }
BKV_EXPORT BKV_Mat4 BKV_Rotate_LH(float angle, BKV_Vec3 axis) { return bkv_inline::BKV_Rotate_LH(angle, axis); }
BKV_EXPORT BKV_Mat4 BKV_InvRotate(BKV_Mat4 r) { return bkv_inline::BKV_InvRotate(r); }
BKV_EXPORT BKV_Mat4 BKV_Scale(BKV_Vec3 scale) { return bkv_inline::BKV_Scale(scale); }
BKV_EXPORT BKV_Mat4 BKV_InvScale(BKV_Mat4 s) { return bkv_inline::BKV_InvScale(s); }
BKV_EXPORT BKV_Mat4 _BKV_LookAt(BKV_Vec3 f, BKV_Vec3 s, BKV_Vec3 u, BKV_Vec3 eye) { return bkv_inline::_BKV_LookAt(f, s, u, eye); }
BKV_EXPORT BKV_Mat4 BKV_LookAt_RH(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up) { return bkv_inline::BKV_LookAt_RH(eye, center, up); }
BKV_EXPORT BKV_Mat4 BKV_LookAt_LH(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up) { return bkv_inline::BKV_LookAt_LH(eye, center, up); }
BKV_EXPORT BKV_Mat4 BKV_InvLookAt(BKV_Mat4 m) { return bkv_inline::BKV_InvLookAt(m); }

/* ---- Quaternions */
BKV_EXPORT BKV_Quat BKV_Q(float x, float y, float z, float w) { return bkv_inline::BKV_Q(x, y, z, w); }
BKV_EXPORT BKV_Quat BKV_QV4(BKV_Vec4 v) { return bkv_inline::BKV_QV4(v); }
BKV_EXPORT BKV_Quat BKV_AddQ(BKV_Quat a, BKV_Quat b) { return bkv_inline::BKV_AddQ(a, b); }
BKV_EXPORT BKV_Quat BKV_SubQ(BKV_Quat a, BKV_Quat b) { return bkv_inline::BKV_SubQ(a, b); }
BKV_EXPORT BKV_Quat BKV_MulQF(BKV_Quat a, float s) { return bkv_inline::BKV_MulQF(a, s); }
BKV_EXPORT BKV_Quat BKV_DivQF(BKV_Quat a, float s) { return bkv_inline::BKV_DivQF(a, s); }
BKV_EXPORT float BKV_DotQ(BKV_Quat a, BKV_Quat b) { return bkv_inline::BKV_DotQ(a, b); }
BKV_EXPORT BKV_Quat BKV_MulQ(BKV_Quat a, BKV_Quat b) { return bkv_inline::BKV_MulQ(a, b); }
BKV_EXPORT BKV_Quat BKV_InvQ(BKV_Quat a) { return bkv_inline::BKV_InvQ(a); }
BKV_EXPORT BKV_Quat BKV_NormQ(BKV_Quat a) { return bkv_inline::BKV_NormQ(a); }
BKV_EXPORT BKV_Quat _BKV_MixQ(BKV_Quat a, float wa, BKV_Quat b, float wb) { return bkv_inline::_BKV_MixQ(a, wa, b, wb); }
BKV_EXPORT BKV_Quat BKV_NLerp(BKV_Quat a, float t, BKV_Quat b) { return bkv_inline::BKV_NLerp(a, t, b); }
BKV_EXPORT BKV_Quat BKV_SLerp(BKV_Quat a, float t, BKV_Quat b) { return bkv_inline::BKV_SLerp(a, t, b); }
BKV_EXPORT BKV_Mat4 BKV_QToM4(BKV_Quat q) { return bkv_inline::BKV_QToM4(q); }
BKV_EXPORT BKV_Quat BKV_M4ToQ_RH(BKV_Mat4 m) { return bkv_inline::BKV_M4ToQ_RH(m); }
BKV_EXPORT BKV_Quat BKV_M4ToQ_LH(BKV_Mat4 m) { return bkv_inline::BKV_M4ToQ_LH(m); }
BKV_EXPORT BKV_Quat BKV_QFromAxisAngle_RH(BKV_Vec3 axis, float angle) { return bkv_inline::BKV_QFromAxisAngle_RH(axis, angle); }
BKV_EXPORT BKV_Quat BKV_QFromAxisAngle_LH(BKV_Vec3 axis, float angle) { return bkv_inline::BKV_QFromAxisAngle_LH(axis, angle); }
BKV_EXPORT BKV_Quat BKV_QFromNormPair(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_QFromNormPair(a, b); }
BKV_EXPORT BKV_Quat BKV_QFromVecPair(BKV_Vec3 a, BKV_Vec3 b) { return bkv_inline::BKV_QFromVecPair(a, b); }
BKV_EXPORT BKV_Vec2 BKV_RotateV2(BKV_Vec2 vector, float angle) { return bkv_inline::BKV_RotateV2(vector, angle); }
BKV_EXPORT BKV_Vec3 BKV_RotateV3Q(BKV_Vec3 v, BKV_Quat q) { return bkv_inline::BKV_RotateV3Q(v, q); }
BKV_EXPORT BKV_Vec3 BKV_RotateV3AxisAngle_RH(BKV_Vec3 v, BKV_Vec3 axis, float angle) { return bkv_inline::BKV_RotateV3AxisAngle_RH(v, axis, angle); }
BKV_EXPORT BKV_Vec3 BKV_RotateV3AxisAngle_LH(BKV_Vec3 v, BKV_Vec3 axis, float angle) { return bkv_inline::BKV_RotateV3AxisAngle_LH(v, axis, angle); }

