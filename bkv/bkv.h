/*
 * bkv: a stateless single-precision vector-math library whose rounding is
 * exactly specified, so that the same inputs give the same bits everywhere.
 *
 * This is the whole public interface of the six libraries
 * libbkv_{radians,degrees,turns}_{simd,nosimd}. They export the same 132
 * functions; a library fixes the unit of every angle argument and result
 * (radians, degrees or turns) and the arithmetic path of the 4-component
 * types (4-lane vector unit, "simd", or plain scalar code, "nosimd").
 *
 * Select the configuration of the library you link before including this
 * header (the CMake targets bkv::bkv_<unit>_<path> define both for you):
 *
 *   BKV_SIMD        1 for a *_simd library, 0 for a *_nosimd library (required)
 *   BKV_ANGLE_UNIT  BKV_RADIANS, BKV_DEGREES or BKV_TURNS (optional; it only
 *                   defines BKV_FULL_TURN, the angle of a full circle)
 *
 * BKV_SIMD changes the layout of BKV_Vec4, BKV_Quat and BKV_Mat4 (a 4-lane
 * view and its alignment) and therefore how they are passed to and returned
 * from functions. On ELF platforms every function that takes or returns one
 * of these types is bound to the path's symbol version, so linking a caller
 * against a library of the other path fails at link time instead of
 * passing vectors in the wrong registers.
 *
 * Usable from C (C11 or later) and C++. Matrices are column-major and act on
 * column vectors; m[c][r] is columns[c], component r. Every function takes
 * its operands by value, returns a new value, keeps no state and never
 * reports an error: IEEE special values flow through.
 */
#ifndef BKV_BKV_H
#define BKV_BKV_H

#include <stddef.h>

#define BKV_RADIANS 1
#define BKV_DEGREES 2
#define BKV_TURNS   3

#ifndef BKV_SIMD
#error "bkv.h: define BKV_SIMD to 1 (linking a libbkv_*_simd library) or 0 (libbkv_*_nosimd) before including it"
#endif

#if defined(BKV_ANGLE_UNIT)
#if BKV_ANGLE_UNIT == BKV_RADIANS
#define BKV_FULL_TURN 6.2831855f /* 2π as a single-precision number */
#elif BKV_ANGLE_UNIT == BKV_DEGREES
#define BKV_FULL_TURN 360.0f
#elif BKV_ANGLE_UNIT == BKV_TURNS
#define BKV_FULL_TURN 1.0f
#else
#error "bkv.h: BKV_ANGLE_UNIT must be BKV_RADIANS, BKV_DEGREES or BKV_TURNS"
#endif
#endif

#if BKV_SIMD
#if defined(__x86_64__) || defined(_M_X64) /* GCC and clang; Microsoft's compiler */
#include <xmmintrin.h>
typedef __m128 BKV_Lanes; /* four single-precision lanes; lane i is component i */
#elif defined(__aarch64__) || defined(_M_ARM64)
#include <arm_neon.h>
typedef float32x4_t BKV_Lanes; /* four single-precision lanes; lane i is component i */
#else
#error "bkv.h: the simd libraries exist for x86-64 and aarch64 only; use BKV_SIMD 0"
#endif
#define BKV_PATH_VERSION "BKV_SIMD_1"
#else
#define BKV_PATH_VERSION "BKV_NOSIMD_1"
#endif

#if defined(__GNUC__)
#define BKV_EXTENSION   __extension__ /* anonymous members of the lane unions */
#define BKV_ALIGN_LANES __attribute__((aligned(16)))
#else
#define BKV_EXTENSION
#define BKV_ALIGN_LANES
#endif

#ifdef BKV_BUILDING_LIBRARY
#define BKV_VISIBLE __attribute__((visibility("default")))
#else
#define BKV_VISIBLE
#endif

#ifdef __cplusplus
#define BKV_API extern "C" BKV_VISIBLE
#else
#define BKV_API BKV_VISIBLE
#endif

