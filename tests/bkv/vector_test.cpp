// Vector construction, arithmetic, products, lengths, interpolation and column combination.
#include "bkv_test_support.h"

namespace bkvtest {
namespace {

// Checks the vector functions for two, three and four components, mostly through tables of named
// results that ExpectCases compares with expected floats. Beyond plain arithmetic, the cases fix
// IEEE behaviour: division by zero, NaN, signed zeros, overflow and the order in which sums are
// rounded. Separate checks compare bit patterns to establish where a fused multiply-add is used,
// as in the cross product, and where it is not, as in vector interpolation. The four-component
// pair defined here is shared by several tests and stays constant.
const BKV_Vec4 kA4 = BKV_V4(1, 2, 3, 4), kB4 = BKV_V4(8, -4, 0.5f, 16);

/* Distinct components in every lane: a swapped or shuffled lane shows at once. */
TEST(Vector, ConstructionAndComponentWiseArithmetic)
{
    // Division by zero follows IEEE rules lane by lane: 1/0 is infinity, -1/0 is minus infinity,
    // 0/0 is NaN, and 2 over -0 is minus infinity because the zero's sign counts.
    std::vector<Case> cases = {
        {"V2", Flat(BKV_V2(1, 2)), {1, 2}},
        {"V3", Flat(BKV_V3(1, 2, 3)), {1, 2, 3}},
        {"V4", Flat(kA4), {1, 2, 3, 4}},
        {"V4V", Flat(BKV_V4V(BKV_V3(5, 6, 7), 8)), {5, 6, 7, 8}},
        {"AddV2", Flat(BKV_AddV2(BKV_V2(1, 2), BKV_V2(8, -4))), {9, -2}},
        {"AddV3", Flat(BKV_AddV3(BKV_V3(1, 2, 3), BKV_V3(8, -4, 0.5f))), {9, -2, 3.5f}},
        {"AddV4", Flat(BKV_AddV4(kA4, kB4)), {9, -2, 3.5f, 20}},
        {"SubV2", Flat(BKV_SubV2(BKV_V2(1, 2), BKV_V2(8, -4))), {-7, 6}},
        {"SubV3", Flat(BKV_SubV3(BKV_V3(1, 2, 3), BKV_V3(8, -4, 0.5f))), {-7, 6, 2.5f}},
        {"SubV4", Flat(BKV_SubV4(kA4, kB4)), {-7, 6, 2.5f, -12}},
        {"MulV2", Flat(BKV_MulV2(BKV_V2(1, 2), BKV_V2(8, -4))), {8, -8}},
        {"MulV3", Flat(BKV_MulV3(BKV_V3(1, 2, 3), BKV_V3(8, -4, 0.5f))), {8, -8, 1.5f}},
        {"MulV4", Flat(BKV_MulV4(kA4, kB4)), {8, -8, 1.5f, 64}},
        {"DivV2", Flat(BKV_DivV2(BKV_V2(1, 2), BKV_V2(8, -4))), {0.125f, -0.5f}},
        {"DivV3", Flat(BKV_DivV3(BKV_V3(1, 2, 3), BKV_V3(8, -4, 0.5f))), {0.125f, -0.5f, 6}},
        {"DivV4", Flat(BKV_DivV4(kA4, kB4)), {0.125f, -0.5f, 6, 0.25f}},
        {"DivV4 by zeros", Flat(BKV_DivV4(BKV_V4(1, -1, 0, 2), BKV_V4(0, 0, 0, -0.0f))), {kInf, -kInf, kNaN, -kInf}},
        {"MulV2F", Flat(BKV_MulV2F(BKV_V2(1, 2), -2)), {-2, -4}},
        {"MulV3F", Flat(BKV_MulV3F(BKV_V3(1, 2, 3), -2)), {-2, -4, -6}},
        {"MulV4F", Flat(BKV_MulV4F(kA4, -2)), {-2, -4, -6, -8}},
        {"DivV3F", Flat(BKV_DivV3F(BKV_V3(1, 2, 3), 4)), {0.25f, 0.5f, 0.75f}},
        {"DivV4F", Flat(BKV_DivV4F(kA4, 4)), {0.25f, 0.5f, 0.75f, 1}},
    };
    ExpectCases(cases);
}

TEST(Vector, DivisionByAScalarIsATrueDivision)
{
    // The numerators are picked so that a shortcut through the reciprocal shows. The float nearest
    // to 1/3 is slightly too large, and 5 and 7 times it round to 0x3FD55556 and 0x40155556, each
    // one step above the true quotients. A zero divisor is passed through as well: 5/0 is infinity
    // and 0/0 is NaN.
    std::vector<Case> cases = {
        {"DivV2F((5, 7), 3)", Flat(BKV_DivV2F(BKV_V2(5, 7), 3)), {Hex(0x3FD55555), Hex(0x40155555)}},
        {"DivV3F", Flat(BKV_DivV3F(BKV_V3(5, 7, 1), 3)), {Hex(0x3FD55555), Hex(0x40155555), 1.0f / 3.0f}},
        {"DivV4F", Flat(BKV_DivV4F(BKV_V4(5, 7, 1, 0), 3)), {Hex(0x3FD55555), Hex(0x40155555), 1.0f / 3.0f, 0}},
        {"DivV2F by 0", Flat(BKV_DivV2F(BKV_V2(5, 0), 0)), {kInf, kNaN}},
    };
    ExpectCases(cases);
}

TEST(Vector, EqualityIsExactIeeeComparison)
{
    BKV_Vec3 with_nan = BKV_V3(1, kNaN, 3);
    // A comparison of raw bytes would get both special cases wrong: it would tell +0 from -0 and
    // call two identical NaNs equal. The near misses, 4.0000005 against 4 and 0x40000001 against
    // 2, are one float step apart, so even the smallest tolerance would fail. Differences in only
    // the first or only the last lane show that the four-lane version looks at both ends.
    std::vector<Case> cases = {
        {"+0 equals -0", Flat(BKV_EqV2(BKV_V2(0, 1), BKV_V2(-0.0f, 1))), {1}},
        {"NaN equals nothing, not even itself", Flat(BKV_EqV3(with_nan, with_nan)), {0}},
        {"EqV3 equal", Flat(BKV_EqV3(BKV_V3(1, 2, 3), BKV_V3(1, 2, 3))), {1}},
        {"EqV4 equal with zeros of both signs", Flat(BKV_EqV4(BKV_V4(1, 0, 3, -0.0f), BKV_V4(1, -0.0f, 3, 0))), {1}},
        {"EqV4 differs in w only", Flat(BKV_EqV4(kA4, BKV_V4(1, 2, 3, 4.0000005f))), {0}},
        {"EqV4 differs in x only", Flat(BKV_EqV4(kA4, BKV_V4(-1, 2, 3, 4))), {0}},
        {"EqV4 NaN", Flat(BKV_EqV4(BKV_V4(kNaN, 2, 3, 4), BKV_V4(kNaN, 2, 3, 4))), {0}},
        {"no tolerance", Flat(BKV_EqV2(BKV_V2(1, 2), BKV_V2(1, Hex(0x40000001)))), {0}},
    };
    ExpectCases(cases);
}

/* The C caller sees a 32-bit int in the return register, not a byte. */
TEST(Vector, EqualityReturnsA32BitInt)
{
    // The operand of sizeof is not evaluated, so these lines check the declared return type at
    // compile time; a one-byte bool would stop the build.
    static_assert(sizeof(BKV_EqV2(BKV_V2(0, 0), BKV_V2(0, 0))) == 4);
    static_assert(sizeof(BKV_EqV4(kA4, kA4)) == 4);
    // Pins the value to exactly 1, so a lane mask or any other non-zero result for true would
    // fail.
    EXPECT_EQ(BKV_EqV4(kA4, kA4), 1);
}

TEST(Vector, DotCrossAndLengths)
{
    // In the first case 16777216 + 1 is not representable and rounds back to 16777216. Adding x
    // and y first therefore loses a one and ends at 1, while cancelling x against z first ends at
    // 2. The general cross product works out as (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*4) = (-3, 6, -3),
    // and the lengths use exact squares such as 9 + 16 + 144 = 169.
    std::vector<Case> cases = {
        {"DotV4 sums in the order of its path",
         Flat(BKV_DotV4(BKV_V4(16777216, 1, -16777216, 1), BKV_V4(1, 1, 1, 1))),
         {kSimd ? 1.0f : 2.0f}},
        {"DotV2", Flat(BKV_DotV2(BKV_V2(1, 2), BKV_V2(3, -4))), {-5}},
        {"DotV3", Flat(BKV_DotV3(BKV_V3(1, 2, 3), BKV_V3(4, 5, 6))), {32}},
        {"DotV4", Flat(BKV_DotV4(kA4, kB4)), {65.5f}},
        {"Cross: the right-hand rule", Flat(BKV_Cross(BKV_V3(1, 0, 0), BKV_V3(0, 1, 0))), {0, 0, 1}},
        {"Cross", Flat(BKV_Cross(BKV_V3(1, 2, 3), BKV_V3(4, 5, 6))), {-3, 6, -3}},
        {"LenV3(3, 4, 12)", Flat(BKV_LenV3(BKV_V3(3, 4, 12))), {13}},
        {"LenV2", Flat(BKV_LenV2(BKV_V2(3, -4))), {5}},
        {"LenV4", Flat(BKV_LenV4(BKV_V4(1, 1, 1, 1))), {2}},
        {"LenSqrV2", Flat(BKV_LenSqrV2(BKV_V2(3, -4))), {25}},
        {"LenSqrV3", Flat(BKV_LenSqrV3(BKV_V3(1, 2, 3))), {14}},
        {"LenSqrV4", Flat(BKV_LenSqrV4(kA4)), {30}},
        {"LenSqrV4 follows DotV4",
         Flat(BKV_LenSqrV4(BKV_V4(4096, 1, 4096, 0.5f))),
         {BKV_DotV4(BKV_V4(4096, 1, 4096, 0.5f), BKV_V4(4096, 1, 4096, 0.5f))}},
    };
    ExpectCases(cases);
}

/* The cross product fuses the first product of each component: x is a.y*b.z - round(a.z*b.y). */
TEST(Vector, CrossFusesTheFirstProduct)
{
    volatile float tiny = Hex(0x33800001); // 2^-24 + 2^-47: products that lose bits when rounded
    // The additions round to 1 + 2^-23 and 1 - 2^-24. Their exact product is 1 + 2^-24 - 2^-47,
    // just under halfway to the next float, so it rounds to 1. The fused form keeps the remainder
    // 2^-24 - 2^-47 that plain rounding throws away.
    BKV_Vec3 a = BKV_V3(1 + tiny, 1 + tiny, 1 + tiny), b = BKV_V3(1 - tiny, 1 - tiny, 1 - tiny);
    BKV_Vec3 c = BKV_Cross(a, b);
    // All components of each vector are equal, so this one value is expected in every lane of the
    // result.
    float fused = std::fma(a.y, b.z, -(a.z * b.y));
    EXPECT_TRUE(SameBits(Flat(c), {fused, fused, fused}));
    EXPECT_NE(fused, 0.0f); // unfused, both products round to the same float and the difference is 0
}

TEST(Vector, Normalisation)
{
    // Overflow and underflow happen in the squared length, even where the length itself would fit
    // in a float. For 1e20 the square is infinite and the result collapses to 0; for 1e-25 it is
    // 0, so x becomes infinite and the zero y becomes NaN. A zero vector gives NaN in every lane.
    std::vector<Case> cases = {
        {"NormV3(3, 4, 0)", Flat(BKV_NormV3(BKV_V3(3, 4, 0))), {Hex(0x3F19999A), Hex(0x3F4CCCCD), 0}},
        {"NormV2 of zero", Flat(BKV_NormV2(BKV_V2(0, 0))), {kNaN, kNaN}},
        {"NormV2: length overflows", Flat(BKV_NormV2(BKV_V2(1e20f, 0))), {0, 0}},
        {"NormV2: length underflows", Flat(BKV_NormV2(BKV_V2(1e-25f, 0))), {kInf, kNaN}},
        {"NormV3 of zero", Flat(BKV_NormV3(BKV_V3(0, 0, 0))), {kNaN, kNaN, kNaN}},
        {"NormV4", Flat(BKV_NormV4(BKV_V4(1, -1, 1, -1))), {0.5f, -0.5f, 0.5f, -0.5f}},
        {"NormV4 of zero", Flat(BKV_NormV4(BKV_V4(0, 0, 0, 0))), {kNaN, kNaN, kNaN, kNaN}},
    };
    ExpectCases(cases);
}

TEST(Vector, Interpolation)
{
    // The form is a*(1 - t) + b*t, so x in the first case is 1*0.75 + 5*0.25 = 2. Weight 0 takes
    // no shortcut: an infinite end is still multiplied by 0, which makes that lane NaN.
    std::vector<Case> cases = {
        {"LerpV2((1, 2), 0.25, (5, 6))", Flat(BKV_LerpV2(BKV_V2(1, 2), 0.25f, BKV_V2(5, 6))), {2, 3}},
        {"LerpV2 with an infinite end at weight 0", Flat(BKV_LerpV2(BKV_V2(1, 2), 0, BKV_V2(kInf, 1))), {kNaN, 2}},
        {"LerpV3", Flat(BKV_LerpV3(BKV_V3(1, 2, 3), 0.75f, BKV_V3(5, 6, -1))), {4, 5, 0}},
        {"LerpV4", Flat(BKV_LerpV4(kA4, 0.5f, kB4)), {4.5f, -1, 1.75f, 10}},
    };
    ExpectCases(cases);
    // No fused step: the same arguments as the scalar Lerp give the unfused result.
    volatile float a = 0.1f, t = 0.05f, b = 0.2f;
    float unfused = a * (1.0f - t) + b * t;
    EXPECT_TRUE(
        SameBits(Flat(BKV_LerpV4(BKV_V4(a, a, a, a), t, BKV_V4(b, b, b, b))), {unfused, unfused, unfused, unfused}));
    EXPECT_TRUE(SameBits(Flat(BKV_LerpV3(BKV_V3(a, a, a), t, BKV_V3(b, b, b))), {unfused, unfused, unfused}));
    // The scalar Lerp has to land on other bits for these arguments; otherwise the two comparisons
    // above could not tell a fused step from an unfused one.
    EXPECT_NE(Bits(unfused), Bits(BKV_Lerp(a, t, b)));
}

TEST(Vector, ColumnCombination)
{
    BKV_Mat4 identity = BKV_M4D(1);
    BKV_Mat4 m;
    // Fills the matrix column by column with 1 to 16, so every element is distinct and a
    // transposed read would change the sums.
    for (int c = 0; c < 4; c++)
        m.columns[c] = BKV_V4(float(1 + 4 * c), float(2 + 4 * c), float(3 + 4 * c), float(4 + 4 * c));
    // Each vector component scales a whole column. With the counting matrix, x is 1*1 + 5*10 +
    // 9*100 + 13*1000 = 13951. No zero is skipped: an infinite x meets the zeros of the identity's
    // first column, and infinity times 0 makes y, z and w NaN.
    std::vector<Case> cases = {
        {"identity, finite vector",
         Flat(BKV_LinearCombineV4M4(BKV_V4(1.5f, -2, 3e10f, 7), identity)),
         {1.5f, -2, 3e10f, 7}},
        {"identity, infinite component",
         Flat(BKV_LinearCombineV4M4(BKV_V4(kInf, 0, 0, 1), identity)),
         {kInf, kNaN, kNaN, kNaN}},
        {"columns 1..16 times (1, 10, 100, 1000)",
         Flat(BKV_LinearCombineV4M4(BKV_V4(1, 10, 100, 1000), m)),
         {13951, 15062, 16173, 17284}},
    };
    ExpectCases(cases);
}

} // namespace
} // namespace bkvtest
