/*
 * Vector operations on BKV_Vec2, BKV_Vec3 and BKV_Vec4. The 2- and
 * 3-component forms are scalar in every build; the 4-component forms are
 * single lane operations, so they round each component exactly as the
 * scalar formula does. Only the 4-component dot (and with it the 4-component
 * length and normalisation) depends on the arithmetic path.
 */
#ifndef BKV_FORMULAS_VECTOR_H
#define BKV_FORMULAS_VECTOR_H

#include "bkv/numeric.h"

namespace bkv_inline {

/* ---- Constructors -------------------------------------------------------- */

BKV_INLINE BKV_Vec2 BKV_V2(float x, float y) { return Out(BKV_Vec2{x, y}); }
BKV_INLINE BKV_Vec3 BKV_V3(float x, float y, float z) { return Out(BKV_Vec3{x, y, z}); }
BKV_INLINE BKV_Vec4 BKV_V4(float x, float y, float z, float w) { return Lanes_ToVec4(Lanes_Set(x, y, z, w)); }
BKV_INLINE BKV_Vec4 BKV_V4V(BKV_Vec3 xyz, float w)
{
    BKV_Vec3 v = In(xyz);
    return Lanes_ToVec4(Lanes_Set(v.x, v.y, v.z, w));
}

/* ---- Component-wise arithmetic -------------------------------------------- */

BKV_INLINE BKV_Vec2 BKV_AddV2(BKV_Vec2 a, BKV_Vec2 b) { return Out(Add2(In(a), In(b))); }
BKV_INLINE BKV_Vec3 BKV_AddV3(BKV_Vec3 a, BKV_Vec3 b) { return Out(Add3(In(a), In(b))); }
BKV_INLINE BKV_Vec4 BKV_AddV4(BKV_Vec4 a, BKV_Vec4 b)
{
    return Lanes_ToVec4(Lanes_Add(Lanes_FromVec4(a), Lanes_FromVec4(b)));
}
BKV_INLINE BKV_Vec2 BKV_SubV2(BKV_Vec2 a, BKV_Vec2 b) { return Out(Sub2(In(a), In(b))); }
BKV_INLINE BKV_Vec3 BKV_SubV3(BKV_Vec3 a, BKV_Vec3 b) { return Out(Sub3(In(a), In(b))); }
BKV_INLINE BKV_Vec4 BKV_SubV4(BKV_Vec4 a, BKV_Vec4 b)
{
    return Lanes_ToVec4(Lanes_Sub(Lanes_FromVec4(a), Lanes_FromVec4(b)));
}
BKV_INLINE BKV_Vec2 BKV_MulV2(BKV_Vec2 a, BKV_Vec2 b) { return Out(Mul2(In(a), In(b))); }
BKV_INLINE BKV_Vec3 BKV_MulV3(BKV_Vec3 a, BKV_Vec3 b) { return Out(Mul3(In(a), In(b))); }
BKV_INLINE BKV_Vec4 BKV_MulV4(BKV_Vec4 a, BKV_Vec4 b)
{
    return Lanes_ToVec4(Lanes_Mul(Lanes_FromVec4(a), Lanes_FromVec4(b)));
}
BKV_INLINE BKV_Vec2 BKV_DivV2(BKV_Vec2 a, BKV_Vec2 b) { return Out(Div2(In(a), In(b))); }
BKV_INLINE BKV_Vec3 BKV_DivV3(BKV_Vec3 a, BKV_Vec3 b) { return Out(Div3(In(a), In(b))); }
BKV_INLINE BKV_Vec4 BKV_DivV4(BKV_Vec4 a, BKV_Vec4 b)
{
    return Lanes_ToVec4(Lanes_Div(Lanes_FromVec4(a), Lanes_FromVec4(b)));
}

BKV_INLINE BKV_Vec2 BKV_MulV2F(BKV_Vec2 a, float s) { return Out(Scale2(In(a), s)); }
BKV_INLINE BKV_Vec3 BKV_MulV3F(BKV_Vec3 a, float s) { return Out(Scale3(In(a), s)); }
BKV_INLINE BKV_Vec4 BKV_MulV4F(BKV_Vec4 a, float s)
{
    return Lanes_ToVec4(Lanes_Mul(Lanes_FromVec4(a), Lanes_Splat(s)));
}

/* True divisions: a multiplication by a rounded 1/s would round twice. */
BKV_INLINE BKV_Vec2 BKV_DivV2F(BKV_Vec2 a, float s) { return Out(Div2(In(a), BKV_Vec2{s, s})); }
BKV_INLINE BKV_Vec3 BKV_DivV3F(BKV_Vec3 a, float s) { return Out(Div3(In(a), BKV_Vec3{s, s, s})); }
BKV_INLINE BKV_Vec4 BKV_DivV4F(BKV_Vec4 a, float s)
{
    return Lanes_ToVec4(Lanes_Div(Lanes_FromVec4(a), Lanes_Splat(s)));
}

/* ---- Equality: exact IEEE comparison, +0 equals -0, NaN equals nothing ------ */

BKV_INLINE int BKV_EqV2(BKV_Vec2 a, BKV_Vec2 b)
{
    BKV_Vec2 x = In(a), y = In(b);
    return x.x == y.x && x.y == y.y;
}
BKV_INLINE int BKV_EqV3(BKV_Vec3 a, BKV_Vec3 b)
{
    BKV_Vec3 x = In(a), y = In(b);
    return x.x == y.x && x.y == y.y && x.z == y.z;
}
BKV_INLINE int BKV_EqV4(BKV_Vec4 a, BKV_Vec4 b) { return Lanes_AllEqual(Lanes_FromVec4(a), Lanes_FromVec4(b)); }

/* ---- Products, lengths, normalisation ----------------------------------------- */

BKV_INLINE float BKV_DotV2(BKV_Vec2 a, BKV_Vec2 b) { return Dot2(In(a), In(b)); }
BKV_INLINE float BKV_DotV3(BKV_Vec3 a, BKV_Vec3 b) { return Dot3(In(a), In(b)); }
BKV_INLINE float BKV_DotV4(BKV_Vec4 a, BKV_Vec4 b) { return Lanes_Dot4(Lanes_FromVec4(a), Lanes_FromVec4(b)); }
BKV_INLINE BKV_Vec3 BKV_Cross(BKV_Vec3 a, BKV_Vec3 b) { return Out(Cross(In(a), In(b))); }

BKV_INLINE float BKV_LenSqrV2(BKV_Vec2 a) { return Dot2(In(a), In(a)); }
BKV_INLINE float BKV_LenSqrV3(BKV_Vec3 a) { return Dot3(In(a), In(a)); }
BKV_INLINE float BKV_LenSqrV4(BKV_Vec4 a) { return Lanes_Dot4(Lanes_FromVec4(a), Lanes_FromVec4(a)); }
BKV_INLINE float BKV_LenV2(BKV_Vec2 a) { return Sqrt(Dot2(In(a), In(a))); }
BKV_INLINE float BKV_LenV3(BKV_Vec3 a) { return Sqrt(Dot3(In(a), In(a))); }
BKV_INLINE float BKV_LenV4(BKV_Vec4 a) { return Sqrt(Lanes_Dot4(Lanes_FromVec4(a), Lanes_FromVec4(a))); }

/* a * (1/√dot(a, a)): components are multiplied by the factor, never divided by the length. */
BKV_INLINE BKV_Vec2 BKV_NormV2(BKV_Vec2 a)
{
    BKV_Vec2 v = In(a);
    return Out(Scale2(v, 1.0f / Sqrt(Dot2(v, v))));
}
BKV_INLINE BKV_Vec3 BKV_NormV3(BKV_Vec3 a) { return Out(Normalise3(In(a))); }
BKV_INLINE BKV_Vec4 BKV_NormV4(BKV_Vec4 a) { return Lanes_ToVec4(Lanes_Normalise4(Lanes_FromVec4(a))); }

/* ---- Interpolation: a*(1 - t) + b*t with both products rounded (no fused step) -- */

BKV_INLINE BKV_Vec2 BKV_LerpV2(BKV_Vec2 a, float t, BKV_Vec2 b)
{
    return Out(Add2(Scale2(In(a), 1.0f - t), Scale2(In(b), t)));
}
BKV_INLINE BKV_Vec3 BKV_LerpV3(BKV_Vec3 a, float t, BKV_Vec3 b)
{
    return Out(Add3(Scale3(In(a), 1.0f - t), Scale3(In(b), t)));
}
BKV_INLINE BKV_Vec4 BKV_LerpV4(BKV_Vec4 a, float t, BKV_Vec4 b)
{
    Lanes weighted_a = Lanes_Mul(Lanes_FromVec4(a), Lanes_Splat(1.0f - t));
    return Lanes_ToVec4(Lanes_Add(weighted_a, Lanes_Mul(Lanes_FromVec4(b), Lanes_Splat(t))));
}

/* ---- Column combination ---------------------------------------------------------- */

/* m*v: the column-0 product rounded, then columns 1 to 3 fused in, in order. */
BKV_INLINE BKV_Vec4 BKV_LinearCombineV4M4(BKV_Vec4 v, BKV_Mat4 m)
{
    return Lanes_ToVec4(Lanes_Combine(Columns4_From(m).column, Lanes_FromVec4(v)));
}

} // namespace bkv_inline

#endif