/* ------------------------------------------------------------------------
 * Types. All components are IEEE-754 single-precision floats in the order
 * given. In the simd configurations BKV_Vec4 and BKV_Quat (and so every
 * column of BKV_Mat4) also carry the 4-lane view `lanes` and its alignment.
 * ------------------------------------------------------------------------ */

typedef struct BKV_Vec2 {
    float x, y;
} BKV_Vec2;
typedef struct BKV_Vec3 {
    float x, y, z;
} BKV_Vec3;

#if BKV_SIMD
/* The library's own sources may view the same 16 bytes through an equivalent
   member of the same size, alignment and register classification. */
#ifndef BKV_LANE_VIEW
#define BKV_LANE_VIEW BKV_Lanes lanes
#endif
typedef union BKV_Vec4 {
    BKV_EXTENSION struct {
        float x, y, z, w;
    };
    BKV_LANE_VIEW;
} BKV_ALIGN_LANES BKV_Vec4;
/* x, y, z: the vector part; w: the scalar part. (0, 0, 0, 1) is the identity rotation. */
typedef union BKV_Quat {
    BKV_EXTENSION struct {
        float x, y, z, w;
    };
    BKV_LANE_VIEW;
} BKV_ALIGN_LANES BKV_Quat;
#else
typedef struct BKV_Vec4 {
    float x, y, z, w;
} BKV_Vec4;
/* x, y, z: the vector part; w: the scalar part. (0, 0, 0, 1) is the identity rotation. */
typedef struct BKV_Quat {
    float x, y, z, w;
} BKV_Quat;
#endif

typedef struct BKV_Mat2 {
    BKV_Vec2 columns[2];
} BKV_Mat2;
typedef struct BKV_Mat3 {
    BKV_Vec3 columns[3];
} BKV_Mat3;
typedef struct BKV_Mat4 {
    BKV_Vec4 columns[4];
} BKV_Mat4;

#ifdef __cplusplus
#define BKV_STATIC_ASSERT(condition, text) static_assert(condition, text)
#define BKV_ALIGNOF(type)                  alignof(type)
#else
#define BKV_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#define BKV_ALIGNOF(type)                  _Alignof(type)
#endif
BKV_STATIC_ASSERT(sizeof(BKV_Vec2) == 8 && offsetof(BKV_Vec2, y) == 4, "BKV_Vec2 layout");
BKV_STATIC_ASSERT(sizeof(BKV_Vec3) == 12 && offsetof(BKV_Vec3, z) == 8, "BKV_Vec3 layout");
BKV_STATIC_ASSERT(sizeof(BKV_Vec4) == 16 && offsetof(BKV_Vec4, w) == 12, "BKV_Vec4 layout");
BKV_STATIC_ASSERT(sizeof(BKV_Quat) == 16 && offsetof(BKV_Quat, w) == 12, "BKV_Quat layout");
BKV_STATIC_ASSERT(sizeof(BKV_Mat2) == 16 && offsetof(BKV_Mat2, columns[1]) == 8, "BKV_Mat2 layout");
BKV_STATIC_ASSERT(sizeof(BKV_Mat3) == 36 && offsetof(BKV_Mat3, columns[2]) == 24, "BKV_Mat3 layout");
BKV_STATIC_ASSERT(sizeof(BKV_Mat4) == 64 && offsetof(BKV_Mat4, columns[3]) == 48, "BKV_Mat4 layout");
#if BKV_SIMD
BKV_STATIC_ASSERT(BKV_ALIGNOF(BKV_Vec4) == 16 && BKV_ALIGNOF(BKV_Mat4) == 16, "lane alignment");
#else
BKV_STATIC_ASSERT(BKV_ALIGNOF(BKV_Vec4) == 4 && BKV_ALIGNOF(BKV_Mat4) == 4, "plain float alignment");
#endif

/* ------------------------------------------------------------------------
 * Angles, trigonometry and scalars (angles in the library's unit)
 * ------------------------------------------------------------------------ */

