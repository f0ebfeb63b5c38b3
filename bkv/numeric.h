/*
 * The building blocks every family is written in: the angle unit of this
 * build, the platform's sine and cosine, the fused dot and cross products,
 * normalisation, and the only two computations in which the paths are
 * defined to differ (the 4-component dot and the weighted quaternion sum).
 *
 * Each helper rounds exactly as its one-line formula says; callers rely on
 * that order, so none of them may be rewritten into an algebraically equal
 * form. Included by the formula headers (bkv/formulas/), which the shared
 * libraries export and bkv_inline.h compiles into callers.
 */
#ifndef BKV_NUMERIC_H
#define BKV_NUMERIC_H

#include <math.h>

/* Each of these lets the compiler change the specified rounding. */
#if defined(__FAST_MATH__) || (defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__) ||                               \
    defined(__ASSOCIATIVE_MATH__) || defined(__RECIPROCAL_MATH__) || defined(__NO_SIGNED_ZEROS__)
#error                                                                                                                 \
    "bkv must not be compiled with fast-math options (-ffast-math, -ffinite-math-only, -fassociative-math, -freciprocal-math, -fno-signed-zeros): they change the specified rounding"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "bkv needs single-precision arithmetic evaluated in single precision (FLT_EVAL_METHOD 0)"
#endif

#include "bkv/lanes.h"

