// The public macros compiled as C++, with the C++-only scoped forms and
// values that contain commas.
#include <chrono>
#include <type_traits>

#include "every_macro.h"

namespace {

template <typename A, typename B> struct Pair {
    static constexpr int sum = sizeof(A) + sizeof(B);
};

VTL_DEFINE_PROPERTY_F64(every_ms, "Milliseconds", 0.0, 0, &every_group, "");

int Scoped(int depth)
{
    VTL_SCOPED_CPU_SAMPLE(EveryScoped, VTL_SAMPLE_FLAG_MERGE_RECURSION);
    VTL_SCOPED_CPU_SAMPLE_NAMED("every scoped named", VTL_SAMPLE_FLAG_NONE);
    VTL_CPU_SAMPLE(EveryShort);
    VTL_CPU_SAMPLE_NAMED("every short named");
    return depth > 0 ? Scoped(depth - 1) + 1 : 0;
}

void CommaValues(std::chrono::steady_clock::duration elapsed)
{
    (void)elapsed; // with the macros compiled away their arguments vanish too
    VTL_PROPERTY_SET_F64(every_ms, std::chrono::duration<double, std::milli>(elapsed).count());
    VTL_PROPERTY_ADD_F64(every_ms, std::chrono::duration<double, std::milli>(elapsed).count());
    VTL_PROPERTY_SET_BOOL(every_bool, std::is_same<int, int>::value);
    VTL_PROPERTY_SET_S32(every_s32, Pair<int, char>::sum);
    VTL_PROPERTY_ADD_U32(every_u32, Pair<int, char>::sum);
}

} // namespace

int EveryMacro_Cpp(int value)
{
    EveryMacro_Properties(value);
    CommaValues(std::chrono::milliseconds(value));
    return EveryMacro_Samples(value) + Scoped(value);
}
