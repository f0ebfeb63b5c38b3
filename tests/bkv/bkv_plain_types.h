/*
 * The nosimd libraries' types, as a program compiled for the simd types
 * sees them: the same floats without the lane view, so that a function
 * opened with dlopen is called with the bits in the plain types' registers.
 * Plain<T> maps a bkv type (or a whole function type) to its plain form.
 */
#ifndef BKV_TESTS_PLAIN_TYPES_H
#define BKV_TESTS_PLAIN_TYPES_H

#include "bkv/bkv.h"

struct PlainVec4 {
    float x, y, z, w;
};
struct PlainQuat {
    float x, y, z, w;
};
struct PlainMat4 {
    PlainVec4 columns[4];
};

template <class T> struct Plain {
    using type = T;
};
template <> struct Plain<BKV_Vec4> {
    using type = PlainVec4;
};
template <> struct Plain<BKV_Quat> {
    using type = PlainQuat;
};
template <> struct Plain<BKV_Mat4> {
    using type = PlainMat4;
};
template <class R, class... A> struct Plain<R(A...)> {
    using type = typename Plain<R>::type(typename Plain<A>::type...);
};

#endif
