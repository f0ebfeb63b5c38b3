/*
 * Angle conversion and trigonometry in the unit of this build. A conversion
 * to the build's own unit returns its argument untouched (NaN payloads and
 * the sign of zero included); every other one is a single multiplication by
 * the nearest single-precision ratio. The trigonometric results are the
 * platform C library's, taken as they come.
 */
#ifndef BKV_FORMULAS_ANGLE_H
#define BKV_FORMULAS_ANGLE_H

#include "bkv/numeric.h"

namespace bkv_inline {

BKV_INLINE float BKV_ToRad(float angle) { return ToRadians(angle); }

BKV_INLINE float BKV_ToDeg(float angle)
{
#if BKV_ANGLE_UNIT == BKV_RADIANS
    return Mul(angle, kRadiansToDegrees);
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    return angle;
#else
    return Mul(angle, kTurnsToDegrees);
#endif
}

/* Degrees become turns by a multiplication with 1/360, not a division by 360. */
BKV_INLINE float BKV_ToTurn(float angle)
{
#if BKV_ANGLE_UNIT == BKV_RADIANS
    return Mul(angle, kRadiansToTurns);
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    return Mul(angle, kDegreesToTurns);
#else
    return angle;
#endif
}

BKV_INLINE float BKV_SinF(float angle) { return sinf(ToRadians(angle)); }
BKV_INLINE float BKV_CosF(float angle) { return cosf(ToRadians(angle)); }
BKV_INLINE float BKV_TanF(float angle) { return tanf(ToRadians(angle)); }

BKV_INLINE float BKV_ACosF(float x) { return FromRadians(acosf(x)); }

} // namespace bkv_inline

#endif
