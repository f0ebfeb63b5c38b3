/*
 * The lane layer on aarch64: NEON operations, vfmaq_f32 for the fused
 * multiply-adds. Included only through lanes.h.
 */
#ifndef BKV_LANES_NEON_H
#define BKV_LANES_NEON_H

#include <arm_neon.h>

#include "bkv/bkv.h"

namespace bkv_inline {

// Keeps four floats in one NEON register from entry to result: the From, Load, Set and Splat
// functions fill it, the arithmetic and rearranging functions pass it on by value, and the To and
// Store functions hand it back. No state is shared between calls, and Lanes_Transpose alone
// rewrites its operands.
typedef float32x4_t Lanes;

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
BKV_INLINE Lanes Lanes_Load(const BKV_Vec4* v) { return vld1q_f32(&v->x); }
BKV_INLINE void Lanes_Store(BKV_Vec4* v, Lanes a) { vst1q_f32(&v->x, a); }

/* Not a compound literal, which ISO C++ callers of the inline form would reject. */
BKV_INLINE Lanes Lanes_Set(float x, float y, float z, float w)
{
    Lanes lanes = {x, y, z, w};
    return lanes;
}
BKV_INLINE Lanes Lanes_Splat(float s) { return vdupq_n_f32(s); }
BKV_INLINE Lanes Lanes_Add(Lanes a, Lanes b) { return vaddq_f32(a, b); }
BKV_INLINE Lanes Lanes_Sub(Lanes a, Lanes b) { return vsubq_f32(a, b); }
BKV_INLINE Lanes Lanes_Mul(Lanes a, Lanes b) { return Rounded(vmulq_f32(a, b)); }
BKV_INLINE Lanes Lanes_Div(Lanes a, Lanes b) { return vdivq_f32(a, b); }
// The intrinsic takes the addend first, so c leads here although the lane layer's order is a, b,
// c.
BKV_INLINE Lanes Lanes_Fma(Lanes a, Lanes b, Lanes c) { return vfmaq_f32(c, a, b); }
BKV_INLINE Lanes Lanes_Negate(Lanes a) { return vnegq_f32(a); }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_FlipSigns(Lanes a)
{
    // Flipping only the top bit also works on zeros and NaNs: flags 1, 0, 0, 1 turn (1, 2, 3, 4)
    // into (-1, 2, 3, -4).
    const uint32x4_t signs = {X ? 0x80000000u : 0u, Y ? 0x80000000u : 0u, Z ? 0x80000000u : 0u, W ? 0x80000000u : 0u};
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), signs));
}
BKV_INLINE Lanes Lanes_SetW(Lanes a, float w) { return vsetq_lane_f32(w, a, 3); }

// The intrinsic needs a constant lane index, hence a template parameter, from 0 to 3.
template <int I> BKV_INLINE float Lanes_Get(Lanes a) { return vgetq_lane_f32(a, I); }
template <int I> BKV_INLINE Lanes Lanes_Broadcast(Lanes a) { return vdupq_laneq_f32(a, I); }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle(Lanes a)
{
    return __builtin_shufflevector(a, a, X, Y, Z, W);
}
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle2(Lanes a, Lanes b)
{
    // Indices run across both operands, so b's lanes are 4 to 7: <0, 1, 0, 1> selects 0, 1, 4, 5,
    // giving (a0, a1, b0, b1).
    return __builtin_shufflevector(a, b, X, Y, Z + 4, W + 4);
}

/* fsqrt: no errno to set, unlike the C library's sqrtf. */
BKV_INLINE float Sqrt(float x) { return vget_lane_f32(vsqrt_f32(vdup_n_f32(x)), 0); }

// A matching lane compares to all ones and any other to zero, so the minimum is all ones only if
// all four match.
BKV_INLINE int Lanes_AllEqual(Lanes a, Lanes b) { return vminvq_u32(vceqq_f32(a, b)) == 0xFFFFFFFFu; }

BKV_INLINE void Lanes_Transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    // Interleaving gives ab_low = (a0, b0, a1, b1) and ab_high = (a2, b2, a3, b3); all inputs are
    // read before a is overwritten.
    float32x4_t ab_low = vzip1q_f32(a, b), ab_high = vzip2q_f32(a, b);
    float32x4_t cd_low = vzip1q_f32(c, d), cd_high = vzip2q_f32(c, d);
    // The 64-bit view moves float pairs without converting them: (a0, b0) and (c0, d0) join into
    // the new a.
    a = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(ab_low), vreinterpretq_f64_f32(cd_low)));
    b = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(ab_low), vreinterpretq_f64_f32(cd_low)));
    c = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(ab_high), vreinterpretq_f64_f32(cd_high)));
    d = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(ab_high), vreinterpretq_f64_f32(cd_high)));
}

} // namespace bkv_inline

#endif
