/*
 * The scalar functions: square root and its reciprocal (a true root and a
 * true division, never an estimate), the fused scalar interpolation and the
 * clamp whose upper bound wins.
 */
#ifndef BKV_FORMULAS_SCALAR_H
#define BKV_FORMULAS_SCALAR_H

#include "bkv/numeric.h"

namespace bkv_inline {

BKV_INLINE float BKV_SqrtF(float x) { return Sqrt(x); }
BKV_INLINE float BKV_InvSqrtF(float x) { return 1.0f / Sqrt(x); }

/* fma(1 - t, a, t*b) */
BKV_INLINE float BKV_Lerp(float a, float t, float b) { return Fma(1.0f - t, a, Mul(t, b)); }

/* A NaN v fails both comparisons and comes back unchanged. */
BKV_INLINE float BKV_Clamp(float lo, float v, float hi)
{
    float r = v < lo ? lo : v;
    return r > hi ? hi : r;
}

} // namespace bkv_inline

#endif
