/*
 * Speed of the radians builds, through the shared libraries and inlined,
 * against GLM and cglm called inline the way their users call them, and
 * against cglm behind the same by-value call as bkv's libraries. Every case
 * cycles through a pool of random inputs so that nothing can be hoisted out
 * of the loop; compare the rows of a case within one run (the machine is
 * shared and noisy).
 */
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cglm/cglm.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "bkv/bkv_inline.h"
#include "bkv_plain_types.h"
#include "cglm_by_value.h"

namespace {

/*
 * A function of the nosimd radians library, opened with dlopen: its
 * BKV_Vec4, BKV_Quat and BKV_Mat4 are plain floats without the lane view, so
 * this program (compiled for the simd types) passes the same bits in the
 * plain types' registers.
 */
template <class F> struct NosimdFunction;
// The signature is split into R and A... so that the call operator can take the plain argument
// types and still know which bkv type the result stands for. The primary template has no
// definition, so anything but a function type fails to compile.
template <class R, class... A> struct NosimdFunction<R(A...)> {
    using Function = typename Plain<R(A...)>::type*;
    Function function;
    // The lookup is by the exported symbol name, so the string must match the symbol exactly, with
    // no C++ mangling. BKV_CASE passes the function's own identifier as text. Once the constructor
    // has returned, the pointer is not null.
    explicit NosimdFunction(const char* name)
    {
        // The simd library linked into this program exports the same names, so the search has to
        // go through this handle to reach the nosimd code. The static is one per instantiation,
        // that is per signature; repeated dlopen calls for one path return the same loaded
        // library.
        static void* library = dlopen(BKV_NOSIMD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        // A failed dlopen must not go on to dlsym: with glibc a null handle means RTLD_DEFAULT,
        // and that search would find the simd function of the same name and time it under the
        // nosimd label.
        function = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
        // Exits while the cases are being registered, before any timing, so a missing symbol
        // cannot leave a table with a row silently absent.
        if (!function) {
            std::fprintf(stderr, "%s not found in %s: %s\n", name, BKV_NOSIMD_LIBRARY, dlerror());
            std::exit(1);
        }
    }
    /*
     * A result returned in registers comes back as bkv's own type, which the
     * loop hands to DoNotOptimize without a store-and-reload; a matrix stays
     * where the library wrote it.
     */
    auto operator()(typename Plain<A>::type... args) const
    {
        // Sixteen bytes is the largest aggregate that the System V x86-64 convention returns in
        // registers. A quaternion of four floats fits and takes the first branch; a matrix of
        // sixteen floats is 64 bytes and takes the second, keeping its plain type.
        if constexpr (sizeof(R) <= 16) {
            // bit_cast compiles only when both types have the same size and are trivially
            // copyable, so a plain type that drifts from its bkv counterpart breaks the build
            // here.
            return std::bit_cast<R>(function(args...));
        } else {
            return function(args...);
        }
    }
};

// FOR_EACH_INPUT wraps its index with the mask kPool - 1: after 255, 256 & 255 gives 0. With a
// pool of 100 the mask would be 99, whose bit for 4 is clear, and the index would cycle through 0
// to 3, leaving the other inputs unused.
constexpr int kPool = 256; // inputs per case; a power of two

// The raw floats from which every library's inputs are copied, so that row i means the same
// operands in each variant of a case. Matrices are stored column after column, quaternions as x,
// y, z, w.
struct Inputs {
    float matrix_a[kPool][16], matrix_b[kPool][16];
    float vector[kPool][4], quaternion_a[kPool][4], quaternion_b[kPool][4];
    float eye[kPool][3], center[kPool][3], up[kPool][3], axis[kPool][3];
    // These two are read straight from here by the timed loops, as a float needs no conversion.
    // scalar serves as the slerp parameter and as the near plane; fov serves as the field of view
    // and as the rotation angle.
    float scalar[kPool], fov[kPool];
};

// Built on the first call and kept until the process ends. Callers fetch the reference before
// their timed loop, so generating the numbers is not measured.
const Inputs& TheInputs()
{
    // new Inputs leaves the floats uninitialised, so a field added to the struct must also be
    // filled in the loop below. The static's initialiser runs once, even if several threads arrive
    // together.
    static Inputs* inputs = [] {
        auto* in = new Inputs;
        // The fixed seed gives the same pool on each run of a given build. All fields draw from
        // this one generator, so adding or moving a draw changes every value drawn after it.
        std::mt19937 random(12345);
        std::uniform_real_distribution<float> any(-2.0f, 2.0f), positive(0.1f, 1.0f);
        // Fills q with n random components and scales them to length 1, as rotation quaternions
        // and axes need.
        auto unit = [&](float* q, int n) {
            float length = 0;
            for (int k = 0; k < n; k++)
                length += (q[k] = any(random)) * q[k];
            // length still holds the sum of squares here, so the root is taken in the division:
            // 1.2, 1.6, 0 sums to 4, is divided by 2 and becomes 0.6, 0.8, 0.
            for (int k = 0; k < n; k++)
                q[k] /= std::sqrt(length);
        };
        for (int i = 0; i < kPool; i++) {
            // Sixteen independent entries make a matrix with no affine or orthogonal structure, so
            // the inverse cases cannot be served by a transpose or another shortcut.
            for (int k = 0; k < 16; k++)
                in->matrix_a[i][k] = any(random), in->matrix_b[i][k] = any(random);
            for (int k = 0; k < 4; k++)
                in->vector[i][k] = any(random);
            unit(in->quaternion_a[i], 4);
            unit(in->quaternion_b[i], 4);
            // The factor 5 spreads the eye over -10 to 10 while the target stays within -2 to 2,
            // which varies both the viewing direction and the distance. The eye also feeds the
            // 3-component normalise, which thus gets vectors of many lengths.
            for (int k = 0; k < 3; k++)
                in->eye[i][k] = any(random) * 5, in->center[i][k] = any(random);
            // Up leans at most 0.2 along x and z from the y axis and is left unnormalised, so
            // look-at gets a vector slightly longer than 1.
            in->up[i][0] = any(random) * 0.1f, in->up[i][1] = 1, in->up[i][2] = any(random) * 0.1f;
            unit(in->axis[i], 3);
            // The lower bound of 0.1 keeps the near plane above zero, and the upper bound of 1
            // keeps it well below the far plane of 100 and the slerp parameter within its range.
            in->scalar[i] = positive(random);
            // Gives angles from about 0.6 to 1.5 radians, roughly 34 to 86 degrees, well short of
            // the half turn at which a perspective matrix breaks down.
            in->fov[i] = 0.5f + positive(random);
        }
        return in;
    }();
    return *inputs;
}

/* The same inputs as each library's own types. */
struct BkvInputs {
    // The four input structs must use the same field names, because Converted fills them all
    // through one template body.
    BKV_Mat4 a[kPool], b[kPool];
    BKV_Vec4 v[kPool];
    BKV_Quat p[kPool], q[kPool];
    BKV_Vec3 eye[kPool], center[kPool], up[kPool], axis[kPool];
};
/* The same for the nosimd library, in its plain types. */
struct PlainInputs {
    PlainMat4 a[kPool], b[kPool];
    PlainVec4 v[kPool];
    PlainQuat p[kPool], q[kPool];
    BKV_Vec3 eye[kPool], center[kPool], up[kPool], axis[kPool];
};
struct GlmInputs {
    // Matrices and vectors can be filled by copying floats, since GLM also stores matrices by
    // column; the quaternions need the separate branch in Converted.
    glm::mat4 a[kPool], b[kPool];
    glm::vec4 v[kPool];
    glm::quat p[kPool], q[kPool];
    glm::vec3 eye[kPool], center[kPool], up[kPool], axis[kPool];
};
struct CglmInputs {
    // cglm may use aligned loads and stores on mat4, vec4 and versor, hence the alignment on these
    // arrays. Each element's size is a multiple of 16 bytes, so the later elements stay aligned to
    // 16 too. cglm's vec3 has no such need.
    CGLM_ALIGN_MAT mat4 a[kPool], b[kPool];
    CGLM_ALIGN(16) vec4 v[kPool];
    CGLM_ALIGN(16) versor p[kPool], q[kPool];
    vec3 eye[kPool], center[kPool], up[kPool], axis[kPool];
};

// Holds one converted pool per type T, built from TheInputs on first use and then shared by all
// the cases that take that type.
template <class T> const T& Converted()
{
    static T* converted = [] {
        const Inputs& in = TheInputs();
        // Since C++17 this new honours an alignment stricter than the allocator's default, which
        // the aligned matrix arrays may require.
        auto* out = new T;
        for (int i = 0; i < kPool; i++) {
            // The sizes are those of the raw rows: 64 bytes for sixteen floats, 16 for four, 12
            // for three. Using the destination's size instead would read past a 3-float row if a
            // library padded its vector.
            std::memcpy(&out->a[i], in.matrix_a[i], 64);
            std::memcpy(&out->b[i], in.matrix_b[i], 64);
            std::memcpy(&out->v[i], in.vector[i], 16);
            std::memcpy(&out->eye[i], in.eye[i], 12);
            std::memcpy(&out->center[i], in.center[i], 12);
            std::memcpy(&out->up[i], in.up[i], 12);
            std::memcpy(&out->axis[i], in.axis[i], 12);
            // GLM's order of quaternion members in memory depends on build macros, so the values
            // go through the constructor instead of memcpy.
            if constexpr (std::is_same_v<T, GlmInputs>) {
                // glm::quat's constructor takes w first.
                const float *p = in.quaternion_a[i], *q = in.quaternion_b[i];
                // The raw order has w last, so the identity 0, 0, 0, 1 arrives here as
                // glm::quat(1, 0, 0, 0).
                out->p[i] = glm::quat(p[3], p[0], p[1], p[2]);
                out->q[i] = glm::quat(q[3], q[0], q[1], q[2]);
            } else {
                std::memcpy(&out->p[i], in.quaternion_a[i], 16);
                std::memcpy(&out->q[i], in.quaternion_b[i], 16);
            }
        }
        return out;
    }();
    return *converted;
}

/* The inputs in the types a call takes: the nosimd library's plain types, or bkv's simd types. */
template <class Call> struct InputsOf {
    using type = BkvInputs;
};
// Matches the argument types of NosimdFunction's call operator. The lambdas that BKV_CASE makes
// for the other calls fall to the primary template and get bkv's own types.
template <class F> struct InputsOf<NosimdFunction<F>> {
    using type = PlainInputs;
};
template <class Call> using InputsFor = typename InputsOf<Call>::type;

// The index lives in the range-for's initialiser, so it survives from one iteration to the next;
// its update is timed too, equally in every row. The body is a single macro argument: a comma
// outside parentheses, as in a declaration of two variables, would split it.
#define FOR_EACH_INPUT(state, body)                                                                                    \
    for (unsigned i = 0; auto _ : state) {                                                                             \
        body;                                                                                                          \
        i = (i + 1) & (kPool - 1);                                                                                     \
    }

// ---- 4x4 multiply
template <class Call> void MulM4_bkv(benchmark::State& state, Call call)
{
    // Fetched ahead of the loop so that the first case to use a type does not time the conversion.
    // The same template measures the shared, inlined, nosimd and by-value cglm calls, which differ
    // in the type of call.
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.a[i], in.b[i]);
        benchmark::DoNotOptimize(r);
    })
}
void MulM4_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = in.a[i] * in.b[i];
        benchmark::DoNotOptimize(r);
    })
}
void MulM4_cglm(benchmark::State& state)
{
    // cglm takes mutable pointers even for operands that it reads, so the casts below strip the
    // const of the shared pool. The result goes to a local, which leaves the pool unchanged for
    // later iterations and cases.
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_mat4_mul((vec4*)in.a[i], (vec4*)in.b[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- 4x4 times vector
template <class Call> void MulM4V4_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.a[i], in.v[i]);
        benchmark::DoNotOptimize(r);
    })
}
void MulM4V4_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::vec4 r = in.a[i] * in.v[i];
        benchmark::DoNotOptimize(r);
    })
}
void MulM4V4_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN(16) vec4 r;
        glm_mat4_mulv((vec4*)in.a[i], (float*)in.v[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- general 4x4 inverse
template <class Call> void InvGeneralM4_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.a[i]);
        benchmark::DoNotOptimize(r);
    })
}
void InvGeneralM4_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = glm::inverse(in.a[i]);
        benchmark::DoNotOptimize(r);
    })
}
void InvGeneralM4_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_mat4_inv((vec4*)in.a[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- quaternion multiply
template <class Call> void MulQ_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.p[i], in.q[i]);
        benchmark::DoNotOptimize(r);
    })
}
void MulQ_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::quat r = in.p[i] * in.q[i];
        benchmark::DoNotOptimize(r);
    })
}
void MulQ_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN(16) versor r;
        glm_quat_mul((float*)in.p[i], (float*)in.q[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- quaternion to matrix
template <class Call> void QToM4_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.p[i]);
        benchmark::DoNotOptimize(r);
    })
}
void QToM4_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = glm::mat4_cast(in.p[i]);
        benchmark::DoNotOptimize(r);
    })
}
void QToM4_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_quat_mat4((float*)in.p[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- slerp
template <class Call> void SLerp_bkv(benchmark::State& state, Call call)
{
    // The call under test takes the parameter between the two quaternions, while GLM and cglm take
    // it last. All three use index i for p, q and the parameter, so they interpolate the same
    // triples. Independent random quaternions have a negative dot product about half the time, so
    // both signs occur.
    auto& in = Converted<InputsFor<Call>>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        auto r = call(in.p[i], raw.scalar[i], in.q[i]);
        benchmark::DoNotOptimize(r);
    })
}
void SLerp_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        glm::quat r = glm::slerp(in.p[i], in.q[i], raw.scalar[i]);
        benchmark::DoNotOptimize(r);
    })
}
void SLerp_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN(16) versor r;
        glm_quat_slerp((float*)in.p[i], (float*)in.q[i], raw.scalar[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- normalise (3 and 4 components)
template <class Call> void NormV3_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.eye[i]);
        benchmark::DoNotOptimize(r);
    })
}
void NormV3_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::vec3 r = glm::normalize(in.eye[i]);
        benchmark::DoNotOptimize(r);
    })
}
void NormV3_cglm(benchmark::State& state)
{
    // cglm's normalise also tests for a vanishing length before it divides, a check that GLM's
    // does not make, so the two inline rows do not do quite the same work.
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        vec3 r;
        glm_vec3_normalize_to((float*)in.eye[i], r);
        benchmark::DoNotOptimize(r);
    })
}
template <class Call> void NormV4_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.v[i]);
        benchmark::DoNotOptimize(r);
    })
}
void NormV4_glm(benchmark::State& state)
{
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::vec4 r = glm::normalize(in.v[i]);
        benchmark::DoNotOptimize(r);
    })
}
void NormV4_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN(16) vec4 r;
        glm_vec4_normalize_to((float*)in.v[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- look-at
template <class Call> void LookAt_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    FOR_EACH_INPUT(state, {
        auto r = call(in.eye[i], in.center[i], in.up[i]);
        benchmark::DoNotOptimize(r);
    })
}
void LookAt_glm(benchmark::State& state)
{
    // With GLM's default settings lookAt builds a right-handed view, as the _RH function of the
    // bkv rows does; defining GLM_FORCE_LEFT_HANDED would make the rows compute different
    // matrices.
    auto& in = Converted<GlmInputs>();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = glm::lookAt(in.eye[i], in.center[i], in.up[i]);
        benchmark::DoNotOptimize(r);
    })
}
void LookAt_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_lookat((float*)in.eye[i], (float*)in.center[i], (float*)in.up[i], r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- perspective
template <class Call> void Perspective_bkv(benchmark::State& state, Call call)
{
    // Needs no converted pool, as the arguments are all floats. Aspect and far plane are
    // constants: the inlined rows can fold them into the code, while the rows behind a call
    // receive them at run time.
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        auto r = call(raw.fov[i], 1.5f, raw.scalar[i], 100.0f);
        benchmark::DoNotOptimize(r);
    })
}
void Perspective_glm(benchmark::State& state)
{
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = glm::perspective(raw.fov[i], 1.5f, raw.scalar[i], 100.0f);
        benchmark::DoNotOptimize(r);
    })
}
void Perspective_cglm(benchmark::State& state)
{
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_perspective(raw.fov[i], 1.5f, raw.scalar[i], 100.0f, r);
        benchmark::DoNotOptimize(r);
    })
}

