// Quaternion arithmetic, interpolation, conversions and vector rotation.
#include "bkv_test_support.h"

namespace bkvtest {
namespace {

// Checks the quaternion functions against tables of named cases, each pairing a result flattened
// to plain floats with the floats expected for it. Quaternions are laid out x, y, z, w with the
// real part last, so (0, 0, 0, 1) is the identity. Most tests only fill such a table and hand it
// to ExpectCases; the threshold test instead compares bit patterns, because the two paths it tells
// apart differ by rounding alone. Many expected values carry the rounding of single-precision
// steps, so a reordered or fused operation in the library can change them.
const float kHalfRoot2 = Hex(0x3F3504F3); // 0.70710677
const BKV_Quat kIdentityQ = BKV_Q(0, 0, 0, 1);
// A rotation by an angle stores the sine and cosine of half of it: for 90 degrees both sin 45 and
// cos 45 are 0.7071, hence equal z and w.
const BKV_Quat kQuarterZ = BKV_Q(0, 0, kHalfRoot2, kHalfRoot2); // a quarter turn about z

TEST(Quaternion, ConstructionAndArithmetic)
{
    BKV_Quat a = BKV_Q(1, 2, 3, 4), b = BKV_Q(8, -4, 0.5f, 16);
    // Two cases hinge on rounding. Multiplying 5 by a rounded 1/3 would give 0x3FD55556, one step
    // above the expected 0x3FD55555, so DivQF must divide each component. In the path-dependent
    // dot, 16777216 + 1 rounds back to 16777216, so adding x and y first loses a one and yields 1,
    // while letting x and z cancel first keeps both ones and yields 2. _MixQ is a plain weighted
    // sum without normalisation: x is 1 * 0.5 + 4 * 2 = 8.5.
    std::vector<Case> cases = {
        {"Q", Flat(a), {1, 2, 3, 4}},
        {"QV4", Flat(BKV_QV4(BKV_V4(5, 6, 7, 8))), {5, 6, 7, 8}},
        {"AddQ", Flat(BKV_AddQ(a, b)), {9, -2, 3.5f, 20}},
        {"SubQ", Flat(BKV_SubQ(a, b)), {-7, 6, 2.5f, -12}},
        {"MulQF", Flat(BKV_MulQF(a, -0.5f)), {-0.5f, -1, -1.5f, -2}},
        {"DivQF is a true division",
         Flat(BKV_DivQF(BKV_Q(5, 7, 1, 3), 3)),
         {Hex(0x3FD55555), Hex(0x40155555), 1.0f / 3, 1}},
        {"DotQ", Flat(BKV_DotQ(a, b)), {65.5f}},
        {"DotQ follows the path's dot",
         Flat(BKV_DotQ(BKV_Q(16777216, 1, -16777216, 1), BKV_Q(1, 1, 1, 1))),
         {kSimd ? 1.0f : 2.0f}},
        {"_MixQ", Flat(_BKV_MixQ(a, 0.5f, BKV_Q(4, 3, 2, 1), 2)), {8.5f, 7, 5.5f, 4}},
    };
    ExpectCases(cases);
}

TEST(Quaternion, HamiltonProduct)
{
    BKV_Quat i = BKV_Q(1, 0, 0, 0), j = BKV_Q(0, 1, 0, 0);
    // The product does not commute, so i*j and j*i pin the operand order. In the full case x is
    // 4*5 + 1*8 + 2*7 - 3*6 = 24 and w is 4*8 - 1*5 - 2*6 - 3*7 = -6, which exercises the sign of
    // every term in those two lanes.
    std::vector<Case> cases = {
        {"i*j = k", Flat(BKV_MulQ(i, j)), {0, 0, 1, 0}},
        {"j*i = -k", Flat(BKV_MulQ(j, i)), {0, 0, -1, 0}},
        {"every lane", Flat(BKV_MulQ(BKV_Q(1, 2, 3, 4), BKV_Q(5, 6, 7, 8))), {24, 48, 48, -6}},
        {"identity on the left", Flat(BKV_MulQ(kIdentityQ, BKV_Q(5, 6, 7, 8))), {5, 6, 7, 8}},
    };
    ExpectCases(cases);
}

TEST(Quaternion, InverseAndNormalisation)
{
    // The inverse is the conjugate over the squared length, here 1 + 4 + 9 + 16 = 30. Negating a
    // zero vector part leaves -0, and a zero quaternion turns into 0/0, so callers get NaN in all
    // lanes rather than an identity.
    std::vector<Case> cases = {
        {"InvQ(1, 2, 3, 4)", Flat(BKV_InvQ(BKV_Q(1, 2, 3, 4))), {-1.0f / 30, -2.0f / 30, -3.0f / 30, 4.0f / 30}},
        {"InvQ(0, 0, 0, 2)", Flat(BKV_InvQ(BKV_Q(0, 0, 0, 2))), {-0.0f, -0.0f, -0.0f, 0.5f}},
        {"InvQ of zero", Flat(BKV_InvQ(BKV_Q(0, 0, 0, 0))), {kNaN, kNaN, kNaN, kNaN}},
        {"NormQ(0, 0, 0, 2)", Flat(BKV_NormQ(BKV_Q(0, 0, 0, 2))), {0, 0, 0, 1}},
        {"NormQ of zero", Flat(BKV_NormQ(BKV_Q(0, 0, 0, 0))), {kNaN, kNaN, kNaN, kNaN}},
        {"NLerp of zeros", Flat(BKV_NLerp(BKV_Q(0, 0, 0, 0), 0.5f, BKV_Q(0, 0, 0, 0))), {kNaN, kNaN, kNaN, kNaN}},
    };
    ExpectCases(cases);
}

TEST(Quaternion, AxisAngle)
{
    // The left-handed form flips the sign of the vector part, zeros included, and leaves w alone.
    // Without normalisation the axis (0, 0, 3) would give z = 2.12. A zero axis spoils only x, y
    // and z, since w is the cosine of the half angle and does not depend on the axis.
    std::vector<Case> cases = {
        {"QFromAxisAngle_RH, quarter turn about z",
         Flat(BKV_QFromAxisAngle_RH(BKV_V3(0, 0, 1), kQuarterTurn)),
         {0, 0, kHalfRoot2, kHalfRoot2}},
        {"QFromAxisAngle_LH, quarter turn about z",
         Flat(BKV_QFromAxisAngle_LH(BKV_V3(0, 0, 1), kQuarterTurn)),
         {-0.0f, -0.0f, -kHalfRoot2, kHalfRoot2}},
        {"the axis is normalised",
         Flat(BKV_QFromAxisAngle_RH(BKV_V3(0, 0, 3), kQuarterTurn)),
         {0, 0, kHalfRoot2, kHalfRoot2}},
        {"zero axis", Flat(BKV_QFromAxisAngle_RH(BKV_V3(0, 0, 0), kQuarterTurn)), {kNaN, kNaN, kNaN, kHalfRoot2}},
    };
    ExpectCases(cases);
}

TEST(Quaternion, MatrixConversions)
{
    BKV_Mat4 sixth_turn = BKV_Rotate_RH(kFullTurn / 6, BKV_V3(0, 0, 1));
    BKV_Mat4 quarter_turn = BKV_Rotate_RH(kQuarterTurn, BKV_V3(0, 0, 1));
    // A quaternion and its negation are the same rotation, and the branch decides which one comes
    // back: the left-handed sixth turn keeps w positive, while the left-handed quarter turn goes
    // through branch 3 and keeps z positive, so w is negative. QToM4 normalises first, which is
    // why (0, 0, 0, 2) gives the identity; for the quarter turn 2*z*z then comes to 1.0000001,
    // leaving -1.19e-7 on the diagonal instead of 0.
    std::vector<Case> cases = {
        {"QToM4(0, 0, 0, 2) is the identity", Flat(BKV_QToM4(BKV_Q(0, 0, 0, 2))), kIdentity4},
        {"QToM4 of the quarter turn", Flat(BKV_QToM4(kQuarterZ)),
         Columns(
             {{-1.1920929e-7f, 1.0000001f, 0, 0}, {-1.0000001f, -1.1920929e-7f, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}})},
        {"QToM4 of zero", Flat(BKV_QToM4(BKV_Q(0, 0, 0, 0))),
         Columns({{kNaN, kNaN, kNaN, 0}, {kNaN, kNaN, kNaN, 0}, {kNaN, kNaN, kNaN, 0}, {0, 0, 0, 1}})},
        {"M4ToQ_RH of the identity (branch 4)", Flat(BKV_M4ToQ_RH(BKV_M4D(1))), {0, 0, 0, 1}},
        {"M4ToQ_RH of diagonal (1, -1, -1) (branch 1)", Flat(BKV_M4ToQ_RH(BKV_Scale(BKV_V3(1, -1, -1)))), {1, 0, 0, 0}},
        {"M4ToQ_RH of diagonal (-1, 1, -1) (branch 2)", Flat(BKV_M4ToQ_RH(BKV_Scale(BKV_V3(-1, 1, -1)))), {0, 1, 0, 0}},
        {"M4ToQ_RH of diagonal (-1, -1, 1) (branch 3)", Flat(BKV_M4ToQ_RH(BKV_Scale(BKV_V3(-1, -1, 1)))), {0, 0, 1, 0}},
        {"M4ToQ_RH of a sixth turn about z", Flat(BKV_M4ToQ_RH(sixth_turn)), {0, 0, 0.5f, 0.8660254f}},
        {"M4ToQ_LH of a sixth turn about z", Flat(BKV_M4ToQ_LH(sixth_turn)), {0, 0, -0.5f, 0.8660254f}},
        {"M4ToQ_RH of a quarter turn (branch 3)", Flat(BKV_M4ToQ_RH(quarter_turn)), {0, 0, kHalfRoot2, kHalfRoot2}},
        {"M4ToQ_LH of a quarter turn (branch 3)", Flat(BKV_M4ToQ_LH(quarter_turn)), {0, 0, kHalfRoot2, -kHalfRoot2}},
    };
    ExpectCases(cases);
}

TEST(Quaternion, Interpolation)
{
    // The same rotation as kQuarterZ with every sign flipped. Its dot with the identity is
    // negative, so SLerp has to flip one end to avoid the long arc, and the results must match
    // those for kQuarterZ.
    BKV_Quat negated = BKV_Q(-0.0f, -0.0f, -kHalfRoot2, -kHalfRoot2);
    std::vector<Case> cases = {
        {"SLerp at 0.5", Flat(BKV_SLerp(kIdentityQ, 0.5f, kQuarterZ)), {0, 0, 0.3826834f, 0.9238795f}},
        {"SLerp at 0 is not exactly the identity", Flat(BKV_SLerp(kIdentityQ, 0, kQuarterZ)), {0, 0, 0, 0.99999994f}},
        {"SLerp at 1", Flat(BKV_SLerp(kIdentityQ, 1, kQuarterZ)), Flat(kQuarterZ)},
        {"SLerp the short way at 0.5", Flat(BKV_SLerp(kIdentityQ, 0.5f, negated)), {0, 0, 0.3826834f, 0.9238795f}},
        {"SLerp the short way at 0", Flat(BKV_SLerp(kIdentityQ, 0, negated)), {0, 0, 0, 0.99999994f}},
        {"SLerp the short way at 1", Flat(BKV_SLerp(kIdentityQ, 1, negated)), Flat(kQuarterZ)},
        {"NLerp at 0.5", Flat(BKV_NLerp(kIdentityQ, 0.5f, kQuarterZ)), {0, 0, 0.38268343f, 0.92387956f}},
        {"SLerp of a quaternion with itself takes NLerp", Flat(BKV_SLerp(kQuarterZ, 0.3f, kQuarterZ)),
         Flat(BKV_NLerp(kQuarterZ, 0.3f, kQuarterZ))},
    };
    ExpectCases(cases);
}

/* A dot of exactly the threshold 0x3F7FDF3B is not above it and interpolates spherically. */
TEST(Quaternion, SLerpThreshold)
{
    // Against the identity only the w terms contribute to the dot, so it equals c; the square root
    // merely keeps the length at 1.
    auto rotation_with_dot = [](float c) { return BKV_Q(0, 0, std::sqrt(1 - c * c), c); };
    const float threshold = Hex(0x3F7FDF3B), t = 0.25f;
    // The next float up puts the pair on either side of the comparison, so a change from > to >=
    // would be caught.
    BKV_Quat at = rotation_with_dot(threshold), above = rotation_with_dot(std::nextafter(threshold, 2.0f));
    ASSERT_EQ(Bits(BKV_DotQ(kIdentityQ, at)), Bits(threshold));
    float theta = BKV_ACosF(threshold);
    // The usual division of both weights by sin(theta) is left out because NormQ rescales the sum
    // anyway.
    BKV_Quat spherical = BKV_NormQ(_BKV_MixQ(kIdentityQ, BKV_SinF((1 - t) * theta), at, BKV_SinF(theta * t)));
    EXPECT_TRUE(SameBits(Flat(BKV_SLerp(kIdentityQ, t, at)), Flat(spherical)));
    EXPECT_TRUE(SameBits(Flat(BKV_SLerp(kIdentityQ, t, above)), Flat(BKV_NLerp(kIdentityQ, t, above))));
    // If both paths agreed at this angle, the first comparison would hold whichever one SLerp had
    // taken.
    EXPECT_FALSE(SameBits(Flat(BKV_NLerp(kIdentityQ, t, at)), Flat(spherical))) << "the two branches must differ here";
}

TEST(Quaternion, DirectionPairs)
{
    BKV_Vec3 x = BKV_V3(1, 0, 0), y = BKV_V3(0, 1, 0);
    // Opposite directions fix no single axis, as any perpendicular to x would do, and the expected
    // answer is NaN in every lane rather than an arbitrary choice. Callers must handle that pair
    // themselves.
    std::vector<Case> cases = {
        {"QFromNormPair: x to y is a quarter turn about z", Flat(BKV_QFromNormPair(x, y)), Flat(kQuarterZ)},
        {"QFromNormPair of equal directions", Flat(BKV_QFromNormPair(x, x)), {0, 0, 0, 1}},
        {"QFromNormPair of opposite directions",
         Flat(BKV_QFromNormPair(x, BKV_V3(-1, 0, 0))),
         {kNaN, kNaN, kNaN, kNaN}},
        {"QFromVecPair normalises first", Flat(BKV_QFromVecPair(BKV_V3(2, 0, 0), BKV_V3(0, 3, 0))), Flat(kQuarterZ)},
    };
    ExpectCases(cases);
}

TEST(Quaternion, RotatingVectors)
{
    // The float nearest to a quarter turn lies slightly above it, so its cosine is -4.37e-8 and
    // not 0. In the quaternion cases 2 * kHalfRoot2 * kHalfRoot2 rounds to 0.99999994, which
    // becomes y and leaves 1 - 0.99999994 = 5.96e-8 in x.
    std::vector<Case> cases = {
        {"RotateV2 by a quarter turn", Flat(BKV_RotateV2(BKV_V2(1, 0), kQuarterTurn)), {-4.371139e-8f, 1}},
        {"RotateV3Q by the quarter turn",
         Flat(BKV_RotateV3Q(BKV_V3(1, 0, 0), kQuarterZ)),
         {5.9604645e-8f, 0.99999994f, 0}},
        {"RotateV3AxisAngle_RH",
         Flat(BKV_RotateV3AxisAngle_RH(BKV_V3(1, 0, 0), BKV_V3(0, 0, 1), kQuarterTurn)),
         {5.9604645e-8f, 0.99999994f, 0}},
        {"RotateV3AxisAngle_LH",
         Flat(BKV_RotateV3AxisAngle_LH(BKV_V3(1, 0, 0), BKV_V3(0, 0, 1), kQuarterTurn)),
         {5.9604645e-8f, -0.99999994f, 0}},
    };
    ExpectCases(cases);
}

} // namespace
} // namespace bkvtest
