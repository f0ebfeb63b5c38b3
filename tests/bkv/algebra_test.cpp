/*
 * Conventions that exact bit tables would not catch if they were wrong
 * consistently: handedness, column-major order and the column-vector
 * convention, depth ranges, and that each inverse undoes its builder.
 * Random inputs from a fixed seed; tolerances are a few units in the last
 * place of the values involved.
 */
#include <random>

#include "bkv_test_support.h"

namespace bkvtest {
namespace {

// Builds transforms from random operands and checks them through identities: a builder times its
// inverse must give the identity, a matrix and a quaternion must move a vector alike, and chosen
// points must land in known places. The Algebra fixture draws the operands from one generator,
// Transformed applies a matrix to a point or a direction, and Near compares within this tolerance
// or a wider one where errors add up. Angles are written as fractions of kFullTurn and
// kQuarterTurn, not as numbers, so that no test depends on the unit.
constexpr float kTolerance = 2e-6f;

class Algebra : public ::testing::Test {
protected:
    // GoogleTest creates a new fixture for each test, so each starts from this seed whatever ran
    // before it. An extra draw in a loop shifts the later inputs of that test.
    std::mt19937 random{20240601};
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); }
    BKV_Vec3 Vector() { return BKV_V3(Uniform(-2, 2), Uniform(-2, 2), Uniform(-2, 2)); }
    // Draws again until the length is at least 0.1, as normalising a nearly zero vector would
    // magnify its rounding errors. The result is not of unit length, so the tests rely on the
    // builders accepting an axis of any length.
    BKV_Vec3 Axis()
    {
        BKV_Vec3 v;
        do
            v = Vector();
        while (BKV_LenV3(v) < 0.1f);
        return v;
    }
    // Covers both directions and more than half a turn, where the w of a rotation quaternion, the
    // cosine of half the angle, is negative.
    float Angle() { return Uniform(-kFullTurn, kFullTurn); }
    BKV_Quat UnitQuaternion() { return BKV_QFromAxisAngle_RH(Axis(), Angle()); }
};

// With w = 1 a translation moves p, with w = 0 it does not; all four components are returned, so
// the resulting w is compared too.
Floats Transformed(BKV_Mat4 m, BKV_Vec3 p, float w) { return Flat(BKV_MulM4V4(m, BKV_V4V(p, w))); }
Floats Xyz(const Floats& f) { return Floats(f.begin(), f.begin() + 3); }

TEST_F(Algebra, RotationsAreRightOrLeftHanded)
{
    BKV_Vec3 z = BKV_V3(0, 0, 1);
    EXPECT_TRUE(Near(Transformed(BKV_Rotate_RH(kQuarterTurn, z), BKV_V3(1, 0, 0), 0), {0, 1, 0, 0}, kTolerance));
    EXPECT_TRUE(Near(Transformed(BKV_Rotate_LH(kQuarterTurn, z), BKV_V3(1, 0, 0), 0), {0, -1, 0, 0}, kTolerance));
    // With the z case above and the y case below, this goes once round the axes: x to y, y to z, z
    // to x. A sign error about a single axis would show.
    EXPECT_TRUE(
        Near(Transformed(BKV_Rotate_RH(kQuarterTurn, BKV_V3(1, 0, 0)), BKV_V3(0, 1, 0), 0), {0, 0, 1, 0}, kTolerance));
    EXPECT_TRUE(
        Near(Flat(BKV_RotateV3AxisAngle_RH(BKV_V3(0, 0, 1), BKV_V3(0, 1, 0), kQuarterTurn)), {1, 0, 0}, kTolerance));
    EXPECT_TRUE(Near(Flat(BKV_RotateV2(BKV_V2(0, 1), kQuarterTurn)), {-1, 0}, kTolerance));
}

