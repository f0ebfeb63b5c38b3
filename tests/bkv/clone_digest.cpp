/*
 * Prints one digest per exported function of the scalar library it links:
 * the bits of its results for a fixed series of random operands, every NaN
 * counted as one NaN. clone_check.cmake runs it natively and on an emulated
 * processor without FMA3, where the library's baseline clones run, and
 * compares the two lists.
 */
#include <cstdint>
#include <cstdio>
#include <tuple>

#include "bkv/bkv.h"
#include "bkv_function_list.h"
#include "bkv_random_inputs.h"

namespace {

using namespace bkvtest;

template <class F> struct Digest;
template <class R, class... A> struct Digest<R(A...)> {
    template <class Call> static uint64_t Of(const char* name, Call call)
    {
        Operands operands(std::hash<std::string>{}(name) + 3);
        uint64_t digest = 14695981039346656037u; // FNV-1a
        for (int trial = 0; trial < 2000; trial++) {
            std::tuple<A...> args{operands.Value<A>()...};
            for (float f : FloatsOf(std::apply(call, args))) {
                uint32_t bits = std::isnan(f) ? 0x7FC00000u : std::bit_cast<uint32_t>(f);
                digest = (digest ^ bits) * 1099511628211u;
            }
        }
        return digest;
    }
};

} // namespace

int main()
{
#define BKV_ENTRY(name, flags)                                                                                         \
    std::printf("%s %016llx\n", #name,                                                                                 \
                (unsigned long long)Digest<decltype(::name)>::Of(#name, [](auto... x) { return ::name(x...); }));
    BKV_FOR_EACH_FUNCTION(BKV_ENTRY)
#undef BKV_ENTRY
    return 0;
}
