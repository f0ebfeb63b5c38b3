/*
 * The lane layer on x86-64: 128-bit SSE operations and FMA3 fused
 * multiply-adds (the library is built with -mfma, which also implies AVX's
 * VEX encoding; callers of the inline form must be too). Included only
 * through lanes.h, in the simd builds and in the scalar libraries' variant
 * for processors with FMA3.
 *
 * Inside the shared libraries BKV_Vec4 and BKV_Quat are seen as two 8-byte
 * halves (abi.h says why); a caller compiling the inline form sees the
 * public __m128 view.
 */
#ifndef BKV_LANES_SSE_H
#define BKV_LANES_SSE_H

#include <immintrin.h>

#include "bkv/bkv.h"

namespace bkv_inline {

typedef __m128 Lanes;

#if !BKV_SIMD
/*
 * The scalar libraries' variant for processors with FMA3: BKV_Vec4 and
 * BKV_Quat are plain floats (4-byte aligned), which the x86-64 psABI passes
 * as two 8-byte halves, as it does the lane view.
 */
typedef float PlainHalf __attribute__((vector_size(8)));
BKV_INLINE Lanes Lanes_FromPlain(const void* value)
{
    PlainHalf low, high;
    __builtin_memcpy(&low, value, sizeof low);
    __builtin_memcpy(&high, static_cast<const char*>(value) + sizeof low, sizeof high);
    return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}
template <class T> BKV_INLINE T Lanes_ToPlain(Lanes a)
{
    PlainHalf low = __builtin_shufflevector(a, a, 0, 1), high = __builtin_shufflevector(a, a, 2, 3);
    T value;
    __builtin_memcpy(&value, &low, sizeof low);
    __builtin_memcpy(reinterpret_cast<char*>(&value) + sizeof low, &high, sizeof high);
    return value;
}
BKV_INLINE Lanes Lanes_FromVec4(BKV_Vec4 v) { return Lanes_FromPlain(&v); }
BKV_INLINE Lanes Lanes_FromQuat(BKV_Quat q) { return Lanes_FromPlain(&q); }
BKV_INLINE BKV_Vec4 Lanes_ToVec4(Lanes a) { return Lanes_ToPlain<BKV_Vec4>(a); }
BKV_INLINE BKV_Quat Lanes_ToQuat(Lanes a) { return Lanes_ToPlain<BKV_Quat>(a); }
BKV_INLINE Lanes Lanes_Load(const BKV_Vec4* v) { return _mm_loadu_ps(&v->x); }
BKV_INLINE void Lanes_Store(BKV_Vec4* v, Lanes a) { _mm_storeu_ps(&v->x, a); }
#elif defined(BKV_LANES_AS_HALVES)
BKV_INLINE Lanes Lanes_FromHalves(BkvHalf low, BkvHalf high) { return __builtin_shufflevector(low, high, 0, 1, 2, 3); }
BKV_INLINE Lanes Lanes_FromVec4(BKV_Vec4 v) { return Lanes_FromHalves(v.halves.low, v.halves.high); }
BKV_INLINE Lanes Lanes_FromQuat(BKV_Quat q) { return Lanes_FromHalves(q.halves.low, q.halves.high); }
BKV_INLINE BKV_Vec4 Lanes_ToVec4(Lanes a)
{
    BKV_Vec4 v;
    v.halves.low = __builtin_shufflevector(a, a, 0, 1);
    v.halves.high = __builtin_shufflevector(a, a, 2, 3);
    return v;
}
BKV_INLINE BKV_Quat Lanes_ToQuat(Lanes a)
{
    BKV_Quat q;
    q.halves.low = __builtin_shufflevector(a, a, 0, 1);
    q.halves.high = __builtin_shufflevector(a, a, 2, 3);
    return q;
}
#else
BKV_INLINE Lanes Lanes_FromVec4(BKV_Vec4 v) { return v.lanes; }
BKV_INLINE Lanes Lanes_FromQuat(BKV_Quat q) { return q.lanes; }
BKV_INLINE BKV_Vec4 Lanes_ToVec4(Lanes a)
{
    BKV_Vec4 v;
    v.lanes = a;
    return v;
}
BKV_INLINE BKV_Quat Lanes_ToQuat(Lanes a)
{
    BKV_Quat q;
    q.lanes = a;
    return q;
}
#endif
#if BKV_SIMD
BKV_INLINE Lanes Lanes_Load(const BKV_Vec4* v) { return _mm_load_ps(&v->x); }
BKV_INLINE void Lanes_Store(BKV_Vec4* v, Lanes a) { _mm_store_ps(&v->x, a); }
#endif

BKV_INLINE Lanes Lanes_Set(float x, float y, float z, float w) { return _mm_setr_ps(x, y, z, w); }
BKV_INLINE Lanes Lanes_Splat(float s) { return _mm_set1_ps(s); }
BKV_INLINE Lanes Lanes_Add(Lanes a, Lanes b) { return _mm_add_ps(a, b); }
BKV_INLINE Lanes Lanes_Sub(Lanes a, Lanes b) { return _mm_sub_ps(a, b); }
BKV_INLINE Lanes Lanes_Mul(Lanes a, Lanes b) { return Rounded(_mm_mul_ps(a, b)); }
BKV_INLINE Lanes Lanes_Div(Lanes a, Lanes b) { return _mm_div_ps(a, b); }
BKV_INLINE Lanes Lanes_Fma(Lanes a, Lanes b, Lanes c) { return _mm_fmadd_ps(a, b, c); }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_FlipSigns(Lanes a)
{
    return _mm_xor_ps(a, _mm_setr_ps(X ? -0.0f : 0.0f, Y ? -0.0f : 0.0f, Z ? -0.0f : 0.0f, W ? -0.0f : 0.0f));
}
/* Written as a negation, not an xor, so that the compiler can fold it into a fused negated multiply-add. */
BKV_INLINE Lanes Lanes_Negate(Lanes a) { return -a; }
BKV_INLINE Lanes Lanes_SetW(Lanes a, float w) { return _mm_insert_ps(a, _mm_set_ss(w), 0x30); }

template <int I> BKV_INLINE float Lanes_Get(Lanes a)
{
    return _mm_cvtss_f32(_mm_shuffle_ps(a, a, _MM_SHUFFLE(I, I, I, I)));
}
template <int I> BKV_INLINE Lanes Lanes_Broadcast(Lanes a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(I, I, I, I)); }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle(Lanes a)
{
    return _mm_shuffle_ps(a, a, _MM_SHUFFLE(W, Z, Y, X));
}
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle2(Lanes a, Lanes b)
{
    return _mm_shuffle_ps(a, b, _MM_SHUFFLE(W, Z, Y, X));
}