TEST_F(Algebra, RotationAndItsInverseComposeToTheIdentity)
{
    for (int i = 0; i < 200; i++) {
        BKV_Vec3 axis = Axis();
        float angle = Angle();
        BKV_Mat4 r = BKV_Rotate_RH(angle, axis);
        // r is undone in three ways: by its inverse, by the other handedness and by the negated
        // angle. Together they tie LH to RH with the angle reversed.
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvRotate(r), r)), kIdentity4, kTolerance));
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_Rotate_LH(angle, axis), r)), kIdentity4, kTolerance));
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_Rotate_RH(-angle, axis), r)), kIdentity4, kTolerance));
        BKV_Quat q = BKV_QFromAxisAngle_RH(axis, angle);
        EXPECT_TRUE(Near(Flat(BKV_MulQ(BKV_InvQ(q), q)), {0, 0, 0, 1}, kTolerance));
        EXPECT_TRUE(Near(Flat(BKV_MulQ(BKV_QFromAxisAngle_LH(axis, angle), q)), {0, 0, 0, 1}, kTolerance));
    }
}

TEST_F(Algebra, ProductsApplyTheRightOperandFirst)
{
    for (int i = 0; i < 100; i++) {
        // Translation and uneven scale in b do not in general commute with the rotation in a, so a
        // product taken in the wrong order would show.
        BKV_Mat4 a = BKV_Rotate_RH(Angle(), Axis()), b = BKV_MulM4(BKV_Translate(Vector()), BKV_Scale(Vector()));
        BKV_Vec4 v = BKV_V4V(Vector(), 1);
        // A component of b times v can reach 2 * 2 + 2 = 6, and the rotation can bring the whole
        // length, about 10.4, into one component, hence the wider tolerance.
        EXPECT_TRUE(Near(Flat(BKV_MulM4V4(BKV_MulM4(a, b), v)), Flat(BKV_MulM4V4(a, BKV_MulM4V4(b, v))), 1e-5f));
        BKV_Quat p = UnitQuaternion(), q = UnitQuaternion();
        EXPECT_TRUE(Near(Flat(BKV_QToM4(BKV_MulQ(p, q))), Flat(BKV_MulM4(BKV_QToM4(p), BKV_QToM4(q))), kTolerance));
        BKV_Vec3 u = Vector();
        EXPECT_TRUE(Near(Flat(BKV_RotateV3Q(u, BKV_MulQ(p, q))), Flat(BKV_RotateV3Q(BKV_RotateV3Q(u, q), p)), 1e-5f));
    }
    // Column-major storage: the translation is column 3, and it moves points but not directions.
    BKV_Mat4 t = BKV_Translate(BKV_V3(1, 2, 3));
    // Small whole numbers are added and multiplied without rounding, so these comparisons can be
    // made by bits.
    EXPECT_TRUE(SameBits(Flat(t.columns[3]), {1, 2, 3, 1}));
    EXPECT_TRUE(SameBits(Transformed(t, BKV_V3(10, 20, 30), 1), {11, 22, 33, 1}));
    EXPECT_TRUE(SameBits(Transformed(t, BKV_V3(10, 20, 30), 0), {10, 20, 30, 0}));
}

TEST_F(Algebra, QuaternionsAndMatricesAgree)
{
    for (int i = 0; i < 200; i++) {
        BKV_Vec3 axis = Axis(), v = Vector();
        float angle = Angle();
        BKV_Quat q = BKV_QFromAxisAngle_RH(axis, angle);
        EXPECT_TRUE(Near(Flat(BKV_QToM4(q)), Flat(BKV_Rotate_RH(angle, axis)), kTolerance));
        EXPECT_TRUE(
            Near(Flat(BKV_QToM4(BKV_QFromAxisAngle_LH(axis, angle))), Flat(BKV_Rotate_LH(angle, axis)), kTolerance));
        EXPECT_TRUE(Near(Transformed(BKV_QToM4(q), v, 0), Flat(BKV_V4V(BKV_RotateV3Q(v, q), 0)), 1e-5f));
        EXPECT_TRUE(Near(Flat(BKV_RotateV3AxisAngle_LH(v, axis, angle)),
                         Xyz(Transformed(BKV_Rotate_LH(angle, axis), v, 0)), 1e-5f));
    }
}

