/*
 * The exported functions of the shared libraries: each one calls the
 * formula of the same name (bkv/formulas/), which is inlined into it, so the
 * libraries and callers of bkv_inline.h compile the same code. Nothing else
 * is exported (exports.map.in).
 *
 * The scalar libraries on x86-64 carry every function twice: the formulas
 * over the scalar lane layer for baseline x86-64, and the same formulas over
 * the SSE/FMA3 lane layer (namespace bkv_fma, still with the scalar path's
 * own dot4 and weighted sum) for processors with AVX and FMA3. On ELF
 * systems the dynamic linker binds each export to the variant the processor
 * can run, once, at load time (an indirect function), so a call costs what
 * any call into a shared library costs. Mach-O and PE have no indirect
 * functions: there a load-time initialiser reads the processor's features
 * once into one flag, and each export tests it and jumps to its variant.
 * Both lane layers round every lane as the scalar formula does and fused
 * multiply-adds are exactly rounded, so both variants give the same bits,
 * and a call made before the choice (the baseline's) is as exact as after.
 */
#include "bkv/abi.h"
#include "bkv/bkv_inline.h"

#if !BKV_SIMD && defined(__x86_64__)

/*
 * The formulas a second time, over the vector lane layer, compiled for AVX
 * and FMA3. Every header of the formula layer is read again with its guard
 * cleared and its namespace renamed; the value moves of abi.h stay shared.
 */
namespace bkv_fma {
using bkv_inline::In;
using bkv_inline::Out;
} // namespace bkv_fma
/* Clang ignores GCC's target pragma; its own applies the attribute to every function read until the pop. The
 * intrinsics carry their own target attributes, so they are read before. */
#if defined(__clang__)
#include <immintrin.h>
#pragma clang attribute push(__attribute__((target("avx,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx,fma")
#endif
#define BKV_VECTOR_LANES_ON_SCALAR_PATH 1
#define bkv_inline                      bkv_fma
#undef BKV_LANES_H
#undef BKV_NUMERIC_H
#undef BKV_BKV_INLINE_H
#undef BKV_FORMULAS_ANGLE_H
#undef BKV_FORMULAS_SCALAR_H
#undef BKV_FORMULAS_VECTOR_H
#undef BKV_FORMULAS_MATRIX_H
#undef BKV_FORMULAS_TRANSFORM_H
#undef BKV_FORMULAS_QUATERNION_H
#include "bkv/bkv_inline.h"
#undef bkv_inline
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

/* One processor-independent variant, one for AVX with FMA3, and the export
   bound to one of them at load time. */
#define BKV_VARIANTS(R, name, params, args)                                                                            \
    BKV_VARIANT static R name##_baseline params { return bkv_inline::name args; }                                      \
    BKV_VARIANT __attribute__((target("avx,fma"))) static R name##_fma params { return bkv_fma::name args; }

#if defined(__ELF__) && !defined(BKV_DISPATCH_BY_FLAG)
/* The resolver runs while the dynamic linker relocates the library, before
   any sanitizer runtime is set up, so it must not be instrumented. It has
   external linkage, hidden, because clang finds an ifunc's target only
   among external names; the version script keeps it unexported. */
