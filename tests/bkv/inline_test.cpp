/*
 * The inline form against the shared library of the same configuration:
 * for random operands, every function of bkv_inline.h compiled into this
 * program returns the same bits as the exported function. This program is
 * built once per library, optimised and with contraction of a*b + c into
 * fused multiply-adds switched on (-ffp-contract=fast), the setting under
 * which an unprotected formula would change its bits.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "bkv/bkv_inline.h"
#include "bkv_function_list.h"
#include "bkv_random_inputs.h"

namespace {

using namespace bkvtest;

constexpr int kTrials = 3000;

template <class F> struct InlineAgreement;
template <class R, class... A> struct InlineAgreement<R(A...)> {
    template <class Exported, class Inlined> static void Check(const char* name, Exported exported, Inlined inlined)
    {
        Operands operands(std::hash<std::string>{}(name) + 2);
        for (int trial = 0; trial < kTrials; trial++) {
            std::tuple<A...> args{operands.Value<A>()...};
            Floats library = FloatsOf(std::apply(exported, args));
            Floats compiled_in = FloatsOf(std::apply(inlined, args));
            if (!SameBits(library, compiled_in)) {
                Floats inputs;
                std::apply([&](A... x) { ((Append(inputs, FloatsOf(x))), ...); }, args);
                ADD_FAILURE() << name << ": the inline form differs from the library\n  inputs:" << Describe(inputs)
                              << "\n  library:" << Describe(library) << "\n  inline: " << Describe(compiled_in);
                return;
            }
        }
    }
    static void Append(Floats& to, const Floats& more) { to.insert(to.end(), more.begin(), more.end()); }
};

TEST(Inline, EveryFunctionGivesTheLibrarysBits)
{
#define BKV_ENTRY(name, flags)                                                                                         \
    InlineAgreement<decltype(::name)>::Check(                                                                          \
        #name, [](auto... x) { return ::name(x...); }, [](auto... x) { return bkv_inline::name(x...); });
    BKV_FOR_EACH_FUNCTION(BKV_ENTRY)
#undef BKV_ENTRY
}

__attribute__((noinline)) float MultiplyAdd(float a, float b, float c) { return a * b + c; }
__attribute__((noinline)) float InlineMultiplyAdd(float a, float b, float c)
{
    return bkv_inline::BKV_AddV3(bkv_inline::BKV_MulV3F(BKV_Vec3{a, a, a}, b), BKV_Vec3{c, c, c}).x;
}

/* The agreement means something only if this program really contracts: here a*b + c is one fused step. */
TEST(Inline, ThisProgramIsBuiltWithContraction)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11 (a tie, to even); fused, the 2^-24 survives.
    // Read at run time: the compiler folds constants without fusing.
    volatile float operand = 1.0f + 0x1p-12f, addend = -(1.0f + 0x1p-11f);
    float a = operand, c = addend;
    EXPECT_EQ(MultiplyAdd(a, a, c), 0x1p-24f) << "a*b + c was rounded twice: the build does not contract";
    EXPECT_EQ(InlineMultiplyAdd(a, a, c), 0.0f) << "the inline form's rounded product was fused into the caller's sum";
}

} // namespace