BKV_API float BKV_ToRad(float angle);                 /* the angle in radians (unchanged in the radians library) */
BKV_API float BKV_ToDeg(float angle);                 /* the angle in degrees (unchanged in the degrees library) */
BKV_API float BKV_ToTurn(float angle);                /* the angle in turns (unchanged in the turns library) */
BKV_API float BKV_SinF(float angle);                  /* sinf(BKV_ToRad(angle)) */
BKV_API float BKV_CosF(float angle);                  /* cosf(BKV_ToRad(angle)) */
BKV_API float BKV_TanF(float angle);                  /* tanf(BKV_ToRad(angle)) */
BKV_API float BKV_ACosF(float x);                     /* acosf(x), as an angle in the library's unit */
BKV_API float BKV_SqrtF(float x);                     /* correctly rounded square root */
BKV_API float BKV_InvSqrtF(float x);                  /* 1 / sqrt(x): one root, one division */
BKV_API float BKV_Lerp(float a, float t, float b);    /* fma(1 - t, a, t * b) */
BKV_API float BKV_Clamp(float lo, float v, float hi); /* v limited to lo, then to hi (hi wins) */

/* ------------------------------------------------------------------------
 * Vectors
 * ------------------------------------------------------------------------ */

BKV_API BKV_Vec2 BKV_V2(float x, float y);                   /* (x, y) */
BKV_API BKV_Vec3 BKV_V3(float x, float y, float z);          /* (x, y, z) */
BKV_API BKV_Vec4 BKV_V4(float x, float y, float z, float w); /* (x, y, z, w) */
BKV_API BKV_Vec4 BKV_V4V(BKV_Vec3 v, float w);               /* (v.x, v.y, v.z, w) */

BKV_API BKV_Vec2 BKV_AddV2(BKV_Vec2 a, BKV_Vec2 b); /* a + b per component */
BKV_API BKV_Vec3 BKV_AddV3(BKV_Vec3 a, BKV_Vec3 b); /* a + b per component */
BKV_API BKV_Vec4 BKV_AddV4(BKV_Vec4 a, BKV_Vec4 b); /* a + b per component */
BKV_API BKV_Vec2 BKV_SubV2(BKV_Vec2 a, BKV_Vec2 b); /* a - b per component */
BKV_API BKV_Vec3 BKV_SubV3(BKV_Vec3 a, BKV_Vec3 b); /* a - b per component */
BKV_API BKV_Vec4 BKV_SubV4(BKV_Vec4 a, BKV_Vec4 b); /* a - b per component */
BKV_API BKV_Vec2 BKV_MulV2(BKV_Vec2 a, BKV_Vec2 b); /* a * b per component */
BKV_API BKV_Vec3 BKV_MulV3(BKV_Vec3 a, BKV_Vec3 b); /* a * b per component */
BKV_API BKV_Vec4 BKV_MulV4(BKV_Vec4 a, BKV_Vec4 b); /* a * b per component */
BKV_API BKV_Vec2 BKV_DivV2(BKV_Vec2 a, BKV_Vec2 b); /* a / b per component */
BKV_API BKV_Vec3 BKV_DivV3(BKV_Vec3 a, BKV_Vec3 b); /* a / b per component */
BKV_API BKV_Vec4 BKV_DivV4(BKV_Vec4 a, BKV_Vec4 b); /* a / b per component */
BKV_API BKV_Vec2 BKV_MulV2F(BKV_Vec2 a, float s);   /* a * s per component */
BKV_API BKV_Vec3 BKV_MulV3F(BKV_Vec3 a, float s);   /* a * s per component */
BKV_API BKV_Vec4 BKV_MulV4F(BKV_Vec4 a, float s);   /* a * s per component */
BKV_API BKV_Vec2 BKV_DivV2F(BKV_Vec2 a, float s);   /* a / s per component (true divisions) */
BKV_API BKV_Vec3 BKV_DivV3F(BKV_Vec3 a, float s);   /* a / s per component (true divisions) */
BKV_API BKV_Vec4 BKV_DivV4F(BKV_Vec4 a, float s);   /* a / s per component (true divisions) */

