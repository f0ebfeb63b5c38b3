/*
 * The shared libraries' side of the exported boundary on x86-64; included
 * first by exports.cpp and never by callers.
 *
 * The x86-64 psABI passes and returns BKV_Vec4 and BKV_Quat in two XMM
 * registers of two floats each. GCC moves a union holding __m128 between
 * those registers and a vector through the stack (two 8-byte stores, one
 * 16-byte load: a store-forwarding stall on every call), but handles two
 * 8-byte float vectors directly. So inside the libraries the lane view is
 * two such halves: same size, alignment and classification (two SSE
 * eightbytes) as the callers' __m128 view, so callers see no difference.
 *
 * BKV_Vec2, BKV_Vec3 and BKV_Mat2 travel two floats at a time ((x, y), then
 * z; or one column per register). GCC reads such a parameter through the
 * stack and builds such a result from separate 4-byte stores that one
 * 8-byte load must then gather, the same stall. In() and Out() move the
 * pairs as 8-byte values instead; the formulas apply In() to these operands
 * and Out() to these results. Both change no bits. Elsewhere (a caller of
 * the inline form, or aarch64, which passes every float in its own
 * register) they are the identity, from numeric.h.
 */
#ifndef BKV_ABI_H
#define BKV_ABI_H

#if defined(__x86_64__)

typedef float BkvHalf __attribute__((vector_size(8)));
#define BKV_LANE_VIEW                                                                                                  \
    struct {                                                                                                           \
        BkvHalf low, high;                                                                                             \
    } halves
#define BKV_LANES_AS_HALVES 1
#include "bkv/lanes.h"

namespace bkv_inline {

typedef float FloatPair __attribute__((vector_size(8)));

BKV_INLINE FloatPair FloatPair_Load(const void* p)
{
    FloatPair pair;
    __builtin_memcpy(&pair, p, sizeof pair);
    return pair;
}
BKV_INLINE void FloatPair_Store(void* p, float a, float b)
{
    FloatPair pair = {a, b};
    __builtin_memcpy(p, &pair, sizeof pair);
}

BKV_INLINE BKV_Vec2 In(BKV_Vec2 v)
{
    FloatPair xy = FloatPair_Load(&v);
    return BKV_Vec2{xy[0], xy[1]};
}
BKV_INLINE BKV_Vec3 In(BKV_Vec3 v)
{
    FloatPair xy = FloatPair_Load(&v);
    return BKV_Vec3{xy[0], xy[1], v.z};
}
BKV_INLINE BKV_Mat2 In(BKV_Mat2 m)
{
    FloatPair c0 = FloatPair_Load(&m.columns[0]), c1 = FloatPair_Load(&m.columns[1]);
    return BKV_Mat2{{{c0[0], c0[1]}, {c1[0], c1[1]}}};
}
BKV_INLINE BKV_Vec2 Out(BKV_Vec2 v)
{
    BKV_Vec2 r;
    FloatPair_Store(&r, v.x, v.y);
    return r;
}
BKV_INLINE BKV_Vec3 Out(BKV_Vec3 v)
{
    BKV_Vec3 r;
    FloatPair_Store(&r, v.x, v.y);
    r.z = v.z;
    return r;
}
BKV_INLINE BKV_Mat2 Out(BKV_Mat2 m)
{
    BKV_Mat2 r;
    FloatPair_Store(&r.columns[0], m.columns[0].x, m.columns[0].y);
    FloatPair_Store(&r.columns[1], m.columns[1].x, m.columns[1].y);
    return r;
}

} // namespace bkv_inline

#define BKV_ABI_MOVES 1

#endif

#endif
