// Angle conversion, trigonometry in the build's unit, and the scalar functions.
#include "bkv_test_support.h"
#include "bkv/exact_fma.h"

namespace bkvtest {
namespace {

// The float nearest to π lies slightly above it, so half of it lies just past a quarter turn. That
// is why the cosine of 90 degrees is expected as -4.371139e-8 and not 0.
constexpr float kPi = std::bit_cast<float>(0x40490FDBu);

// Converting 1 exposes the factor itself, since multiplying by 1 is exact. Each build tests just
// the two conversions that leave its own unit.
TEST(Angle, ConversionFactorsAreTheNearestFloats)
{
    std::vector<Case> cases = {
#if BKV_ANGLE_UNIT == BKV_RADIANS
        {"ToDeg(1): 180/π", Flat(BKV_ToDeg(1)), {Hex(0x42652EE1)}},
        {"ToTurn(1): 1/(2π)", Flat(BKV_ToTurn(1)), {Hex(0x3E22F983)}},
#elif BKV_ANGLE_UNIT == BKV_DEGREES
        {"ToRad(1): π/180", Flat(BKV_ToRad(1)), {Hex(0x3C8EFA35)}},
        {"ToTurn(1): 1/360", Flat(BKV_ToTurn(1)), {Hex(0x3B360B61)}},
        // A multiplication by 1/360, which here differs from a division by 360 (0x3E38E38E).
        {"ToTurn(65)", Flat(BKV_ToTurn(65)), {Hex(0x3E38E38F)}},
#else
        {"ToRad(1): 2π", Flat(BKV_ToRad(1)), {Hex(0x40C90FDB)}},
        {"ToDeg(1): 360", Flat(BKV_ToDeg(1)), {360}},
#endif
    };
    ExpectCases(cases);
}

/* A conversion to the build's own unit returns its argument bit for bit, NaN payloads included. */
TEST(Angle, ConversionToTheOwnUnitIsTheIdentity)
{
#if BKV_ANGLE_UNIT == BKV_RADIANS
    float (*own)(float) = BKV_ToRad;
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    float (*own)(float) = BKV_ToDeg;
#else
    float (*own)(float) = BKV_ToTurn;
#endif
    // Compared as bits because a NaN never equals itself and -0 equals 0. 0xFFA00001 is a
    // signalling NaN: even a multiplication by 1 would set its quiet bit and return 0xFFE00001.
    for (uint32_t bits : {0x80000000u, 0x7FC12345u, 0xFFA00001u, 0x3FC90FDBu, 0x00000001u, 0x7F800000u})
        EXPECT_EQ(Bits(own(Hex(bits))), bits) << std::hex << bits;
}

TEST(Angle, EdgeCasesOfTheUnit)
{
    std::vector<Case> cases = {
#if BKV_ANGLE_UNIT == BKV_RADIANS
        {"ToDeg(π)", Flat(BKV_ToDeg(kPi)), {180}},
        {"ToTurn(π)", Flat(BKV_ToTurn(kPi)), {0.5f}},
#elif BKV_ANGLE_UNIT == BKV_DEGREES
        {"ToRad(180)", Flat(BKV_ToRad(180)), {kPi}},
        {"SinF(90)", Flat(BKV_SinF(90)), {1}},
        {"CosF(90) is not 0", Flat(BKV_CosF(90)), {-4.371139e-8f}},
        {"ACosF(-1)", Flat(BKV_ACosF(-1)), {180}},
        {"ACosF(0)", Flat(BKV_ACosF(0)), {90}},
#else
        {"ToRad(0.5)", Flat(BKV_ToRad(0.5f)), {kPi}},
        {"ToDeg(0.25)", Flat(BKV_ToDeg(0.25f)), {90}},
        {"SinF(0.25)", Flat(BKV_SinF(0.25f)), {1}},
        {"ACosF(-1)", Flat(BKV_ACosF(-1)), {0.5f}},
        {"ACosF(0)", Flat(BKV_ACosF(0)), {0.25f}},
#endif
        {"ACosF beyond 1", Flat(BKV_ACosF(1.5f)), {kNaN}},
    };
    ExpectCases(cases);
}

/* The trigonometric functions are the C library's of BKV_ToRad(angle). */
TEST(Angle, TrigonometryIsTheCLibrarysOfTheRadianValue)
{
    // The volatile pointers are read at run time, so the compiler cannot fold these calls into
    // constants of its own; the reference stays what the linked C library returns.
    float (*volatile sine)(float) = sinf, (*volatile cosine)(float) = cosf, (*volatile tangent)(float) = tanf;
    float (*volatile arc_cosine)(float) = acosf;
    // -0 must keep its sign through the conversion and the sine. The angles beyond one turn would
    // show up a reduction made before the call.
    for (float angle : {0.0f, -0.0f, 0.3f, kQuarterTurn, -1.75f * kFullTurn, 1e4f, kNaN}) {
        float r = BKV_ToRad(angle);
        EXPECT_TRUE(SameBits({BKV_SinF(angle), BKV_CosF(angle), BKV_TanF(angle)}, {sine(r), cosine(r), tangent(r)}))
            << angle;
    }
#if BKV_ANGLE_UNIT == BKV_RADIANS
    const float from_radians = 1.0f; // exact: the radians build does not multiply at all
#elif BKV_ANGLE_UNIT == BKV_DEGREES
    const float from_radians = Hex(0x42652EE1);
#else
    const float from_radians = Hex(0x3E22F983);
#endif
    // The argument is a plain ratio, so only the result changes unit, in a separately rounded
    // multiplication: in degrees, 0.25 gives about 1.318 radians, then about 75.52.
    for (float x : {-1.0f, -0.5f, 0.0f, 0.25f, 0.9f, 1.0f})
        EXPECT_TRUE(SameBits({BKV_ACosF(x)}, {arc_cosine(x) * from_radians})) << x;
}

// Clamp takes lower bound, value, upper bound, and Lerp takes start, weight, end. In the first row
// the bounds are crossed: 5 is below 10 and above 0, and the result is 0.
TEST(Scalar, EdgeCases)
{
    std::vector<Case> cases = {
        {"Clamp: the upper bound wins", Flat(BKV_Clamp(10, 5, 0)), {0}},
        {"Clamp of NaN", Flat(BKV_Clamp(0, kNaN, 1)), {kNaN}},
        {"Clamp keeps -0", Flat(BKV_Clamp(0, -0.0f, 1)), {-0.0f}},
        {"Clamp below", Flat(BKV_Clamp(-1, -3, 1)), {-1}},
        {"Clamp above", Flat(BKV_Clamp(-1, 3, 1)), {1}},
        {"Lerp at 0", Flat(BKV_Lerp(2, 0, 5)), {2}},
        {"Lerp at 0, far end", Flat(BKV_Lerp(-3.5f, 0, 1e30f)), {-3.5f}},
        {"Lerp at 1", Flat(BKV_Lerp(2, 1, 5)), {5}},
        {"Lerp at 1, far end", Flat(BKV_Lerp(1e-30f, 1, -7)), {-7}},
        {"Lerp(2, 0.5, 5)", Flat(BKV_Lerp(2, 0.5f, 5)), {3.5f}},
        {"InvSqrtF(4)", Flat(BKV_InvSqrtF(4)), {0.5f}},
        {"InvSqrtF(0)", Flat(BKV_InvSqrtF(0)), {kInf}},
        {"InvSqrtF(-0)", Flat(BKV_InvSqrtF(-0.0f)), {-kInf}},
        {"SqrtF(-0)", Flat(BKV_SqrtF(-0.0f)), {-0.0f}},
        {"SqrtF(-1)", Flat(BKV_SqrtF(-1)), {kNaN}},
        {"SqrtF(2) correctly rounded", Flat(BKV_SqrtF(2)), {Hex(0x3FB504F3)}},
    };
    ExpectCases(cases);
}

/* fma(1 - t, a, t*b) has one rounding where (1 - t)*a + t*b has two. */
TEST(Scalar, LerpFusesTheLastStep)
{
    // Volatile, so that the operands are read at run time and neither formula is folded at compile
    // time.
    volatile float a = 0.1f, t = 0.05f, b = 0.2f;
    // The product t * b is rounded here for both forms, which then differ only in whether weight *
    // a is rounded before the sum.
    float weight = 1.0f - t, tb = t * b;
    float fused = bkv_inline::SoftwareFma(weight, float(a), tb), unfused = weight * a + tb;
    // Guards the check below: with operands for which both forms agree, or if the compiler fused
    // the unfused expression itself, a Lerp with two roundings could pass unnoticed.
    ASSERT_NE(Bits(fused), Bits(unfused));
    EXPECT_EQ(Bits(BKV_Lerp(a, t, b)), Bits(fused));
}

} // namespace
} // namespace bkvtest
