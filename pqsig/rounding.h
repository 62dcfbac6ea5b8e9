// Splitting coefficients into high and low parts, and the hints that let a
// verifier recover high parts.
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

// r = high * 2^13 + low with low in (-2^12, 2^12], for r in [0, q).
inline Split power2round(int32_t r) {
    const int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
    return {high, r - (high << kD)};
}

// r = high * 2 gamma2 + low with low in (-gamma2, gamma2] and high in [0, 15]
// (the top interval folds onto high = 0 with low = r - q), for r in [0, q).
inline Split decompose(int32_t r) {
    using namespace rounding_detail;
    int32_t high = divide_by_two_gamma2(r + kGamma2 - 1);
    int32_t low = r - high * kTwoGamma2;
    const int32_t fold = (kHighMax - 1 - high) >> 31;  // all ones when high == 16
    high &= ~fold;
    low -= fold & 1;
    return {high, low};
}

// Whether the high bits of r = high * 2 gamma2 + low differ from `high`, for
// low in (-2 gamma2, 2 gamma2): the hint of a sum whose high bits moved
// because its low part left (-gamma2, gamma2]. At low = -gamma2 the sum
// rounds down one step unless high is 0, where it folds back onto 0.
inline int32_t make_hint(int32_t low, int32_t high) {
    const int32_t above = kGamma2 - low;           // negative when low > gamma2
    const int32_t below = low + kGamma2;           // negative when low < -gamma2
    const int32_t at_floor = below | -below;       // non-negative when low == -gamma2
    const int32_t steps_down = ~at_floor & -high;  // negative when low == -gamma2 and high != 0
    return static_cast<int32_t>(static_cast<uint32_t>(above | below | steps_down) >> 31);
}

// The high bits of r corrected by hint bit h (public data only).
int32_t use_hint(int32_t h, int32_t r);

// The coefficient-wise forms, on the AVX2 path where it runs.

// w1_i = use_hint(h_i, w_i mod q) for w with |w_i| < q.
void use_hints(Poly& w1, const Poly& h, const Poly& w);

// high and low parts of r_i mod q for |r_i| < q; `low` may be `r`.
void decompose(Poly& high, Poly& low, const Poly& r);

// t1 and t0 (power2round) of freeze(r_i); `low` may be `r`.
void power2round(Poly& high, Poly& low, const Poly& r);

// h_i = make_hint(low_i, high_i); returns the number of hints set.
int32_t make_hints(Poly& h, const Poly& low, const Poly& high);

}  // namespace kestrune::pqsig
