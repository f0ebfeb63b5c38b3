/*
 * The six libraries side by side, loaded with dlopen into one process:
 * - across paths, the simd and nosimd builds of one unit return the same
 *   bits for random inputs from every function that follows neither the
 *   4-component dot nor the weighted quaternion sum; those few match the
 *   formulas of their own path, recomputed here in plain scalar code;
 * - across units, every function that takes no angle returns the same bits
 *   in radians, degrees and turns.
 * The program includes bkv.h for the simd types only (it links no bkv
 * library) and calls the nosimd libraries through plain-float structs with
 * their register layout. NaN results compare equal to any NaN.
 */
#include <dlfcn.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bkv/bkv.h"
#include "bkv_function_list.h"
#include "bkv_random_inputs.h"
#include "bkv_library_files.h"
#include "bkv_plain_types.h"

namespace {

using namespace bkvtest;

// Compares libraries with each other and with recomputed formulas, as bits, so no expected values
// are stored. Open loads a library once and shares it between the tests, and Caller turns a
// signature and a name into a call in either register layout. Agreement uses it to compare two
// libraries, FormulaCheck to compare one library with Formulas. The flags in the function list
// steer the first kind: kPath keeps a function out of the comparison across paths, kAngle out of
// the one across units.
static_assert(BKV_SIMD, "the agreement test is compiled with the simd types");

// Usable only once Open has set both fields: file tells Caller which layout to call with, and
// handle is what dlsym searches. Nothing closes the handle, so symbols stay valid until the
// process ends.
struct Library {
    const BkvLibraryFile* file = nullptr;
    void* handle = nullptr;
    // A missing symbol is recorded as a test failure and still returned as null, so the caller has
    // to check it before calling.
    void* Symbol(const char* name) const
    {
        void* symbol = dlsym(handle, name);
        EXPECT_NE(symbol, nullptr) << name << " in " << file->name;
        return symbol;
    }
};

// Returns a reference into a static map, whose elements do not move when other names are added, so
// a test can hold several libraries at once. An unknown name or a failed dlopen gives a library
// with a null handle, which callers must assert before use.
const Library& Open(const char* name)
{
    static std::map<std::string, Library> opened;
    Library& library = opened[name];
    if (!library.handle) {
        for (const BkvLibraryFile& file : kBkvLibraryFiles)
            if (std::strcmp(file.name, name) == 0)
                library.file = &file;
        if (!library.file) {
            ADD_FAILURE() << "no library " << name;
            static Library none;
            return none;
        }
        // RTLD_LOCAL keeps the symbols out of the global scope, as the tests look up the same
        // names in several libraries. RTLD_NOW makes an unresolved symbol fail here instead of at
        // its first call.
        library.handle = dlopen(library.file->path, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library.handle, nullptr) << dlerror();
    }
    return library;
}

/* Calls the function `name` of F's signature in either kind of library. */
template <class F> struct Caller;
// Splits a signature into result and arguments, so the decltype of a declared function is enough
// to build the pointer to call through.
template <class R, class... A> struct Caller<R(A...)> {
    static R Call(const Library& library, const char* name, A... args)
    {
        void* symbol = library.Symbol(name);
        if (!symbol)
            return R{};
        if (library.file->simd)
            return reinterpret_cast<R (*)(A...)>(symbol)(args...);
        using PlainFunction = typename Plain<R(A...)>::type;
        // Each argument and the result are reinterpreted, not converted: bit_cast demands equal
        // sizes at compile time and leaves the float bits as they are.
        auto plain = reinterpret_cast<PlainFunction*>(symbol)(std::bit_cast<typename Plain<A>::type>(args)...);
        return std::bit_cast<R>(plain);
    }
};

constexpr int kTrials = 3000;

/* For random arguments, F gives the same bits in both libraries; stops at the first difference. */
template <class F> struct Agreement;
template <class R, class... A> struct Agreement<R(A...)> {
    static void Check(const char* name, const Library& first, const Library& second)
    {
        // The seed depends on the name alone, not on the time or on the libraries compared.
        Operands operands(std::hash<std::string>{}(name));
        for (int trial = 0; trial < kTrials; trial++) {
            // The operands are drawn once and given to both libraries. Braces, unlike parentheses,
            // evaluate the Value calls from left to right, which fixes the order of the draws.
            std::tuple<A...> args{operands.Value<A>()...};
            Floats a = FloatsOf(std::apply([&](A... x) { return Caller<R(A...)>::Call(first, name, x...); }, args));
            Floats b = FloatsOf(std::apply([&](A... x) { return Caller<R(A...)>::Call(second, name, x...); }, args));
            if (!SameBits(a, b)) {
                Floats inputs;
                // Appends the floats of each argument in order; the comma operator leaves a 0 as
                // the list element, and the braces fix the sequence.
                std::apply(
                    [&](A... x) { (void)std::initializer_list<int>{(inputs = Concat(inputs, FloatsOf(x)), 0)...}; },
                    args);
                ADD_FAILURE() << name << ": " << first.file->name << " and " << second.file->name
                              << " differ\n  inputs:" << Describe(inputs) << "\n  " << first.file->name << ":"
                              << Describe(a) << "\n  " << second.file->name << ":" << Describe(b);
                return;
            }
        }
    }
    static Floats Concat(Floats a, const Floats& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
};

struct Function {
    const char* name;
    int flags;
    // Points at the Agreement instantiation for the function's own signature, which lets functions
    // of different types share one vector.
    void (*check)(const char*, const Library&, const Library&);
};

const std::vector<Function>& Functions()
{
// decltype needs only the declaration from bkv.h, so the entry creates no link dependency on the
// function; #name is the string passed to dlsym.
#define BKV_ENTRY(name, flags) Function{#name, flags, &Agreement<decltype(name)>::Check},
    static const std::vector<Function> functions = {BKV_FOR_EACH_FUNCTION(BKV_ENTRY)};
#undef BKV_ENTRY
    return functions;
}

const char* const kUnits[] = {"radians", "degrees", "turns"};

// Name("degrees", false) gives "bkv_degrees_nosimd"; the result must match a name in
// kBkvLibraryFiles.
std::string Name(const char* unit, bool simd) { return std::string("bkv_") + unit + (simd ? "_simd" : "_nosimd"); }

TEST(Agreement, PathsGiveTheSameBitsOutsideTheDotAndTheWeightedSum)
{
    for (const char* unit : kUnits) {
        const Library &simd = Open(Name(unit, true).c_str()), &nosimd = Open(Name(unit, false).c_str());
        ASSERT_TRUE(simd.handle && nosimd.handle);
        // A difference ends the check of that function but not this loop, so one run reports each
        // function that disagrees.
        for (const Function& function : Functions())
            if (!(function.flags & kPath))
                function.check(function.name, simd, nosimd);
    }
}

TEST(Agreement, UnitsGiveTheSameBitsOutsideTheAngleFunctions)
{
    for (bool simd : {true, false}) {
        // Radians is the reference: if degrees and turns both equal it on the same operands, they
        // also equal each other.
        const Library& radians = Open(Name("radians", simd).c_str());
        for (const char* unit : {"degrees", "turns"}) {
            const Library& other = Open(Name(unit, simd).c_str());
            ASSERT_TRUE(radians.handle && other.handle);
            // Functions flagged kPath stay in unless they also take an angle, since both libraries
            // here are of the same path.
            for (const Function& function : Functions())
                if (!(function.flags & kAngle))
                    function.check(function.name, radians, other);
        }
    }
}

// ---- The path-dependent functions against their formulas, in plain scalar code.

struct Q4 {
    float x, y, z, w;
};

// Every rounding counts here: the order of the sums, the choice of fma and the choice between
// reciprocal and division must stay as written, as an algebraically equal form can change the last
// bit. A compiler that fused the plain products would also change the simd branch. The library is
// held by reference and must outlive the object.
class Formulas {
public:
    Formulas(const Library& library) : library_(library), simd_(library.file->simd) { }

    /* (xx' + yy') + (zz' + ww') on the vector unit; fma(x, x', zz') + fma(y, y', ww') in scalar code. */
    float Dot4(Q4 a, Q4 b) const
    {
        if (simd_)
            return (a.x * b.x + a.y * b.y) + (a.z * b.z + a.w * b.w);
        // The x and y products enter their sums exactly while the z and w products are rounded
        // first, so exchanging the pairs could change the bits.
        return std::fma(a.x, b.x, a.z * b.z) + std::fma(a.y, b.y, a.w * b.w);
    }
    Q4 Mix(Q4 a, float wa, Q4 b, float wb) const
    {
        if (simd_)
            return {a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
        return {std::fma(a.x, wa, b.x * wb), std::fma(a.y, wa, b.y * wb), std::fma(a.z, wa, b.z * wb),
                std::fma(a.w, wa, b.w * wb)};
    }
    Q4 Normalise(Q4 a) const
    {
        // One reciprocal and four products, which round differently from four divisions. A zero
        // quaternion gives 0 times infinity, so NaN in each component.
        float s = 1.0f / std::sqrt(Dot4(a, a));
        return {a.x * s, a.y * s, a.z * s, a.w * s};
    }
    // The conjugate divided by the squared length, so the input need not be a unit quaternion: for
    // (0, 0, 0, 2), n is 4 and w becomes 0.5.
    Q4 Inverse(Q4 a) const
    {
        float n = Dot4(a, a);
        return {-a.x / n, -a.y / n, -a.z / n, a.w / n};
    }
    Q4 NLerp(Q4 a, float t, Q4 b) const { return Normalise(Mix(a, 1.0f - t, b, t)); }
    // The weights are not divided by the sine of theta, because Normalise removes any common
    // factor. With c = 0 and t = 0.5, theta is a quarter turn and both weights are the sine of an
    // eighth of a turn.
    Q4 SLerp(Q4 a, float t, Q4 b) const
    {
        float c = Dot4(a, b);
        // q and -q are the same rotation, so negating b takes the shorter arc and leaves c
        // non-negative.
        if (c < 0)
            c = -c, b = {-b.x, -b.y, -b.z, -b.w};
        if (c > 0.9995f)
            return NLerp(a, t, b);
        // The library's own functions keep theta in its unit, so this compares the arithmetic
        // around the trigonometry and not the trigonometry itself.
        float theta = Caller<float(float)>::Call(library_, "BKV_ACosF", c);
        float sa = Caller<float(float)>::Call(library_, "BKV_SinF", (1.0f - t) * theta);
        float sb = Caller<float(float)>::Call(library_, "BKV_SinF", theta * t);
        return Normalise(Mix(a, sa, b, sb));
    }
    // Lists the matrix column by column. For q = (0, 0, 1, 0) only zz is 1, so the diagonal is -1,
    // -1, 1, 1: a half turn about z.
    Floats QToM4(Q4 q) const
    {
        Q4 n = Normalise(q);
        float xx = n.x * n.x, yy = n.y * n.y, zz = n.z * n.z, xy = n.x * n.y, xz = n.x * n.z, yz = n.y * n.z;
        float wx = n.w * n.x, wy = n.w * n.y, wz = n.w * n.z;
        return {std::fma(yy + zz, -2.0f, 1.0f),
                2 * (xy + wz),
                2 * (xz - wy),
                0,
                2 * (xy - wz),
                std::fma(xx + zz, -2.0f, 1.0f),
                2 * (yz + wx),
                0,
                2 * (xz + wy),
                2 * (yz - wx),
                std::fma(xx + yy, -2.0f, 1.0f),
                0,
                0,
                0,
                0,
                1};
    }
    // The cross product as vector part and 1 + dot as w give the rotation from a to b without
    // trigonometry. For (1, 0, 0) and (0, 1, 0) this is (0, 0, 1, 1), a quarter turn about z once
    // normalised. Opposite unit vectors such as (1, 0, 0) and (-1, 0, 0) give zeros, and so NaN.
    Q4 FromNormPair(BKV_Vec3 a, BKV_Vec3 b) const
    {
        float cx = std::fma(a.y, b.z, -(a.z * b.y)), cy = std::fma(a.z, b.x, -(a.x * b.z)),
              cz = std::fma(a.x, b.y, -(a.y * b.x));
        float dot = std::fma(a.z, b.z, std::fma(a.x, b.x, a.y * b.y));
        return Normalise({cx, cy, cz, dot + 1.0f});
    }
    static BKV_Vec3 Normalise3(BKV_Vec3 a)
    {
        float s = 1.0f / std::sqrt(std::fma(a.z, a.z, std::fma(a.x, a.x, a.y * a.y)));
        return {a.x * s, a.y * s, a.z * s};
    }

private:
    const Library& library_;
    bool simd_;
};

Q4 AsQ4(const BKV_Vec4& v) { return {v.x, v.y, v.z, v.w}; }
Q4 AsQ4(const BKV_Quat& q) { return {q.x, q.y, q.z, q.w}; }
Floats FloatsOfQ4(Q4 q) { return {q.x, q.y, q.z, q.w}; }

/* For random arguments, the library's result equals the formula's. */
template <class F> struct FormulaCheck;
template <class R, class... A> struct FormulaCheck<R(A...)> {
    template <class Formula> static void Check(const char* name, const Library& library, Formula formula)
    {
        // The added 1 changes the seed, so these operands are not the sequence Agreement starts
        // from for the same name.
        Operands operands(std::hash<std::string>{}(name) + 1);
        for (int trial = 0; trial < kTrials; trial++) {
            std::tuple<A...> args{operands.Value<A>()...};
            Floats actual =
                FloatsOf(std::apply([&](A... x) { return Caller<R(A...)>::Call(library, name, x...); }, args));
            Floats expected = std::apply(formula, args);
            if (!SameBits(actual, expected)) {
                ADD_FAILURE() << name << " in " << library.file->name
                              << " does not follow its path's formula:\n  library:" << Describe(actual)
                              << "\n  formula:" << Describe(expected);
                return;
            }
        }
    }
};

// The formula is the variadic tail because the preprocessor would split a lambda at a comma that
// stands inside braces only.
#define BKV_CHECK_FORMULA(function, library, ...)                                                                      \
    FormulaCheck<decltype(function)>::Check(#function, library, __VA_ARGS__)

TEST(Agreement, PathDependentFunctionsFollowTheFormulasOfTheirPath)
{
    for (const BkvLibraryFile& file : kBkvLibraryFiles) {
        const Library& library = Open(file.name);
        ASSERT_TRUE(library.handle);
        Formulas f(library);
        BKV_CHECK_FORMULA(BKV_DotV4, library, [&](BKV_Vec4 a, BKV_Vec4 b) { return Floats{f.Dot4(AsQ4(a), AsQ4(b))}; });
        BKV_CHECK_FORMULA(BKV_LenSqrV4, library, [&](BKV_Vec4 a) { return Floats{f.Dot4(AsQ4(a), AsQ4(a))}; });
        BKV_CHECK_FORMULA(BKV_LenV4, library, [&](BKV_Vec4 a) { return Floats{std::sqrt(f.Dot4(AsQ4(a), AsQ4(a)))}; });
        BKV_CHECK_FORMULA(BKV_NormV4, library, [&](BKV_Vec4 a) { return FloatsOfQ4(f.Normalise(AsQ4(a))); });
        BKV_CHECK_FORMULA(BKV_DotQ, library, [&](BKV_Quat a, BKV_Quat b) { return Floats{f.Dot4(AsQ4(a), AsQ4(b))}; });
        BKV_CHECK_FORMULA(BKV_InvQ, library, [&](BKV_Quat a) { return FloatsOfQ4(f.Inverse(AsQ4(a))); });
        BKV_CHECK_FORMULA(BKV_NormQ, library, [&](BKV_Quat a) { return FloatsOfQ4(f.Normalise(AsQ4(a))); });
        BKV_CHECK_FORMULA(_BKV_MixQ, library, [&](BKV_Quat a, float wa, BKV_Quat b, float wb) {
            return FloatsOfQ4(f.Mix(AsQ4(a), wa, AsQ4(b), wb));
        });
        BKV_CHECK_FORMULA(BKV_NLerp, library,
                          [&](BKV_Quat a, float t, BKV_Quat b) { return FloatsOfQ4(f.NLerp(AsQ4(a), t, AsQ4(b))); });
        BKV_CHECK_FORMULA(BKV_SLerp, library,
                          [&](BKV_Quat a, float t, BKV_Quat b) { return FloatsOfQ4(f.SLerp(AsQ4(a), t, AsQ4(b))); });
        BKV_CHECK_FORMULA(BKV_QToM4, library, [&](BKV_Quat q) { return f.QToM4(AsQ4(q)); });
        BKV_CHECK_FORMULA(BKV_QFromNormPair, library,
                          [&](BKV_Vec3 a, BKV_Vec3 b) { return FloatsOfQ4(f.FromNormPair(a, b)); });
        // Normalise3 has no branch on the path, so only the closing Normalise makes this function
        // depend on it.
        BKV_CHECK_FORMULA(BKV_QFromVecPair, library, [&](BKV_Vec3 a, BKV_Vec3 b) {
            return FloatsOfQ4(f.FromNormPair(Formulas::Normalise3(a), Formulas::Normalise3(b)));
        });
    }
}

/* The check would notice a difference: between paths it reports the dot and the weighted sum. */
TEST(Agreement, TheCheckSeesTheDifferencesBetweenThePaths)
{
    const Library &simd = Open("bkv_radians_simd"), &nosimd = Open("bkv_radians_nosimd");
    ASSERT_TRUE(simd.handle && nosimd.handle);
    // The macro passes only if exactly one failure containing "differ" is recorded, which relies
    // on Check returning at its first difference.
    EXPECT_NONFATAL_FAILURE(Agreement<decltype(BKV_DotV4)>::Check("BKV_DotV4", simd, nosimd), "differ");
    EXPECT_NONFATAL_FAILURE(Agreement<decltype(_BKV_MixQ)>::Check("_BKV_MixQ", simd, nosimd), "differ");
}

} // namespace