#define BKV_RESOLVER __attribute__((no_sanitize("address", "undefined"), visibility("hidden")))
#define BKV_VARIANT
#define BKV_EXPORT(R, name, params, args)                                                                              \
    BKV_VARIANTS(R, name, params, args)                                                                                \
    extern "C" {                                                                                                       \
    BKV_RESOLVER decltype(&name##_baseline) name##_resolve(void)                                                       \
    {                                                                                                                  \
        __builtin_cpu_init();                                                                                          \
        return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma") ? name##_fma : name##_baseline;          \
    }                                                                                                                  \
    }                                                                                                                  \
    BKV_API R name params __attribute__((ifunc(#name "_resolve")));
#else
#include <cpuid.h>

/* Neither variant is inlined into its export, which is then a test and a jump. */
#define BKV_VARIANT __attribute__((noinline))

#define BKV_STRING(x)          #x
#define BKV_EXPANDED_STRING(x) BKV_STRING(x)
/* A C name as the assembler sees it (with Mach-O's leading underscore). */
#define BKV_SYMBOL(name)       BKV_EXPANDED_STRING(__USER_LABEL_PREFIX__) name

/* Set once, before the program's own initialisers run; read on every call. */
static bool g_bkvUseFma __asm__(BKV_SYMBOL("bkv_use_fma")) __attribute__((used)) = false;

/* AVX and FMA3 in the processor, and the operating system saving the
   256-bit registers across switches (XCR0 bits 1 and 2), as the indirect
   functions' resolver asks; read with cpuid and xgetbv themselves, so that
   no compiler runtime is needed. */
__attribute__((constructor)) static void ChooseVariants()
{
    unsigned int eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return;
    const unsigned int fma = 1u << 12, osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (fma | osxsave | avx)) != (fma | osxsave | avx))
        return;
    unsigned int xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    __atomic_store_n(&g_bkvUseFma, (xcr0_low & 6u) == 6u, __ATOMIC_RELAXED);
}

/*
 * A call from C would copy a 4x4 matrix operand again for the variant: the
 * System V convention passes it in memory, the Windows one by reference to
 * a copy the callee may change (MulM4 took 4.6 ns where the indirect
 * function takes 2.9). Each export is therefore written in assembly: a test
 * of the flag and a jump, which leaves every operand, on the stack or in
 * registers, and the return address where the caller put them. It touches
 * neither the stack pointer nor a saved register, so unwinding needs no
 * record of it.
 */
#if defined(__ELF__)
#define BKV_FUNCTION_TYPE(symbol) ".type " symbol ", @function\n"
#elif defined(_WIN32)
#define BKV_FUNCTION_TYPE(symbol) ".def " symbol "; .scl 2; .type 32; .endef\n"
#else
#define BKV_FUNCTION_TYPE(symbol) ""
#endif
// The assembly laid out by hand, one instruction a line.
// clang-format off
#define BKV_EXPORT(R, name, params, args)                                                                              \
    __attribute__((used)) static R name##_baseline params __asm__(BKV_SYMBOL(#name "_baseline"));                      \
    __attribute__((used)) static R name##_fma params __asm__(BKV_SYMBOL(#name "_fma"));                                \
    BKV_VARIANTS(R, name, params, args)                                                                                \
    __asm__(".text\n"                                                                                                  \
            ".p2align 4\n"                                                                                             \
            ".globl " BKV_SYMBOL(#name) "\n"                                                                           \
            BKV_FUNCTION_TYPE(BKV_SYMBOL(#name))                                                                       \
            BKV_SYMBOL(#name) ":\n"                                                                                    \
            "\tcmpb $0, " BKV_SYMBOL("bkv_use_fma") "(%rip)\n"                                                         \
            "\tjne " BKV_SYMBOL(#name "_fma") "\n"                                                                     \
            "\tjmp " BKV_SYMBOL(#name "_baseline") "\n");
// clang-format on
#endif
#else
#define BKV_EXPORT(R, name, params, args)                                                                              \
    BKV_API R name params { return bkv_inline::name args; }
#endif

/* ---- Angles, trigonometry and scalars */
BKV_EXPORT(float, BKV_ToRad, (float angle), (angle))
BKV_EXPORT(float, BKV_ToDeg, (float angle), (angle))
BKV_EXPORT(float, BKV_ToTurn, (float angle), (angle))
BKV_EXPORT(float, BKV_SinF, (float angle), (angle))
BKV_EXPORT(float, BKV_CosF, (float angle), (angle))
BKV_EXPORT(float, BKV_TanF, (float angle), (angle))
BKV_EXPORT(float, BKV_ACosF, (float x), (x))

BKV_EXPORT(float, BKV_SqrtF, (float x), (x))
BKV_EXPORT(float, BKV_InvSqrtF, (float x), (x))
BKV_EXPORT(float, BKV_Lerp, (float a, float t, float b), (a, t, b))
BKV_EXPORT(float, BKV_Clamp, (float lo, float v, float hi), (lo, v, hi))

/* ---- Vectors */
BKV_EXPORT(BKV_Vec2, BKV_V2, (float x, float y), (x, y))
BKV_EXPORT(BKV_Vec3, BKV_V3, (float x, float y, float z), (x, y, z))
BKV_EXPORT(BKV_Vec4, BKV_V4, (float x, float y, float z, float w), (x, y, z, w))
BKV_EXPORT(BKV_Vec4, BKV_V4V, (BKV_Vec3 xyz, float w), (xyz, w))
BKV_EXPORT(BKV_Vec2, BKV_AddV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(BKV_Vec3, BKV_AddV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Vec4, BKV_AddV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(BKV_Vec2, BKV_SubV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(BKV_Vec3, BKV_SubV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Vec4, BKV_SubV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(BKV_Vec2, BKV_MulV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(BKV_Vec3, BKV_MulV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Vec4, BKV_MulV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(BKV_Vec2, BKV_DivV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(BKV_Vec3, BKV_DivV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Vec4, BKV_DivV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(BKV_Vec2, BKV_MulV2F, (BKV_Vec2 a, float s), (a, s))
BKV_EXPORT(BKV_Vec3, BKV_MulV3F, (BKV_Vec3 a, float s), (a, s))
BKV_EXPORT(BKV_Vec4, BKV_MulV4F, (BKV_Vec4 a, float s), (a, s))
BKV_EXPORT(BKV_Vec2, BKV_DivV2F, (BKV_Vec2 a, float s), (a, s))
BKV_EXPORT(BKV_Vec3, BKV_DivV3F, (BKV_Vec3 a, float s), (a, s))
BKV_EXPORT(BKV_Vec4, BKV_DivV4F, (BKV_Vec4 a, float s), (a, s))
BKV_EXPORT(int, BKV_EqV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(int, BKV_EqV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(int, BKV_EqV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(float, BKV_DotV2, (BKV_Vec2 a, BKV_Vec2 b), (a, b))
BKV_EXPORT(float, BKV_DotV3, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(float, BKV_DotV4, (BKV_Vec4 a, BKV_Vec4 b), (a, b))
BKV_EXPORT(BKV_Vec3, BKV_Cross, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(float, BKV_LenSqrV2, (BKV_Vec2 a), (a))
BKV_EXPORT(float, BKV_LenSqrV3, (BKV_Vec3 a), (a))
BKV_EXPORT(float, BKV_LenSqrV4, (BKV_Vec4 a), (a))
BKV_EXPORT(float, BKV_LenV2, (BKV_Vec2 a), (a))
BKV_EXPORT(float, BKV_LenV3, (BKV_Vec3 a), (a))
BKV_EXPORT(float, BKV_LenV4, (BKV_Vec4 a), (a))
BKV_EXPORT(BKV_Vec2, BKV_NormV2, (BKV_Vec2 a), (a))
BKV_EXPORT(BKV_Vec3, BKV_NormV3, (BKV_Vec3 a), (a))
BKV_EXPORT(BKV_Vec4, BKV_NormV4, (BKV_Vec4 a), (a))
BKV_EXPORT(BKV_Vec2, BKV_LerpV2, (BKV_Vec2 a, float t, BKV_Vec2 b), (a, t, b))
BKV_EXPORT(BKV_Vec3, BKV_LerpV3, (BKV_Vec3 a, float t, BKV_Vec3 b), (a, t, b))
BKV_EXPORT(BKV_Vec4, BKV_LerpV4, (BKV_Vec4 a, float t, BKV_Vec4 b), (a, t, b))
BKV_EXPORT(BKV_Vec4, BKV_LinearCombineV4M4, (BKV_Vec4 v, BKV_Mat4 m), (v, m))

/* ---- Matrices */
BKV_EXPORT(BKV_Mat2, BKV_M2, (void), ())
BKV_EXPORT(BKV_Mat3, BKV_M3, (void), ())
BKV_EXPORT(BKV_Mat4, BKV_M4, (void), ())
BKV_EXPORT(BKV_Mat2, BKV_M2D, (float d), (d))
BKV_EXPORT(BKV_Mat3, BKV_M3D, (float d), (d))
BKV_EXPORT(BKV_Mat4, BKV_M4D, (float d), (d))
BKV_EXPORT(BKV_Mat2, BKV_TransposeM2, (BKV_Mat2 m), (m))
BKV_EXPORT(BKV_Mat3, BKV_TransposeM3, (BKV_Mat3 a), (a))
BKV_EXPORT(BKV_Mat4, BKV_TransposeM4, (BKV_Mat4 a), (a))
BKV_EXPORT(BKV_Mat2, BKV_AddM2, (BKV_Mat2 a, BKV_Mat2 b), (a, b))
BKV_EXPORT(BKV_Mat3, BKV_AddM3, (BKV_Mat3 a, BKV_Mat3 b), (a, b))
BKV_EXPORT(BKV_Mat4, BKV_AddM4, (BKV_Mat4 a, BKV_Mat4 b), (a, b))
BKV_EXPORT(BKV_Mat2, BKV_SubM2, (BKV_Mat2 a, BKV_Mat2 b), (a, b))
BKV_EXPORT(BKV_Mat3, BKV_SubM3, (BKV_Mat3 a, BKV_Mat3 b), (a, b))
BKV_EXPORT(BKV_Mat4, BKV_SubM4, (BKV_Mat4 a, BKV_Mat4 b), (a, b))
BKV_EXPORT(BKV_Mat2, BKV_MulM2F, (BKV_Mat2 a, float s), (a, s))
BKV_EXPORT(BKV_Mat3, BKV_MulM3F, (BKV_Mat3 a, float s), (a, s))
BKV_EXPORT(BKV_Mat4, BKV_MulM4F, (BKV_Mat4 a, float s), (a, s))
BKV_EXPORT(BKV_Mat2, BKV_DivM2F, (BKV_Mat2 a, float s), (a, s))
BKV_EXPORT(BKV_Mat3, BKV_DivM3F, (BKV_Mat3 a, float s), (a, s))
BKV_EXPORT(BKV_Mat4, BKV_DivM4F, (BKV_Mat4 a, float s), (a, s))
BKV_EXPORT(BKV_Vec2, BKV_MulM2V2, (BKV_Mat2 a, BKV_Vec2 v), (a, v))
BKV_EXPORT(BKV_Vec3, BKV_MulM3V3, (BKV_Mat3 a, BKV_Vec3 v), (a, v))
BKV_EXPORT(BKV_Vec4, BKV_MulM4V4, (BKV_Mat4 a, BKV_Vec4 v), (a, v))
BKV_EXPORT(BKV_Mat2, BKV_MulM2, (BKV_Mat2 a, BKV_Mat2 b), (a, b))
BKV_EXPORT(BKV_Mat3, BKV_MulM3, (BKV_Mat3 a, BKV_Mat3 b), (a, b))
BKV_EXPORT(BKV_Mat4, BKV_MulM4, (BKV_Mat4 a, BKV_Mat4 b), (a, b))
BKV_EXPORT(float, BKV_DeterminantM2, (BKV_Mat2 a), (a))
BKV_EXPORT(BKV_Mat2, BKV_InvGeneralM2, (BKV_Mat2 m), (m))
BKV_EXPORT(float, BKV_DeterminantM3, (BKV_Mat3 a), (a))
BKV_EXPORT(BKV_Mat3, BKV_InvGeneralM3, (BKV_Mat3 a), (a))
BKV_EXPORT(float, BKV_DeterminantM4, (BKV_Mat4 a), (a))
BKV_EXPORT(BKV_Mat4, BKV_InvGeneralM4, (BKV_Mat4 m), (m))

/* ---- Projection, transform and view builders */
BKV_EXPORT(BKV_Mat4, BKV_Orthographic_RH_NO, (float l, float r, float b, float t, float n, float f), (l, r, b, t, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Orthographic_RH_ZO, (float l, float r, float b, float t, float n, float f), (l, r, b, t, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Orthographic_LH_NO, (float l, float r, float b, float t, float n, float f), (l, r, b, t, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Orthographic_LH_ZO, (float l, float r, float b, float t, float n, float f), (l, r, b, t, n, f))
BKV_EXPORT(BKV_Mat4, BKV_InvOrthographic, (BKV_Mat4 o), (o))
BKV_EXPORT(BKV_Mat4, BKV_Perspective_RH_NO, (float fov, float aspect, float n, float f), (fov, aspect, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Perspective_RH_ZO, (float fov, float aspect, float n, float f), (fov, aspect, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Perspective_LH_NO, (float fov, float aspect, float n, float f), (fov, aspect, n, f))
BKV_EXPORT(BKV_Mat4, BKV_Perspective_LH_ZO, (float fov, float aspect, float n, float f), (fov, aspect, n, f))
BKV_EXPORT(BKV_Mat4, BKV_InvPerspective_RH, (BKV_Mat4 p), (p))
BKV_EXPORT(BKV_Mat4, BKV_InvPerspective_LH, (BKV_Mat4 p), (p))
BKV_EXPORT(BKV_Mat4, BKV_Translate, (BKV_Vec3 translation), (translation))
BKV_EXPORT(BKV_Mat4, BKV_InvTranslate, (BKV_Mat4 t), (t))
BKV_EXPORT(BKV_Mat4, BKV_Rotate_RH, (float angle, BKV_Vec3 axis), (angle, axis))
BKV_EXPORT(BKV_Mat4, BKV_Rotate_LH, (float angle, BKV_Vec3 axis), (angle, axis))
BKV_EXPORT(BKV_Mat4, BKV_InvRotate, (BKV_Mat4 r), (r))
BKV_EXPORT(BKV_Mat4, BKV_Scale, (BKV_Vec3 scale), (scale))
BKV_EXPORT(BKV_Mat4, BKV_InvScale, (BKV_Mat4 s), (s))
BKV_EXPORT(BKV_Mat4, _BKV_LookAt, (BKV_Vec3 f, BKV_Vec3 s, BKV_Vec3 u, BKV_Vec3 eye), (f, s, u, eye))
BKV_EXPORT(BKV_Mat4, BKV_LookAt_RH, (BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up), (eye, center, up))
BKV_EXPORT(BKV_Mat4, BKV_LookAt_LH, (BKV_Vec3 eye, BKV_Vec3 center, BKV_Vec3 up), (eye, center, up))
BKV_EXPORT(BKV_Mat4, BKV_InvLookAt, (BKV_Mat4 m), (m))

/* ---- Quaternions */
BKV_EXPORT(BKV_Quat, BKV_Q, (float x, float y, float z, float w), (x, y, z, w))
BKV_EXPORT(BKV_Quat, BKV_QV4, (BKV_Vec4 v), (v))
BKV_EXPORT(BKV_Quat, BKV_AddQ, (BKV_Quat a, BKV_Quat b), (a, b))
BKV_EXPORT(BKV_Quat, BKV_SubQ, (BKV_Quat a, BKV_Quat b), (a, b))
BKV_EXPORT(BKV_Quat, BKV_MulQF, (BKV_Quat a, float s), (a, s))
BKV_EXPORT(BKV_Quat, BKV_DivQF, (BKV_Quat a, float s), (a, s))
BKV_EXPORT(float, BKV_DotQ, (BKV_Quat a, BKV_Quat b), (a, b))
BKV_EXPORT(BKV_Quat, BKV_MulQ, (BKV_Quat a, BKV_Quat b), (a, b))
BKV_EXPORT(BKV_Quat, BKV_InvQ, (BKV_Quat a), (a))
BKV_EXPORT(BKV_Quat, BKV_NormQ, (BKV_Quat a), (a))
BKV_EXPORT(BKV_Quat, _BKV_MixQ, (BKV_Quat a, float wa, BKV_Quat b, float wb), (a, wa, b, wb))
BKV_EXPORT(BKV_Quat, BKV_NLerp, (BKV_Quat a, float t, BKV_Quat b), (a, t, b))
BKV_EXPORT(BKV_Quat, BKV_SLerp, (BKV_Quat a, float t, BKV_Quat b), (a, t, b))
BKV_EXPORT(BKV_Mat4, BKV_QToM4, (BKV_Quat q), (q))
BKV_EXPORT(BKV_Quat, BKV_M4ToQ_RH, (BKV_Mat4 m), (m))
BKV_EXPORT(BKV_Quat, BKV_M4ToQ_LH, (BKV_Mat4 m), (m))
BKV_EXPORT(BKV_Quat, BKV_QFromAxisAngle_RH, (BKV_Vec3 axis, float angle), (axis, angle))
BKV_EXPORT(BKV_Quat, BKV_QFromAxisAngle_LH, (BKV_Vec3 axis, float angle), (axis, angle))
BKV_EXPORT(BKV_Quat, BKV_QFromNormPair, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Quat, BKV_QFromVecPair, (BKV_Vec3 a, BKV_Vec3 b), (a, b))
BKV_EXPORT(BKV_Vec2, BKV_RotateV2, (BKV_Vec2 vector, float angle), (vector, angle))
BKV_EXPORT(BKV_Vec3, BKV_RotateV3Q, (BKV_Vec3 v, BKV_Quat q), (v, q))
BKV_EXPORT(BKV_Vec3, BKV_RotateV3AxisAngle_RH, (BKV_Vec3 v, BKV_Vec3 axis, float angle), (v, axis, angle))
BKV_EXPORT(BKV_Vec3, BKV_RotateV3AxisAngle_LH, (BKV_Vec3 v, BKV_Vec3 axis, float angle), (v, axis, angle))
