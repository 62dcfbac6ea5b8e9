// AVX-512 forms of the transforms and products of poly.h, with the same
// contracts and bit-identical results. Call only when avx512_enabled().
#pragma once

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx512 {

void ntt(Poly& a);
void inv_ntt_to_mont(Poly& a);
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v);

}  // namespace kestrune::pqsig::avx512
