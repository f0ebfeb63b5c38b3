/*
 * bkv, inline: the same 132 functions as the shared libraries, compiled
 * into the calling translation unit, for hot loops where the cost of a
 * call matters. Each is bkv_inline::<the exported name> (bkv_inline::BKV_MulM4,
 * bkv_inline::_BKV_MixQ, ...), takes and returns the same types and gives
 * the same bits as the exported function of the library with the same
 * configuration: the shared libraries are built from these very formulas.
 *
 * Select the configuration before including it, as for bkv.h; both are
 * required here, since the angle unit is compiled in:
 *
 *   BKV_SIMD        1 (vector-unit path) or 0 (scalar path)
 *   BKV_ANGLE_UNIT  BKV_RADIANS, BKV_DEGREES or BKV_TURNS
 *
 * Linking the CMake target bkv::bkv_<unit>_<path> defines both. Calls to
 * the library (BKV_MulM4) and inline calls (bkv_inline::BKV_MulM4) mix
 * freely in one program and agree bit for bit.
 *
 * Requirements on the including translation unit:
 * - C++17 or later (C callers use the shared libraries through bkv.h);
 * - no fast-math options: -ffast-math and its parts that change results
 *   (-ffinite-math-only, -fassociative-math, -freciprocal-math,
 *   -fno-signed-zeros) are refused at compile time (clang 14 reports only
 *   the first two to the preprocessor: with it, do not pass the others);
 * - on x86-64 with BKV_SIMD 1, FMA3 (-mfma, or -march=haswell or later),
 *   as the simd libraries themselves require; the scalar path needs none
 *   (without FMA3 its fused steps are computed exactly in double precision).
 * Floating-point contraction (-ffp-contract=fast, GCC's default) is
 * harmless: every product the formulas round is kept from being fused.
 *
 * Everything else in namespace bkv_inline (Lanes, Dot3, ...) is the
 * library's internal layer and may change.
 */
#ifndef BKV_BKV_INLINE_H
#define BKV_BKV_INLINE_H

#if !defined(__cplusplus) || __cplusplus < 201703L
#error "bkv_inline.h needs C++17 or later; from C, call the shared libraries through bkv.h"
#endif

#include "bkv/bkv.h"

#if !defined(BKV_ANGLE_UNIT)
#error "bkv_inline.h: define BKV_ANGLE_UNIT (BKV_RADIANS, BKV_DEGREES or BKV_TURNS) before including it"
#endif
#if BKV_SIMD && defined(__x86_64__) && !defined(__FMA__)
#error "bkv_inline.h: the simd path needs FMA3; compile with -mfma (or -march=haswell or later)"
#endif

#include "bkv/formulas/angle.h"
#include "bkv/formulas/scalar.h"
#include "bkv/formulas/vector.h"
#include "bkv/formulas/matrix.h"
#include "bkv/formulas/transform.h"
#include "bkv/formulas/quaternion.h"

#endif
