/*
 * The lane layer of the scalar path: four plain floats, every operation a
 * scalar operation per lane and every fused step a scalar fma. The scalar
 * libraries are built without auto-vectorisation so that this stays scalar
 * code. Included only through lanes.h.
 */
#ifndef BKV_LANES_SCALAR_H
#define BKV_LANES_SCALAR_H

#include <math.h>
#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "bkv/bkv.h"

namespace bkv_inline {

struct Lanes {
    float lane[4];
};

BKV_INLINE Lanes Lanes_Set(float x, float y, float z, float w) { return Lanes{{x, y, z, w}}; }
BKV_INLINE Lanes Lanes_Splat(float s) { return Lanes{{s, s, s, s}}; }
BKV_INLINE Lanes Lanes_Add(Lanes a, Lanes b)
{
    return Lanes{{a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2], a.lane[3] + b.lane[3]}};
}
BKV_INLINE Lanes Lanes_Sub(Lanes a, Lanes b)
{
    return Lanes{{a.lane[0] - b.lane[0], a.lane[1] - b.lane[1], a.lane[2] - b.lane[2], a.lane[3] - b.lane[3]}};
}
BKV_INLINE Lanes Lanes_Mul(Lanes a, Lanes b)
{
    return Lanes{
        {Mul(a.lane[0], b.lane[0]), Mul(a.lane[1], b.lane[1]), Mul(a.lane[2], b.lane[2]), Mul(a.lane[3], b.lane[3])}};
}
BKV_INLINE Lanes Lanes_Div(Lanes a, Lanes b)
{
    return Lanes{{a.lane[0] / b.lane[0], a.lane[1] / b.lane[1], a.lane[2] / b.lane[2], a.lane[3] / b.lane[3]}};
}
BKV_INLINE Lanes Lanes_Fma(Lanes a, Lanes b, Lanes c)
{
    return Lanes{{Fma(a.lane[0], b.lane[0], c.lane[0]), Fma(a.lane[1], b.lane[1], c.lane[1]),
                  Fma(a.lane[2], b.lane[2], c.lane[2]), Fma(a.lane[3], b.lane[3], c.lane[3])}};
}
BKV_INLINE Lanes Lanes_Negate(Lanes a) { return Lanes{{-a.lane[0], -a.lane[1], -a.lane[2], -a.lane[3]}}; }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_FlipSigns(Lanes a)
{
    return Lanes{{X ? -a.lane[0] : a.lane[0], Y ? -a.lane[1] : a.lane[1], Z ? -a.lane[2] : a.lane[2],
                  W ? -a.lane[3] : a.lane[3]}};
}
BKV_INLINE Lanes Lanes_SetW(Lanes a, float w) { return Lanes{{a.lane[0], a.lane[1], a.lane[2], w}}; }

template <int I> BKV_INLINE float Lanes_Get(Lanes a) { return a.lane[I]; }
template <int I> BKV_INLINE Lanes Lanes_Broadcast(Lanes a) { return Lanes_Splat(a.lane[I]); }
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle(Lanes a)
{
    return Lanes{{a.lane[X], a.lane[Y], a.lane[Z], a.lane[W]}};
}
template <int X, int Y, int Z, int W> BKV_INLINE Lanes Lanes_Shuffle2(Lanes a, Lanes b)
{
    return Lanes{{a.lane[X], a.lane[Y], b.lane[Z], b.lane[W]}};
}

#if defined(__x86_64__)
/* sqrtss, a scalar instruction of baseline x86-64: no errno to set, as on the vector path. */
BKV_INLINE float Sqrt(float x) { return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x))); }
#else
BKV_INLINE float Sqrt(float x) { return sqrtf(x); }
#endif

BKV_INLINE int Lanes_AllEqual(Lanes a, Lanes b)
{
    return a.lane[0] == b.lane[0] && a.lane[1] == b.lane[1] && a.lane[2] == b.lane[2] && a.lane[3] == b.lane[3];
}