BKV_API int BKV_EqV2(BKV_Vec2 a, BKV_Vec2 b); /* 1 if every component is IEEE-equal, else 0 */
BKV_API int BKV_EqV3(BKV_Vec3 a, BKV_Vec3 b); /* 1 if every component is IEEE-equal, else 0 */
BKV_API int BKV_EqV4(BKV_Vec4 a, BKV_Vec4 b); /* 1 if every component is IEEE-equal, else 0 */

BKV_API float BKV_DotV2(BKV_Vec2 a, BKV_Vec2 b); /* fma(a.x, b.x, a.y*b.y) */
BKV_API float BKV_DotV3(BKV_Vec3 a, BKV_Vec3 b); /* fma(a.z, b.z, fma(a.x, b.x, a.y*b.y)) */
BKV_API float BKV_DotV4(BKV_Vec4 a,
                        BKV_Vec4 b); /* simd: (xx + yy) + (zz + ww); nosimd: fma(x, x', zz) + fma(y, y', ww) */
BKV_API BKV_Vec3 BKV_Cross(BKV_Vec3 a,
                           BKV_Vec3 b); /* right-handed cross product, first product of each component fused */

BKV_API float BKV_LenSqrV2(BKV_Vec2 a);  /* BKV_DotV2(a, a) */
BKV_API float BKV_LenSqrV3(BKV_Vec3 a);  /* BKV_DotV3(a, a) */
BKV_API float BKV_LenSqrV4(BKV_Vec4 a);  /* BKV_DotV4(a, a) */
BKV_API float BKV_LenV2(BKV_Vec2 a);     /* sqrt(BKV_DotV2(a, a)) */
BKV_API float BKV_LenV3(BKV_Vec3 a);     /* sqrt(BKV_DotV3(a, a)) */
BKV_API float BKV_LenV4(BKV_Vec4 a);     /* sqrt(BKV_DotV4(a, a)) */
BKV_API BKV_Vec2 BKV_NormV2(BKV_Vec2 a); /* a * (1 / length) */
BKV_API BKV_Vec3 BKV_NormV3(BKV_Vec3 a); /* a * (1 / length) */
BKV_API BKV_Vec4 BKV_NormV4(BKV_Vec4 a); /* a * (1 / length) */

BKV_API BKV_Vec2 BKV_LerpV2(BKV_Vec2 a, float t, BKV_Vec2 b); /* a*(1 - t) + b*t, unfused */
BKV_API BKV_Vec3 BKV_LerpV3(BKV_Vec3 a, float t, BKV_Vec3 b); /* a*(1 - t) + b*t, unfused */
BKV_API BKV_Vec4 BKV_LerpV4(BKV_Vec4 a, float t, BKV_Vec4 b); /* a*(1 - t) + b*t, unfused */

BKV_API BKV_Vec4 BKV_LinearCombineV4M4(BKV_Vec4 v, BKV_Mat4 m); /* m * v, columns fused in order */

/* ------------------------------------------------------------------------
 * Matrices
 * ------------------------------------------------------------------------ */

BKV_API BKV_Mat2 BKV_M2(void);     /* the zero matrix */
BKV_API BKV_Mat3 BKV_M3(void);     /* the zero matrix */
BKV_API BKV_Mat4 BKV_M4(void);     /* the zero matrix */
BKV_API BKV_Mat2 BKV_M2D(float d); /* d on the diagonal, 0 elsewhere (1: the identity) */
BKV_API BKV_Mat3 BKV_M3D(float d); /* d on the diagonal, 0 elsewhere (1: the identity) */
BKV_API BKV_Mat4 BKV_M4D(float d); /* d on the diagonal, 0 elsewhere (1: the identity) */

BKV_API BKV_Mat2 BKV_TransposeM2(BKV_Mat2 a); /* R[c][r] = a[r][c] */
BKV_API BKV_Mat3 BKV_TransposeM3(BKV_Mat3 a); /* R[c][r] = a[r][c] */
BKV_API BKV_Mat4 BKV_TransposeM4(BKV_Mat4 a); /* R[c][r] = a[r][c] */

