#include "pqsig/poly_avx512.h"

#include "pqsig/avx2_target.h"
#include "pqsig/ntt_constants.h"
#include "pqsig/poly_avx2.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx512 {
namespace {

using namespace ntt_constants;

// The polynomial as sixteen vectors of sixteen coefficients: few enough to
// stay in registers through all the levels whose pairs lie 16 or more apart.
constexpr size_t kVectors = kN / 16;

AVX512_FN inline __m512i load(const int32_t* p) { return _mm512_loadu_si512(p); }
AVX512_FN inline void store(int32_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// The odd lanes moved to the even ones, where _mm512_mul_epi32 reads them.
AVX512_FN inline __m512i odd_lanes(__m512i x) { return _mm512_shuffle_epi32(x, _MM_PERM_DDBB); }

// Sixteen int32 lanes as two halves of 64-bit products: the even lanes in
// `even`, the odd ones in `odd`.
struct Products {
    __m512i even;
    __m512i odd;
};

AVX512_FN inline Products multiply(__m512i a, __m512i b) {
    return {_mm512_mul_epi32(a, b), _mm512_mul_epi32(odd_lanes(a), odd_lanes(b))};
}

// The Montgomery reduction of each 64-bit product, lane for lane as
// montgomery_reduce does it.
AVX512_FN inline __m512i reduce(Products p) {
    const __m512i q_inv = _mm512_set1_epi32(static_cast<int32_t>(kQInv));
    const __m512i q = _mm512_set1_epi32(kQ);
    const __m512i even = _mm512_sub_epi64(p.even, _mm512_mul_epi32(_mm512_mul_epi32(p.even, q_inv), q));
    const __m512i odd = _mm512_sub_epi64(p.odd, _mm512_mul_epi32(_mm512_mul_epi32(p.odd, q_inv), q));
    return _mm512_mask_blend_epi32(0xaaaa, odd_lanes(even), odd);
}

AVX512_FN inline __m512i montgomery_multiply(__m512i a, __m512i b) { return reduce(multiply(a, b)); }

AVX512_FN inline void forward_butterfly(__m512i& lo, __m512i& hi, __m512i zeta) {
    const __m512i t = montgomery_multiply(zeta, hi);
    hi = _mm512_sub_epi32(lo, t);
    lo = _mm512_add_epi32(lo, t);
}

AVX512_FN inline void inverse_butterfly(__m512i& lo, __m512i& hi, __m512i zeta) {
    const __m512i t = lo;
    lo = _mm512_add_epi32(t, hi);
    hi = montgomery_multiply(zeta, _mm512_sub_epi32(t, hi));
}

// Level Len (16 to 64 here, 128 too going forward) on the registers: vector
// k pairs with k + Len/16. The forward levels take the zetas of their blocks
// in order, the inverse ones the negated zetas in reverse order.
template <size_t Len, bool Inverse>
AVX512_FN inline void level(__m512i (&r)[kVectors]) {
    constexpr size_t stride = Len / 16;
    constexpr size_t blocks = kN / (2 * Len);
    for (size_t k = 0; k < kVectors; ++k) {
        if ((k / stride) % 2 != 0) continue;
        const size_t block = k / (2 * stride);
        if constexpr (Inverse) {
            inverse_butterfly(r[k], r[k + stride], _mm512_set1_epi32(-kZetas[2 * blocks - 1 - block]));
        } else {
            forward_butterfly(r[k], r[k + stride], _mm512_set1_epi32(kZetas[blocks + block]));
        }
    }
}

AVX512_FN void ntt_upper_levels(int32_t* p) {
    __m512i r[kVectors];
    for (size_t k = 0; k < kVectors; ++k) r[k] = load(p + 16 * k);
    level<128, false>(r);
    level<64, false>(r);
    level<32, false>(r);
    level<16, false>(r);
    for (size_t k = 0; k < kVectors; ++k) store(p + 16 * k, r[k]);
}

// The last inverse level applies the final scaling as it goes.
AVX512_FN void inv_ntt_upper_levels(int32_t* p) {
    __m512i r[kVectors];
    for (size_t k = 0; k < kVectors; ++k) r[k] = load(p + 16 * k);
    level<16, true>(r);
    level<32, true>(r);
    level<64, true>(r);
    const __m512i scale = _mm512_set1_epi32(kInvNttScale);
    const __m512i scaled_zeta = _mm512_set1_epi32(kInvNttLastScaledZeta);
    for (size_t k = 0; k < kVectors / 2; ++k) {
        const __m512i lo = r[k], hi = r[k + kVectors / 2];
        store(p + 16 * k, montgomery_multiply(scale, _mm512_add_epi32(lo, hi)));
        store(p + 16 * (k + kVectors / 2), montgomery_multiply(scaled_zeta, _mm512_sub_epi32(lo, hi)));
    }
}

AVX512_FN void pointwise_avx512(Poly& c, const Poly& a, const Poly& b) {
    for (size_t j = 0; j < kN; j += 16)
        store(c.data() + j, montgomery_multiply(load(a.data() + j), load(b.data() + j)));
}

AVX512_FN inline Products add(Products x, Products y) {
    return {_mm512_add_epi64(x.even, y.even), _mm512_add_epi64(x.odd, y.odd)};
}

// Two rows at a time, so that each vector of v and its odd lanes are read
// and split once for both; the products of a row are summed in 64 bits and
// reduced once.
AVX512_FN void matrix_vector_avx512(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    for (size_t row = 0; row < kK; row += 2) {
        for (size_t j = 0; j < kN; j += 16) {
            Products first{_mm512_setzero_si512(), _mm512_setzero_si512()};
            Products second = first;
            for (size_t col = 0; col < kL; ++col) {
                const __m512i x = load(v[col].data() + j);
                const __m512i x_odd = odd_lanes(x);
                const __m512i a0 = load(a[row][col].data() + j), a1 = load(a[row + 1][col].data() + j);
                first = add(first, {_mm512_mul_epi32(a0, x), _mm512_mul_epi32(odd_lanes(a0), x_odd)});
                second = add(second, {_mm512_mul_epi32(a1, x), _mm512_mul_epi32(odd_lanes(a1), x_odd)});
            }
            store(out[row].data() + j, reduce(first));
            store(out[row + 1].data() + j, reduce(second));
        }
    }
}

}  // namespace

void ntt(Poly& a) {
    ntt_upper_levels(a.data());
    avx2::ntt_lower_levels(a);
}

void inv_ntt_to_mont(Poly& a) {
    avx2::inv_ntt_lower_levels(a);
    inv_ntt_upper_levels(a.data());
}

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) { pointwise_avx512(c, a, b); }
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    matrix_vector_avx512(out, a, v);
}

}  // namespace kestrune::pqsig::avx512

#else

// Never called where the processor check cannot succeed.
namespace kestrune::pqsig::avx512 {
void ntt(Poly&) {}
void inv_ntt_to_mont(Poly&) {}
void pointwise_montgomery(Poly&, const Poly&, const Poly&) {}
void matrix_vector_montgomery(PolyVecK&, const PolyMatrix&, const PolyVecL&) {}
}  // namespace kestrune::pqsig::avx512

#endif