// ---- rotation about an axis
template <class Call> void Rotate_bkv(benchmark::State& state, Call call)
{
    auto& in = Converted<InputsFor<Call>>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        auto r = call(raw.fov[i], in.axis[i]);
        benchmark::DoNotOptimize(r);
    })
}
void Rotate_glm(benchmark::State& state)
{
    // glm::rotate multiplies a rotation onto a given matrix, so an identity is passed to get the
    // bare rotation. What the compiler does not fold of that product counts in this row, whereas
    // cglm's glm_rotate_make writes the rotation directly.
    auto& in = Converted<GlmInputs>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        glm::mat4 r = glm::rotate(glm::mat4(1.0f), raw.fov[i], in.axis[i]);
        benchmark::DoNotOptimize(r);
    })
}
void Rotate_cglm(benchmark::State& state)
{
    auto& in = Converted<CglmInputs>();
    const Inputs& raw = TheInputs();
    FOR_EACH_INPUT(state, {
        CGLM_ALIGN_MAT mat4 r;
        glm_rotate_make(r, raw.fov[i], (float*)in.axis[i]);
        benchmark::DoNotOptimize(r);
    })
}

/*
 * Each case: bkv's simd library called through the shared library, the same
 * formulas compiled in (bkv_inline.h), the nosimd library (through the
 * pointer dlsym returns, an indirect call like the one through the PLT), cglm
 * behind the same by-value call as bkv's library, then GLM and cglm inline.
 */
