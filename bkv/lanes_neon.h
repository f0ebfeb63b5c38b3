/*
 * The lane layer on aarch64: NEON operations, vfmaq_f32 for the fused
 * multiply-adds. Included only through lanes.h.
 */
#ifndef BKV_LANES_NEON_H
#define BKV_LANES_NEON_H

#include <arm_neon.h>

#include "bkv/bkv.h"

typedef float32x4_t Lanes;

static inline Lanes Lanes_FromVec4(BKV_Vec4 v) { return v.lanes; }
static inline Lanes Lanes_FromQuat(BKV_Quat q) { return q.lanes; }
static inline BKV_Vec4 Lanes_ToVec4(Lanes a) { BKV_Vec4 v; v.lanes = a; return v; }
static inline BKV_Quat Lanes_ToQuat(Lanes a) { BKV_Quat q; q.lanes = a; return q; }
static inline Lanes Lanes_Load(const BKV_Vec4* v) { return vld1q_f32(&v->x); }
static inline void Lanes_Store(BKV_Vec4* v, Lanes a) { vst1q_f32(&v->x, a); }

static inline Lanes Lanes_Set(float x, float y, float z, float w) { return (float32x4_t){x, y, z, w}; }
static inline Lanes Lanes_Splat(float s) { return vdupq_n_f32(s); }
static inline Lanes Lanes_Add(Lanes a, Lanes b) { return vaddq_f32(a, b); }
static inline Lanes Lanes_Sub(Lanes a, Lanes b) { return vsubq_f32(a, b); }
static inline Lanes Lanes_Mul(Lanes a, Lanes b) { return vmulq_f32(a, b); }
static inline Lanes Lanes_Div(Lanes a, Lanes b) { return vdivq_f32(a, b); }
static inline Lanes Lanes_Fma(Lanes a, Lanes b, Lanes c) { return vfmaq_f32(c, a, b); }
static inline Lanes Lanes_Negate(Lanes a) { return vnegq_f32(a); }
template <int X, int Y, int Z, int W> static inline Lanes Lanes_FlipSigns(Lanes a) {
    const uint32x4_t signs = {X ? 0x80000000u : 0u, Y ? 0x80000000u : 0u, Z ? 0x80000000u : 0u, W ? 0x80000000u : 0u};
    return vreinterpretq_f32_u32(veorq_u32(vreinterpretq_u32_f32(a), signs));
}
static inline Lanes Lanes_SetW(Lanes a, float w) { return vsetq_lane_f32(w, a, 3); }

template <int I> static inline float Lanes_Get(Lanes a) { return vgetq_lane_f32(a, I); }
template <int I> static inline Lanes Lanes_Broadcast(Lanes a) { return vdupq_laneq_f32(a, I); }
template <int X, int Y, int Z, int W> static inline Lanes Lanes_Shuffle(Lanes a) {
    return __builtin_shufflevector(a, a, X, Y, Z, W);
}
template <int X, int Y, int Z, int W> static inline Lanes Lanes_Shuffle2(Lanes a, Lanes b) {
    return __builtin_shufflevector(a, b, X, Y, Z + 4, W + 4);
}

static inline int Lanes_AllEqual(Lanes a, Lanes b) { return vminvq_u32(vceqq_f32(a, b)) == 0xFFFFFFFFu; }

static inline void Lanes_Transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d) {
    float32x4_t ab_low = vzip1q_f32(a, b), ab_high = vzip2q_f32(a, b);
    float32x4_t cd_low = vzip1q_f32(c, d), cd_high = vzip2q_f32(c, d);
    a = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(ab_low), vreinterpretq_f64_f32(cd_low)));
    b = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(ab_low), vreinterpretq_f64_f32(cd_low)));
    c = vreinterpretq_f32_f64(vzip1q_f64(vreinterpretq_f64_f32(ab_high), vreinterpretq_f64_f32(cd_high)));
    d = vreinterpretq_f32_f64(vzip2q_f64(vreinterpretq_f64_f32(ab_high), vreinterpretq_f64_f32(cd_high)));
}

#endif
