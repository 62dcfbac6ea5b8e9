// Splitting coefficients into high and low parts, and the hints that let a
// verifier recover high parts. Inputs are canonical: in [0, q).
// Those used while signing run on secret values, so none of them branches on
// its input; use_hint runs on public data only.
#pragma once

#include <cstdint>

#include "pqsig/poly.h"

namespace kestrune::pqsig {

struct Split {
    int32_t high;
    int32_t low;
};

namespace rounding_detail {

inline constexpr int32_t kTwoGamma2 = 2 * kGamma2;
inline constexpr int32_t kHighMax = (kQ - 1) / kTwoGamma2;  // 16, the value that folds to 0

// floor(x / 2 gamma2) for 0 <= x < 2^24, as a multiply and shift so that the
// time taken never depends on x.
inline constexpr int kDivShift = 48;
inline constexpr uint64_t kDivMultiplier = ((uint64_t{1} << kDivShift) + kTwoGamma2 - 1) / kTwoGamma2;
constexpr int32_t divide_by_two_gamma2(int32_t x) {
    return static_cast<int32_t>((static_cast<uint64_t>(x) * kDivMultiplier) >> kDivShift);
}
static_assert(divide_by_two_gamma2(kTwoGamma2 - 1) == 0 && divide_by_two_gamma2(kTwoGamma2) == 1);
static_assert(divide_by_two_gamma2((1 << 24) - 1) == ((1 << 24) - 1) / kTwoGamma2);
static_assert(divide_by_two_gamma2(16 * kTwoGamma2 - 1) == 15);

}  // namespace rounding_detail

// r = high * 2^13 + low with low in (-2^12, 2^12].
inline Split power2round(int32_t r) {
    const int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
    return {high, r - (high << kD)};
}

// r = high * 2 gamma2 + low with low in (-gamma2, gamma2] and high in [0, 15]
// (the top interval folds onto high = 0 with low = r - q).
inline Split decompose(int32_t r) {
    using namespace rounding_detail;
    int32_t high = divide_by_two_gamma2(r + kGamma2 - 1);
    int32_t low = r - high * kTwoGamma2;
    const int32_t fold = (kHighMax - 1 - high) >> 31;  // all ones when high == 16
    high &= ~fold;
    low -= fold & 1;
    return {high, low};
}

inline int32_t high_bits(int32_t r) { return decompose(r).high; }

// 1 when adding z to r changes its high bits (both canonical), else 0.
inline int32_t make_hint(int32_t r, int32_t r_plus_z) {
    const int32_t differ = high_bits(r) ^ high_bits(r_plus_z);
    return static_cast<int32_t>(static_cast<uint32_t>(differ | -differ) >> 31);
}

// The high bits of r corrected by hint bit h (public data only).
int32_t use_hint(int32_t h, int32_t r);

// w1_i = use_hint(h_i, w_i mod q) for w with |w_i| < q.
void use_hints(Poly& w1, const Poly& h, const Poly& w);

// w1 = HighBits of every coefficient of w (canonical).
void high_bits(PolyVecK& w1, const PolyVecK& w);

}  // namespace kestrune::pqsig
