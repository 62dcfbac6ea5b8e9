// AVX2 forms of the rejection samplers (coefficients below q from three-byte
// groups, and in [-eta, eta] from half-bytes), with the same results as the
// portable ones.
// Call only when avx2_enabled().
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"

namespace kestrune::pqsig::avx2 {

// Fills p from the start with the accepted candidates of `bytes`, in order;
// returns how many were accepted (at most kN).
size_t take_uniform(Poly& p, std::span<const uint8_t> bytes);
size_t take_bounded(Poly& p, std::span<const uint8_t> bytes);

}  // namespace kestrune::pqsig::avx2
