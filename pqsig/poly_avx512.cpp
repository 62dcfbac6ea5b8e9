#include "pqsig/poly_avx512.h"

#include "pqsig/avx2_target.h"
#include "pqsig/ntt_constants.h"

#ifdef KESTRUNE_AVX2_BUILD

namespace kestrune::pqsig::avx512 {
namespace {

using namespace ntt_constants;

// The polynomial as sixteen vectors of sixteen coefficients: few enough to
// stay in registers through all eight levels of a transform.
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

// The twiddle factor of block `block` (2 len coefficients) at level len:
// forward levels take their blocks' zetas in order, inverse ones the negated
// zetas in reverse order.
constexpr int32_t block_zeta(size_t len, size_t block, bool inverse) {
    const size_t blocks = kN / (2 * len);
    return inverse ? -kZetas[2 * blocks - 1 - block] : kZetas[blocks + block];
}

// Level Len (16 to 64, and 128 going forward) on the polynomial as loaded:
// vector k pairs with k + Len/16 under one zeta for all lanes.
template <size_t Len, bool Inverse>
AVX512_FN inline void upper_level(__m512i (&r)[kVectors]) {
    constexpr size_t stride = Len / 16;
#pragma GCC unroll 16
    for (size_t k = 0; k < kVectors; ++k) {
        if ((k / stride) % 2 != 0) continue;
        const __m512i zeta = _mm512_set1_epi32(block_zeta(Len, k / (2 * stride), Inverse));
        if constexpr (Inverse) {
            inverse_butterfly(r[k], r[k + stride], zeta);
        } else {
            forward_butterfly(r[k], r[k + stride], zeta);
        }
    }
}

// The zetas of levels len = 8, 4, 2, 1 for the transposed polynomial, where
// lane k of vector i holds coefficient 16k + i. At level len, vectors i and
// i + len pair up, and every vector i in the span j = i / (2 len) meets one
// zeta per lane: rows[len_first(len) + j][k].
struct LowerZetas {
    alignas(64) int32_t rows[15][16];
};

constexpr size_t len_first(size_t len) { return 16 / (2 * len) - 1; }

constexpr LowerZetas make_lower_zetas(bool inverse) {
    LowerZetas z{};
    for (size_t len = 1; len <= 8; len <<= 1) {
        const size_t spans = 16 / (2 * len);
        for (size_t j = 0; j < spans; ++j) {
            for (size_t k = 0; k < 16; ++k) z.rows[len_first(len) + j][k] = block_zeta(len, k * spans + j, inverse);
        }
    }
    return z;
}
constexpr LowerZetas kForwardLowerZetas = make_lower_zetas(false);
constexpr LowerZetas kInverseLowerZetas = make_lower_zetas(true);

template <size_t Len, bool Inverse>
AVX512_FN inline void lower_level(__m512i (&r)[kVectors]) {
    const LowerZetas& z = Inverse ? kInverseLowerZetas : kForwardLowerZetas;
#pragma GCC unroll 16
    for (size_t i = 0; i < kVectors; ++i) {
        if ((i / Len) % 2 != 0) continue;
        const __m512i zeta = load(z.rows[len_first(Len) + i / (2 * Len)]);
        if constexpr (Inverse) {
            inverse_butterfly(r[i], r[i + Len], zeta);
        } else {
            forward_butterfly(r[i], r[i + Len], zeta);
        }
    }
}

// Transposes the 16x16 block of int32 in r (its own inverse): pairs of
// dwords, then of qwords, give 4x4 transposes inside each 128-bit quarter,
// and two steps of quarter shuffles put the quarters in place.
AVX512_FN inline void transpose(__m512i (&r)[kVectors]) {
    __m512i t[kVectors], u[kVectors];
#pragma GCC unroll 8
    for (size_t i = 0; i < kVectors; i += 2) {
        t[i] = _mm512_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_epi32(r[i], r[i + 1]);
    }
    // Quarter q of u[4m + j] is column 4q + j of rows 4m to 4m + 3.
#pragma GCC unroll 4
    for (size_t i = 0; i < kVectors; i += 4) {
        u[i] = _mm512_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm512_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm512_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm512_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    constexpr int kEvenQuarters = 0x88, kOddQuarters = 0xdd;
#pragma GCC unroll 4
    for (size_t j = 0; j < 4; ++j) {
        const __m512i x0 = _mm512_shuffle_i32x4(u[j], u[4 + j], kEvenQuarters);
        const __m512i x1 = _mm512_shuffle_i32x4(u[j], u[4 + j], kOddQuarters);
        const __m512i y0 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], kEvenQuarters);
        const __m512i y1 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], kOddQuarters);
        r[j] = _mm512_shuffle_i32x4(x0, y0, kEvenQuarters);
        r[8 + j] = _mm512_shuffle_i32x4(x0, y0, kOddQuarters);
        r[4 + j] = _mm512_shuffle_i32x4(x1, y1, kEvenQuarters);
        r[12 + j] = _mm512_shuffle_i32x4(x1, y1, kOddQuarters);
    }
}

// All eight levels in registers: the four whose pairs lie 16 or more apart
// on the polynomial as loaded, the four below on its transpose.
AVX512_FN void ntt_avx512(int32_t* p) {
    __m512i r[kVectors];
    for (size_t k = 0; k < kVectors; ++k) r[k] = load(p + 16 * k);
    upper_level<128, false>(r);
    upper_level<64, false>(r);
    upper_level<32, false>(r);
    upper_level<16, false>(r);
    transpose(r);
    lower_level<8, false>(r);
    lower_level<4, false>(r);
    lower_level<2, false>(r);
    lower_level<1, false>(r);
    transpose(r);
    for (size_t k = 0; k < kVectors; ++k) store(p + 16 * k, r[k]);
}

// The last level applies the final scaling as it goes.
AVX512_FN void inv_ntt_avx512(int32_t* p) {
    __m512i r[kVectors];
    for (size_t k = 0; k < kVectors; ++k) r[k] = load(p + 16 * k);
    transpose(r);
    lower_level<1, true>(r);
    lower_level<2, true>(r);
    lower_level<4, true>(r);
    lower_level<8, true>(r);
    transpose(r);
    upper_level<16, true>(r);
    upper_level<32, true>(r);
    upper_level<64, true>(r);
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

void ntt(Poly& a) { ntt_avx512(a.data()); }
void inv_ntt_to_mont(Poly& a) { inv_ntt_avx512(a.data()); }

void pointwise_montgomery(Poly& c, const Poly& a, const Poly& b) { pointwise_avx512(c, a, b); }
void matrix_vector_montgomery(PolyVecK& out, const PolyMatrix& a, const PolyVecL& v) {
    matrix_vector_avx512(out, a, v);
}

}  // namespace kestrune::pqsig::avx512

#else

// Never called where the processor check cannot succeed; a call would be a
// bug, so it stops the program rather than give a wrong answer.
namespace kestrune::pqsig::avx512 {
void ntt(Poly&) { __builtin_trap(); }
void inv_ntt_to_mont(Poly&) { __builtin_trap(); }
void pointwise_montgomery(Poly&, const Poly&, const Poly&) { __builtin_trap(); }
void matrix_vector_montgomery(PolyVecK&, const PolyMatrix&, const PolyVecL&) { __builtin_trap(); }
}  // namespace kestrune::pqsig::avx512

#endif
