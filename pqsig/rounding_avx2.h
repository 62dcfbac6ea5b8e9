// AVX2 forms of the coefficient-wise rounding of rounding.h, with the same
// contracts and bit-identical results. Call only when avx2_enabled().
#pragma once

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx2 {

void use_hints(Poly& w1, const Poly& h, const Poly& w);
void decompose(Poly& high, Poly& low, const Poly& r);
void power2round(Poly& high, Poly& low, const Poly& r);
int32_t make_hints(Poly& h, const Poly& low, const Poly& high);

}  // namespace kestrune::pqsig::avx2
