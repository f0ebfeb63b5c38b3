/*
 * The scalar functions: square root and its reciprocal (a true root and a
 * true division, never an estimate), the fused scalar interpolation and the
 * clamp whose upper bound wins.
 */
#include "bkv/numeric.h"

BKV_API float BKV_SqrtF(float x) { return Sqrt(x); }
BKV_API float BKV_InvSqrtF(float x) { return 1.0f / Sqrt(x); }

/* fma(1 - t, a, t*b) */
BKV_API float BKV_Lerp(float a, float t, float b) { return Fma(1.0f - t, a, t * b); }

/* A NaN v fails both comparisons and comes back unchanged. */
BKV_API float BKV_Clamp(float lo, float v, float hi) {
    float r = v < lo ? lo : v;
    return r > hi ? hi : r;
}
