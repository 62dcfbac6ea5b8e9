/*
 * Chooses per call between the AVX2 forms, whenever avx2_enabled() holds, and scalar loops over
 * the kN coefficients that apply the one-coefficient splits and hints of rounding.h. Both paths
 * give the same results, so callers never need to know which one ran.
 */
#include "pqsig/rounding.h"

#include "pqsig/rounding_avx2.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {

int32_t use_hint(int32_t h, int32_t r) {
    const Split s = decompose(r);
    if (h == 0) return s.high;
    // A set hint moves the high part one step toward the side low lies on, wrapping mod 16. For
    // example, high 15 with low > 0 gives 16 & 15 = 0, and high 0 with low <= 0 gives -1 & 15 =
    // 15.
    return s.low > 0 ? (s.high + 1) & 15 : (s.high - 1) & 15;
}

void use_hints(Poly& w1, const Poly& h, const Poly& w) {
    if (avx2_enabled()) return avx2::use_hints(w1, h, w);
    for (size_t j = 0; j < kN; ++j) w1[j] = use_hint(h[j], add_q_if_negative(w[j]));
}

namespace {

template <class SplitOne>
void split_each(Poly& high, Poly& low, const Poly& r, SplitOne split) {
    for (size_t j = 0; j < kN; ++j) {
        // s is taken from r[j] before either output is written, which is why `low` (or `high`) may
        // be the same Poly as `r`.
        const Split s = split(r[j]);
        high[j] = s.high;
        low[j] = s.low;
    }
}

}  // namespace

void decompose(Poly& high, Poly& low, const Poly& r) {
    if (avx2_enabled()) return avx2::decompose(high, low, r);
    // add_q_if_negative maps |x| < q into [0, q), the range decompose(int32_t) requires.
    split_each(high, low, r, [](int32_t x) { return decompose(add_q_if_negative(x)); });
}

void power2round(Poly& high, Poly& low, const Poly& r) {
    if (avx2_enabled()) return avx2::power2round(high, low, r);
    split_each(high, low, r, [](int32_t x) { return power2round(freeze(x)); });
}

int32_t make_hints(Poly& h, const Poly& low, const Poly& high) {
    if (avx2_enabled()) return avx2::make_hints(h, low, high);
    int32_t count = 0;
    for (size_t j = 0; j < kN; ++j) {
        h[j] = make_hint(low[j], high[j]);
        count += h[j];
    }
    return count;
}

}  // namespace kestrune::pqsig
