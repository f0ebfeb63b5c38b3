/*
 * Builders of projection, transform and view matrices, and their cheap
 * inverses. Every result is a whole BKV_Mat4 written once: zeros first, then
 * the non-zero elements. Only the perspective and rotation builders depend
 * on the angle unit, through their single conversion multiplication; no
 * function here depends on the arithmetic path.
 */
#ifndef BKV_FORMULAS_TRANSFORM_H
#define BKV_FORMULAS_TRANSFORM_H

#include "bkv/numeric.h"

namespace bkv_inline {

BKV_INLINE BKV_Mat4 Mat4_FromColumns(Lanes c0, Lanes c1, Lanes c2, Lanes c3)
{
    return Columns4_ToMat4(Columns4{{c0, c1, c2, c3}});
}

/* ---- Orthographic projection ---------------------------------------------------- */

/* Every element is one division of a rounded numerator by a rounded difference. */
BKV_INLINE BKV_Mat4 Orthographic(float l, float r, float b, float t, float depth_scale, float depth_offset)
{
    return Mat4_FromColumns(Lanes_Set(2.0f / (r - l), 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, 2.0f / (t - b), 0.0f, 0.0f),
                            Lanes_Set(0.0f, 0.0f, depth_scale, 0.0f),
                            Lanes_Set((l + r) / (l - r), (b + t) / (b - t), depth_offset, 1.0f));
}

BKV_INLINE BKV_Mat4 BKV_Orthographic_RH_NO(float l, float r, float b, float t, float n, float f)
{
    return Orthographic(l, r, b, t, 2.0f / (n - f), (n + f) / (n - f));
}
BKV_INLINE BKV_Mat4 BKV_Orthographic_RH_ZO(float l, float r, float b, float t, float n, float f)
{
    return Orthographic(l, r, b, t, 1.0f / (n - f), n / (n - f));
}
BKV_INLINE BKV_Mat4 BKV_Orthographic_LH_NO(float l, float r, float b, float t, float n, float f)
{
    return Orthographic(l, r, b, t, -2.0f / (n - f), (n + f) / (n - f));
}
BKV_INLINE BKV_Mat4 BKV_Orthographic_LH_ZO(float l, float r, float b, float t, float n, float f)
{
    return Orthographic(l, r, b, t, -1.0f / (n - f), n / (n - f));
}

/* Diagonal i = 1/o[k][k]; translation i * (-o[3][k]). Valid for all four variants. */
BKV_INLINE BKV_Mat4 BKV_InvOrthographic(BKV_Mat4 o)
{
    float i0 = 1.0f / o.columns[0].x, i1 = 1.0f / o.columns[1].y, i2 = 1.0f / o.columns[2].z;
    return Mat4_FromColumns(
        Lanes_Set(i0, 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, i1, 0.0f, 0.0f), Lanes_Set(0.0f, 0.0f, i2, 0.0f),
        Lanes_Set(Mul(i0, -o.columns[3].x), Mul(i1, -o.columns[3].y), Mul(i2, -o.columns[3].z), 1.0f));
}

/* ---- Perspective projection ------------------------------------------------------ */

/*
 * cot = 1/BKV_TanF(fov * 0.5): the half angle is taken in the build's unit
 * and then converted; m[0][0] = cot / aspect. The depth elements m[2][2]
 * and m[3][2] are their numerators divided by d = n - f, both in one lane
 * division that runs beside the tangent. clip_w is m[2][3], -1 for RH and
 * +1 for LH.
 */
BKV_INLINE BKV_Mat4 Perspective(float fov, float aspect, float scale_numerator, float clip_w, float offset_numerator,
                                float d)
{
    // (0, 0, m[2][2], m[3][2]): 0 / 1 is +0.
    Lanes depth = Lanes_Div(Lanes_Set(0.0f, 0.0f, scale_numerator, offset_numerator), Lanes_Set(1.0f, 1.0f, d, d));
    float cot = 1.0f / tanf(ToRadians(Mul(fov, 0.5f)));
    return Mat4_FromColumns(Lanes_Set(cot / aspect, 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, cot, 0.0f, 0.0f),
                            Lanes_SetW(depth, clip_w), Lanes_Shuffle<0, 1, 3, 0>(depth));
}

BKV_INLINE BKV_Mat4 BKV_Perspective_RH_NO(float fov, float aspect, float n, float f)
{
    return Perspective(fov, aspect, n + f, -1.0f, Mul(n + n, f), n - f);
}
BKV_INLINE BKV_Mat4 BKV_Perspective_RH_ZO(float fov, float aspect, float n, float f)
{
    return Perspective(fov, aspect, f, -1.0f, Mul(n, f), n - f);
}
BKV_INLINE BKV_Mat4 BKV_Perspective_LH_NO(float fov, float aspect, float n, float f)
{
    return Perspective(fov, aspect, -(n + f), 1.0f, Mul(n + n, f), n - f);
}
BKV_INLINE BKV_Mat4 BKV_Perspective_LH_ZO(float fov, float aspect, float n, float f)
{
    return Perspective(fov, aspect, -f, 1.0f, Mul(n, f), n - f);
}

/* q = 1/p[3][2]; m[3][3] = q*p[2][2] for RH and -(q*p[2][2]) for LH. */
BKV_INLINE BKV_Mat4 InvPerspective(BKV_Mat4 p, float depth_term)
{
    float q = 1.0f / p.columns[3].z;
    return Mat4_FromColumns(Lanes_Set(1.0f / p.columns[0].x, 0.0f, 0.0f, 0.0f),
                            Lanes_Set(0.0f, 1.0f / p.columns[1].y, 0.0f, 0.0f), Lanes_Set(0.0f, 0.0f, 0.0f, q),
                            Lanes_Set(0.0f, 0.0f, p.columns[2].w, depth_term));
}

BKV_INLINE BKV_Mat4 BKV_InvPerspective_RH(BKV_Mat4 p)
{
    return InvPerspective(p, Mul(1.0f / p.columns[3].z, p.columns[2].z));
}
BKV_INLINE BKV_Mat4 BKV_InvPerspective_LH(BKV_Mat4 p)
{
    return InvPerspective(p, -Mul(1.0f / p.columns[3].z, p.columns[2].z));
}

/* ---- Translation, rotation, scaling ---------------------------------------------- */

BKV_INLINE BKV_Mat4 BKV_Translate(BKV_Vec3 translation)
{
    BKV_Vec3 v = In(translation);
    return Mat4_FromColumns(Lanes_Set(1.0f, 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, 1.0f, 0.0f, 0.0f),
                            Lanes_Set(0.0f, 0.0f, 1.0f, 0.0f), Lanes_Set(v.x, v.y, v.z, 1.0f));
}

/* Only m[3][0..2] are negated; m[3][3] and everything else are copied. */
BKV_INLINE BKV_Mat4 BKV_InvTranslate(BKV_Mat4 t)
{
    t.columns[3] = Lanes_ToVec4(Lanes_FlipSigns<1, 1, 1, 0>(Lanes_FromVec4(t.columns[3])));
    return t;
}

/*
 * n = normalise(axis), s and c the sine and cosine of the angle, k = 1 - c:
 * m[i][j] = fma(n_i*n_j, k, c) on the diagonal and fma(n_i*n_j, k, ±s*n_l)
 * off it. sine is -s for the left-handed rotation.
 */
BKV_INLINE BKV_Mat4 Rotation(float sine, float cosine, BKV_Vec3 axis)
{
    BKV_Vec3 n = Normalise3(axis);
    float k = 1.0f - cosine;
    float xy = Mul(n.x, n.y), xz = Mul(n.x, n.z), yz = Mul(n.y, n.z);
    float sx = Mul(sine, n.x), sy = Mul(sine, n.y), sz = Mul(sine, n.z);
    return Mat4_FromColumns(Lanes_Set(Fma(Mul(n.x, n.x), k, cosine), Fma(xy, k, sz), Fma(xz, k, -sy), 0.0f),
                            Lanes_Set(Fma(xy, k, -sz), Fma(Mul(n.y, n.y), k, cosine), Fma(yz, k, sx), 0.0f),
                            Lanes_Set(Fma(xz, k, sy), Fma(yz, k, -sx), Fma(Mul(n.z, n.z), k, cosine), 0.0f),
                            Lanes_Set(0.0f, 0.0f, 0.0f, 1.0f));
}

BKV_INLINE BKV_Mat4 BKV_Rotate_RH(float angle, BKV_Vec3 axis)
{
    float s, c;
    SinCos(ToRadians(angle), &s, &c);
    return Rotation(s, c, In(axis));
}
BKV_INLINE BKV_Mat4 BKV_Rotate_LH(float angle, BKV_Vec3 axis)
{
    float s, c;
    SinCos(ToRadians(angle), &s, &c);
    return Rotation(-s, c, In(axis));
}

/* The formula, inlined; qualified so that it can never mean the exported transpose. */
BKV_INLINE BKV_Mat4 BKV_InvRotate(BKV_Mat4 r) { return bkv_inline::BKV_TransposeM4(r); }

BKV_INLINE BKV_Mat4 BKV_Scale(BKV_Vec3 scale)
{
    BKV_Vec3 v = In(scale);
    return Mat4_FromColumns(Lanes_Set(v.x, 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, v.y, 0.0f, 0.0f),
                            Lanes_Set(0.0f, 0.0f, v.z, 0.0f), Lanes_Set(0.0f, 0.0f, 0.0f, 1.0f));
}

/* Only the first three diagonal elements are inverted; m[3][3] and the rest are copied. */
BKV_INLINE BKV_Mat4 BKV_InvScale(BKV_Mat4 s)
{
    s.columns[0].x = 1.0f / s.columns[0].x;
    s.columns[1].y = 1.0f / s.columns[1].y;
    s.columns[2].z = 1.0f / s.columns[2].z;
    return s;
}

/* ---- View matrices ------------------------------------------------------------------ */

/* Rows s, u, -f; translation (negdot3(s, eye), negdot3(u, eye), dot3(f, eye)). */
BKV_INLINE BKV_Mat4 View(BKV_Vec3 f, BKV_Vec3 s, BKV_Vec3 u, BKV_Vec3 eye)
{
    return Mat4_FromColumns(Lanes_Set(s.x, u.x, -f.x, 0.0f), Lanes_Set(s.y, u.y, -f.y, 0.0f),
                            Lanes_Set(s.z, u.z, -f.z, 0.0f),
                            Lanes_Set(NegDot3(s, eye), NegDot3(u, eye), Dot3(f, eye), 1.0f));
}

BKV_INLINE BKV_Mat4 _BKV_LookAt(BKV_Vec3 f, BKV_Vec3 s, BKV_Vec3 u, BKV_Vec3 eye)
{
    return View(In(f), In(s), In(u), In(eye));
}

/* f the normalised forward direction; s = normalise(cross(f, up)); u = cross(s, f). */
BKV_INLINE BKV_Mat4 LookAt(BKV_Vec3 f, BKV_Vec3 up, BKV_Vec3 eye)
{
    BKV_Vec3 s = Normalise3(Cross(f, up));
    return View(f, s, Cross(s, f), eye);
}

BKV_INLINE BKV_Mat4 BKV_LookAt_RH(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up)
{
    BKV_Vec3 e = In(eye);
    return LookAt(Normalise3(Sub3(In(center), e)), In(up), e);
}
BKV_INLINE BKV_Mat4 BKV_LookAt_LH(BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up)
{
    BKV_Vec3 e = In(eye);
    return LookAt(Normalise3(Sub3(e, In(center))), In(up), e);
}

/*
 * The transposed upper-left 3x3, and translation row r
 * -m[3][r] / ((m[0][r] + m[1][r]) + m[2][r]): a division by the sum of
 * rotation row r, not the transposed rotation applied to the translation.
 */
BKV_INLINE BKV_Mat4 BKV_InvLookAt(BKV_Mat4 m)
{
    Columns4 c = Columns4_From(m);
    Lanes row_sums = Lanes_Add(Lanes_Add(c.column[0], c.column[1]), c.column[2]);
    Lanes translation = Lanes_SetW(Lanes_Div(Lanes_Negate(c.column[3]), row_sums), 1.0f);
    Lanes_Transpose(c.column[0], c.column[1], c.column[2], c.column[3]);
    return Mat4_FromColumns(Lanes_SetW(c.column[0], 0.0f), Lanes_SetW(c.column[1], 0.0f), Lanes_SetW(c.column[2], 0.0f),
                            translation);
}

} // namespace bkv_inline

#endif