/* sqrtss: no errno to set, unlike the C library's sqrtf. */
BKV_INLINE float Sqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }

BKV_INLINE int Lanes_AllEqual(Lanes a, Lanes b) { return _mm_movemask_ps(_mm_cmpeq_ps(a, b)) == 0xF; }

/*
 * Two columns in one 256-bit register: half the instructions of two 128-bit
 * steps, and the broadcasts of a column pair's components come from
 * in-register shuffles instead of one load each.
 */
#define BKV_LANE_PAIR_NATIVE 1
typedef __m256 LanePair;
BKV_INLINE LanePair LanePair_Join(Lanes low, Lanes high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}
/*
 * Loaded as two 16-byte halves: a matrix passed by value has just been
 * written by 16-byte stores, and one 32-byte load across two of them cannot
 * take its data from the store buffer (a stall of a dozen cycles).
 */
BKV_INLINE LanePair LanePair_Load(const BKV_Vec4* v) { return LanePair_Join(Lanes_Load(&v[0]), Lanes_Load(&v[1])); }
BKV_INLINE void LanePair_Store(BKV_Vec4* v, LanePair p) { _mm256_storeu_ps(&v->x, p); }
BKV_INLINE LanePair LanePair_Duplicate(const BKV_Vec4* v)
{
    Lanes a = Lanes_Load(v);
    return LanePair_Join(a, a);
}
template <int I> BKV_INLINE LanePair LanePair_Broadcast(LanePair p) { return _mm256_permute_ps(p, I * 0x55); }
BKV_INLINE Lanes LanePair_Low(LanePair p) { return _mm256_castps256_ps128(p); }
BKV_INLINE Lanes LanePair_High(LanePair p) { return _mm256_extractf128_ps(p, 1); }
BKV_INLINE LanePair LanePair_SwapHalves(LanePair p) { return _mm256_permute2f128_ps(p, p, 0x01); }
BKV_INLINE LanePair LanePair_LowTwice(LanePair p) { return _mm256_permute2f128_ps(p, p, 0x00); }
BKV_INLINE LanePair LanePair_HighTwice(LanePair p) { return _mm256_permute2f128_ps(p, p, 0x11); }
template <int X, int Y, int Z, int W> BKV_INLINE LanePair LanePair_Shuffle(LanePair p)
{
    return _mm256_permute_ps(p, _MM_SHUFFLE(W, Z, Y, X));
}
BKV_INLINE LanePair LanePair_Add(LanePair a, LanePair b) { return _mm256_add_ps(a, b); }
BKV_INLINE LanePair LanePair_Sub(LanePair a, LanePair b) { return _mm256_sub_ps(a, b); }
BKV_INLINE LanePair LanePair_Mul(LanePair a, LanePair b) { return Rounded(_mm256_mul_ps(a, b)); }
BKV_INLINE LanePair LanePair_Div(LanePair a, LanePair b) { return _mm256_div_ps(a, b); }
BKV_INLINE LanePair LanePair_Fma(LanePair a, LanePair b, LanePair c) { return _mm256_fmadd_ps(a, b, c); }
/* A negation, as Lanes_Negate, so that it folds into a fused negated multiply-add. */
BKV_INLINE LanePair LanePair_Negate(LanePair p) { return -p; }
/* Interleaving the rows pairs them up within each half; the columns are then halves of 64-bit moves. */
BKV_INLINE void LanePair_Transpose(LanePair p, LanePair q, Lanes& c0, Lanes& c1, Lanes& c2, Lanes& c3)
{
    LanePair low = _mm256_unpacklo_ps(p, q), high = _mm256_unpackhi_ps(p, q);
    Lanes low0 = LanePair_Low(low), low1 = LanePair_High(low), high0 = LanePair_Low(high), high1 = LanePair_High(high);
    c0 = _mm_movelh_ps(low0, low1);
    c1 = _mm_movehl_ps(low1, low0);
    c2 = _mm_movelh_ps(high0, high1);
    c3 = _mm_movehl_ps(high1, high0);
}

BKV_INLINE void Lanes_Transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    Lanes ab_low = _mm_unpacklo_ps(a, b), ab_high = _mm_unpackhi_ps(a, b);
    Lanes cd_low = _mm_unpacklo_ps(c, d), cd_high = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(ab_low, cd_low);
    b = _mm_movehl_ps(cd_low, ab_low);
    c = _mm_movelh_ps(ab_high, cd_high);
    d = _mm_movehl_ps(cd_high, ab_high);
}

} // namespace bkv_inline

#endif
