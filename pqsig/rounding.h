// Splitting coefficients into high and low parts, and the hints that let a
// verifier recover high parts. Inputs are canonical: in [0, q).
// These run on secret values while signing, so none branches on its input.
#pragma once

#include <cstdint>

#include "pqsig/poly.h"

namespace kestrune::pqsig {

struct Split {
    int32_t high;
    int32_t low;
};

// r = high * 2^13 + low with low in (-2^12, 2^12].
Split power2round(int32_t r);
// r = high * 2 gamma2 + low with low in (-gamma2, gamma2] and high in [0, 15]
// (the top interval folds onto high = 0 with low = r - q).
Split decompose(int32_t r);
inline int32_t high_bits(int32_t r) { return decompose(r).high; }

// 1 when adding z to r changes its high bits (both canonical), else 0.
int32_t make_hint(int32_t r, int32_t r_plus_z);
// The high bits of r corrected by hint bit h (public data only).
int32_t use_hint(int32_t h, int32_t r);

// w1_i = use_hint(h_i, w_i mod q) for w with |w_i| < q.
void use_hints(Poly& w1, const Poly& h, const Poly& w);

// w1 = HighBits of every coefficient of w (canonical).
void high_bits(PolyVecK& w1, const PolyVecK& w);

}  // namespace kestrune::pqsig
