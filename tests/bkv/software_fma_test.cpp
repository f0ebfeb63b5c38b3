/*
 * The exact fused multiply-add of the scalar path for processors without
 * the instruction (bkv_inline::SoftwareFma), bit for bit against correctly
 * rounded references: the processor's own FMA3 instruction where it has
 * one, and glibc's fmaf where the C library is glibc (mingw-w64's is not
 * fused, so it is no reference). Operands: the special values, the cases
 * that one rounding in double and a second to float get wrong (sums that
 * land on a float midpoint while the exact value does not), sums near a
 * midpoint in every exponent, subnormal results and cancellations, and
 * random bit patterns.
 */
#include <gtest/gtest.h>

#include <math.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "bkv/exact_fma.h"

namespace {

uint32_t Bits(float x)
{
    uint32_t bits;
    memcpy(&bits, &x, sizeof(bits));
    return bits;
}

float FromBits(uint32_t bits)
{
    float x;
    memcpy(&x, &bits, sizeof(x));
    return x;
}

#if defined(__x86_64__)
__attribute__((target("fma"))) float HardwareFma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
bool HasHardwareFma()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#elif defined(__FP_FAST_FMAF)
float HardwareFma(float a, float b, float c) { return __builtin_fmaf(a, b, c); }
bool HasHardwareFma() { return true; }
#else
float HardwareFma(float a, float b, float c) { return a * b + c; }
bool HasHardwareFma() { return false; }
#endif

struct Triple {
    float a, b, c;
};

/* Results agree when their bits do, or when both are NaN (whose payload IEEE leaves open). */
::testing::AssertionResult Agrees(const char* reference_name, float reference, const Triple& t)
{
    float got = bkv_inline::SoftwareFma(t.a, t.b, t.c);
    if (Bits(got) == Bits(reference) || (got != got && reference != reference))
        return ::testing::AssertionSuccess();
    std::ostringstream text; // one stream, so that the manipulators hold throughout
    text << std::hexfloat << "fma(" << t.a << ", " << t.b << ", " << t.c << "): " << got << " (0x" << std::hex
         << Bits(got) << "), " << reference_name << " gives " << reference << " (0x" << Bits(reference) << ")";
    return ::testing::AssertionFailure() << text.str();
}

std::vector<Triple> Operands()
{
    std::vector<Triple> operands;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {0.0f,         -0.0f,    1.0f,     -1.0f,         inf,           -inf,
                              nan,          FLT_MAX,  -FLT_MAX, FLT_MIN,       -FLT_MIN,      FromBits(1),
                              -FromBits(1), 0x1p-75f, 3.0f,     0x1.fffffep0f, 0x1.000002p0f, 0x1p64f};
    for (float a : specials)
        for (float b : specials)
            for (float c : specials)
                operands.push_back({a, b, c});

    // The product 2^-24 (1 - 2^-30) added to 1 + 2^-23 rounds in double to
    // the midpoint 1 + 2^-23 + 2^-24, whose tie goes to 1 + 2^-22; the exact
    // value lies below the midpoint, so the result is 1 + 2^-23.
    operands.push_back({1.0f + 0x1p-15f, 0x1p-24f - 0x1p-39f, 1.0f + 0x1p-23f});
    operands.push_back({-(1.0f + 0x1p-15f), 0x1p-24f - 0x1p-39f, -(1.0f + 0x1p-23f)});
    operands.push_back({1.0f + 0x1p-15f, -(0x1p-24f - 0x1p-39f), 1.0f + 0x1p-22f});

    std::mt19937_64 random(20270104);
    auto uniform = [&](uint32_t n) { return (uint32_t)(random() % n); };
    // Products (1 + x)(1 - x) = 1 - x^2 and (1 + x)(1 + x) = 1 + 2x + x^2,
    // with x = m 2^-k, scaled to half a unit in the last place of c, so that
    // the sum lies within x^2 of one of c's float midpoints: the double sum
    // lands on the midpoint from k = 15 on, and stays off it below.
    for (int i = 0; i < 1000000; i++) {
        uint32_t c_bits = uniform(0x7f000000u) | (uniform(2) << 31);
        float c = FromBits(c_bits);
        int exponent = c_bits >> 23 & 0xff;
        int half_ulp = (exponent == 0 ? -149 : exponent - 150) - 1;
        int k = 10 + (int)uniform(14);
        float x = (float)(1 + uniform(7)) * ldexpf(1.0f, -k);
        float a = 1.0f + x;
        float b = uniform(2) ? 1.0f - x : 1.0f + x;
        // Split the scale between a and b, so both stay normal floats.
        int scale_a = half_ulp / 2, scale_b = half_ulp - scale_a;
        a = ldexpf(a, scale_a) * (uniform(2) ? 1.0f : -1.0f);
        b = ldexpf(b, scale_b);
        operands.push_back({a, b, c});
    }
    // Cancellation: c near -a*b, results down to the subnormals and zeros.
    for (int i = 0; i < 500000; i++) {
        float a = FromBits(uniform(0x7f800000u) | (uniform(2) << 31));
        float b = FromBits(uniform(0x7f800000u));
        float product = a * b;
        if (!(fabsf(product) < FLT_MAX))
            continue;
        float c = -FromBits(Bits(product) + uniform(5) - 2);
        operands.push_back({a, b, c});
    }
    // Random bit patterns of every exponent, NaNs and infinities included.
    for (int i = 0; i < 1000000; i++)
        operands.push_back({FromBits((uint32_t)random()), FromBits((uint32_t)random()), FromBits((uint32_t)random())});
    // Small operands, where the products are subnormal or underflow.
    for (int i = 0; i < 500000; i++)
        operands.push_back({FromBits(uniform(0x20000000u) | (uniform(2) << 31)), FromBits(uniform(0x20000000u)),
                            FromBits(uniform(0x01000000u) | (uniform(2) << 31))});
    return operands;
}

TEST(SoftwareFma, AgreesWithTheFusedInstruction)
{
    if (!HasHardwareFma())
        GTEST_SKIP() << "this processor has no fused multiply-add instruction to compare with";
    for (const Triple& t : Operands())
        ASSERT_TRUE(Agrees("the instruction", HardwareFma(t.a, t.b, t.c), t));
}

#if defined(__GLIBC__)
TEST(SoftwareFma, AgreesWithGlibc)
{
    for (const Triple& t : Operands())
        ASSERT_TRUE(Agrees("glibc", fmaf(t.a, t.b, t.c), t));
}
#endif

TEST(SoftwareFma, TheTieOfTwoRoundingsGoesTheWayOfTheExactValue)
{
    float a = 1.0f + 0x1p-15f, b = 0x1p-24f - 0x1p-39f, c = 1.0f + 0x1p-23f;
    float twice_rounded = (float)((double)a * (double)b + (double)c);
    EXPECT_EQ(Bits(twice_rounded), Bits(1.0f + 0x1p-22f)) << "the case itself";
    EXPECT_EQ(Bits(bkv_inline::SoftwareFma(a, b, c)), Bits(1.0f + 0x1p-23f));
}

} // namespace
