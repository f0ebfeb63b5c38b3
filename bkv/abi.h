/*
 * Moving 2- and 3-component values across the exported boundary. The x86-64
 * psABI passes and returns BKV_Vec2, BKV_Vec3 and BKV_Mat2 in XMM registers
 * two floats at a time ((x, y), then z; or one column per register). GCC
 * reads such a parameter through the stack and builds such a result from
 * separate 4-byte stores that one 8-byte load must then gather, a
 * store-forwarding stall on every call. In() and Out() move the pairs as
 * 8-byte values instead; exported functions apply In() to these operands
 * and Out() to these results. Both change no bits. On other processors
 * (aarch64 passes every float in its own register) they are the identity.
 * Included only through lanes.h.
 */
#ifndef BKV_ABI_H
#define BKV_ABI_H

#include "bkv/bkv.h"

#if defined(__x86_64__)

typedef float FloatPair __attribute__((vector_size(8)));

BKV_INLINE FloatPair FloatPair_Load(const void* p) {
    FloatPair pair;
    __builtin_memcpy(&pair, p, sizeof pair);
    return pair;
}
BKV_INLINE void FloatPair_Store(void* p, float a, float b) {
    FloatPair pair = {a, b};
    __builtin_memcpy(p, &pair, sizeof pair);
}

BKV_INLINE BKV_Vec2 In(BKV_Vec2 v) {
    FloatPair xy = FloatPair_Load(&v);
    return BKV_Vec2{xy[0], xy[1]};
}
BKV_INLINE BKV_Vec3 In(BKV_Vec3 v) {
    FloatPair xy = FloatPair_Load(&v);
    return BKV_Vec3{xy[0], xy[1], v.z};
}
BKV_INLINE BKV_Mat2 In(BKV_Mat2 m) {
    FloatPair c0 = FloatPair_Load(&m.columns[0]), c1 = FloatPair_Load(&m.columns[1]);
    return BKV_Mat2{{{c0[0], c0[1]}, {c1[0], c1[1]}}};
}
BKV_INLINE BKV_Vec2 Out(BKV_Vec2 v) {
    BKV_Vec2 r;
    FloatPair_Store(&r, v.x, v.y);
    return r;
}
BKV_INLINE BKV_Vec3 Out(BKV_Vec3 v) {
    BKV_Vec3 r;
    FloatPair_Store(&r, v.x, v.y);
    r.z = v.z;
    return r;
}
BKV_INLINE BKV_Mat2 Out(BKV_Mat2 m) {
    BKV_Mat2 r;
    FloatPair_Store(&r.columns[0], m.columns[0].x, m.columns[0].y);
    FloatPair_Store(&r.columns[1], m.columns[1].x, m.columns[1].y);
    return r;
}

#else

template <class T> BKV_INLINE T In(T value) { return value; }
template <class T> BKV_INLINE T Out(T value) { return value; }

#endif

#endif
