/*
 * The lane layer: besides the two computations that numeric.h defines per
 * path, the only place where the builds differ in how they compute. Every
 * formula of the library is written once against the type Lanes (four
 * single-precision lanes, lane i = component i) and the operations below;
 * lanes_sse.h (SSE with FMA3), lanes_neon.h (NEON) and lanes_scalar.h
 * (plain scalar code) implement them. The scalar libraries for x86-64 also
 * compile the formulas over lanes_sse.h, for processors with FMA3
 * (exports.cpp): the scalar path's own computations are in numeric.h, not
 * here, and every lane operation gives the same bits in every layer.
 *
 * Every operation rounds each lane exactly as the scalar operation would:
 * Lanes_Fma is one fused multiply-add per lane, never a multiply and an add.
 * Nothing here may estimate a reciprocal or a square root, reassociate, or
 * keep a wider intermediate. The formulas are compiled into the shared
 * libraries and, through bkv_inline.h, into callers built with any
 * contraction setting, so every product that a formula rounds passes
 * through Rounded(): no compiler can fuse it into a later addition.
 * Included through numeric.h (and, in the libraries, abi.h).
 *
 *   Lanes_Set(x, y, z, w)            Lanes_Splat(s)          all lanes s
 *   Lanes_Add/Sub/Mul/Div(a, b)      per lane, one rounding each
 *   Lanes_Fma(a, b, c)               a*b + c per lane, one rounding
 *   Lanes_Negate(a)                  sign of every lane flipped (exact, NaNs included)
 *   Lanes_FlipSigns<x, y, z, w>(a)   sign flipped in the lanes whose flag is 1
 *   Lanes_SetW(a, w)                 a with lane 3 replaced by w
 *   Lanes_Get<i>(a)                  lane i as a float
 *   Lanes_Broadcast<i>(a)            lane i in every lane
 *   Lanes_Shuffle<i, j, k, l>(a)     (a[i], a[j], a[k], a[l])
 *   Lanes_Shuffle2<i, j, k, l>(a, b) (a[i], a[j], b[k], b[l])
 *   Lanes_AllEqual(a, b)             1 if every lane is IEEE-equal, else 0
 *   Lanes_Transpose(a, b, c, d)      the 4x4 of the four values transposed in place
 *   Sqrt(x)                          the correctly rounded square root of one float
 *   Lanes_FromVec4/Quat(v)           a value passed by value, as Lanes
 *   Lanes_ToVec4/Quat(a)             Lanes as a value to return
 *   Lanes_Load(&v), Lanes_Store(&v, a)   a BKV_Vec4 in memory (a column of BKV_Mat4)
 *
 * LanePair: two columns side by side, the first in the low half, for the
 * 4x4 operations that treat two result columns alike. On x86-64 it is one
 * 256-bit register (AVX, which FMA3 implies), elsewhere two Lanes; every
 * operation rounds each lane as the Lanes operation of the same name.
 *   LanePair_Load(&v), LanePair_Store(&v, p)  v[0] and v[1]
 *   LanePair_Duplicate(&v)           v in both halves
 *   LanePair_Broadcast<i>(p)         lane i of each half in every lane of that half
 *   LanePair_Join(low, high)         two Lanes as a pair; LanePair_Low/High(p) the halves
 *   LanePair_SwapHalves(p)           (high, low)
 *   LanePair_LowTwice/HighTwice(p)   (low, low), (high, high)
 *   LanePair_Shuffle<i, j, k, l>(p)  Lanes_Shuffle of each half
 *   LanePair_Add/Sub/Mul/Div/Fma/Negate  as the Lanes operations, per lane
 *   LanePair_Transpose(p, q, c0, c1, c2, c3)
 *                                    the rows p.low, q.low, p.high, q.high transposed into c0 to c3
 */
#ifndef BKV_LANES_H
#define BKV_LANES_H

#include "bkv/bkv.h"
#include "bkv/exact_fma.h"

/*
 * Every formula and helper is inlined: in the libraries a call between two
 * of them would pass small vectors by value again, through the stack (see
 * abi.h); in a caller the whole point is that nothing is called.
 */
#define BKV_INLINE static inline __attribute__((always_inline))

