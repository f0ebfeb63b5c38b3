// Projection, transform and view builders and their inverses.
#include "bkv_test_support.h"

namespace bkvtest {
namespace {

constexpr float kCosQuarter = -4.371139e-8f; // cosf of π/2 as a float

/* Near 1, far 3, aspect 1, a quarter turn of field of view: cot = 1 in every unit. */
TEST(Projection, PerspectiveOfAQuarterTurn)
{
    float q = kQuarterTurn;
    std::vector<Case> cases = {
        {"RH_NO", Flat(BKV_Perspective_RH_NO(q, 1, 1, 3)),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -2, -1}, {0, 0, -3, 0}})},
        {"RH_ZO", Flat(BKV_Perspective_RH_ZO(q, 1, 1, 3)),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1.5f, -1}, {0, 0, -1.5f, 0}})},
        {"LH_NO", Flat(BKV_Perspective_LH_NO(q, 1, 1, 3)),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 1}, {0, 0, -3, 0}})},
        {"LH_ZO", Flat(BKV_Perspective_LH_ZO(q, 1, 1, 3)),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, 1}, {0, 0, -1.5f, 0}})},
        {"InvPerspective_RH of RH_NO", Flat(BKV_InvPerspective_RH(BKV_Perspective_RH_NO(q, 1, 1, 3))),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -0.33333334f}, {0, 0, -1, 0.6666667f}})},
        {"InvPerspective_LH of LH_ZO", Flat(BKV_InvPerspective_LH(BKV_Perspective_LH_ZO(q, 1, 1, 3))),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, -0.6666667f}, {0, 0, 1, 1}})},
        {"aspect 2 divides m[0][0]", Flat(BKV_Perspective_RH_NO(q, 2, 1, 3).columns[0].x), {0.5f}},
        {"aspect 0", Flat(BKV_Perspective_RH_NO(q, 0, 1, 3).columns[0].x), {kInf}},
    };
    ExpectCases(cases);
}

TEST(Projection, Orthographic)
{
    BKV_Mat4 rh_no = BKV_Orthographic_RH_NO(-2, 2, -1, 1, 1, 3);
    std::vector<Case> cases = {
        {"RH_NO", Flat(rh_no), Columns({{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {-0.0f, -0.0f, -2, 1}})},
        {"InvOrthographic of RH_NO", Flat(BKV_InvOrthographic(rh_no)),
         Columns({{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, -2, 1}})},
        {"RH_ZO", Flat(BKV_Orthographic_RH_ZO(0, 4, 0, 2, 1, 3)),
         Columns({{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -0.5f, 0}, {-1, -1, -0.5f, 1}})},
        {"LH_NO", Flat(BKV_Orthographic_LH_NO(0, 4, 0, 2, 1, 3)),
         Columns({{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -1, -2, 1}})},
        {"LH_ZO", Flat(BKV_Orthographic_LH_ZO(0, 4, 0, 2, 1, 3)),
         Columns({{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0.5f, 0}, {-1, -1, -0.5f, 1}})},
        {"left equal to right", Flat(BKV_Orthographic_RH_NO(1, 1, -1, 1, 1, 3).columns[0].x), {kInf}},
    };
    ExpectCases(cases);
}

TEST(Transform, TranslationAndScale)
{
    BKV_Mat4 with_w2 = BKV_Translate(BKV_V3(1, 2, 3));
    with_w2.columns[3].w = 2;
    BKV_Mat4 scale_w2 = BKV_Scale(BKV_V3(2, 4, -8));
    scale_w2.columns[3].w = 2;
    scale_w2.columns[1].x = 5;
    std::vector<Case> cases = {
        {"Translate", Flat(BKV_Translate(BKV_V3(1, 2, 3))),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}})},
        {"InvTranslate keeps m[3][3]", Flat(BKV_InvTranslate(with_w2)),
         Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-1, -2, -3, 2}})},
        {"Scale", Flat(BKV_Scale(BKV_V3(2, 4, -8))),
         Columns({{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, -8, 0}, {0, 0, 0, 1}})},
        {"InvScale keeps m[3][3] and the off-diagonal elements", Flat(BKV_InvScale(scale_w2)),
         Columns({{0.5f, 0, 0, 0}, {5, 0.25f, 0, 0}, {0, 0, -0.125f, 0}, {0, 0, 0, 2}})},
        {"InvRotate is the transpose", Flat(BKV_InvRotate(with_w2)),
         Columns({{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 2}})},
    };
    ExpectCases(cases);
}