#define BKV_CASE(name, function)                                                                                       \
    {                                                                                                                  \
        auto shared = [](auto... x) { return ::function(x...); };                                                      \
        auto inlined = [](auto... x) { return bkv_inline::function(x...); };                                           \
        auto cglm_call = [](auto... x) { return CglmByValue_##name(x...); };                                           \
        benchmark::RegisterBenchmark(#name "/bkv", name##_bkv<decltype(shared)>, shared);                              \
        benchmark::RegisterBenchmark(#name "/bkv_inline", name##_bkv<decltype(inlined)>, inlined);                     \
        benchmark::RegisterBenchmark(#name "/bkv_nosimd", name##_bkv<NosimdFunction<decltype(::function)>>,            \
                                     NosimdFunction<decltype(::function)>(#function));                                 \
        benchmark::RegisterBenchmark(#name "/cglm_call", name##_bkv<decltype(cglm_call)>, cglm_call);                  \
        benchmark::RegisterBenchmark(#name "/glm", name##_glm);                                                        \
        benchmark::RegisterBenchmark(#name "/cglm", name##_cglm);                                                      \
    }

void RegisterCases()
{
    // The first argument is pasted into the names of the three case functions and of the
    // CglmByValue_ function, so a new case needs all four; the second names the function in bkv,
    // in bkv_inline and in the nosimd library. The eleven cases give six rows each, 66 in all.
    BKV_CASE(MulM4, BKV_MulM4)
    BKV_CASE(MulM4V4, BKV_MulM4V4)
    BKV_CASE(InvGeneralM4, BKV_InvGeneralM4)
    BKV_CASE(MulQ, BKV_MulQ)
    BKV_CASE(QToM4, BKV_QToM4)
    BKV_CASE(SLerp, BKV_SLerp)
    BKV_CASE(NormV3, BKV_NormV3)
    BKV_CASE(NormV4, BKV_NormV4)
    BKV_CASE(LookAt, BKV_LookAt_RH)
    BKV_CASE(Perspective, BKV_Perspective_RH_NO)
    BKV_CASE(Rotate, BKV_Rotate_RH)
}

} // namespace

int main(int argc, char** argv)
{
    // Runs before the options are parsed, so the nosimd library has to be present even when a
    // filter on the command line leaves out its rows.
    RegisterCases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