BKV_INLINE void Lanes_Transpose(Lanes& a, Lanes& b, Lanes& c, Lanes& d)
{
    Lanes rows[4] = {a, b, c, d};
    a = Lanes{{rows[0].lane[0], rows[1].lane[0], rows[2].lane[0], rows[3].lane[0]}};
    b = Lanes{{rows[0].lane[1], rows[1].lane[1], rows[2].lane[1], rows[3].lane[1]}};
    c = Lanes{{rows[0].lane[2], rows[1].lane[2], rows[2].lane[2], rows[3].lane[2]}};
    d = Lanes{{rows[0].lane[3], rows[1].lane[3], rows[2].lane[3], rows[3].lane[3]}};
}

#if defined(BKV_LANES_AS_HALVES)
/*
 * In the x86-64 libraries a BKV_Vec4 or BKV_Quat operand arrives, and a
 * result leaves, as two XMM registers of two floats each. GCC splits and
 * joins such halves through general registers (a shift and two moves per
 * float); taken as 8-byte vectors and split by a shuffle, the floats stay
 * in vector registers. Moves only: no bits change.
 */
typedef float Half __attribute__((vector_size(8)));

/* The XMM register that holds the half, seen whole (its upper lanes are not looked at). Clang takes no
 * operand of another size in the same register, but its shuffle may leave lanes undefined, which costs no
 * instruction either. */
BKV_INLINE __m128 Half_Register(Half half)
{
#if defined(__clang__)
    return __builtin_shufflevector(half, half, 0, 1, -1, -1);
#else
    __m128 whole;
    __asm__("" : "=x"(whole) : "0"(half));
    return whole;
#endif
}
BKV_INLINE Lanes Lanes_FromHalves(const void* value)
{
    Half low, high;
    __builtin_memcpy(&low, value, sizeof low);
    __builtin_memcpy(&high, static_cast<const char*>(value) + sizeof low, sizeof high);
    __m128 l = Half_Register(low), h = Half_Register(high);
    return Lanes{{_mm_cvtss_f32(l), _mm_cvtss_f32(_mm_shuffle_ps(l, l, 0x55)), _mm_cvtss_f32(h),
                  _mm_cvtss_f32(_mm_shuffle_ps(h, h, 0x55))}};
}
template <class T> BKV_INLINE T Lanes_ToHalves(Lanes a)
{
    Half low = {a.lane[0], a.lane[1]}, high = {a.lane[2], a.lane[3]};
    T value;
    __builtin_memcpy(&value, &low, sizeof low);
    __builtin_memcpy(reinterpret_cast<char*>(&value) + sizeof low, &high, sizeof high);
    return value;
}
BKV_INLINE Lanes Lanes_FromVec4(BKV_Vec4 v) { return Lanes_FromHalves(&v); }
BKV_INLINE Lanes Lanes_FromQuat(BKV_Quat q) { return Lanes_FromHalves(&q); }
BKV_INLINE BKV_Vec4 Lanes_ToVec4(Lanes a) { return Lanes_ToHalves<BKV_Vec4>(a); }
BKV_INLINE BKV_Quat Lanes_ToQuat(Lanes a) { return Lanes_ToHalves<BKV_Quat>(a); }
#else
BKV_INLINE Lanes Lanes_FromVec4(BKV_Vec4 v) { return Lanes_Set(v.x, v.y, v.z, v.w); }
BKV_INLINE Lanes Lanes_FromQuat(BKV_Quat q) { return Lanes_Set(q.x, q.y, q.z, q.w); }
BKV_INLINE BKV_Vec4 Lanes_ToVec4(Lanes a) { return BKV_Vec4{a.lane[0], a.lane[1], a.lane[2], a.lane[3]}; }
BKV_INLINE BKV_Quat Lanes_ToQuat(Lanes a) { return BKV_Quat{a.lane[0], a.lane[1], a.lane[2], a.lane[3]}; }
#endif
/* A column of a matrix in memory: four plain loads and stores. */
BKV_INLINE Lanes Lanes_Load(const BKV_Vec4* v) { return Lanes_Set(v->x, v->y, v->z, v->w); }
BKV_INLINE void Lanes_Store(BKV_Vec4* v, Lanes a)
{
    v->x = a.lane[0];
    v->y = a.lane[1];
    v->z = a.lane[2];
    v->w = a.lane[3];
}

} // namespace bkv_inline

#endif
