#include "pqsig/rounding.h"

#include "pqsig/poly_avx2.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {

int32_t use_hint(int32_t h, int32_t r) {
    const Split s = decompose(r);
    if (h == 0) return s.high;
    return s.low > 0 ? (s.high + 1) & 15 : (s.high - 1) & 15;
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