BKV_API BKV_Mat2 BKV_AddM2(BKV_Mat2 a, BKV_Mat2 b); /* a + b per element */
BKV_API BKV_Mat3 BKV_AddM3(BKV_Mat3 a, BKV_Mat3 b); /* a + b per element */
BKV_API BKV_Mat4 BKV_AddM4(BKV_Mat4 a, BKV_Mat4 b); /* a + b per element */
BKV_API BKV_Mat2 BKV_SubM2(BKV_Mat2 a, BKV_Mat2 b); /* a - b per element */
BKV_API BKV_Mat3 BKV_SubM3(BKV_Mat3 a, BKV_Mat3 b); /* a - b per element */
BKV_API BKV_Mat4 BKV_SubM4(BKV_Mat4 a, BKV_Mat4 b); /* a - b per element */

BKV_API BKV_Mat2 BKV_MulM2(BKV_Mat2 a, BKV_Mat2 b);   /* a * b (b applied first) */
BKV_API BKV_Mat3 BKV_MulM3(BKV_Mat3 a, BKV_Mat3 b);   /* a * b (b applied first) */
BKV_API BKV_Mat4 BKV_MulM4(BKV_Mat4 a, BKV_Mat4 b);   /* a * b (b applied first) */
BKV_API BKV_Vec2 BKV_MulM2V2(BKV_Mat2 a, BKV_Vec2 v); /* a * v, columns fused in order */
BKV_API BKV_Vec3 BKV_MulM3V3(BKV_Mat3 a, BKV_Vec3 v); /* a * v, columns fused in order */
BKV_API BKV_Vec4 BKV_MulM4V4(BKV_Mat4 a, BKV_Vec4 v); /* a * v, columns fused in order */
BKV_API BKV_Mat2 BKV_MulM2F(BKV_Mat2 a, float s);     /* a * s per element */
BKV_API BKV_Mat3 BKV_MulM3F(BKV_Mat3 a, float s);     /* a * s per element */
BKV_API BKV_Mat4 BKV_MulM4F(BKV_Mat4 a, float s);     /* a * s per element */
BKV_API BKV_Mat2 BKV_DivM2F(BKV_Mat2 a, float s);     /* a / s per element (true divisions) */
BKV_API BKV_Mat3 BKV_DivM3F(BKV_Mat3 a, float s);     /* a / s per element (true divisions) */
BKV_API BKV_Mat4 BKV_DivM4F(BKV_Mat4 a, float s);     /* a / s per element (true divisions) */

BKV_API float BKV_DeterminantM2(BKV_Mat2 a);   /* the determinant */
BKV_API float BKV_DeterminantM3(BKV_Mat3 a);   /* the determinant, from cross products */
BKV_API float BKV_DeterminantM4(BKV_Mat4 a);   /* the determinant, from cross products */
BKV_API BKV_Mat2 BKV_InvGeneralM2(BKV_Mat2 a); /* the inverse (one division) */
BKV_API BKV_Mat3 BKV_InvGeneralM3(BKV_Mat3 a); /* the inverse from cross products (one division) */
BKV_API BKV_Mat4 BKV_InvGeneralM4(BKV_Mat4 a); /* the inverse from cross products (one division) */

/* ------------------------------------------------------------------------
 * Projection, transform and view builders. RH views look along -z, LH views
 * along +z; NO maps near/far to clip depth -1/1, ZO to 0/1.
 * ------------------------------------------------------------------------ */

BKV_API BKV_Mat4 BKV_Orthographic_RH_NO(float left, float right, float bottom, float top, float near, float far);
BKV_API BKV_Mat4 BKV_Orthographic_RH_ZO(float left, float right, float bottom, float top, float near, float far);
BKV_API BKV_Mat4 BKV_Orthographic_LH_NO(float left, float right, float bottom, float top, float near, float far);
BKV_API BKV_Mat4 BKV_Orthographic_LH_ZO(float left, float right, float bottom, float top, float near, float far);
BKV_API BKV_Mat4 BKV_InvOrthographic(BKV_Mat4 orthographic); /* inverse of any of the four */

