/*
 * Shared by the math tests that are built once per configuration: results
 * flattened to their floats, comparison bit for bit (a NaN expectation
 * matches any NaN), and the angles of this build's unit. The configuration
 * comes from the library target the test links (BKV_SIMD, BKV_ANGLE_UNIT).
 */
#ifndef BKV_TEST_SUPPORT_H
#define BKV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "bkv/bkv.h"

namespace bkvtest {

constexpr bool kSimd = BKV_SIMD;
constexpr float kFullTurn = BKV_FULL_TURN;
constexpr float kQuarterTurn = kFullTurn * 0.25f; // exact: π/2 as a float in radians, 90, 0.25
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline float Hex(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

using Floats = std::vector<float>;
inline Floats Flat(float f) { return {f}; }
inline Floats Flat(int i) { return {float(i)}; }
inline Floats Flat(BKV_Vec2 v) { return {v.x, v.y}; }
inline Floats Flat(BKV_Vec3 v) { return {v.x, v.y, v.z}; }
inline Floats Flat(BKV_Vec4 v) { return {v.x, v.y, v.z, v.w}; }
inline Floats Flat(BKV_Quat q) { return {q.x, q.y, q.z, q.w}; }
inline Floats Flat(BKV_Mat2 m) { return {m.columns[0].x, m.columns[0].y, m.columns[1].x, m.columns[1].y}; }
inline Floats Flat(BKV_Mat3 m)
{
    Floats f;
    for (const BKV_Vec3& c : m.columns)
        f.insert(f.end(), {c.x, c.y, c.z});
    return f;
}
inline Floats Flat(BKV_Mat4 m)
{
    Floats f;
    for (const BKV_Vec4& c : m.columns)
        f.insert(f.end(), {c.x, c.y, c.z, c.w});
    return f;
}

/* Matrices written column by column, as they are stored. */
inline Floats Columns(std::initializer_list<Floats> columns)
{
    Floats f;
    for (const Floats& c : columns)
        f.insert(f.end(), c.begin(), c.end());
    return f;
}

inline std::string Describe(const Floats& values)
{
    std::string text;
    for (float v : values) {
        char item[48];
        std::snprintf(item, sizeof item, "%s%.9g (0x%08X)", text.empty() ? "" : ", ", v, Bits(v));
        text += item;
    }
    return text;
}

/* Same bits everywhere, except that an expected NaN accepts any NaN. */
inline ::testing::AssertionResult SameBits(const Floats& actual, const Floats& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); i++)
        same = std::isnan(expected[i]) ? std::isnan(actual[i]) : Bits(actual[i]) == Bits(expected[i]);
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << Describe(actual)
                                         << "\n  expected: " << Describe(expected);
}

/* One row of a table: what a call returned and the bits it must have. */
struct Case {
    const char* name;
    Floats actual;
    Floats expected;
};

inline void ExpectCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_TRUE(SameBits(c.actual, c.expected)) << c.name;
}

/* Within an absolute tolerance, for the algebra checks. */
inline ::testing::AssertionResult Near(const Floats& actual, const Floats& expected, float tolerance)
{
    bool near = actual.size() == expected.size();
    for (size_t i = 0; near && i < actual.size(); i++)
        near = std::fabs(actual[i] - expected[i]) <= tolerance;
    if (near)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(tolerance " << tolerance << ")\n  actual:   " << Describe(actual)
                                         << "\n  expected: " << Describe(expected);
}

inline const Floats kIdentity4 = Columns({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});

} // namespace bkvtest

#endif
