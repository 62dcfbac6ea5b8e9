// AVX2 forms of the transforms and products of poly.h, with the same
// contracts and bit-identical results. Call only when avx2_enabled().
#pragma once

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx2 {

void ntt(Poly& a);
void inv_ntt_to_mont(Poly& a);
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v);
void reduce32(Poly& a);
void freeze(Poly& a);
void add(Poly& c, const Poly& a, const Poly& b);
void subtract(Poly& c, const Poly& a, const Poly& b);
bool all_below(const Poly& a, int32_t bound);

}  // namespace kestrune::pqsig::avx2
