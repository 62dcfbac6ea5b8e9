// Deterministic expansion of seeds into polynomials: the matrix A, the secret
// vectors s1 and s2, the masking vector y and the challenge c.
#pragma once

#include <cstdint>
#include <span>

#include "pqsig/poly.h"
#include "pqsig/shake.h"

namespace kestrune::pqsig {

// A in the NTT domain from rho (32 bytes); coefficients in [0, q).
void expand_a(Shake& shake, PolyMatrix& a, std::span<const uint8_t, kSeedBytes> rho);

// s1 and s2 with coefficients in [-eta, eta] from rho' (64 bytes).
void expand_s(Shake& shake, PolyVecL& s1, PolyVecK& s2, std::span<const uint8_t, kRhoPrimeBytes> rho_prime);

// y with coefficients in (-gamma1, gamma1] from rho'' (64 bytes) and the counter kappa.
void expand_mask(Shake& shake, PolyVecL& y, std::span<const uint8_t, kRhoPrimeBytes> rho_second, uint16_t kappa);

// The challenge c: tau coefficients of +-1, the rest 0, from c~ (64 bytes).
void sample_in_ball(Shake& shake, Poly& c, std::span<const uint8_t, kCTildeBytes> c_tilde);

}  // namespace kestrune::pqsig