TEST(Transform, RotationOfAQuarterTurn)
{
    BKV_Vec3 z2 = BKV_V3(0, 0, 2);
    std::vector<Case> cases = {
        // m[2][2] = fma(1*k, 1, c) with k = 1 - c rounded to 1: 0.99999994.
        {"Rotate_RH about (0, 0, 2)", Flat(BKV_Rotate_RH(kQuarterTurn, z2)),
         Columns({{kCosQuarter, 1, 0, 0}, {-1, kCosQuarter, 0, 0}, {0, 0, 0.99999994f, 0}, {0, 0, 0, 1}})},
        {"Rotate_LH about (0, 0, 2)", Flat(BKV_Rotate_LH(kQuarterTurn, z2)),
         Columns({{kCosQuarter, -1, 0, 0}, {1, kCosQuarter, 0, 0}, {0, 0, 0.99999994f, 0}, {0, 0, 0, 1}})},
        {"Rotate_RH about a zero axis", Flat(BKV_Rotate_RH(kQuarterTurn, BKV_V3(0, 0, 0))),
         Columns({{kNaN, kNaN, kNaN, 0}, {kNaN, kNaN, kNaN, 0}, {kNaN, kNaN, kNaN, 0}, {0, 0, 0, 1}})},
    };
    ExpectCases(cases);
}

/*
 * Rotation elements come from one sine and one cosine of the same radian
 * value: about (0, 0, 1), m[0][0] = fma(0, k, c) = c and m[0][1] = s.
 */
TEST(Transform, RotationUsesTheSineAndCosineOfTheAngle)
{
    for (float angle : {0.1f, 1.0f, -2.5f, 40.0f, 1000.0f, kFullTurn / 6}) {
        BKV_Mat4 r = BKV_Rotate_RH(angle, BKV_V3(0, 0, 1));
        EXPECT_TRUE(SameBits({r.columns[0].x, r.columns[0].y}, {BKV_CosF(angle), BKV_SinF(angle)})) << angle;
    }
}

TEST(View, LookAt)
{
    BKV_Vec3 origin = BKV_V3(0, 0, 0), up = BKV_V3(0, 1, 0);
    std::vector<Case> cases = {
        // The formulas give -0 at m[0][2] and m[1][2] (the rows are s, u, -f), and also at m[1][0]
        // (s.y = -0 from cross(f, up)) and m[3][1] (the negated dot of zero terms).
        {"LookAt_RH from (0, 0, 5)", Flat(BKV_LookAt_RH(BKV_V3(0, 0, 5), origin, up)),
         Columns({{1, 0, -0.0f, 0}, {-0.0f, 1, -0.0f, 0}, {0, 0, 1, 0}, {0, -0.0f, -5, 1}})},
        // Column 2 is (0, -0, -1, 0): the up row's z is the -0 of cross(s, f).
        {"LookAt_LH from (0, 0, 5)", Flat(BKV_LookAt_LH(BKV_V3(0, 0, 5), origin, up)),
         Columns({{-1, 0, -0.0f, 0}, {0, 1, -0.0f, 0}, {0, -0.0f, -1, 0}, {0, 0, 5, 1}})},
        // The transposed rotation, and each translation element divided by its rotation row's sum:
        // (0, +0, 5), where the row-1 element is -(-0)/1.
        {"InvLookAt of LookAt_RH from (5, 0, 0)", Flat(BKV_InvLookAt(BKV_LookAt_RH(BKV_V3(5, 0, 0), origin, up))),
         Columns({{0, 0, -1, 0}, {0, 1, 0, 0}, {1, -0.0f, -0.0f, 0}, {0, 0, 5, 1}})},
        {"_LookAt places s, u, -f as rows",
         Flat(_BKV_LookAt(BKV_V3(1, 2, 3), BKV_V3(4, 5, 6), BKV_V3(7, 8, 9), BKV_V3(1, 0, -1))),
         Columns({{4, 7, -1, 0}, {5, 8, -2, 0}, {6, 9, -3, 0}, {2, 2, -2, 1}})},
        {"up parallel to the view", Flat(BKV_LookAt_RH(BKV_V3(0, 5, 0), origin, up)),
         Columns({{kNaN, kNaN, -0.0f, 0}, {kNaN, kNaN, 1, 0}, {kNaN, kNaN, -0.0f, 0}, {kNaN, kNaN, -5, 1}})},
    };
    ExpectCases(cases);
}

} // namespace
} // namespace bkvtest
