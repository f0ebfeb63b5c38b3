/*
 * The exact fused multiply-add of processors without the instruction, apart
 * from the lane layer (lanes.h uses it) so that the tests can take it as
 * their reference too. Pure arithmetic; no state.
 */
#ifndef BKV_EXACT_FMA_H
#define BKV_EXACT_FMA_H

namespace bkv_inline {

/*
 * a*b + c with a single rounding from double arithmetic alone, for
 * processors without a fused multiply-add instruction, where the C
 * library's fmaf cannot be trusted (mingw-w64's rounds twice). The product
 * of two floats is exact in double (48 significant bits). The sum is rounded
 * once to double, and its error recovered exactly (two-sum); a nonzero
 * error is kept as a 1 in the sum's last bit (rounding to odd), and a value
 * rounded to odd at 53 bits then to nearest at 24 or fewer (a float, also
 * subnormal) is the value rounded once to nearest. No double here can
 * overflow or be subnormal: a nonzero exact result lies between 2^-298 and
 * 2^257 in magnitude. Infinities and NaNs pass through the plain operations,
 * and an exact zero keeps the sign the fused operation gives it.
 */
static inline __attribute__((always_inline)) float SoftwareFma(float a, float b, float c)
{
    double product = (double)a * (double)b;
    double sum = product + (double)c;
    double c_part = sum - product;
    double product_part = sum - c_part;
    double error = (product - product_part) + ((double)c - c_part);
    unsigned long long bits;
    __builtin_memcpy(&bits, &sum, sizeof(bits));
    // sum - sum is 0 only for a finite sum; the error of an infinite one is NaN.
    if (error != 0.0 && sum - sum == 0.0 && (bits & 1) == 0)
        bits += (error > 0.0) == (sum > 0.0) ? 1 : -1; // away from zero, or toward it
    __builtin_memcpy(&sum, &bits, sizeof(sum));
    return (float)sum;
}

} // namespace bkv_inline

#endif