/* fov: the full vertical field of view in the library's unit; aspect: width / height. */
BKV_API BKV_Mat4 BKV_Perspective_RH_NO(float fov, float aspect, float near, float far);
BKV_API BKV_Mat4 BKV_Perspective_RH_ZO(float fov, float aspect, float near, float far);
BKV_API BKV_Mat4 BKV_Perspective_LH_NO(float fov, float aspect, float near, float far);
BKV_API BKV_Mat4 BKV_Perspective_LH_ZO(float fov, float aspect, float near, float far);
BKV_API BKV_Mat4 BKV_InvPerspective_RH(BKV_Mat4 perspective); /* inverse of an RH projection (NO or ZO) */
BKV_API BKV_Mat4 BKV_InvPerspective_LH(BKV_Mat4 perspective); /* inverse of an LH projection (NO or ZO) */

BKV_API BKV_Mat4 BKV_Translate(BKV_Vec3 v);    /* translation by v */
BKV_API BKV_Mat4 BKV_InvTranslate(BKV_Mat4 t); /* t with its translation negated */
BKV_API BKV_Mat4 BKV_Rotate_RH(float angle,
                               BKV_Vec3 axis); /* counter-clockwise about axis (any length) seen from its tip */
BKV_API BKV_Mat4 BKV_Rotate_LH(float angle, BKV_Vec3 axis); /* clockwise about axis (any length) seen from its tip */
BKV_API BKV_Mat4 BKV_InvRotate(BKV_Mat4 r);                 /* the transpose of r */
BKV_API BKV_Mat4 BKV_Scale(BKV_Vec3 v);                     /* scaling by v */
BKV_API BKV_Mat4 BKV_InvScale(BKV_Mat4 s);                  /* s with its first three diagonal elements inverted */

/* View matrix from the orthonormal forward f, side s and up u directions and the eye position. */
BKV_API BKV_Mat4 _BKV_LookAt(BKV_Vec3 f, BKV_Vec3 s, BKV_Vec3 u, BKV_Vec3 eye);
BKV_API BKV_Mat4 BKV_LookAt_RH(BKV_Vec3 eye, BKV_Vec3 center,
                               BKV_Vec3 up); /* eye looking at center, up fixing the roll */
BKV_API BKV_Mat4 BKV_LookAt_LH(BKV_Vec3 eye, BKV_Vec3 center,
                               BKV_Vec3 up); /* eye looking at center, up fixing the roll */
/* Transposed rotation; translation row r is -m[3][r] divided by the sum of rotation row r. */
BKV_API BKV_Mat4 BKV_InvLookAt(BKV_Mat4 m);

/* ------------------------------------------------------------------------
 * Quaternions
 * ------------------------------------------------------------------------ */

BKV_API BKV_Quat BKV_Q(float x, float y, float z, float w); /* (x, y, z, w) */
BKV_API BKV_Quat BKV_QV4(BKV_Vec4 v);                       /* the four components of v */
BKV_API BKV_Quat BKV_AddQ(BKV_Quat a, BKV_Quat b);          /* a + b per component */
BKV_API BKV_Quat BKV_SubQ(BKV_Quat a, BKV_Quat b);          /* a - b per component */
BKV_API BKV_Quat BKV_MulQ(BKV_Quat a, BKV_Quat b);          /* Hamilton product (b applied first) */
BKV_API BKV_Quat BKV_MulQF(BKV_Quat a, float s);            /* a * s per component */
BKV_API BKV_Quat BKV_DivQF(BKV_Quat a, float s);            /* a / s per component (true divisions) */
BKV_API float BKV_DotQ(BKV_Quat a, BKV_Quat b);             /* the 4-component dot of BKV_DotV4 */
BKV_API BKV_Quat BKV_InvQ(BKV_Quat a);                      /* (-x, -y, -z, w) / dot(a, a) */
BKV_API BKV_Quat BKV_NormQ(BKV_Quat a);                     /* a * (1 / length) */