namespace bkv_inline {

#if !defined(BKV_ABI_MOVES)
/* Operands and results as they come (abi.h says where they are moved). */
template <class T> BKV_INLINE T In(T value) { return value; }
template <class T> BKV_INLINE T Out(T value) { return value; }
#endif

/* ---- Angle unit ---------------------------------------------------------- */

/* The single-precision numbers nearest to the exact ratios. */
constexpr float kRadiansToDegrees = 0x1.ca5dc2p+5f; /* 180/π, bits 0x42652EE1 */
constexpr float kRadiansToTurns = 0x1.45f306p-3f;   /* 1/(2π), bits 0x3E22F983 */
constexpr float kDegreesToRadians = 0x1.1df46ap-6f; /* π/180, bits 0x3C8EFA35 */
constexpr float kDegreesToTurns = 0x1.6c16c2p-9f;   /* 1/360, bits 0x3B360B61 */
constexpr float kTurnsToRadians = 0x1.921fb6p+2f;   /* 2π, bits 0x40C90FDB */
constexpr float kTurnsToDegrees = 360.0f;

/* An angle of this build's unit in radians: one multiplication, or none. */
BKV_INLINE float ToRadians(float angle)
{
#if BKV_ANGLE_UNIT == BKV_RADIANS
    return angle;
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    return Mul(angle, kDegreesToRadians);
#else
    return Mul(angle, kTurnsToRadians);
#endif
}

/* A radian value in this build's unit: one multiplication, or none. */
BKV_INLINE float FromRadians(float radians)
{
#if BKV_ANGLE_UNIT == BKV_RADIANS
    return radians;
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    return Mul(radians, kRadiansToDegrees);
#else
    return Mul(radians, kRadiansToTurns);
#endif
}

/* The platform's single-precision sine and cosine of one radian value, from
   one call: the C library's sincosf, which Apple's names __sincosf. */
BKV_INLINE void SinCos(float radians, float* sine, float* cosine)
{
#if defined(__APPLE__)
    __sincosf(radians, sine, cosine);
#else
    sincosf(radians, sine, cosine);
#endif
}

/* ---- Scalar blocks on BKV_Vec2 and BKV_Vec3 ------------------------------- */

/* fma(a.x, b.x, a.y*b.y) */
BKV_INLINE float Dot2(BKV_Vec2 a, BKV_Vec2 b) { return Fma(a.x, b.x, Mul(a.y, b.y)); }

/* fma(a.z, b.z, fma(a.x, b.x, a.y*b.y)) */
BKV_INLINE float Dot3(BKV_Vec3 a, BKV_Vec3 b) { return Fma(a.z, b.z, Fma(a.x, b.x, Mul(a.y, b.y))); }

/*
 * -dot3(a, b) with every negated fused term fused as such:
 * fma(-a.z, b.z, fma(-a.x, b.x, -(a.y*b.y))). Negating a rounded fma instead
 * would change the sign of some zero results.
 */
BKV_INLINE float NegDot3(BKV_Vec3 a, BKV_Vec3 b) { return Fma(-a.z, b.z, Fma(-a.x, b.x, -Mul(a.y, b.y))); }

/* Each component fma(first product, -(second product, rounded)). */
BKV_INLINE BKV_Vec3 Cross(BKV_Vec3 a, BKV_Vec3 b)
{
    return BKV_Vec3{Fma(a.y, b.z, -Mul(a.z, b.y)), Fma(a.z, b.x, -Mul(a.x, b.z)), Fma(a.x, b.y, -Mul(a.y, b.x))};
}

BKV_INLINE BKV_Vec2 Add2(BKV_Vec2 a, BKV_Vec2 b) { return BKV_Vec2{a.x + b.x, a.y + b.y}; }
BKV_INLINE BKV_Vec3 Add3(BKV_Vec3 a, BKV_Vec3 b) { return BKV_Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
BKV_INLINE BKV_Vec2 Sub2(BKV_Vec2 a, BKV_Vec2 b) { return BKV_Vec2{a.x - b.x, a.y - b.y}; }
BKV_INLINE BKV_Vec3 Sub3(BKV_Vec3 a, BKV_Vec3 b) { return BKV_Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
BKV_INLINE BKV_Vec2 Mul2(BKV_Vec2 a, BKV_Vec2 b) { return BKV_Vec2{Mul(a.x, b.x), Mul(a.y, b.y)}; }
BKV_INLINE BKV_Vec3 Mul3(BKV_Vec3 a, BKV_Vec3 b) { return BKV_Vec3{Mul(a.x, b.x), Mul(a.y, b.y), Mul(a.z, b.z)}; }
BKV_INLINE BKV_Vec2 Div2(BKV_Vec2 a, BKV_Vec2 b) { return BKV_Vec2{a.x / b.x, a.y / b.y}; }
BKV_INLINE BKV_Vec3 Div3(BKV_Vec3 a, BKV_Vec3 b) { return BKV_Vec3{a.x / b.x, a.y / b.y, a.z / b.z}; }
BKV_INLINE BKV_Vec2 Scale2(BKV_Vec2 a, float s) { return BKV_Vec2{Mul(a.x, s), Mul(a.y, s)}; }
BKV_INLINE BKV_Vec3 Scale3(BKV_Vec3 a, float s) { return BKV_Vec3{Mul(a.x, s), Mul(a.y, s), Mul(a.z, s)}; }

/* a * (1/√dot3(a, a)): one root, one division, three products. */
BKV_INLINE BKV_Vec3 Normalise3(BKV_Vec3 a) { return Scale3(a, 1.0f / Sqrt(Dot3(a, a))); }

/* ---- Lane blocks ------------------------------------------------------------ */

/*
 * dot4, the first path-defined difference.
 * Vector unit: (x*x' + y*y') + (z*z' + w*w'), four lane products and two
 * pairwise lane additions. Scalar: fma(x, x', z*z') + fma(y, y', w*w').
 */
BKV_INLINE float Lanes_Dot4(Lanes a, Lanes b)
{
#if BKV_SIMD
    Lanes products = Lanes_Mul(a, b);
    Lanes pairs = Lanes_Add(products, Lanes_Shuffle<1, 0, 3, 2>(products));
    return Lanes_Get<0>(Lanes_Add(pairs, Lanes_Shuffle<2, 3, 0, 1>(pairs)));
#else
    Lanes fused = Lanes_Fma(a, b, Lanes_Mul(Lanes_Shuffle<2, 3, 2, 3>(a), Lanes_Shuffle<2, 3, 2, 3>(b)));
    return Lanes_Get<0>(fused) + Lanes_Get<1>(fused);
#endif
}

/*
 * The weighted sum a*wa + b*wb, the second path-defined difference.
 * Vector unit: both products rounded, then added. Scalar: fma(a, wa, b*wb).
 */
BKV_INLINE Lanes Lanes_Mix(Lanes a, float wa, Lanes b, float wb)
{
#if BKV_SIMD
    return Lanes_Add(Lanes_Mul(a, Lanes_Splat(wa)), Lanes_Mul(b, Lanes_Splat(wb)));
#else
    return Lanes_Fma(a, Lanes_Splat(wa), Lanes_Mul(b, Lanes_Splat(wb)));
#endif
}

/* a * (1/√dot4(a, a)) */
BKV_INLINE Lanes Lanes_Normalise4(Lanes a) { return Lanes_Mul(a, Lanes_Splat(1.0f / Sqrt(Lanes_Dot4(a, a)))); }

/* comb(m, v) of four columns: the column-0 product rounded, then columns 1 to 3 fused in. */
BKV_INLINE Lanes Lanes_Combine(const Lanes columns[4], Lanes vx, Lanes vy, Lanes vz, Lanes vw)
{
    Lanes sum = Lanes_Mul(columns[0], vx);
    sum = Lanes_Fma(columns[1], vy, sum);
    sum = Lanes_Fma(columns[2], vz, sum);
    return Lanes_Fma(columns[3], vw, sum);
}
BKV_INLINE Lanes Lanes_Combine(const Lanes columns[4], Lanes v)
{
    return Lanes_Combine(columns, Lanes_Broadcast<0>(v), Lanes_Broadcast<1>(v), Lanes_Broadcast<2>(v),
                         Lanes_Broadcast<3>(v));
}

/* comb(m, v) for two vectors v side by side, each half exactly as Lanes_Combine. */
#if defined(BKV_LANE_PAIR_NATIVE)
BKV_INLINE LanePair LanePair_Combine(const LanePair columns[4], LanePair v)
{
    LanePair sum = LanePair_Mul(columns[0], LanePair_Broadcast<0>(v));
    sum = LanePair_Fma(columns[1], LanePair_Broadcast<1>(v), sum);
    sum = LanePair_Fma(columns[2], LanePair_Broadcast<2>(v), sum);
    return LanePair_Fma(columns[3], LanePair_Broadcast<3>(v), sum);
}
#else
/* One half after the other: interleaved, the scalar path would keep eight sums live and spill them. */
BKV_INLINE LanePair LanePair_Combine(const LanePair columns[4], LanePair v)
{
    const Lanes low[4] = {columns[0].low, columns[1].low, columns[2].low, columns[3].low};
    const Lanes high[4] = {columns[0].high, columns[1].high, columns[2].high, columns[3].high};
    return LanePair{Lanes_Combine(low, v.low), Lanes_Combine(high, v.high)};
}
#endif

/* ---- BKV_Mat4 as four lane columns ------------------------------------------ */

struct Columns4 {
    Lanes column[4];
};

BKV_INLINE Columns4 Columns4_From(const BKV_Mat4& m)
{
    return Columns4{
        {Lanes_Load(&m.columns[0]), Lanes_Load(&m.columns[1]), Lanes_Load(&m.columns[2]), Lanes_Load(&m.columns[3])}};
}

BKV_INLINE BKV_Mat4 Columns4_ToMat4(const Columns4& c)
{
    BKV_Mat4 m;
    Lanes_Store(&m.columns[0], c.column[0]);
    Lanes_Store(&m.columns[1], c.column[1]);
    Lanes_Store(&m.columns[2], c.column[2]);
    Lanes_Store(&m.columns[3], c.column[3]);
    return m;
}

} // namespace bkv_inline

#endif
