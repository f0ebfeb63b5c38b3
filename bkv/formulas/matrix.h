/*
 * General matrix operations on BKV_Mat2, BKV_Mat3 and BKV_Mat4 (column-major,
 * acting on column vectors). The 2x2 and 3x3 forms are scalar in every
 * build; the 4x4 forms work on whole columns as lanes and round every
 * element exactly as the scalar formulas, so all of them give the same bits
 * in both paths. The inverses come from cross products of the columns and
 * need one division for the whole matrix.
 */
#ifndef BKV_FORMULAS_MATRIX_H
#define BKV_FORMULAS_MATRIX_H

#include "bkv/numeric.h"

namespace bkv_inline {

/* ---- Construction ---------------------------------------------------------- */

BKV_INLINE BKV_Mat2 BKV_M2D(float d) { return Out(BKV_Mat2{{{d, 0.0f}, {0.0f, d}}}); }
BKV_INLINE BKV_Mat3 BKV_M3D(float d) { return BKV_Mat3{{{d, 0.0f, 0.0f}, {0.0f, d, 0.0f}, {0.0f, 0.0f, d}}}; }
BKV_INLINE BKV_Mat4 BKV_M4D(float d)
{
    return Columns4_ToMat4(Columns4{{Lanes_Set(d, 0.0f, 0.0f, 0.0f), Lanes_Set(0.0f, d, 0.0f, 0.0f),
                                     Lanes_Set(0.0f, 0.0f, d, 0.0f), Lanes_Set(0.0f, 0.0f, 0.0f, d)}});
}

/* Qualified, so that they name the formulas, never the exported functions of the same names. */
BKV_INLINE BKV_Mat2 BKV_M2(void) { return bkv_inline::BKV_M2D(0.0f); }
BKV_INLINE BKV_Mat3 BKV_M3(void) { return bkv_inline::BKV_M3D(0.0f); }
BKV_INLINE BKV_Mat4 BKV_M4(void) { return bkv_inline::BKV_M4D(0.0f); }

/* ---- Transpose --------------------------------------------------------------- */

BKV_INLINE BKV_Mat2 BKV_TransposeM2(BKV_Mat2 m)
{
    BKV_Mat2 a = In(m);
    return Out(BKV_Mat2{{{a.columns[0].x, a.columns[1].x}, {a.columns[0].y, a.columns[1].y}}});
}
BKV_INLINE BKV_Mat3 BKV_TransposeM3(BKV_Mat3 a)
{
    const BKV_Vec3* c = a.columns;
    return BKV_Mat3{{{c[0].x, c[1].x, c[2].x}, {c[0].y, c[1].y, c[2].y}, {c[0].z, c[1].z, c[2].z}}};
}
BKV_INLINE BKV_Mat4 BKV_TransposeM4(BKV_Mat4 a)
{
    Columns4 c = Columns4_From(a);
    Lanes_Transpose(c.column[0], c.column[1], c.column[2], c.column[3]);
    return Columns4_ToMat4(c);
}

/* ---- Element-wise sums, differences and scaling ---------------------------- */

BKV_INLINE BKV_Mat2 BKV_AddM2(BKV_Mat2 a, BKV_Mat2 b)
{
    BKV_Mat2 x = In(a), y = In(b);
    return Out(BKV_Mat2{{Add2(x.columns[0], y.columns[0]), Add2(x.columns[1], y.columns[1])}});
}
BKV_INLINE BKV_Mat3 BKV_AddM3(BKV_Mat3 a, BKV_Mat3 b)
{
    for (int c = 0; c < 3; c++)
        a.columns[c] = Add3(a.columns[c], b.columns[c]);
    return a;
}
BKV_INLINE BKV_Mat4 BKV_AddM4(BKV_Mat4 a, BKV_Mat4 b)
{
    Columns4 x = Columns4_From(a), y = Columns4_From(b);
    for (int c = 0; c < 4; c++)
        x.column[c] = Lanes_Add(x.column[c], y.column[c]);
    return Columns4_ToMat4(x);
}
BKV_INLINE BKV_Mat2 BKV_SubM2(BKV_Mat2 a, BKV_Mat2 b)
{
    BKV_Mat2 x = In(a), y = In(b);
    return Out(BKV_Mat2{{Sub2(x.columns[0], y.columns[0]), Sub2(x.columns[1], y.columns[1])}});
}
BKV_INLINE BKV_Mat3 BKV_SubM3(BKV_Mat3 a, BKV_Mat3 b)
{
    for (int c = 0; c < 3; c++)
        a.columns[c] = Sub3(a.columns[c], b.columns[c]);
    return a;
}
BKV_INLINE BKV_Mat4 BKV_SubM4(BKV_Mat4 a, BKV_Mat4 b)
{
    Columns4 x = Columns4_From(a), y = Columns4_From(b);
    for (int c = 0; c < 4; c++)
        x.column[c] = Lanes_Sub(x.column[c], y.column[c]);
    return Columns4_ToMat4(x);
}

BKV_INLINE BKV_Mat2 BKV_MulM2F(BKV_Mat2 a, float s)
{
    BKV_Mat2 x = In(a);
    return Out(BKV_Mat2{{Scale2(x.columns[0], s), Scale2(x.columns[1], s)}});
}
BKV_INLINE BKV_Mat3 BKV_MulM3F(BKV_Mat3 a, float s)
{
    for (int c = 0; c < 3; c++)
        a.columns[c] = Scale3(a.columns[c], s);
    return a;
}
BKV_INLINE BKV_Mat4 BKV_MulM4F(BKV_Mat4 a, float s)
{
    Columns4 x = Columns4_From(a);
    for (int c = 0; c < 4; c++)
        x.column[c] = Lanes_Mul(x.column[c], Lanes_Splat(s));
    return Columns4_ToMat4(x);
}
/* True divisions of every element. */
BKV_INLINE BKV_Mat2 BKV_DivM2F(BKV_Mat2 a, float s)
{
    BKV_Mat2 x = In(a);
    return Out(BKV_Mat2{{Div2(x.columns[0], BKV_Vec2{s, s}), Div2(x.columns[1], BKV_Vec2{s, s})}});
}
BKV_INLINE BKV_Mat3 BKV_DivM3F(BKV_Mat3 a, float s)
{
    for (int c = 0; c < 3; c++)
        a.columns[c] = Div3(a.columns[c], BKV_Vec3{s, s, s});
    return a;
}
BKV_INLINE BKV_Mat4 BKV_DivM4F(BKV_Mat4 a, float s)
{
    Columns4 x = Columns4_From(a);
    for (int c = 0; c < 4; c++)
        x.column[c] = Lanes_Div(x.column[c], Lanes_Splat(s));
    return Columns4_ToMat4(x);
}

/* ---- Products: row r = fma(a[n-1][r], v[n-1], ... fma(a[1][r], v[1], a[0][r]*v[0])) -- */

BKV_INLINE BKV_Vec2 Combine2(const BKV_Mat2& a, BKV_Vec2 v)
{
    const BKV_Vec2* c = a.columns;
    return BKV_Vec2{Fma(c[1].x, v.y, Mul(c[0].x, v.x)), Fma(c[1].y, v.y, Mul(c[0].y, v.x))};
}
BKV_INLINE BKV_Vec3 Combine3(const BKV_Mat3& a, BKV_Vec3 v)
{
    const BKV_Vec3* c = a.columns;
    return BKV_Vec3{Fma(c[2].x, v.z, Fma(c[1].x, v.y, Mul(c[0].x, v.x))),
                    Fma(c[2].y, v.z, Fma(c[1].y, v.y, Mul(c[0].y, v.x))),
                    Fma(c[2].z, v.z, Fma(c[1].z, v.y, Mul(c[0].z, v.x)))};
}

BKV_INLINE BKV_Vec2 BKV_MulM2V2(BKV_Mat2 a, BKV_Vec2 v) { return Out(Combine2(In(a), In(v))); }
BKV_INLINE BKV_Vec3 BKV_MulM3V3(BKV_Mat3 a, BKV_Vec3 v) { return Out(Combine3(a, In(v))); }
BKV_INLINE BKV_Vec4 BKV_MulM4V4(BKV_Mat4 a, BKV_Vec4 v)
{
    return Lanes_ToVec4(Lanes_Combine(Columns4_From(a).column, Lanes_FromVec4(v)));
}

BKV_INLINE BKV_Mat2 BKV_MulM2(BKV_Mat2 a, BKV_Mat2 b)
{
    BKV_Mat2 x = In(a), y = In(b);
    return Out(BKV_Mat2{{Combine2(x, y.columns[0]), Combine2(x, y.columns[1])}});
}
BKV_INLINE BKV_Mat3 BKV_MulM3(BKV_Mat3 a, BKV_Mat3 b)
{
    return BKV_Mat3{{Combine3(a, b.columns[0]), Combine3(a, b.columns[1]), Combine3(a, b.columns[2])}};
}
/* Two result columns at a time, each A's columns combined by its own column of B. */
BKV_INLINE BKV_Mat4 BKV_MulM4(BKV_Mat4 a, BKV_Mat4 b)
{
    const LanePair x[4] = {LanePair_Duplicate(&a.columns[0]), LanePair_Duplicate(&a.columns[1]),
                           LanePair_Duplicate(&a.columns[2]), LanePair_Duplicate(&a.columns[3])};
    BKV_Mat4 r;
    LanePair_Store(&r.columns[0], LanePair_Combine(x, LanePair_Load(&b.columns[0])));
    LanePair_Store(&r.columns[2], LanePair_Combine(x, LanePair_Load(&b.columns[2])));
    return r;
}

/* ---- 2x2 determinant and inverse ------------------------------------------------ */

/* fma(a[0][0], a[1][1], -(a[0][1]*a[1][0])) */
BKV_INLINE float Determinant2(const BKV_Mat2& a)
{
    return Fma(a.columns[0].x, a.columns[1].y, -Mul(a.columns[0].y, a.columns[1].x));
}

BKV_INLINE float BKV_DeterminantM2(BKV_Mat2 a) { return Determinant2(In(a)); }

BKV_INLINE BKV_Mat2 BKV_InvGeneralM2(BKV_Mat2 m)
{
    BKV_Mat2 a = In(m);
    float i = 1.0f / Determinant2(a);
    const BKV_Vec2* c = a.columns;
    return Out(BKV_Mat2{{{Mul(c[1].y, i), -Mul(c[0].y, i)}, {-Mul(c[1].x, i), Mul(c[0].x, i)}}});
}

/* ---- 3x3 determinant and inverse ------------------------------------------------ */

/* dot3(cross(c0, c1), c2) */
BKV_INLINE float BKV_DeterminantM3(BKV_Mat3 a) { return Dot3(Cross(a.columns[0], a.columns[1]), a.columns[2]); }

/* The rows of the inverse are cross(c1, c2), cross(c2, c0) and cross(c0, c1), each times 1/det. */
BKV_INLINE BKV_Mat3 BKV_InvGeneralM3(BKV_Mat3 a)
{
    const BKV_Vec3* c = a.columns;
    BKV_Vec3 x0 = Cross(c[1], c[2]), x1 = Cross(c[2], c[0]), x2 = Cross(c[0], c[1]);
    float i = 1.0f / Dot3(x2, c[2]);
    return BKV_Mat3{{{Mul(x0.x, i), Mul(x1.x, i), Mul(x2.x, i)},
                     {Mul(x0.y, i), Mul(x1.y, i), Mul(x2.y, i)},
                     {Mul(x0.z, i), Mul(x1.z, i), Mul(x2.z, i)}}};
}

/* ---- 4x4 determinant and inverse ------------------------------------------------- */

/*
 * The 4x4 forms work on pairs of columns: (a | c) and (b | d) side by side,
 * so that every piece the formulas build twice, once from a and b and once
 * from c and d, is one pair operation. Lanes 0 to 2 of a column are its x, y,
 * z parts, lane 3 its row-3 element.
 */

/* cross(a, b) in each half, from the rotations of the operands: fma(a.yzx, b.zxy, -(a.zxy*b.yzx)). */
BKV_INLINE LanePair LanePair_Cross(LanePair a_yzx, LanePair a_zxy, LanePair b_yzx, LanePair b_zxy)
{
    return LanePair_Fma(a_yzx, b_zxy, LanePair_Negate(LanePair_Mul(a_zxy, b_yzx)));
}
BKV_INLINE LanePair LanePair_Yzx(LanePair p) { return LanePair_Shuffle<1, 2, 0, 3>(p); }
BKV_INLINE LanePair LanePair_Zxy(LanePair p) { return LanePair_Shuffle<2, 0, 1, 3>(p); }

/* dot3(u, v) in lane 2 of each half: fma(u.z, v.z, fma(u.x, v.x, u.y*v.y)), the inner sum built in lane 0. */
BKV_INLINE LanePair LanePair_Dot3(LanePair u, LanePair v)
{
    LanePair products = LanePair_Mul(u, v);
    LanePair inner = LanePair_Fma(u, v, LanePair_Shuffle<1, 1, 1, 1>(products));
    return LanePair_Fma(u, v, LanePair_Shuffle<0, 0, 0, 0>(inner));
}

/*
 * The pieces shared by the 4x4 determinant and inverse, with a, b, c, d the
 * columns: C01 = cross(a, b), C23 = cross(c, d), B10 = a*b.w - b*a.w and
 * B32 = c*d.w - d*c.w (products rounded, no fused step), and
 * det = dot3(C23, B10) + dot3(C01, B32), the two fused dots side by side,
 * added in every lane of both halves.
 */
struct InverseParts {
    LanePair ac, bd, ac_yzx, ac_zxy, bd_yzx, bd_zxy;
    LanePair ac_w, bd_w; /* (a.w | c.w) and (b.w | d.w) in every lane of their half */
    LanePair c23_c01, b10_b32;
    LanePair determinant; /* in every lane */
};

BKV_INLINE InverseParts InverseParts_Of(const BKV_Mat4& m)
{
    InverseParts p;
    p.ac = LanePair_Join(Lanes_Load(&m.columns[0]), Lanes_Load(&m.columns[2]));
    p.bd = LanePair_Join(Lanes_Load(&m.columns[1]), Lanes_Load(&m.columns[3]));
    p.ac_yzx = LanePair_Yzx(p.ac), p.ac_zxy = LanePair_Zxy(p.ac);
    p.bd_yzx = LanePair_Yzx(p.bd), p.bd_zxy = LanePair_Zxy(p.bd);
    p.c23_c01 = LanePair_SwapHalves(LanePair_Cross(p.ac_yzx, p.ac_zxy, p.bd_yzx, p.bd_zxy));
    p.ac_w = LanePair_Broadcast<3>(p.ac), p.bd_w = LanePair_Broadcast<3>(p.bd);
    p.b10_b32 = LanePair_Sub(LanePair_Mul(p.ac, p.bd_w), LanePair_Mul(p.bd, p.ac_w));
    LanePair dots = LanePair_Dot3(p.c23_c01, p.b10_b32);
    // Every lane adds lane 2 of the low half to lane 2 of the high half: the division needs no broadcast after it.
    p.determinant =
        LanePair_Add(LanePair_Broadcast<2>(LanePair_LowTwice(dots)), LanePair_Broadcast<2>(LanePair_HighTwice(dots)));
    return p;
}

BKV_INLINE float BKV_DeterminantM4(BKV_Mat4 a) { return Lanes_Get<0>(LanePair_Low(InverseParts_Of(a).determinant)); }

/*
 * With C01', C23', B10', B32' the pieces times i = 1/det, the rows of the
 * inverse are
 *   row 0: C23'*b.w + cross(b, B32'),   negdot3(b, C23')
 *   row 1: cross(B32', a) - C23'*a.w,   dot3(a, C23')
 *   row 2: C01'*d.w + cross(d, B10'),   negdot3(d, C01')
 *   row 3: cross(B10', c) - C01'*c.w,   dot3(c, C01')
 * The x, y, z parts of rows 0 and 2 are one pair computation, of rows 1
 * and 3 another, built as lanes and transposed into columns. The w parts are
 * built as column 3 itself, one row per lane: the dot of (-b, a, -d, c)
 * with (C23', C23', C01', C01'), so that each negated dot is one fused
 * negdot3. What does not depend on i is moved before the division: a lane
 * moved and then multiplied by the splat i is the lane multiplied and then
 * moved, so only products and sums wait for the division.
 */
BKV_INLINE BKV_Mat4 BKV_InvGeneralM4(BKV_Mat4 m)
{
    InverseParts p = InverseParts_Of(m);
    LanePair b_unscaled = LanePair_SwapHalves(p.b10_b32); /* (B32 | B10) */
    LanePair b_yzx_unscaled = LanePair_Yzx(b_unscaled), b_zxy_unscaled = LanePair_Zxy(b_unscaled);
    // Row r of column 3 from lane r: the x, y, z parts of -b, a, -d, c and of C23, C23, C01, C01.
    Lanes ux, uy, uz, unused;
    LanePair_Transpose(LanePair_Negate(p.bd), p.ac, ux, uy, uz, unused);
    Lanes c23 = LanePair_Low(p.c23_c01), c01 = LanePair_High(p.c23_c01);
    Lanes vx = Lanes_Shuffle2<0, 0, 0, 0>(c23, c01), vy = Lanes_Shuffle2<1, 1, 1, 1>(c23, c01);
    Lanes vz = Lanes_Shuffle2<2, 2, 2, 2>(c23, c01);

    LanePair scale = LanePair_Div(LanePair_Join(Lanes_Splat(1.0f), Lanes_Splat(1.0f)), p.determinant);
    Lanes i = LanePair_Low(scale);
    LanePair c = LanePair_Mul(p.c23_c01, scale); /* (C23' | C01') */
    LanePair b_yzx = LanePair_Mul(b_yzx_unscaled, scale), b_zxy = LanePair_Mul(b_zxy_unscaled, scale);
    LanePair rows02 = LanePair_Add(LanePair_Mul(c, p.bd_w), LanePair_Cross(p.bd_yzx, p.bd_zxy, b_yzx, b_zxy));
    LanePair rows13 = LanePair_Sub(LanePair_Cross(b_yzx, b_zxy, p.ac_yzx, p.ac_zxy), LanePair_Mul(c, p.ac_w));

    Columns4 r;
    LanePair_Transpose(rows02, rows13, r.column[0], r.column[1], r.column[2], r.column[3]);
    // dot3(u, v) = fma(u.z, v.z, fma(u.x, v.x, u.y*v.y))
    r.column[3] = Lanes_Fma(uz, Lanes_Mul(vz, i), Lanes_Fma(ux, Lanes_Mul(vx, i), Lanes_Mul(uy, Lanes_Mul(vy, i))));
    return Columns4_ToMat4(r);
}

} // namespace bkv_inline

#endif