namespace bkv_inline {

/*
 * x as computed, rounded to single precision, as an opaque value: a
 * compiler that contracts a*b + c into a fused multiply-add (GCC's default
 * in GNU modes, -ffp-contract=fast anywhere) cannot look through it. This
 * must hold after inlining into a caller, where pragmas of this header no
 * longer apply (GCC's optimize pragma, clang's fp contract pragma under
 * -ffp-contract=fast), and __builtin_assoc_barrier does not stop GCC 12
 * from fusing either; an empty asm statement that may change the register
 * does. It emits no instruction.
 */
template <class T> BKV_INLINE T Rounded(T x)
{
#if defined(__x86_64__)
    __asm__("" : "+x"(x));
#elif defined(__aarch64__)
    __asm__("" : "+w"(x));
#else
    __asm__("" : "+m"(x));
#endif
    return x;
}

/* One rounded product, never fused into a later sum. */
BKV_INLINE float Mul(float a, float b) { return Rounded(a * b); }

/* One fused multiply-add: a*b + c with a single rounding. The instruction
   where the processor the code is compiled for has one (the scalar
   libraries' second variant is compiled for FMA3), else the exact form. */
BKV_INLINE float Fma(float a, float b, float c)
{
#if defined(__FP_FAST_FMAF) || defined(__FMA__) || defined(BKV_VECTOR_LANES_ON_SCALAR_PATH)
    return __builtin_fmaf(a, b, c);
#else
    return SoftwareFma(a, b, c);
#endif
}

} // namespace bkv_inline

#if !BKV_SIMD && !defined(BKV_VECTOR_LANES_ON_SCALAR_PATH)
#include "bkv/lanes_scalar.h"
#elif defined(__x86_64__)
#include "bkv/lanes_sse.h"
#elif defined(__aarch64__)
#include "bkv/lanes_neon.h"
#endif

#if !defined(BKV_LANE_PAIR_NATIVE)
namespace bkv_inline {

struct LanePair {
    Lanes low, high;
};

BKV_INLINE LanePair LanePair_Load(const BKV_Vec4* v) { return LanePair{Lanes_Load(&v[0]), Lanes_Load(&v[1])}; }
BKV_INLINE void LanePair_Store(BKV_Vec4* v, LanePair p)
{
    Lanes_Store(&v[0], p.low);
    Lanes_Store(&v[1], p.high);
}
BKV_INLINE LanePair LanePair_Duplicate(const BKV_Vec4* v)
{
    Lanes a = Lanes_Load(v);
    return LanePair{a, a};
}
template <int I> BKV_INLINE LanePair LanePair_Broadcast(LanePair p)
{
    return LanePair{Lanes_Broadcast<I>(p.low), Lanes_Broadcast<I>(p.high)};
}
BKV_INLINE LanePair LanePair_Join(Lanes low, Lanes high) { return LanePair{low, high}; }
BKV_INLINE Lanes LanePair_Low(LanePair p) { return p.low; }
BKV_INLINE Lanes LanePair_High(LanePair p) { return p.high; }
BKV_INLINE LanePair LanePair_SwapHalves(LanePair p) { return LanePair{p.high, p.low}; }
BKV_INLINE LanePair LanePair_LowTwice(LanePair p) { return LanePair{p.low, p.low}; }
BKV_INLINE LanePair LanePair_HighTwice(LanePair p) { return LanePair{p.high, p.high}; }
template <int X, int Y, int Z, int W> BKV_INLINE LanePair LanePair_Shuffle(LanePair p)
{
    return LanePair{Lanes_Shuffle<X, Y, Z, W>(p.low), Lanes_Shuffle<X, Y, Z, W>(p.high)};
}
BKV_INLINE LanePair LanePair_Add(LanePair a, LanePair b)
{
    return LanePair{Lanes_Add(a.low, b.low), Lanes_Add(a.high, b.high)};
}
BKV_INLINE LanePair LanePair_Sub(LanePair a, LanePair b)
{
    return LanePair{Lanes_Sub(a.low, b.low), Lanes_Sub(a.high, b.high)};
}
BKV_INLINE LanePair LanePair_Mul(LanePair a, LanePair b)
{
    return LanePair{Lanes_Mul(a.low, b.low), Lanes_Mul(a.high, b.high)};
}
BKV_INLINE LanePair LanePair_Div(LanePair a, LanePair b)
{
    return LanePair{Lanes_Div(a.low, b.low), Lanes_Div(a.high, b.high)};
}
BKV_INLINE LanePair LanePair_Fma(LanePair a, LanePair b, LanePair c)
{
    return LanePair{Lanes_Fma(a.low, b.low, c.low), Lanes_Fma(a.high, b.high, c.high)};
}
BKV_INLINE LanePair LanePair_Negate(LanePair p) { return LanePair{Lanes_Negate(p.low), Lanes_Negate(p.high)}; }
BKV_INLINE void LanePair_Transpose(LanePair p, LanePair q, Lanes& c0, Lanes& c1, Lanes& c2, Lanes& c3)
{
    c0 = p.low, c1 = q.low, c2 = p.high, c3 = q.high;
    Lanes_Transpose(c0, c1, c2, c3);
}

} // namespace bkv_inline
#endif

#endif
