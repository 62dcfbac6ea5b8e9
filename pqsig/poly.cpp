/*
 * Portable forms of poly.h's polynomial arithmetic. Each function first hands its work to the
 * AVX-512 form (transforms and products only) or the AVX2 form when the processor check allows,
 * and otherwise runs a plain loop. The vector forms give bit-identical results. Both transforms
 * walk the shared kZetas table through a running index m.
 */
#include "pqsig/poly.h"

#include "pqsig/ntt_constants.h"
#include "pqsig/poly_avx2.h"
#include "pqsig/poly_avx512.h"
#include "pqsig/simd.h"

namespace kestrune::pqsig {

using namespace ntt_constants;

int32_t montgomery_reduce(int64_t a) {
    // Multiplying the low 32 bits by q^-1 mod 2^32 makes a - t*q divisible by 2^32, so the shift
    // divides exactly.
    const auto t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a)) * kQInv);
    return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

void reduce32(Poly& a) {
    // There is no AVX-512 form of reduce32, so only AVX2 is checked.
    if (avx2_enabled()) return avx2::reduce32(a);
    for (int32_t& x : a) x = reduce32(x);
}

void freeze(Poly& a) {
    if (avx2_enabled()) return avx2::freeze(a);
    for (int32_t& x : a) x = freeze(x);
}

void add(Poly& c, const Poly& a, const Poly& b) {
    if (avx2_enabled()) return avx2::add(c, a, b);
    for (size_t i = 0; i < kN; ++i) c[i] = a[i] + b[i];
}

void subtract(Poly& c, const Poly& a, const Poly& b) {
    if (avx2_enabled()) return avx2::subtract(c, a, b);
    for (size_t i = 0; i < kN; ++i) c[i] = a[i] - b[i];
}

void ntt(Poly& a) {
    if (avx512_enabled()) return avx512::ntt(a);
    if (avx2_enabled()) return avx2::ntt(a);
    size_t m = 0;
    for (size_t len = 128; len > 0; len >>= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            // The pre-increment skips kZetas[0]. The eight levels use 1 + 2 + ... + 128 = 255
            // entries, so m ends at 255.
            const int64_t zeta = kZetas[++m];
            for (size_t j = start; j < start + len; ++j) {
                const int32_t t = montgomery_reduce(zeta * a[j + len]);
                a[j + len] = a[j] - t;
                a[j] = a[j] + t;
            }
        }
    }
}

void inv_ntt_to_mont(Poly& a) {
    if (avx512_enabled()) return avx512::inv_ntt_to_mont(a);
    if (avx2_enabled()) return avx2::inv_ntt_to_mont(a);
    size_t m = kN;
    // Stops before len = 128. That level is done by the scaling loop below.
    for (size_t len = 1; len < kN / 2; len <<= 1) {
        for (size_t start = 0; start < kN; start += 2 * len) {
            // Walks the table backwards and negates each entry, undoing the forward levels in
            // reverse order.
            const int64_t zeta = -kZetas[--m];
            for (size_t j = start; j < start + len; ++j) {
                const int32_t t = a[j];
                a[j] = t + a[j + len];
                a[j + len] = montgomery_reduce(zeta * (t - a[j + len]));
            }
        }
    }
    // The last level applies the final scaling as it goes.
    for (size_t j = 0; j < kN / 2; ++j) {
        // Keeps the old a[j], because the next line overwrites it before the difference is taken.
        const int32_t t = a[j];
        a[j] = montgomery_reduce(int64_t{kInvNttScale} * (t + a[j + kN / 2]));
        a[j + kN / 2] = montgomery_reduce(int64_t{kInvNttLastScaledZeta} * (t - a[j + kN / 2]));
    }
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) {
    if (avx512_enabled()) return avx512::pointwise_montgomery(c, a, b);
    if (avx2_enabled()) return avx2::pointwise_montgomery(c, a, b);
    for (size_t i = 0; i < kN; ++i) c[i] = montgomery_reduce(int64_t{a[i]} * b[i]);
}

void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    if (avx512_enabled()) return avx512::matrix_vector_montgomery(out, a, v);
    if (avx2_enabled()) return avx2::matrix_vector_montgomery(out, a, v);
    // The seven products of a row stay below 7 * 9q^2 < 2^31 q, so one
    // Montgomery reduction per coefficient suffices.
    for (size_t row = 0; row < kK; ++row) {
        for (size_t i = 0; i < kN; ++i) {
            int64_t sum = 0;
            for (size_t col = 0; col < kL; ++col) sum += int64_t{a[row][col][i]} * v[col][i];
            out[row][i] = montgomery_reduce(sum);
        }
    }
}

bool all_below(const Poly& a, int32_t bound) {
    if (avx2_enabled()) return avx2::all_below(a, bound);
    int32_t violation = 0;
    for (const int32_t x : a) {
        // Branch-free absolute value: sign is -1 for negative x and 0 otherwise. For bound 10 and
        // x = -10, magnitude is 10 and bound - 1 - 10 = -1. That sets the sign bit, so the result
        // is false.
        const int32_t sign = x >> 31;
        const int32_t magnitude = (x ^ sign) - sign;
        violation |= (bound - 1 - magnitude);  // negative exactly when magnitude >= bound
    }
    return violation >= 0;
}

}  // namespace kestrune::pqsig
