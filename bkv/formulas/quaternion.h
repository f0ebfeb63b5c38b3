/*
 * Quaternions (x, y, z the vector part, w the scalar part): arithmetic, the
 * Hamilton product, interpolation, conversion to and from rotation matrices
 * and axis-angle or direction-pair construction, and rotation of vectors.
 * The 4-component dot and the weighted sum follow the arithmetic path
 * (numeric.h); everything else gives the same bits in both paths.
 */
#ifndef BKV_FORMULAS_QUATERNION_H
#define BKV_FORMULAS_QUATERNION_H

#include "bkv/numeric.h"

namespace bkv_inline {

/* 0.9995 as a single-precision number: above it, SLerp falls back to NLerp. */
constexpr float kSLerpThreshold = 0x1.ffbe76p-1f; /* bits 0x3F7FDF3B */
static_assert(kSLerpThreshold == 0.9995f, "the threshold is the float nearest to 0.9995");

/* ---- Construction and component-wise arithmetic -------------------------------- */

BKV_INLINE BKV_Quat BKV_Q(float x, float y, float z, float w) { return Lanes_ToQuat(Lanes_Set(x, y, z, w)); }
BKV_INLINE BKV_Quat BKV_QV4(BKV_Vec4 v) { return Lanes_ToQuat(Lanes_FromVec4(v)); }

BKV_INLINE BKV_Quat BKV_AddQ(BKV_Quat a, BKV_Quat b)
{
    return Lanes_ToQuat(Lanes_Add(Lanes_FromQuat(a), Lanes_FromQuat(b)));
}
BKV_INLINE BKV_Quat BKV_SubQ(BKV_Quat a, BKV_Quat b)
{
    return Lanes_ToQuat(Lanes_Sub(Lanes_FromQuat(a), Lanes_FromQuat(b)));
}
BKV_INLINE BKV_Quat BKV_MulQF(BKV_Quat a, float s)
{
    return Lanes_ToQuat(Lanes_Mul(Lanes_FromQuat(a), Lanes_Splat(s)));
}
BKV_INLINE BKV_Quat BKV_DivQF(BKV_Quat a, float s)
{
    return Lanes_ToQuat(Lanes_Div(Lanes_FromQuat(a), Lanes_Splat(s)));
}

BKV_INLINE float BKV_DotQ(BKV_Quat a, BKV_Quat b) { return Lanes_Dot4(Lanes_FromQuat(a), Lanes_FromQuat(b)); }

/*
 * Each component sums the terms of a.x, a.y, a.z, a.w in that order: the a.x
 * term rounded, the others fused in one after another. Lane-wise:
 *   a.x*(+,-,+,-)*(b.w, b.z, b.y, b.x), then fused
 *   a.y*(+,+,-,-)*(b.z, b.w, b.x, b.y), a.z*(-,+,+,-)*(b.y, b.x, b.w, b.z), a.w*b.
 */
BKV_INLINE Lanes Lanes_MulQ(Lanes a, Lanes b)
{
    Lanes sum = Lanes_Mul(Lanes_FlipSigns<0, 1, 0, 1>(Lanes_Broadcast<0>(a)), Lanes_Shuffle<3, 2, 1, 0>(b));
    sum = Lanes_Fma(Lanes_FlipSigns<0, 0, 1, 1>(Lanes_Broadcast<1>(a)), Lanes_Shuffle<2, 3, 0, 1>(b), sum);
    sum = Lanes_Fma(Lanes_FlipSigns<1, 0, 0, 1>(Lanes_Broadcast<2>(a)), Lanes_Shuffle<1, 0, 3, 2>(b), sum);
    return Lanes_Fma(Lanes_Broadcast<3>(a), b, sum);
}

BKV_INLINE BKV_Quat BKV_MulQ(BKV_Quat a, BKV_Quat b)
{
    return Lanes_ToQuat(Lanes_MulQ(Lanes_FromQuat(a), Lanes_FromQuat(b)));
}

/* (-x, -y, -z, w) / dot4(a, a): true divisions. */
BKV_INLINE BKV_Quat BKV_InvQ(BKV_Quat a)
{
    Lanes q = Lanes_FromQuat(a);
    return Lanes_ToQuat(Lanes_Div(Lanes_FlipSigns<1, 1, 1, 0>(q), Lanes_Splat(Lanes_Dot4(q, q))));
}

BKV_INLINE BKV_Quat BKV_NormQ(BKV_Quat a) { return Lanes_ToQuat(Lanes_Normalise4(Lanes_FromQuat(a))); }

/* ---- Interpolation ---------------------------------------------------------------- */

BKV_INLINE BKV_Quat _BKV_MixQ(BKV_Quat a, float wa, BKV_Quat b, float wb)
{
    return Lanes_ToQuat(Lanes_Mix(Lanes_FromQuat(a), wa, Lanes_FromQuat(b), wb));
}

BKV_INLINE Lanes Lanes_NLerp(Lanes a, float t, Lanes b) { return Lanes_Normalise4(Lanes_Mix(a, 1.0f - t, b, t)); }

BKV_INLINE BKV_Quat BKV_NLerp(BKV_Quat a, float t, BKV_Quat b)
{
    return Lanes_ToQuat(Lanes_NLerp(Lanes_FromQuat(a), t, Lanes_FromQuat(b)));
}

/*
 * Along the shorter arc (b negated when the dot is below 0; -0 and NaN are
 * not). The weights sin((1 - t)θ) and sin(θt) are not divided by sin θ: the
 * final normalisation makes the result unit length. θ passes through the
 * build's unit, as BKV_ACosF returns it and BKV_SinF takes it.
 */
BKV_INLINE BKV_Quat BKV_SLerp(BKV_Quat a, float t, BKV_Quat b)
{
    Lanes qa = Lanes_FromQuat(a), qb = Lanes_FromQuat(b);
    float c = Lanes_Dot4(qa, qb);
    if (c < 0.0f) {
        c = -c;
        qb = Lanes_Negate(qb);
    }
    if (c > kSLerpThreshold)
        return Lanes_ToQuat(Lanes_NLerp(qa, t, qb));
    float theta = FromRadians(acosf(c));
    float sa = sinf(ToRadians(Mul(1.0f - t, theta))), sb = sinf(ToRadians(Mul(theta, t)));
    return Lanes_ToQuat(Lanes_Normalise4(Lanes_Mix(qa, sa, qb, sb)));
}

/* ---- Conversion to and from matrices ------------------------------------------------ */

/*
 * Of the normalised quaternion, with XY = x*y and so on, each rounded:
 * diagonal fma(YY + ZZ, -2, 1) etc., off-diagonal 2*(XY ± WZ) etc. (the sum
 * rounded, the doubling exact). Lane-wise: squares (XX, YY, ZZ), products
 * (XY, YZ, ZX) and (WZ, WX, WY); their sum gives m[0][1], m[1][2], m[2][0]
 * and their difference m[1][0], m[2][1], m[0][2].
 */
BKV_INLINE BKV_Mat4 BKV_QToM4(BKV_Quat q)
{
    Lanes n = Lanes_Normalise4(Lanes_FromQuat(q));
    Lanes squares = Lanes_Mul(n, n);
    Lanes diagonal = Lanes_Fma(Lanes_Add(Lanes_Shuffle<1, 0, 0, 3>(squares), Lanes_Shuffle<2, 2, 1, 3>(squares)),
                               Lanes_Splat(-2.0f), Lanes_Splat(1.0f));
    Lanes xy_yz_zx = Lanes_Mul(n, Lanes_Shuffle<1, 2, 0, 3>(n));
    Lanes wz_wx_wy = Lanes_Mul(Lanes_Broadcast<3>(n), Lanes_Shuffle<2, 0, 1, 3>(n));
    Lanes sums = Lanes_Add(xy_yz_zx, wz_wx_wy), differences = Lanes_Sub(xy_yz_zx, wz_wx_wy);
    sums = Lanes_Add(sums, sums);
    differences = Lanes_Add(differences, differences);
    // Columns (m00, m01, m02, 0), (m10, m11, m12, 0), (m20, m21, m22, 0) from the three vectors.
    Lanes zero = Lanes_Splat(0.0f);
    Lanes column0 = Lanes_Shuffle2<0, 2, 0, 2>(Lanes_Shuffle2<0, 0, 0, 0>(diagonal, sums),
                                               Lanes_Shuffle2<2, 2, 0, 0>(differences, zero));
    Lanes column1 = Lanes_Shuffle2<0, 2, 0, 2>(Lanes_Shuffle2<0, 0, 1, 1>(differences, diagonal),
                                               Lanes_Shuffle2<1, 1, 0, 0>(sums, zero));
    Lanes column2 = Lanes_Shuffle2<0, 2, 0, 2>(Lanes_Shuffle2<2, 2, 1, 1>(sums, differences),
                                               Lanes_Shuffle2<2, 2, 0, 0>(diagonal, zero));
    return Columns4_ToMat4(Columns4{{column0, column1, column2, Lanes_Set(0.0f, 0.0f, 0.0f, 1.0f)}});
}

/*
 * One of four branches by the diagonal keeps T at or above 1 for every
 * finite matrix; the result is the branch's four values times 0.5/√T, not
 * normalised again. A NaN m[2][2] picks branch 3 or 4, a NaN in the m[0][0]
 * comparison branch 2 or 4. The left-handed form reverses every difference
 * of two off-diagonal elements, which gives the inverse rotation.
 */
BKV_INLINE BKV_Quat M4ToQ(BKV_Mat4 matrix, bool right_handed)
{
    const BKV_Vec4* c = matrix.columns;
    float m00 = c[0].x, m01 = c[0].y, m02 = c[0].z;
    float m10 = c[1].x, m11 = c[1].y, m12 = c[1].z;
    float m20 = c[2].x, m21 = c[2].y, m22 = c[2].z;
    float d12 = right_handed ? m12 - m21 : m21 - m12;
    float d20 = right_handed ? m20 - m02 : m02 - m20;
    float d01 = right_handed ? m01 - m10 : m10 - m01;
    float t;
    Lanes q;
    if (m22 < 0.0f) {
        if (m00 > m11) {
            t = ((m00 + 1.0f) - m11) - m22;
            q = Lanes_Set(t, m01 + m10, m20 + m02, d12);
        } else {
            t = ((1.0f - m00) + m11) - m22;
            q = Lanes_Set(m01 + m10, t, m12 + m21, d20);
        }
    } else {
        if (m00 < -m11) {
            t = m22 + ((1.0f - m00) - m11);
            q = Lanes_Set(m20 + m02, m12 + m21, t, d01);
        } else {
            t = m22 + ((m00 + 1.0f) + m11);
            q = Lanes_Set(d12, d20, d01, t);
        }
    }
    return Lanes_ToQuat(Lanes_Mul(q, Lanes_Splat(0.5f / Sqrt(t))));
}

BKV_INLINE BKV_Quat BKV_M4ToQ_RH(BKV_Mat4 m) { return M4ToQ(m, true); }
BKV_INLINE BKV_Quat BKV_M4ToQ_LH(BKV_Mat4 m) { return M4ToQ(m, false); }

/* ---- Construction from an axis and an angle, or from two directions ------------------ */

/* h = BKV_ToRad(angle * half), half = 0.5 (RH) or -0.5 (LH); (n*sin h, cos h) with n = normalise(axis). */
BKV_INLINE BKV_Quat QFromAxisAngle(BKV_Vec3 axis, float angle, float half)
{
    float s, c;
    SinCos(ToRadians(Mul(angle, half)), &s, &c);
    BKV_Vec3 n = Normalise3(axis);
    return Lanes_ToQuat(Lanes_Set(Mul(n.x, s), Mul(n.y, s), Mul(n.z, s), c));
}

BKV_INLINE BKV_Quat BKV_QFromAxisAngle_RH(BKV_Vec3 axis, float angle) { return QFromAxisAngle(In(axis), angle, 0.5f); }
BKV_INLINE BKV_Quat BKV_QFromAxisAngle_LH(BKV_Vec3 axis, float angle) { return QFromAxisAngle(In(axis), angle, -0.5f); }

/* NormQ(cross(a, b), dot3(a, b) + 1): the half-angle rotation about the common normal. */
BKV_INLINE BKV_Quat QFromNormPair(BKV_Vec3 a, BKV_Vec3 b)
{
    BKV_Vec3 axis = Cross(a, b);
    return Lanes_ToQuat(Lanes_Normalise4(Lanes_Set(axis.x, axis.y, axis.z, Dot3(a, b) + 1.0f)));
}

BKV_INLINE BKV_Quat BKV_QFromNormPair(BKV_Vec3 a, BKV_Vec3 b) { return QFromNormPair(In(a), In(b)); }
BKV_INLINE BKV_Quat BKV_QFromVecPair(BKV_Vec3 a, BKV_Vec3 b)
{
    return QFromNormPair(Normalise3(In(a)), Normalise3(In(b)));
}

/* ---- Rotating vectors ------------------------------------------------------------------ */

/* (fma(v.x, c, -(v.y*s)), fma(v.x, s, v.y*c)) */
BKV_INLINE BKV_Vec2 BKV_RotateV2(BKV_Vec2 vector, float angle)
{
    float s, c;
    SinCos(ToRadians(angle), &s, &c);
    BKV_Vec2 v = In(vector);
    return Out(BKV_Vec2{Fma(v.x, c, -Mul(v.y, s)), Fma(v.x, s, Mul(v.y, c))});
}

/* With u = q.xyz: t = 2*cross(u, v), e = cross(u, t); v[k] + ((q.w*t[k]) + e[k]). */
BKV_INLINE BKV_Vec3 RotateV3Q(BKV_Vec3 v, BKV_Quat quaternion)
{
    Lanes q = Lanes_FromQuat(quaternion);
    float w = Lanes_Get<3>(q);
    BKV_Vec3 u{Lanes_Get<0>(q), Lanes_Get<1>(q), Lanes_Get<2>(q)};
    BKV_Vec3 p = Cross(u, v);
    BKV_Vec3 t{p.x + p.x, p.y + p.y, p.z + p.z};
    BKV_Vec3 e = Cross(u, t);
    return BKV_Vec3{v.x + (Mul(w, t.x) + e.x), v.y + (Mul(w, t.y) + e.y), v.z + (Mul(w, t.z) + e.z)};
}

BKV_INLINE BKV_Vec3 BKV_RotateV3Q(BKV_Vec3 v, BKV_Quat q) { return Out(RotateV3Q(In(v), q)); }
BKV_INLINE BKV_Vec3 BKV_RotateV3AxisAngle_RH(BKV_Vec3 v, BKV_Vec3 axis, float angle)
{
    return Out(RotateV3Q(In(v), QFromAxisAngle(In(axis), angle, 0.5f)));
}
BKV_INLINE BKV_Vec3 BKV_RotateV3AxisAngle_LH(BKV_Vec3 v, BKV_Vec3 axis, float angle)
{
    return Out(RotateV3Q(In(v), QFromAxisAngle(In(axis), angle, -0.5f)));
}

} // namespace bkv_inline

#endif