/* a*wa + b*wb; simd: both products rounded, then added; nosimd: fma(a, wa, b*wb). */
BKV_API BKV_Quat _BKV_MixQ(BKV_Quat a, float wa, BKV_Quat b, float wb);
BKV_API BKV_Quat BKV_NLerp(BKV_Quat a, float t, BKV_Quat b); /* BKV_NormQ(_BKV_MixQ(a, 1 - t, b, t)) */
BKV_API BKV_Quat BKV_SLerp(BKV_Quat a, float t,
                           BKV_Quat b); /* spherical interpolation along the shorter arc (t not clamped) */

BKV_API BKV_Mat4 BKV_QToM4(BKV_Quat q);    /* rotation matrix of q (normalised first) */
BKV_API BKV_Quat BKV_M4ToQ_RH(BKV_Mat4 m); /* quaternion of the rotation in m's upper-left 3x3 */
BKV_API BKV_Quat BKV_M4ToQ_LH(BKV_Mat4 m); /* inverse rotation of BKV_M4ToQ_RH(m) */
BKV_API BKV_Quat BKV_QFromAxisAngle_RH(BKV_Vec3 axis, float angle); /* counter-clockwise about axis (any length) */
BKV_API BKV_Quat BKV_QFromAxisAngle_LH(BKV_Vec3 axis, float angle); /* clockwise about axis (any length) */
BKV_API BKV_Quat BKV_QFromNormPair(BKV_Vec3 a, BKV_Vec3 b); /* rotation taking unit direction a to unit direction b */
BKV_API BKV_Quat BKV_QFromVecPair(BKV_Vec3 a, BKV_Vec3 b);  /* BKV_QFromNormPair of a and b normalised */

BKV_API BKV_Vec2 BKV_RotateV2(BKV_Vec2 v, float angle); /* v turned counter-clockwise by angle */
BKV_API BKV_Vec3 BKV_RotateV3Q(BKV_Vec3 v, BKV_Quat q); /* v rotated by the unit quaternion q */
BKV_API BKV_Vec3 BKV_RotateV3AxisAngle_RH(BKV_Vec3 v, BKV_Vec3 axis,
                                          float angle); /* BKV_RotateV3Q with BKV_QFromAxisAngle_RH */
BKV_API BKV_Vec3 BKV_RotateV3AxisAngle_LH(BKV_Vec3 v, BKV_Vec3 axis,
                                          float angle); /* BKV_RotateV3Q with BKV_QFromAxisAngle_LH */

/* ------------------------------------------------------------------------
 * Link-time path check: references to every function whose operands or
 * result include BKV_Vec4, BKV_Quat or BKV_Mat4 ask for the version node of
 * the selected path, which only the libraries of that path define (the
 * static libraries' objects define the names with the node as aliases).
 * ------------------------------------------------------------------------ */

