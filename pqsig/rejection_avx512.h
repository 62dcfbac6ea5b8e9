// AVX-512 form of the uniform rejection sampler (coefficients below q from
// three-byte groups), with the same results as the portable one.
// Call only when avx512_enabled().
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx512 {

// Fills p from the start with the accepted candidates of `bytes`, in order;
// returns how many were accepted (at most kN).
size_t take_uniform(Poly& p, std::span<const uint8_t> bytes);

}  // namespace kestrune::pqsig::avx512
