// Polynomials of Z_q[X]/(X^256 + 1) with int32 coefficients, the number-theoretic
// transform and the modular reductions the rest of ML-DSA-87 builds on.
// Nothing here branches on or indexes by a coefficient, so secret polynomials are safe.
#pragma once

#include <array>
#include <cstdint>

#include "pqsig/params.h"

namespace kestrune::pqsig {

using Poly = std::array<int32_t, kN>;
using PolyVecL = std::array<Poly, kL>;
using PolyVecK = std::array<Poly, kK>;
using PolyMatrix = std::array<PolyVecL, kK>;  // A in the NTT domain, row by row

// a * 2^-32 mod q, in (-q, q), for |a| < 2^31 * q.
int32_t montgomery_reduce(int64_t a);
// A representative of a mod q with |result| <= 6283008, for a <= 2^31 - 2^22 - 1.
inline int32_t reduce32(int32_t a) { return a - ((a + (1 << 22)) >> 23) * kQ; }
// a mod q in [0, q) for a in (-q, q).
inline int32_t add_q_if_negative(int32_t a) { return a + ((a >> 31) & kQ); }
// a mod q in [0, q) for a <= 2^31 - 2^22 - 1.
inline int32_t freeze(int32_t a) { return add_q_if_negative(reduce32(a)); }

void reduce32(Poly& a);
void freeze(Poly& a);
// c = a + b and c = a - b, coefficient-wise without reduction.
void add(Poly& c, const Poly& a, const Poly& b);
void subtract(Poly& c, const Poly& a, const Poly& b);

// Forward transform in place. Input |a_i| < 2^31 - 8q; output grows by at most 8q.
void ntt(Poly& a);
// Inverse transform in place, multiplied by 2^32 so that it undoes one Montgomery
// product. Input |a_i| < q; output |a_i| < q.
void inv_ntt_to_mont(Poly& a);

// c = a * b * 2^-32 coefficient-wise (both in the NTT domain, each |x| < 9q).
void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b);
// out_i = sum_j A_ij * v_j * 2^-32 in the NTT domain (A in [0, q), |v| < 9q).
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v);

// True when every coefficient, read as its centred representative, has
// absolute value below `bound`. Input must be reduce32 output; bound <= (q-1)/8.
// Reads every coefficient whatever it finds, so it leaks only the verdict.
bool all_below(const Poly& a, int32_t bound);

template <size_t M>
bool all_below(const std::array<Poly, M>& v, int32_t bound) {
    bool ok = true;
    for (const Poly& p : v) ok &= all_below(p, bound);
    return ok;
}

template <size_t M>
void ntt(std::array<Poly, M>& v) {
    for (Poly& p : v) ntt(p);
}

template <size_t M>
void inv_ntt_to_mont(std::array<Poly, M>& v) {
    for (Poly& p : v) inv_ntt_to_mont(p);
}

}  // namespace kestrune::pqsig