/* M4ToQ_RH inverts QToM4 for unit quaternions (up to the sign of q); M4ToQ_LH gives the inverse rotation. */
TEST_F(Algebra, MatrixToQuaternionInvertsQuaternionToMatrix)
{
    for (int i = 0; i < 500; i++) {
        BKV_Quat q = UnitQuaternion();
        BKV_Quat back = BKV_M4ToQ_RH(BKV_QToM4(q)), inverse = BKV_M4ToQ_LH(BKV_QToM4(q));
        // q and -q give the same matrix, so the sign of q cannot be recovered from it. A negative
        // dot means the opposite one came back, and it is flipped before the comparison.
        float sign = BKV_DotQ(back, q) < 0 ? -1.0f : 1.0f;
        EXPECT_TRUE(Near(Flat(BKV_MulQF(back, sign)), Flat(q), 4e-6f));
        float inverse_sign = BKV_DotQ(inverse, BKV_InvQ(q)) < 0 ? -1.0f : 1.0f;
        EXPECT_TRUE(Near(Flat(BKV_MulQF(inverse, inverse_sign)), Flat(BKV_InvQ(q)), 4e-6f));
    }
}

/* Clip depth z/w of points on the near and far planes, along the view direction of the handedness. */
TEST_F(Algebra, ProjectionsMapNearAndFarToTheirClipDepths)
{
    // The point lies off the view axis, so a projection whose depth depended on x or y would fail.
    auto depth = [](BKV_Mat4 projection, float z) {
        BKV_Vec4 clip = BKV_MulM4V4(projection, BKV_V4(0.3f, -0.2f, z, 1));
        return clip.z / clip.w;
    };
    for (int i = 0; i < 50; i++) {
        // The far plane is at least 1 beyond the near one, which keeps f - n away from zero. The
        // field of view lies between 0.1 and 0.4 of a turn, 36 to 144 degrees, so the tangent of
        // its half stays positive and finite.
        float n = Uniform(0.1f, 2), f = n + Uniform(1, 100), fov = Uniform(0.1f, 0.4f) * kFullTurn,
              aspect = Uniform(0.5f, 2);
        // NO depths run from -1 at the near plane to 1 at the far plane, ZO depths from 0 to 1.
        // The planes lie at -n and -f for RH, at n and f for LH.
        EXPECT_NEAR(depth(BKV_Perspective_RH_NO(fov, aspect, n, f), -n), -1, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_RH_NO(fov, aspect, n, f), -f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_RH_ZO(fov, aspect, n, f), -n), 0, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_RH_ZO(fov, aspect, n, f), -f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_LH_NO(fov, aspect, n, f), n), -1, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_LH_NO(fov, aspect, n, f), f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_LH_ZO(fov, aspect, n, f), n), 0, 1e-5);
        EXPECT_NEAR(depth(BKV_Perspective_LH_ZO(fov, aspect, n, f), f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_RH_NO(-2, 3, -1, 2, n, f), -n), -1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_RH_NO(-2, 3, -1, 2, n, f), -f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_RH_ZO(-2, 3, -1, 2, n, f), -n), 0, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_RH_ZO(-2, 3, -1, 2, n, f), -f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_LH_NO(-2, 3, -1, 2, n, f), n), -1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_LH_NO(-2, 3, -1, 2, n, f), f), 1, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_LH_ZO(-2, 3, -1, 2, n, f), n), 0, 1e-5);
        EXPECT_NEAR(depth(BKV_Orthographic_LH_ZO(-2, 3, -1, 2, n, f), f), 1, 1e-5);
        // The field of view is vertical: the top of the near plane lands on clip y = w.
        BKV_Vec4 top =
            BKV_MulM4V4(BKV_Perspective_RH_NO(fov, aspect, n, f), BKV_V4(0, n * BKV_TanF(fov * 0.5f), -n, 1));
        EXPECT_NEAR(top.y / top.w, 1, 1e-5);
    }
}