#if defined(__ELF__) && defined(__GNUC__) && (!defined(BKV_BUILDING_LIBRARY) || defined(BKV_BUILDING_STATIC_LIBRARY))
#define BKV_BIND_TO_PATH(name) __asm__(".symver " #name "," #name "@" BKV_PATH_VERSION)
BKV_BIND_TO_PATH(BKV_V4);
BKV_BIND_TO_PATH(BKV_V4V);
BKV_BIND_TO_PATH(BKV_AddV4);
BKV_BIND_TO_PATH(BKV_SubV4);
BKV_BIND_TO_PATH(BKV_MulV4);
BKV_BIND_TO_PATH(BKV_DivV4);
BKV_BIND_TO_PATH(BKV_MulV4F);
BKV_BIND_TO_PATH(BKV_DivV4F);
BKV_BIND_TO_PATH(BKV_EqV4);
BKV_BIND_TO_PATH(BKV_DotV4);
BKV_BIND_TO_PATH(BKV_LenSqrV4);
BKV_BIND_TO_PATH(BKV_LenV4);
BKV_BIND_TO_PATH(BKV_NormV4);
BKV_BIND_TO_PATH(BKV_LerpV4);
BKV_BIND_TO_PATH(BKV_LinearCombineV4M4);
BKV_BIND_TO_PATH(BKV_M4);
BKV_BIND_TO_PATH(BKV_M4D);
BKV_BIND_TO_PATH(BKV_TransposeM4);
BKV_BIND_TO_PATH(BKV_AddM4);
BKV_BIND_TO_PATH(BKV_SubM4);
BKV_BIND_TO_PATH(BKV_MulM4);
BKV_BIND_TO_PATH(BKV_MulM4V4);
BKV_BIND_TO_PATH(BKV_MulM4F);
BKV_BIND_TO_PATH(BKV_DivM4F);
BKV_BIND_TO_PATH(BKV_DeterminantM4);
BKV_BIND_TO_PATH(BKV_InvGeneralM4);
BKV_BIND_TO_PATH(BKV_Orthographic_RH_NO);
BKV_BIND_TO_PATH(BKV_Orthographic_RH_ZO);
BKV_BIND_TO_PATH(BKV_Orthographic_LH_NO);
BKV_BIND_TO_PATH(BKV_Orthographic_LH_ZO);
BKV_BIND_TO_PATH(BKV_InvOrthographic);
BKV_BIND_TO_PATH(BKV_Perspective_RH_NO);
BKV_BIND_TO_PATH(BKV_Perspective_RH_ZO);
BKV_BIND_TO_PATH(BKV_Perspective_LH_NO);
BKV_BIND_TO_PATH(BKV_Perspective_LH_ZO);
BKV_BIND_TO_PATH(BKV_InvPerspective_RH);
BKV_BIND_TO_PATH(BKV_InvPerspective_LH);
BKV_BIND_TO_PATH(BKV_Translate);
BKV_BIND_TO_PATH(BKV_InvTranslate);
BKV_BIND_TO_PATH(BKV_Rotate_RH);
BKV_BIND_TO_PATH(BKV_Rotate_LH);
BKV_BIND_TO_PATH(BKV_InvRotate);
BKV_BIND_TO_PATH(BKV_Scale);
BKV_BIND_TO_PATH(BKV_InvScale);
BKV_BIND_TO_PATH(_BKV_LookAt);
BKV_BIND_TO_PATH(BKV_LookAt_RH);
BKV_BIND_TO_PATH(BKV_LookAt_LH);
BKV_BIND_TO_PATH(BKV_InvLookAt);
BKV_BIND_TO_PATH(BKV_Q);
BKV_BIND_TO_PATH(BKV_QV4);
BKV_BIND_TO_PATH(BKV_AddQ);
BKV_BIND_TO_PATH(BKV_SubQ);
BKV_BIND_TO_PATH(BKV_MulQ);
BKV_BIND_TO_PATH(BKV_MulQF);
BKV_BIND_TO_PATH(BKV_DivQF);
BKV_BIND_TO_PATH(BKV_DotQ);
BKV_BIND_TO_PATH(BKV_InvQ);
BKV_BIND_TO_PATH(BKV_NormQ);
BKV_BIND_TO_PATH(_BKV_MixQ);
BKV_BIND_TO_PATH(BKV_NLerp);
BKV_BIND_TO_PATH(BKV_SLerp);
BKV_BIND_TO_PATH(BKV_QToM4);
BKV_BIND_TO_PATH(BKV_M4ToQ_RH);
BKV_BIND_TO_PATH(BKV_M4ToQ_LH);
BKV_BIND_TO_PATH(BKV_QFromAxisAngle_RH);
BKV_BIND_TO_PATH(BKV_QFromAxisAngle_LH);
BKV_BIND_TO_PATH(BKV_QFromNormPair);
BKV_BIND_TO_PATH(BKV_QFromVecPair);
BKV_BIND_TO_PATH(BKV_RotateV3Q);
#undef BKV_BIND_TO_PATH
#endif

#endif
