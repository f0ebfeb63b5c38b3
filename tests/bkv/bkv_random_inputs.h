/*
 * Random operands for the math tests that compare two implementations of
 * every function: mostly moderate values, some extremes, zeros of both
 * signs, infinities and NaNs; results flattened to their floats and
 * compared bit for bit, a NaN matching any NaN.
 */
#ifndef BKV_RANDOM_INPUTS_H
#define BKV_RANDOM_INPUTS_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace bkvtest {

// Supplies seeded operands and the bitwise comparison for tests that call two implementations with
// the same arguments. Value fills a type float by float from Next, FloatsOf turns a result back
// into floats, SameBits compares two such lists and Describe prints them for a failure message.
// The generator is the only state, and every draw advances it, so operands repeat only for the
// same seed and the same sequence of calls.
class Operands {
public:
    explicit Operands(uint32_t seed) : random_(seed) { }
    float Next()
    {
        int kind = std::uniform_int_distribution<int>(0, 99)(random_);
        float moderate = std::uniform_real_distribution<float>(-4, 4)(random_);
        // Of 100 kinds, 70 are moderate, 10 scaled by a power of two, 8 small integers, 6 zeros
        // and 2 each +infinity, -infinity and NaN.
        if (kind < 70)
            return moderate;
        if (kind < 80)
            return std::ldexp(moderate, std::uniform_int_distribution<int>(-60, 60)(random_));
        if (kind < 88)
            return float(std::uniform_int_distribution<int>(-3, 3)(random_));
        // Kinds 88 to 93 arrive here: the odd ones give +0, the even ones -0, three of each.
        if (kind < 94)
            return kind & 1 ? 0.0f : -0.0f;
        if (kind < 96)
            return INFINITY;
        if (kind < 98)
            return -INFINITY;
        return NAN;
    }
    template <class T> T Value()
    {
        if constexpr (std::is_same_v<T, int>) {
            return int(Next());
        } else {
            static_assert(sizeof(T) % sizeof(float) == 0);
            float floats[sizeof(T) / sizeof(float)];
            for (float& f : floats)
                f = Next();
            T value;
            // Copying bytes fills any trivially copyable type without naming its members, so
            // vectors, quaternions and matrices share this path.
            std::memcpy(&value, floats, sizeof value);
            return value;
        }
    }

private:
    std::mt19937 random_;
};

using Floats = std::vector<float>;

template <class T> Floats FloatsOf(const T& value)
{
    if constexpr (std::is_same_v<T, int>) {
        return {float(value)};
    } else {
        Floats floats(sizeof(T) / sizeof(float));
        std::memcpy(floats.data(), &value, sizeof value);
        return floats;
    }
}

bool SameBits(const Floats& a, const Floats& b)
{
    if (a.size() != b.size())
        return false;
    // Comparing bits tells +0 (00000000) from -0 (80000000), which == would call equal; NaNs are
    // matched first because their payloads may differ.
    for (size_t i = 0; i < a.size(); i++)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]))
            return false;
    return true;
}

std::string Describe(const Floats& values)
{
    std::string text;
    for (float v : values) {
        char item[40];
        // Nine significant digits identify a float uniquely, and the hexadecimal bits show signs
        // of zero and NaN payloads.
        std::snprintf(item, sizeof item, " %.9g(%08X)", v, std::bit_cast<uint32_t>(v));
        text += item;
    }
    return text;
}

} // namespace bkvtest

#endif