TEST_F(Algebra, CheapInversesUndoTheirBuilders)
{
    for (int i = 0; i < 50; i++) {
        float n = Uniform(0.1f, 2), f = n + Uniform(1, 100), fov = Uniform(0.1f, 0.4f) * kFullTurn,
              aspect = Uniform(0.5f, 2);
        // The inverse receives only the matrix, so the same function has to undo both depth
        // ranges.
        for (BKV_Mat4 p : {BKV_Perspective_RH_NO(fov, aspect, n, f), BKV_Perspective_RH_ZO(fov, aspect, n, f)})
            EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvPerspective_RH(p), p)), kIdentity4, 1e-5f));
        for (BKV_Mat4 p : {BKV_Perspective_LH_NO(fov, aspect, n, f), BKV_Perspective_LH_ZO(fov, aspect, n, f)})
            EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvPerspective_LH(p), p)), kIdentity4, 1e-5f));
        // Opposite bounds lie on either side of zero and at least 2 apart, so no box is nearly
        // flat, and it is usually off centre.
        float l = Uniform(-5, -1), r = Uniform(1, 5), b = Uniform(-5, -1), t = Uniform(1, 5);
        for (BKV_Mat4 o : {BKV_Orthographic_RH_NO(l, r, b, t, n, f), BKV_Orthographic_RH_ZO(l, r, b, t, n, f),
                           BKV_Orthographic_LH_NO(l, r, b, t, n, f), BKV_Orthographic_LH_ZO(l, r, b, t, n, f)})
            EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvOrthographic(o), o)), kIdentity4, 1e-5f));
        // The scale factors start at 0.5 because InvScale and InvGeneralM4 cannot undo a factor of
        // zero, which Vector could come close to.
        BKV_Vec3 v = Vector(), s = BKV_V3(Uniform(0.5f, 3), Uniform(0.5f, 3), Uniform(0.5f, 3));
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvTranslate(BKV_Translate(v)), BKV_Translate(v))), kIdentity4, 1e-6f));
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvScale(BKV_Scale(s)), BKV_Scale(s))), kIdentity4, 1e-6f));
        BKV_Mat4 m = BKV_MulM4(BKV_Translate(v), BKV_MulM4(BKV_Rotate_RH(Angle(), Axis()), BKV_Scale(s)));
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_InvGeneralM4(m), m)), kIdentity4, 1e-5f));
    }
}

/* The view matrix takes the eye to the origin and the centre onto the view axis, -z for RH and +z for LH. */
TEST_F(Algebra, LookAtMapsTheEyeToTheOrigin)
{
    for (int i = 0; i < 200; i++) {
        // up is neither of unit length in general nor perpendicular to the view direction, so
        // LookAt has to straighten it itself.
        BKV_Vec3 eye = BKV_MulV3F(Vector(), 5), center = Vector(),
                 up = BKV_V3(Uniform(-0.2f, 0.2f), 1, Uniform(-0.2f, 0.2f));
        float distance = BKV_LenV3(BKV_SubV3(center, eye));
        // A short distance makes the view direction sensitive to rounding. Skipped pairs are not
        // replaced, so fewer than 200 may be checked.
        if (distance < 0.5f)
            continue;
        BKV_Mat4 rh = BKV_LookAt_RH(eye, center, up), lh = BKV_LookAt_LH(eye, center, up);
        EXPECT_TRUE(Near(Transformed(rh, eye, 1), {0, 0, 0, 1}, 1e-5f));
        EXPECT_TRUE(Near(Transformed(lh, eye, 1), {0, 0, 0, 1}, 1e-5f));
        // A view matrix only rotates and moves, so the centre keeps its distance from the eye.
        EXPECT_TRUE(Near(Transformed(rh, center, 1), {0, 0, -distance, 1}, 2e-5f));
        EXPECT_TRUE(Near(Transformed(lh, center, 1), {0, 0, distance, 1}, 2e-5f));
        // The up direction stays in the upper half of the view (clip y > 0), and the rotation is orthonormal.
        EXPECT_GT(Transformed(rh, BKV_AddV3(eye, up), 1)[1], 0);
        // With the translation column replaced, the transpose times the matrix is the identity
        // only if the remaining columns are orthonormal.
        BKV_Mat4 rotation = rh;
        rotation.columns[3] = BKV_V4(0, 0, 0, 1);
        EXPECT_TRUE(Near(Flat(BKV_MulM4(BKV_TransposeM4(rotation), rotation)), kIdentity4, 1e-5f));
    }
}

} // namespace
} // namespace bkvtest
