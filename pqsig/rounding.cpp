#include "pqsig/rounding.h"

#include "pqsig/poly_avx2.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {
namespace {

constexpr int32_t kTwoGamma2 = 2 * kGamma2;
constexpr int32_t kHighMax = (kQ - 1) / kTwoGamma2;  // 16, the value that folds to 0

// floor(x / 2 gamma2) for 0 <= x < 2^24, as a multiply and shift so that the
// time taken never depends on x.
constexpr int kDivShift = 48;
constexpr uint64_t kDivMultiplier = ((uint64_t{1} << kDivShift) + kTwoGamma2 - 1) / kTwoGamma2;
constexpr int32_t divide_by_two_gamma2(int32_t x) {
    return static_cast<int32_t>((static_cast<uint64_t>(x) * kDivMultiplier) >> kDivShift);
}
static_assert(divide_by_two_gamma2(kTwoGamma2 - 1) == 0 && divide_by_two_gamma2(kTwoGamma2) == 1);
static_assert(divide_by_two_gamma2((1 << 24) - 1) == ((1 << 24) - 1) / kTwoGamma2);
static_assert(divide_by_two_gamma2(16 * kTwoGamma2 - 1) == 15);

}  // namespace

Split power2round(int32_t r) {
    const int32_t high = (r + (1 << (kD - 1)) - 1) >> kD;
    return {high, r - (high << kD)};
}

Split decompose(int32_t r) {
    int32_t high = divide_by_two_gamma2(r + kGamma2 - 1);
    int32_t low = r - high * kTwoGamma2;
    // high == 16 only for r in the top interval: fold it to 0 and take low = r - q.
    const int32_t fold = (kHighMax - 1 - high) >> 31;  // all ones when high == 16
    high &= ~fold;
    low -= fold & 1;
    return {high, low};
}

int32_t make_hint(int32_t r, int32_t r_plus_z) {
    const int32_t differ = high_bits(r) ^ high_bits(r_plus_z);
    return static_cast<int32_t>(static_cast<uint32_t>(differ | -differ) >> 31);
}

int32_t use_hint(int32_t h, int32_t r) {
    const Split s = decompose(r);
    if (h == 0) return s.high;
    return s.low > 0 ? (s.high + 1) & (kHighMax - 1) : (s.high - 1) & (kHighMax - 1);
}

void use_hints(Poly& w1, const Poly& h, const Poly& w) {
    if (avx2_enabled()) return avx2::use_hints(w1, h, w);
    for (size_t j = 0; j < kN; ++j) w1[j] = use_hint(h[j], add_q_if_negative(w[j]));
}

void high_bits(PolyVecK& w1, const PolyVecK& w) {
    for (size_t i = 0; i < kK; ++i) {
        for (size_t j = 0; j < kN; ++j) w1[i][j] = high_bits(w[i][j]);
    }
}

}  // namespace kestrune::pqsig
